// sim_eeprom.h: a 93C46 / 93C56 serial EEPROM modelled at its pins.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace nvburn::sim {

/// What a faulty part on a real board looks like.
enum class EepromFault {
  None,
  Dead,          ///< no part, DO floating high (or stuck there): DO always reads 1, nothing sent has any effect
  DoLow,         ///< no part, DO pulled low: DO always reads 0, so a READ gives a dummy 0 and zeros, and a
                 ///< cycle never shows ready; nothing sent has any effect
  NeverReady,    ///< a self-timed cycle never ends: DO shows busy for good, contents unchanged
  WriteProtect,  ///< READ works; ERASE, WRITE, ERAL and WRAL run their cycle but change nothing
};

/// The part's self-timed programming cycle, tWP, unless the bench says otherwise.
inline constexpr std::uint64_t kWriteCycleUs = 4000;
/// The range of cycles a bench may give a part: up to twice the slowest data sheet's.
inline constexpr std::uint64_t kShortestCycleUs = 1, kLongestCycleUs = 20'000;

/// A three-wire EEPROM of 64 words (93C46, 6 address bits) or 128 words
/// (93C56, 8 address bits on the wire, A7 don't care). It sees only pin
/// levels and the time at which they change, and answers on DO.
class SimEeprom {
 public:
  /// A part of `words` (64 or 128) words, erased, write-disabled as at
  /// power-up, whose self-timed cycles take `cycle_us`.
  explicit SimEeprom(unsigned words = 64, EepromFault fault = EepromFault::None,
                     std::uint64_t cycle_us = kWriteCycleUs);

  /// The levels of CS, SK and DI from time `now_us` on.
  void pins(bool cs, bool sk, bool di, std::uint64_t now_us);
  /// The level of DO at `now_us`; 0 while the line floats.
  bool data_out(std::uint64_t now_us) const;

  unsigned words() const { return static_cast<unsigned>(cells_.size()); }
  unsigned address_bits() const { return words() == 128 ? 8 : 6; }
  EepromFault fault() const { return fault_; }
  /// How long each self-timed cycle takes.
  std::uint64_t cycle_us() const { return cycle_us_; }
  std::uint16_t word(unsigned n) const { return cells_[n]; }
  /// Puts a word straight into the cells, as the bench loads the part's contents.
  void set_word(unsigned n, std::uint16_t value) { cells_[n] = value; }
  /// The cells in image order: byte 2n is the low byte of word n.
  std::vector<std::uint8_t> contents() const;
  /// Loads the cells from bytes in image order; cells beyond them read 0xFFFF,
  /// bytes beyond the part are dropped.
  void load(std::span<const std::uint8_t> bytes);
  /// Whether EWEN is in force.
  bool write_enabled() const { return write_enabled_; }
  /// Whether a self-timed cycle is still running at `now_us`.
  bool busy(std::uint64_t now_us) const { return now_us < busy_until_; }
  /// The instant the last self-timed cycle ends (has ended), or nullopt when
  /// it never ends; 0 before any cycle.
  std::optional<std::uint64_t> cycle_end_us() const {
    if (busy_until_ == kForever) return std::nullopt;
    return busy_until_;
  }

 private:
  enum class Phase { Idle, WaitStart, Opcode, Address, Data, Reading, Armed, Done };
  enum class Op { Read, Write, Erase, Ewen, Ewds, Eral, Wral };
  static constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

  void begin_instruction();
  void take_bit(bool di, std::uint64_t now_us);
  bool shifted_in(bool di, unsigned bits);
  void decode_address();
  Op special_op() const;
  void next_read_bit();
  void end_instruction(std::uint64_t now_us);
  void launch(std::uint64_t now_us);
  void apply(Op op);

  bool absent() const { return fault_ == EepromFault::Dead || fault_ == EepromFault::DoLow; }

  std::vector<std::uint16_t> cells_;
  EepromFault fault_;
  std::uint64_t cycle_us_;
  bool cs_ = false, sk_ = false;
  bool write_enabled_ = false;
  std::uint64_t busy_until_ = 0;
  bool status_ = false;  ///< DO shows busy/ready until the next start bit
  Phase phase_ = Phase::Idle;
  Op op_ = Op::Read;
  unsigned opcode_ = 0, shift_ = 0, count_ = 0;
  unsigned address_ = 0;
  std::uint16_t data_ = 0;
  bool driving_ = false, out_bit_ = false;
  int read_pos_ = -1;  ///< the data bit last put on DO, counted from D15 = 0
};

}  // namespace nvburn::sim
