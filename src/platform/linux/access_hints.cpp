// access_hints.cpp: what the operator is told when the PC cannot be reached.
#include "platform/linux/access_hints.h"

#include "util/text_format.h"

namespace nvburn::linuxpc {

bool is_permission_error(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

std::string missing_tree_hint(const Paths& paths) {
  return format_text("no PCI devices at %s: the kernel's sysfs must be mounted (mount -t sysfs sysfs /sys)",
                     paths.devices().c_str());
}

std::string config_access_fault(const std::filesystem::path& config_file, std::error_code ec) {
  return format_text("%s cannot be opened for writing (%s)", config_file.c_str(), ec.message().c_str());
}

std::string config_access_hint(const std::string& address, const std::filesystem::path& config_file,
                               std::error_code ec) {
  if (!is_permission_error(ec))
    return format_text("%s is left alone: %s", address.c_str(), config_access_fault(config_file, ec).c_str());
  return format_text("no permission to write PCI configuration space (%s: %s): run nvburn as root, "
                     "for example with sudo",
                     config_file.c_str(), ec.message().c_str());
}

std::string port_access_hint(std::uint16_t first, std::uint16_t count, std::error_code ec) {
  const unsigned last = first + count - 1u;
  if (!is_permission_error(ec))
    return format_text("cannot use I/O ports %04X-%04X (ioperm: %s)", first, last, ec.message().c_str());
  return format_text("no permission for I/O ports %04X-%04X (ioperm: %s): run nvburn as root; if it runs as "
                     "root, the kernel is locked down (as Secure Boot makes it) and refuses port access to every "
                     "program: turn Secure Boot off in the firmware setup or boot a kernel without lockdown",
                     first, last, ec.message().c_str());
}

}  // namespace nvburn::linuxpc
