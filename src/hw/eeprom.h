// eeprom.h: the three-wire serial EEPROM behind the controller's EEPROM control register.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/image.h"
#include "hw/adapter.h"

namespace nvburn::hw {

/// Which part the adapter carries, from bit 6 of `reg::kEepromConfig`.
enum class EepromSize { Small, Large };

/// The part's size as the controller reports it now.
EepromSize eeprom_size(const Adapter& adapter);
/// 64 words for a Small part, 128 for a Large one.
unsigned eeprom_words(EepromSize size);

/// The longest wait for a self-timed cycle: ten times the slowest part's 10 ms.
inline constexpr std::uint64_t kReadyLimitUs = 100'000;

/// One whole read or write: the controller in programming mode with the part
/// deselected from construction on, and back in normal operation when it
/// ends, whichever way it ends. The part's size is read when it begins. Each
/// instruction is one function, as the part's data sheet lists them.
class EepromBus {
 public:
  explicit EepromBus(const Adapter& adapter);
  ~EepromBus();
  EepromBus(const EepromBus&) = delete;
  EepromBus& operator=(const EepromBus&) = delete;

  EepromSize size() const { return size_; }
  unsigned words() const { return eeprom_words(size_); }

  /// READ: one word, or none when the part's dummy bit reads 1 (no part, or DO stuck high).
  std::optional<std::uint16_t> read(unsigned address);
  /// EWEN: the part takes erase and write instructions from now on.
  void ewen();
  /// ERASE: the word becomes FFFF; false when the part never reported ready.
  bool erase(unsigned address);
  /// WRITE: the word takes `word`; false when the part never reported ready.
  bool write(unsigned address, std::uint16_t word);
  /// EWDS: the part ignores erase and write instructions again.
  void ewds();

 private:
  struct Bits {
    std::uint16_t value;  ///< first bit in the highest position
    unsigned count;
  };
  Bits instruction(unsigned opcode, unsigned address_field) const;
  unsigned extended_field(bool enable) const;
  void put(std::uint8_t pins);
  void pause();
  bool data_out();
  void select();
  void deselect();
  void send_read_shape(Bits bits);
  void send_write_shape(Bits bits);
  bool launch_and_wait();
  bool wait_ready();

  Adapter adapter_;
  Register control_;
  EepromSize size_;
};

/// What a whole read or write got through.
struct EepromReport {
  bool complete = true;  ///< every word of the part was moved
  unsigned word = 0;     ///< when not complete: the address at which it stopped
};

/// Reads every word of the part into `buffer`, from address 0 up. A word whose
/// dummy bit reads 1 stops the read there; the words from it on keep their
/// values. The control register is 0x00 afterwards, whatever happened.
EepromReport eeprom_read_all(const Adapter& adapter, EepromBuffer& buffer);

/// Erases and writes every word of the part from `buffer`, from address 0 up.
/// A part that does not report ready within `kReadyLimitUs` stops the write at
/// that word. `stop_now`, when given, is asked before each word; true stops
/// the write there, between two words, where the part is write-disabled. The
/// control register is 0x00 afterwards, whatever happened.
EepromReport eeprom_write_all(const Adapter& adapter, const EepromBuffer& buffer,
                              const std::function<bool()>& stop_now = {});

/// One word, erased then written inside its own EWEN ... EWDS bracket; false
/// when the part never reported ready.
bool eeprom_write_word(EepromBus& bus, unsigned address, std::uint16_t word);

}  // namespace nvburn::hw
