// access_hints.h: what the operator is told when the PC cannot be reached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/linux/sysfs_pci.h"

namespace nvburn::linuxpc {

/// Whether an error says that the process lacks a right, not that something is broken.
bool is_permission_error(std::error_code ec);

/// The kernel shows no PCI tree under `paths`.
std::string missing_tree_hint(const Paths& paths);

/// Why a function is left alone whose `config_file` could not be opened for
/// writing for a reason other than a missing right.
std::string config_access_fault(const std::filesystem::path& config_file, std::error_code ec);

/// The `config_file` of the function at `address` could not be opened for writing.
std::string config_access_hint(const std::string& address, const std::filesystem::path& config_file,
                               std::error_code ec);

/// The ports `first` to `first + count - 1` were refused.
std::string port_access_hint(std::uint16_t first, std::uint16_t count, std::error_code ec);

}  // namespace nvburn::linuxpc
