// eeprom.h: the three-wire serial EEPROM behind the controller's EEPROM control register.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/image.h"
#include "hw/adapter.h"
#include "hw/eeprom_steps.h"

namespace nvburn::hw {

/// The part's size as the controller reports it now.
EepromSize eeprom_size(const Adapter& adapter);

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
  /// ERASE: the word becomes FFFF; false when the part did not report ready
  /// within `kReadyLimitUs`, or reported it at the first look (no cycle ran).
  bool erase(unsigned address);
  /// WRITE: the word takes `word`; false as for `erase`.
  bool write(unsigned address, std::uint16_t word);
  /// EWDS: the part ignores erase and write instructions again.
  void ewds();
  /// EWDS from wherever a write stopped: a cycle still running is given
  /// `kCycleEndLimitUs` to end, the part is deselected, then told EWDS.
  void end_write_enable();

 private:
  bool play(const PinSteps& steps, unsigned* word = nullptr);
  void put(std::uint8_t pins);
  void pause();
  bool data_out();
  void deselect();
  bool wait_ready();
  bool poll_ready(std::uint64_t deadline_us);
  std::uint64_t now_us();

  Adapter adapter_;
  Register control_;
  EepromSize size_;
  bool selected_ = false;        ///< CS as last written
  bool cycle_pending_ = false;   ///< a launched cycle has not yet shown ready
  std::uint64_t launched_us_ = 0;
};

/// EWEN for the erase and write of one word, and EWDS at its end, whichever
/// way it ends, an unwind included: a part left write-enabled stays so until
/// power-off, and any stray instruction could then change it.
class WriteEnable {
 public:
  explicit WriteEnable(EepromBus& bus) : bus_(bus) { bus_.ewen(); }
  ~WriteEnable() { bus_.end_write_enable(); }
  WriteEnable(const WriteEnable&) = delete;
  WriteEnable& operator=(const WriteEnable&) = delete;

 private:
  EepromBus& bus_;
};

/// What a whole read or write got through.
struct EepromReport {
  bool complete = true;   ///< every word of the part was moved
  unsigned word = 0;      ///< when not complete: the address at which it stopped
  bool all_zero = false;  ///< a complete read of nothing but 0000, signature word included
};

/// Told after each word of a whole read or write: how many words are done, of how many.
using WordsDone = std::function<void(unsigned done, unsigned words)>;

/// Reads every word of the part into `buffer`, from address 0 up. A word whose
/// dummy bit reads 1 stops the read there; the words from it on keep their
/// values. A board with no part and DO pulled low reads as zeros throughout,
/// which `all_zero` tells. The control register is 0x00 afterwards, whatever
/// happened. `done`, when given, is told each word read.
EepromReport eeprom_read_all(const Adapter& adapter, EepromBuffer& buffer, const WordsDone& done = {});

/// Erases and writes every word of the part from `buffer`, from address 0 up.
/// A part that does not report ready within `kReadyLimitUs`, or reports it
/// before its cycle could have run, stops the write at that word. `stop_now`,
/// when given, is asked before each word; true stops the write there, between
/// two words, where the part is write-disabled. The part is write-disabled and
/// the control register is 0x00 afterwards, whatever happened. `done`, when
/// given, is told each word written.
EepromReport eeprom_write_all(const Adapter& adapter, const EepromBuffer& buffer,
                              const std::function<bool()>& stop_now = {}, const WordsDone& done = {});

/// One word, erased then written inside its own EWEN ... EWDS bracket; false
/// when the erase or the write failed.
bool eeprom_write_word(EepromBus& bus, unsigned address, std::uint16_t word);

}  // namespace nvburn::hw
