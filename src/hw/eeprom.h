// eeprom.h: the three-wire serial EEPROM behind the controller's EEPROM control register.
#pragma once

#include <cstdint>
#include <optional>

#include "base/platform.h"
#include "base/image.h"

namespace nvburn::hw {

/// Which part the adapter carries, from bit 6 of the byte at I/O base + 0x44.
enum class EepromSize { Small, Large };

/// The part's size as the controller reports it now.
EepromSize eeprom_size(Platform& hw, std::uint16_t io_base);
/// 64 words for a Small part, 128 for a Large one.
unsigned eeprom_words(EepromSize size);

/// What a whole read or write got through.
struct EepromReport {
  bool complete = true;  ///< every word of the part was moved
  unsigned word = 0;     ///< when not complete: the address at which it stopped
};

/// Reads every word of the part into `buffer`, from address 0 up. A word whose
/// dummy bit reads 1 stops the read there; the words from it on keep their
/// values. The control register is 0x00 afterwards, whatever happened.
EepromReport eeprom_read_all(Platform& hw, std::uint16_t io_base, EepromBuffer& buffer);

/// Erases and writes every word of the part from `buffer`, from address 0 up.
/// A part that does not report ready within `kReadyLimitUs` stops the write at
/// that word. The control register is 0x00 afterwards, whatever happened.
EepromReport eeprom_write_all(Platform& hw, std::uint16_t io_base, const EepromBuffer& buffer);

/// The longest wait for a self-timed cycle: ten times the slowest part's 10 ms.
inline constexpr std::uint64_t kReadyLimitUs = 100'000;

/// One word, for a caller that already holds the part in programming mode.
std::optional<std::uint16_t> eeprom_read_word(Platform& hw, std::uint16_t io_base, EepromSize size,
                                              unsigned address);
/// One word, erased then written inside its own EWEN ... EWDS bracket; false
/// when the part never reported ready.
bool eeprom_write_word(Platform& hw, std::uint16_t io_base, EepromSize size, unsigned address,
                       std::uint16_t word);

}  // namespace nvburn::hw
