// presence.cpp: presence test, AutoLoad and the tick wait.
#include "hw/presence.h"

namespace nvburn::hw {

namespace {

constexpr std::uint16_t kAutoLoadTicks = 2;

// Ticks from `before` to `now`. A count that went down wrapped: at midnight
// when it still stood within one day, else at the end of its 32 bits.
std::uint32_t ticks_between(std::uint32_t before, std::uint32_t now) {
  if (now >= before) return now - before;
  if (before < kTicksPerDay) return kTicksPerDay - before + now;
  return now - before;  // modulo 2^32
}

}  // namespace

// A reset leaves the receiver and transmitter off and the buffer empty: 0001.
std::uint8_t presence_test(const Adapter& adapter) {
  const Register presence = adapter.presence();
  presence.write(kPresenceReset);
  return (presence.read() & 0x0F) == 0x01 ? 0x00 : 0xFF;
}

// Bits 5-0 are carried over in both writes; only the mode changes.
void autoload(const Adapter& adapter) {
  const Register control = adapter.eeprom();
  control.write(static_cast<std::uint8_t>((control.read() & ~ctrl::kModeMask) | ctrl::kAutoLoad));
  wait_ticks(adapter.platform(), kAutoLoadTicks);
  control.write(static_cast<std::uint8_t>(control.read() & ~ctrl::kModeMask));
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
