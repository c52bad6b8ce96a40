// safety_rules.cpp: the reasons a function is left alone.
#include "platform/linux/safety_rules.h"

#include "util/text_format.h"

namespace nvburn::linuxpc {

namespace {

constexpr std::uint64_t kLastPort = 0xFFFF;
// Below this lie the system board's own ports (interrupt and DMA controllers,
// timer, keyboard controller); no PCI function of the family is placed there.
constexpr std::uint64_t kFirstPciPort = 0x0100;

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
  if (bar->start < kFirstPciPort)
    return format_text("its I/O range %s reaches below port 0100, among the system board's ports",
                       range_text(*bar).c_str());
  if (!config_bar0) return "its configuration space cannot be read";
  // The probe takes the I/O base from configuration space; it must be the range the kernel knows.
  if ((*config_bar0 & 1) == 0 || (*config_bar0 & ~std::uint32_t{1}) != bar->start)
    return format_text("BAR 0 in its configuration space (%08X) does not match its I/O range %s", *config_bar0,
                       range_text(*bar).c_str());
  return {};
}

std::string unbind_command(const std::string& address, const std::string& driver, const Paths& paths) {
  return format_text("To free it for nvburn: echo %s > %s", address.c_str(), paths.unbind_file(driver).c_str());
}

}  // namespace

std::string binding_fault(const SysfsFunction& fn, const Paths& paths) {
  if (fn.driver)
    return format_text("the kernel driver %s owns it. %s", fn.driver->c_str(),
                       unbind_command(fn.address, *fn.driver, paths).c_str());
  for (const SiblingFunction& sibling : fn.siblings) {
    if (!sibling.driver) continue;
    return format_text("%s, another function of the same card, is driven by the kernel driver %s, and the "
                       "adapter's reload may disturb it. %s",
                       sibling.address.c_str(), sibling.driver->c_str(),
                       unbind_command(sibling.address, *sibling.driver, paths).c_str());
  }
  return {};
}

Verdict screen_function(const SysfsFunction& fn, std::optional<std::uint32_t> config_bar0, const Paths& paths) {
  std::string fault = bar_fault(fn.bar0, config_bar0);
  if (fault.empty()) fault = binding_fault(fn, paths);
  if (!fault.empty()) return {std::nullopt, format_text("%s is left alone: %s", fn.address.c_str(), fault.c_str()), fault};
  return {static_cast<std::uint16_t>(fn.bar0->start), {}, {}};
}

}  // namespace nvburn::linuxpc
