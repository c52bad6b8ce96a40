// eeprom_lane.h: one adapter's part in a batch, read, written word by word and read back, one access at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "hw/eeprom_batch.h"
#include "hw/eeprom_steps.h"

namespace nvburn::hw {

/// The time of a batch as its lanes count it, and its stop.
struct Pacing {
  /// Pause reads that one access to an adapter's register is worth.
  unsigned credit = 0;
  /// Pause reads' worth of time since the batch began: the pauses made, and
  /// every access at `credit`.
  std::uint64_t units = 0;
  Platform* pc = nullptr;
  std::function<bool()> stop_now;
  bool stopped = false;

  /// Whether the batch is to stop; once true, true for good.
  bool stop_asked();
  /// The platform's clock, read at most once a pass, when a lane first asks:
  /// later than every access of the passes before.
  std::uint64_t now_us();
  void new_pass() { clock_us_.reset(); }
  std::uint8_t in(const Register& reg);
  void out(const Register& reg, std::uint8_t value);

 private:
  std::optional<std::uint64_t> clock_us_;
};

/// One adapter's write as a state machine: each `visit` takes one access at
/// most, and says what the lane waits for before the next.
class Lane {
 public:
  explicit Lane(const BatchEntry& entry);

  bool finished() const { return phase_ == Phase::Finished; }
  /// Whether the pause owed since its last pin change is over at `units`.
  bool may_go(std::uint64_t units) const { return !finished() && ready_at_ <= units; }
  /// The count of `Pacing::units` at which its pause is over, while it lasts.
  std::optional<std::uint64_t> waits_until(std::uint64_t units) const;
  /// Takes the lane's next access; true when it was one whose pause others
  /// may wait on, false for a look at a cycle under way or for none at all.
  bool visit(Pacing& pacing);
  /// Ends the lane where it is, at once: the part write-disabled, with a
  /// cycle under way first given its end, and the register at 0x00.
  void abort();
  const BatchReport& report() const { return report_; }

 private:
  enum class Phase { Before, Writing, Readback, Finished };
  /// What the steps in hand are for.
  enum class Piece { None, Open, Read, FailedRead, Word, EndWrite, Deselect };

  bool next_piece(Pacing& pacing);
  void finish_piece();
  void open();
  void close(Pacing& pacing);
  void begin(Piece piece, PinSteps steps);
  void next_read(Pacing& pacing);
  void next_write(Pacing& pacing);
  void stop();
  bool take_step(Pacing& pacing);
  void put(Pacing& pacing, const PinStep& step);
  bool look(Pacing& pacing);
  void await_ready(Pacing& pacing);
  void await_end(Pacing& pacing);
  void read_bit(Pacing& pacing, PinStep::Kind kind);
  void fail_write();
  unsigned words() const { return eeprom_words(size_); }

  Adapter adapter_;
  Register control_;
  EepromBuffer image_;
  BatchProgress progress_;
  BatchReport report_;
  Phase phase_ = Phase::Before;
  bool in_session_ = false;
  bool closing_ = false;  ///< the session ends after the steps in hand
  bool aborting_ = false;
  EepromSize size_ = EepromSize::Small;
  EepromSize before_size_ = EepromSize::Small;
  unsigned known_ = 0;  ///< the words of `report_.contents` that the first read took
  unsigned word_ = 0;   ///< the address in hand, or the next one
  Piece piece_ = Piece::None;
  PinSteps steps_;
  std::size_t at_ = 0;
  unsigned bits_ = 0;  ///< of the word being read
  bool all_zero_ = true;
  std::uint64_t ready_at_ = 0;  ///< `Pacing::units` from which the next access may come
  bool selected_ = false;       ///< CS as last written
  bool armed_ = false;          ///< an ERASE or WRITE complete and CS still high: a deselect launches it
  bool stamp_pending_ = false;  ///< a cycle was launched; its instant comes with the next clock reading
  bool cycle_pending_ = false;  ///< a launched cycle has not yet shown ready
  bool looked_ = false;         ///< the wait in hand has had its first look
  std::uint64_t launched_us_ = 0;
};

}  // namespace nvburn::hw
