// safety_rules.cpp: the reasons a function is left alone.
#include "platform/linux/safety_rules.h"

#include "base/text_format.h"

namespace nvburn::linuxpc {

namespace {

constexpr std::uint64_t kLastPort = 0xFFFF;

std::string range_text(const BarResource& bar) {
  return format_text("%04llX-%04llX", static_cast<unsigned long long>(bar.start),
                     static_cast<unsigned long long>(bar.end));
}

// Why BAR 0 cannot be used, or an empty string when it can.
std::string bar_fault(const std::optional<BarResource>& bar, std::optional<std::uint32_t> config_bar0) {
  if (!bar || !bar->is_io()) return "its BAR 0 is not an I/O range, so it is no adapter of the family";
  if (!bar->is_placed()) return "the kernel has not assigned an I/O range to its BAR 0";
  if (bar->length() < kRegisterSpan)
    return format_text("its I/O range %s spans %llu ports, fewer than the 0x%X that nvburn reads and writes",
                       range_text(*bar).c_str(), static_cast<unsigned long long>(bar->length()), kRegisterSpan);
  if (bar->start + kRegisterSpan - 1 > kLastPort)
    return format_text("its I/O range %s lies beyond port FFFF", range_text(*bar).c_str());
  if (!config_bar0) return "its configuration space cannot be read";
  // The probe takes the I/O base from configuration space; it must be the range the kernel knows.
  if ((*config_bar0 & 1) == 0 || (*config_bar0 & ~std::uint32_t{1}) != bar->start)
    return format_text("BAR 0 in its configuration space (%08X) does not match its I/O range %s", *config_bar0,
                       range_text(*bar).c_str());
  return {};
}

}  // namespace

Verdict screen_function(const SysfsFunction& fn, std::optional<std::uint32_t> config_bar0, const Paths& paths) {
  const char* address = fn.address.c_str();
  if (std::string fault = bar_fault(fn.bar0, config_bar0); !fault.empty())
    return {std::nullopt, format_text("%s is left alone: %s", address, fault.c_str())};
  if (fn.driver) {
    const std::string unbind = paths.unbind_file(*fn.driver).string();
    return {std::nullopt, format_text("%s is left alone: the kernel driver %s owns it. To free it for nvburn: "
                                      "echo %s > %s",
                                      address, fn.driver->c_str(), address, unbind.c_str())};
  }
  return {static_cast<std::uint16_t>(fn.bar0->start), {}};
}

}  // namespace nvburn::linuxpc
