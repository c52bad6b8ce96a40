// registers.h: the controller's I/O registers that nvburn uses, and the meaning of their bits.
#pragma once

#include <array>
#include <cstdint>

namespace nvburn::hw {

/// Byte registers, by offset from the adapter's I/O base.
namespace reg {
/// Bytes that read 0 on a controller of the family; discovery tests them in this order.
inline constexpr std::array<std::uint8_t, 3> kMustBeZero{0x06, 0x07, 0x53};
/// The presence test's register: a reset makes its low nibble read 0001.
inline constexpr std::uint8_t kPresence = 0x37;
/// The two bytes that tell the controller model.
inline constexpr std::uint8_t kModelLow = 0x42, kModelHigh = 0x43;
/// Bit 6 says which EEPROM part is fitted.
inline constexpr std::uint8_t kEepromConfig = 0x44;
/// The low byte of a timer that a running controller advances all the time.
inline constexpr std::uint8_t kTimer = 0x48;
/// The EEPROM control register: operating mode and the EEPROM's pins.
inline constexpr std::uint8_t kEepromControl = 0x50;
}  // namespace reg

/// The ports from the I/O base that the tool ever reads or writes: up to +0x53.
inline constexpr std::uint16_t kRegisterSpan = 0x54;

/// The presence register's bit that resets receiver and transmitter.
inline constexpr std::uint8_t kPresenceReset = 0x10;

/// `reg::kEepromConfig` bit 6: a 93C56 (128 words) rather than a 93C46 (64 words).
inline constexpr std::uint8_t kLargePart = 0x40;

/// The EEPROM control register.
namespace ctrl {
/// Bits 7-6: the operating mode.
inline constexpr std::uint8_t kModeMask = 0xC0;
inline constexpr std::uint8_t kNormal = 0x00;       ///< the controller runs; the host drives nothing
inline constexpr std::uint8_t kAutoLoad = 0x40;     ///< the controller reloads its configuration from the EEPROM
inline constexpr std::uint8_t kProgramming = 0x80;  ///< bits 3-1 drive the EEPROM's pins, bit 0 shows DO
/// The pins in programming mode.
inline constexpr std::uint8_t kCs = 0x08, kSk = 0x04, kDi = 0x02, kDo = 0x01;
}  // namespace ctrl

}  // namespace nvburn::hw
