// eeprom_steps.h: the three-wire part's instructions as the pin steps that make them, whoever paces them.
#pragma once

#include <cstdint>
#include <vector>

namespace nvburn::hw {

/// Which part the adapter carries, from bit 6 of `reg::kEepromConfig`.
enum class EepromSize { Small, Large };

/// 64 words for a Small part, 128 for a Large one.
unsigned eeprom_words(EepromSize size);

/// The longest a self-timed cycle may take: the slowest parts' data sheets
/// give 10 ms, and a part still busy half as long again is no longer working
/// as its data sheet says, so its write has failed.
inline constexpr std::uint64_t kReadyLimitUs = 15'000;

/// How long a cycle stopped by `kReadyLimitUs` is given to end before the part
/// is told EWDS, which it ignores while busy.
inline constexpr std::uint64_t kCycleEndLimitUs = 100'000;

/// The reads of port 0x61 that follow every pin change before the next access
/// to the part: the pins settle, and the part's setup and hold times are met.
inline constexpr unsigned kPinPause = 10;

/// One step at the part's pins, in the order the host takes them. Every write
/// is followed by a pause of `kPinPause` before the next access to the same
/// part; a look at DO comes only after that pause.
struct PinStep {
  enum class Kind : std::uint8_t {
    Put,         ///< write `pins` in programming mode
    Pause,       ///< one more pause before the next access
    Launch,      ///< write `pins`, the deselect that starts a self-timed cycle; the cycle's
                 ///< instant is taken once its pause is over
    AwaitReady,  ///< look at DO until it shows ready, the first look finding the part busy (ready
                 ///< at once means no cycle ran); a failure after `kReadyLimitUs` from the launch
    AwaitEnd,    ///< look at DO until it shows ready or `kCycleEndLimitUs` has passed from the launch;
                 ///< whatever it shows then
    DummyBit,    ///< look at DO: READ's dummy 0; a 1 means no part, or DO stuck high, and the
                 ///< read fails there, the part deselected
    DataBit,     ///< look at DO: the next bit of the word read, D15 first
  };
  Kind kind = Kind::Put;
  std::uint8_t pins = 0;  ///< CS, SK and DI, for `Put` and `Launch`
  /// The rising clock of the last bit of an ERASE or WRITE: from it on, the
  /// part starts a cycle whenever CS falls.
  bool arms = false;

  friend bool operator==(const PinStep&, const PinStep&) = default;
};
using PinSteps = std::vector<PinStep>;

/// READ of one word: selected, the instruction in the read shape, the dummy
/// bit and sixteen data bits, deselected.
PinSteps read_steps(EepromSize size, unsigned address);
/// EWEN, which takes effect as the part is deselected behind it.
PinSteps ewen_steps(EepromSize size);
/// ERASE, its cycle launched and waited for.
PinSteps erase_steps(EepromSize size, unsigned address);
/// WRITE with its sixteen data bits, its cycle launched and waited for.
PinSteps write_steps(EepromSize size, unsigned address, std::uint16_t word);
/// EWDS, which takes effect as the part is deselected behind it.
PinSteps ewds_steps(EepromSize size);
/// One word inside its own EWEN ... EWDS bracket: ERASE (when `erase`), then WRITE.
PinSteps word_write_steps(EepromSize size, unsigned address, std::uint16_t word, bool erase);
/// EWDS from wherever a write stopped: a cycle still running (`cycle_pending`)
/// is given `kCycleEndLimitUs` to end, the part is deselected, then told EWDS.
PinSteps end_write_steps(EepromSize size, bool selected, bool cycle_pending);

}  // namespace nvburn::hw
