// presence.h: the controller presence test, the EEPROM reload, and the tick wait it needs.
#pragma once

#include <cstdint>

#include "base/platform.h"

namespace nvburn::hw {

/// 0 when the controller at `io_base` answers, 0xFF when it does not.
std::uint8_t presence_test(Platform& hw, std::uint16_t io_base);

/// Makes the controller reload its configuration from the EEPROM.
void autoload(Platform& hw, std::uint16_t io_base);

/// Waits until more than `n` ticks of the BIOS count have passed: between n
/// and n + 1 tick periods, also across the count's reset at midnight.
void wait_ticks(Platform& hw, std::uint16_t n);

/// The BIOS count goes back to 0 after this many ticks, at midnight.
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;

}  // namespace nvburn::hw
