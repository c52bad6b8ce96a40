// fake_pc.h: a sysfs PCI tree in a temporary directory and a port space that logs every access.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/text_format.h"
#include "platform/linux/port_access.h"
#include "platform/linux/sysfs_pci.h"

namespace nvburn::linuxpc::testing {

inline constexpr std::uint16_t kFakeVendor = 0xFACE, kFakeDevice = 0x5170;

/// The first line of `resource` for an I/O range, as the kernel prints it.
inline std::string io_range(std::uint64_t start, std::uint64_t end, std::uint64_t flags = 0x40101) {
  return format_text("0x%016llx 0x%016llx 0x%016llx", static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(end), static_cast<unsigned long long>(flags));
}
inline std::string memory_range(std::uint64_t start, std::uint64_t end) { return io_range(start, end, 0x40200); }

/// One function of the fake tree.
struct FakeFunction {
  FakeFunction(std::string address_, std::string resource_, std::uint32_t bar0_, std::string driver_ = {},
               std::uint32_t class_code_ = 0x020000)
      : address(std::move(address_)), resource(std::move(resource_)), bar0(bar0_), driver(std::move(driver_)),
        class_code(class_code_) {}

  std::string address;
  std::string resource;               ///< first line of `resource`
  std::uint32_t bar0 = 0;             ///< BAR 0 in configuration space
  std::string driver;                 ///< empty: bound to no driver
  std::uint32_t class_code = 0x020000;
};

/// A /sys/bus/pci of functions that a test lays out; removed at the end.
class FakeSysfs {
 public:
  FakeSysfs() {
    std::string name = (std::filesystem::temp_directory_path() / "nvburn-sysfs-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), name);
    root_ = name;
    std::filesystem::create_directories(root_ / "devices");
    std::filesystem::create_directories(root_ / "drivers");
  }
  ~FakeSysfs() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  Paths paths() const { return Paths{.sysfs_root = root_}; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir(const std::string& address) const { return root_ / "devices" / address; }

  void add(const FakeFunction& fn) {
    const std::filesystem::path at = dir(fn.address);
    std::filesystem::create_directories(at);
    write(at / "class", format_text("0x%06x\n", fn.class_code));
    write(at / "resource", fn.resource + "\n" + io_range(0, 0, 0) + "\n");
    const std::vector<std::uint8_t> config = initial_config(fn);
    write(at / "config", std::string(config.begin(), config.end()));
    if (!fn.driver.empty()) std::filesystem::create_directory_symlink("../../drivers/" + fn.driver, at / "driver");
  }

  /// Binds the function to `driver`, as `echo ADDRESS > .../bind` would.
  void bind(const std::string& address, const std::string& driver) const {
    std::filesystem::create_directories(root_ / "drivers" / driver);
    std::filesystem::create_directory_symlink("../../drivers/" + driver, dir(address) / "driver");
  }

  /// Rewrites BAR 0 in the function's configuration space, as a second tool might.
  void set_bar0(const std::string& address, std::uint32_t bar0) const {
    std::vector<std::uint8_t> bytes = config(address);
    put(bytes, 0x10, bar0, 4);
    write(dir(address) / "config", std::string(bytes.begin(), bytes.end()));
  }

  std::vector<std::uint8_t> config(const std::string& address) const {
    std::ifstream in(dir(address) / "config", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  /// What the file of a function holds before anything writes to it.
  static std::vector<std::uint8_t> initial_config(const FakeFunction& fn) {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0x40; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    put(bytes, 0x00, kFakeVendor, 2);
    put(bytes, 0x02, kFakeDevice, 2);
    put(bytes, 0x09, fn.class_code, 3);
    put(bytes, 0x10, fn.bar0, 4);
    return bytes;
  }

 private:
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
      bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  std::filesystem::path root_;
};

/// One port access.
struct PortAccessRecord {
  bool write = false;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
};

/// The PC's ports: live controllers of the family at `adapters`, nothing elsewhere.
struct PortSpace {
  std::set<std::uint16_t> adapters;   ///< I/O bases that answer like a live controller
  std::error_code refusal;            ///< what grant_range answers when set
  std::vector<std::pair<std::uint16_t, std::uint16_t>> grants;
  std::vector<PortAccessRecord> log;
  std::uint8_t timer = 0;
  std::function<void(std::uint16_t port)> on_read;  ///< sees every read first

  std::uint8_t read(std::uint16_t port) {
    if (on_read) on_read(port);
    log.push_back({false, port, 0});
    for (std::uint16_t base : adapters) {
      if (port == base + 0x48) return ++timer;
      if (port >= base && port < base + 0x54) return 0x00;
    }
    return 0xFF;
  }
  /// Whether any access fell on the ports `first` to `first + count - 1`.
  bool touched(std::uint16_t first, std::uint16_t count) const {
    for (const PortAccessRecord& access : log)
      if (access.port >= first && access.port < first + count) return true;
    return false;
  }
  bool granted(std::uint16_t port) const {
    for (const auto& [first, count] : grants)
      if (port >= first && port < first + count) return true;
    return false;
  }
};

class FakePorts final : public PortAccess {
 public:
  explicit FakePorts(PortSpace& space) : space_(space) {}
  std::error_code grant_range(std::uint16_t first, std::uint16_t count) override {
    if (space_.refusal) return space_.refusal;
    space_.grants.emplace_back(first, count);
    return {};
  }
  std::uint8_t inb(std::uint16_t port) override { return space_.read(port); }
  void outb(std::uint16_t port, std::uint8_t value) override { space_.log.push_back({true, port, value}); }

 private:
  PortSpace& space_;
};

}  // namespace nvburn::linuxpc::testing
