// sim_function.cpp: configuration space and I/O decoding of a simulated PCI function.
#include "platform/sim/sim_function.h"

namespace nvburn::sim {

namespace {

// Answers configuration accesses from the function's stored configuration and decides which I/O
// ports it claims. A write to the command register changes that stored state, and io_offset
// consults it at each call, so clearing the I/O enable bit makes the ports disappear at once.
constexpr std::uint32_t kIoBar = 0x1, kIoBarAddressMask = 0xFFFFFFFC;

std::uint8_t byte_of(std::uint32_t value, unsigned n) { return static_cast<std::uint8_t>(value >> (8 * n)); }

}  // namespace

std::uint8_t SimFunction::config_byte(unsigned reg) const {
  if (reg == kPciCommand) return config_.command_register;
  if (reg >= kPciClassCode && reg < kPciClassCode + 3u) return byte_of(config_.class_code, reg - kPciClassCode);
  if (reg >= kPciBar0 && reg < kPciBar0 + 4u) return byte_of(config_.bar0, reg - kPciBar0);
  return 0x00;
}

std::uint16_t SimFunction::config_read_word(std::uint8_t reg) const {
  // The sum is wider than a byte, so register 0xFF pairs with 0x100 and does not wrap to 0.
  return static_cast<std::uint16_t>(config_byte(reg) | config_byte(reg + 1u) << 8);
}

void SimFunction::config_write_byte(std::uint8_t reg, std::uint8_t value) {
  if (reg == kPciCommand) config_.command_register = value;
}

std::optional<std::uint8_t> SimFunction::io_offset(std::uint16_t port) const {
  if (!present_ || !(config_.bar0 & kIoBar) || !(config_.command_register & kIoSpaceEnable)) return std::nullopt;
  const std::uint32_t base = config_.bar0 & kIoBarAddressMask;
  if (port < base || port >= base + kIoRangeBytes) return std::nullopt;
  return static_cast<std::uint8_t>(port - base);
}

}  // namespace nvburn::sim
