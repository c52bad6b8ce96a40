// eeprom_batch.h: the EEPROMs of several adapters written at once, each word only where it differs.
#pragma once

#include <functional>
#include <vector>

#include "core/image.h"
#include "hw/adapter.h"
#include "hw/eeprom.h"

namespace nvburn::hw {

/// Told after each word of each step of one adapter's write.
struct BatchProgress {
  WordsDone read;      ///< the read of the part before its first word
  WordsDone written;   ///< the write; a word that already held its value counts as written
  WordsDone verified;  ///< the read-back
};

/// One adapter of a batch and what its part is to hold.
struct BatchEntry {
  Adapter adapter;
  EepromBuffer image{};
  BatchProgress progress{};
};

/// What one adapter's write got through, told apart as the sequential
/// `eeprom_write_all` and `eeprom_read_all` tell it.
struct BatchReport {
  EepromReport before;         ///< the read of the part before its first word
  EepromBuffer contents{};     ///< what that read found, as far as it went
  EepromReport write;          ///< as `eeprom_write_all` reports it: complete, or the word it stopped at
  bool stopped = false;        ///< `stop_now` ended the write at `write.word`, between two words; no read-back
  EepromReport read;           ///< the read-back, as `eeprom_read_all` reports it
  EepromBuffer readback{};     ///< what the read-back found, as far as it went
  unsigned words_written = 0;  ///< the words that took a WRITE, with or without an ERASE before it
};

/// Writes the part of every entry from its image, interleaved: while one
/// part runs its self-timed cycle the others are clocked, and the pause owed
/// to one part after a pin change is spent on the others' (each part still
/// sees every pause at its full length, `Platform::pause_reads_per_access`
/// saying what another adapter's access is worth). For each adapter, in three
/// whole operations as the sequential ones make them (the size read at each,
/// the control register 0x00 at the end of each):
/// - its part is read first, every word;
/// - a word that already holds its value is neither erased nor written, a
///   word that reads FFFF is written with no ERASE before it, every other
///   word is erased and written; each in its own EWEN ... EWDS bracket, as
///   `eeprom_write_word` brackets it;
/// - a part that does not report ready within `kReadyLimitUs`, or reports it
///   before its cycle could have run, stops its own write at that word, the
///   part write-disabled; the others go on;
/// - its part is read back whole, a failed write's too.
/// `stop_now`, when given, is asked before each word of the first read and of
/// the write; once it says true, every adapter stops at its next word, between
/// two words, write-disabled, and is not read back (an adapter already in its
/// read-back finishes it). Every part ends write-disabled and every control
/// register at 0x00, whatever happens, an unwind included. The reports come in
/// the order of `entries`. The entries are adapters of one PC, each once:
/// anything else is refused with `std::invalid_argument` before any access.
std::vector<BatchReport> eeprom_write_batch(const std::vector<BatchEntry>& entries,
                                            const std::function<bool()>& stop_now = {});

}  // namespace nvburn::hw
