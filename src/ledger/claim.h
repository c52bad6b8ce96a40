// claim.h: the reservation of the adapter in hand, from its reservation to its record, as one session with a state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ledger/ledger.h"
#include "ledger/outbox.h"

namespace nvburn::ledger {

/// Where the reservation in hand stands.
enum class ClaimStage {
  None,       ///< no reservation yet
  Reserved,   ///< its row is reserved: no word of the adapter is written
  Writing,    ///< the adapter is being written, or was: its part may hold the address
  Kept,       ///< the board was verified and its record waits in the outbox; its row stays writing
  Recorded,   ///< its row is programmed
  GivenBack,  ///< given back: failed and free, or left writing for a part that may hold the address
  Gone,       ///< no longer the run's: released or taken over under it, or its record left to the outbox
};

/// The state a claim's row is left in while its record waits in an outbox
/// (`ClaimStage::Kept`): where the writing mark put it.
inline constexpr State kKeptRowState = *transition_row(Transition::MarkWriting).to;

/// Whether a run of `row`'s station found that station's outbox without a
/// record of its own after the row was last written (`report`, the
/// station's last report): then no record of the row waits there.
bool found_outbox_empty(const Record& row, const std::optional<OutboxReport>& report);

/// Whether `row` may be a board verified while the ledger could not take
/// its record, which then waits in its station's outbox: a row left as a
/// kept claim leaves it, whose run no longer runs (`standing`), or whose run
/// cannot be judged (none), unless a later run of the station found the
/// outbox empty. The ledger cannot tell it from a board whose write was cut
/// short.
bool may_wait_in_outbox(const Record& row, const std::optional<Standing>& standing,
                        const std::optional<OutboxReport>& report = std::nullopt);

/// What the ledger knows of a writing row's record and its station's
/// outbox, for the lines that advise a release: "its record may still wait
/// in the outbox of station line-1, whose next run delivers it" or "station
/// line-1's run at 2026-12-24T10:02:00Z found its outbox empty". Empty for
/// a row that is not writing.
std::string outbox_text(const Record& row, const std::optional<OutboxReport>& report);

/// The writing mark was not made. `why` is the ledger's error; `untold`: its
/// answer was lost and the row could not be read, so it may have been made;
/// `now`: the row, where it no longer holds the address (released or taken
/// over meanwhile; the claim is gone). Otherwise the claim stays reserved.
struct NotMarked {
  Error why;
  bool untold = false;
  std::optional<Record> now{};
};
using MarkOutcome = std::variant<Done, NotMarked>;

/// The row of the claim is programmed with the board's image.
struct OnRecord {};
/// The claim's row let the address go under the run (`now`), while the board holds it.
struct RowFreed {
  Record now;
};
using RecordOutcome = std::variant<OnRecord, RowFreed, Error>;

/// Putting the board on record again did not end programmed: `why`; with
/// `reserved`, a new row of the board's holds the address (the claim is in
/// hand, writing), else none does (the claim is gone).
struct NotOnRecord {
  Error why;
  bool reserved = false;
};
using AgainOutcome = std::variant<OnRecord, Held, NotOnRecord>;

/// The reservation of one adapter at a time of one run, on one ledger, and
/// where it stands: every step of it goes through here, so that the run
/// and the outbox's delivery put a board on record alike.
class Claim {
 public:
  /// A run's claim, on `ledger`, which outlives it.
  Claim(Ledger& ledger, RunInfo run);
  /// The claim of a board whose record waited in the outbox: kept, its
  /// row's and its adapter's as the record gives them, put on record as
  /// `run` (whose process stands for the record's run).
  static Claim of_waiting(Ledger& ledger, const OutboxRecord& record, const RunInfo& run);

  ClaimStage stage() const { return stage_; }
  /// Whether a reservation is in hand: reserved, writing or kept.
  bool in_hand() const {
    return stage_ == ClaimStage::Reserved || stage_ == ClaimStage::Writing || stage_ == ClaimStage::Kept;
  }
  /// The reservation, once one was made.
  const std::optional<Reservation>& reservation() const { return reservation_; }
  const RunInfo& run() const { return run_; }
  /// The adapter of the reservation.
  const AdapterInfo& adapter() const { return adapter_; }

  /// Reserves `address` for `adapter` (`Ledger::reserve`); reserved on success.
  ReserveOutcome reserve(StationAddress address, const AdapterInfo& adapter);
  /// Draws the pool's lowest free address for `adapter` (`Ledger::reserve_from_pool`); reserved on success.
  PoolOutcome draw(const AdapterInfo& adapter);
  /// Just before the adapter's first word: the row becomes writing.
  MarkOutcome mark_writing();
  /// Gives the address back: the row becomes failed, with `cause`, and frees
  /// it, unless the part may hold it, which keeps it writing. Given back either way.
  Result<Done> give_back(bool part_may_hold, const FailureCause& cause = {});
  /// The board was written and verified: its row becomes programmed with
  /// `details`. A row that shows this very record counts as programmed.
  RecordOutcome record(const ProgrammedDetails& details);
  /// The board holds the address whatever its row says: left free, the
  /// address would go to the next board drawn, so it is reserved again as
  /// the run's and recorded with `details`, unless a row holds it meanwhile.
  AgainOutcome record_again(const ProgrammedDetails& details);

  /// The board may hold the address, but its row let it go: the address is
  /// reserved again as the claim's run's and left writing, held against every
  /// station until a person who has read the board releases it. Fails when a
  /// row holds it meanwhile.
  Result<Done> hold_again();

  /// The board's record as the outbox keeps it: `kProgrammed` with the
  /// image's digest, or `kUnwritten` with none, verified (or given up) at `at`.
  OutboxRecord outbox_record(const std::string& image_sha256, const std::string& at) const;
  /// Its record waits in the outbox now: kept.
  void kept_in_outbox();
  /// The outbox alone decides what becomes of its row now: gone.
  void left_to_outbox();

 private:
  /// Whether `row` is this claim's board programmed with `details`' image.
  bool shows(const Record& row, const ProgrammedDetails& details) const;

  Ledger* ledger_;
  RunInfo run_;
  AdapterInfo adapter_{};
  std::optional<Reservation> reservation_{};
  ClaimStage stage_ = ClaimStage::None;
};

}  // namespace nvburn::ledger
