// sysfs_pci.h: the PCI functions as the kernel lists them under /sys/bus/pci.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace nvburn::linuxpc {

/// Where the backend finds the kernel's PCI tree; tests aim it at a copy.
struct Paths {
  std::filesystem::path sysfs_root = "/sys/bus/pci";  ///< holds devices/ and drivers/

  std::filesystem::path devices() const { return sysfs_root / "devices"; }
  std::filesystem::path unbind_file(const std::string& driver) const {
    return sysfs_root / "drivers" / driver / "unbind";
  }
};

/// One line of a function's `resource` file: the range the kernel assigned.
struct BarResource {
  std::uint64_t start = 0, end = 0, flags = 0;

  /// An I/O range rather than memory.
  bool is_io() const;
  /// Placed by the kernel at a real address and enabled.
  bool is_placed() const;
  /// How many ports or bytes it spans; 0 for an empty range.
  std::uint64_t length() const { return end >= start && (end | start) != 0 ? end - start + 1 : 0; }
};

/// A PCI function as its sysfs directory shows it.
struct SysfsFunction {
  std::string address;                 ///< "dddd:bb:dd.f"
  PciLocation location;
  std::filesystem::path dir;
  std::uint32_t class_code = 0;
  std::optional<BarResource> bar0;     ///< nullopt when `resource` has no readable first line
  std::optional<std::string> driver;   ///< the driver it is bound to, if any
};

/// "dddd:bb:dd.f" in hexadecimal; nullopt for any other name.
std::optional<PciLocation> parse_address(std::string_view name);

/// "0xSTART 0xEND 0xFLAGS", as each line of `resource` reads.
std::optional<BarResource> parse_resource_line(std::string_view line);

/// Whether the kernel's PCI tree is there at all.
bool pci_tree_present(const Paths& paths);

/// The functions of class `class_code`, in ascending domain, bus, device and
/// function, whatever order the directory lists them in.
std::vector<SysfsFunction> list_functions(const Paths& paths, std::uint32_t class_code);

}  // namespace nvburn::linuxpc
