// presence.cpp: presence test, AutoLoad and the tick wait.
#include "hw/presence.h"

namespace nvburn::hw {

namespace {

constexpr std::uint16_t kPresenceRegister = 0x37, kControlRegister = 0x50;
constexpr std::uint8_t kPresenceProbe = 0x10;
constexpr std::uint8_t kModeMask = 0xC0, kAutoLoadMode = 0x40;
constexpr std::uint16_t kAutoLoadTicks = 2;

// Ticks from `before` to `now`. A count that went down wrapped: at midnight
// when it still stood within one day, else at the end of its 32 bits.
std::uint32_t ticks_between(std::uint32_t before, std::uint32_t now) {
  if (now >= before) return now - before;
  if (before < kTicksPerDay) return kTicksPerDay - before + now;
  return now - before;  // modulo 2^32
}

}  // namespace

std::uint8_t presence_test(Platform& hw, std::uint16_t io_base) {
  const auto port = static_cast<std::uint16_t>(io_base + kPresenceRegister);
  hw.port_out(port, kPresenceProbe);
  return (hw.port_in(port) & 0x0F) == 0x01 ? 0x00 : 0xFF;
}

void autoload(Platform& hw, std::uint16_t io_base) {
  const auto port = static_cast<std::uint16_t>(io_base + kControlRegister);
  hw.port_out(port, static_cast<std::uint8_t>((hw.port_in(port) & ~kModeMask) | kAutoLoadMode));
  wait_ticks(hw, kAutoLoadTicks);
  hw.port_out(port, static_cast<std::uint8_t>(hw.port_in(port) & ~kModeMask));
}

void wait_ticks(Platform& hw, std::uint16_t n) {
  if (n == 0) return;
  std::uint32_t previous = hw.bios_tick_count();
  std::uint32_t elapsed = 0;
  while (elapsed <= n) {
    const std::uint32_t now = hw.bios_tick_count();
    elapsed += ticks_between(previous, now);
    previous = now;
  }
}

}  // namespace nvburn::hw
