// presence.h: the controller presence test, the EEPROM reload, and the tick wait it needs.
#pragma once

#include <cstdint>

#include "hw/adapter.h"

namespace nvburn::hw {

/// 0 when the controller answers, 0xFF when it does not.
std::uint8_t presence_test(const Adapter& adapter);

/// Makes the controller reload its configuration from the EEPROM.
void autoload(const Adapter& adapter);

/// Waits until more than `n` ticks of the BIOS count have passed: between n
/// and n + 1 tick periods, also across the count's reset at midnight.
void wait_ticks(Platform& hw, std::uint16_t n);

}  // namespace nvburn::hw
