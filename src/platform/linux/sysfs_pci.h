// sysfs_pci.h: the PCI functions as the kernel lists them under /sys/bus/pci.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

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

/// Another function of the same PCI device (the same card), of any class.
struct SiblingFunction {
  std::string address;                ///< "dddd:bb:dd.f"
  std::filesystem::path dir;
  std::optional<std::string> driver;  ///< the driver it is bound to, if any
};

/// A PCI function as its sysfs directory shows it.
struct SysfsFunction {
  std::string address;                 ///< "dddd:bb:dd.f"
  PciLocation location;
  std::filesystem::path dir;
  std::uint32_t class_code = 0;
  std::optional<BarResource> bar0;     ///< nullopt when `resource` has no readable first line
  std::optional<std::string> driver;   ///< the driver it is bound to, if any
  std::vector<SiblingFunction> siblings{};  ///< in ascending function number
};

/// The kernel's own form "dddd:bb:dd.f": four, two, two and one lower-case
/// hexadecimal digits. nullopt for any other name, so that no function can be
/// reached under two names.
std::optional<PciLocation> parse_address(std::string_view name);

/// The driver the function in `dir` is bound to now, if any.
std::optional<std::string> bound_driver(const std::filesystem::path& dir);

/// `fn` with the drivers of the function and of its siblings read again.
SysfsFunction with_current_bindings(SysfsFunction fn);

/// "0xSTART 0xEND 0xFLAGS", as each line of `resource` reads.
std::optional<BarResource> parse_resource_line(std::string_view line);

/// Whether the kernel's PCI tree is there at all.
bool pci_tree_present(const Paths& paths);

/// The functions of class `class_code`, in ascending domain, bus, device and
/// function, whatever order the directory lists them in, each with the other
/// functions of its device.
std::vector<SysfsFunction> list_functions(const Paths& paths, std::uint32_t class_code);

}  // namespace nvburn::linuxpc
