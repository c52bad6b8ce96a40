// ledger_run.h: the production ledger in a run: an adapter's address reserved before its first word, its outcome recorded after.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/console.h"
#include "core/image.h"
#include "core/messages.h"
#include "ledger/claim.h"
#include "ledger/ledger.h"
#include "main/identify.h"
#include "main/options.h"

namespace nvburn {

/// What a failed row keeps of its run's end: the message of `code` as one
/// line, without its bells, and `reason`, the hint that said why.
ledger::FailureCause failure_cause(MessageCode code, std::string reason);

/// Where a run's ledger is, as the process's environment names it.
struct LedgerSetting {
  std::optional<std::string> value;  ///< NVBURN_LEDGER's value; none: the run keeps no ledger
  std::string station;              ///< NVBURN_STATION's value; empty: the host name
  /// The run's number among a station's runs in one process (`--next-card`),
  /// which its run id carries, so each run has records of its own; 0 alone.
  int station_run = 0;

  /// The setting of the two variables' values, either of them null when unset.
  static LedgerSetting from(const char* ledger, const char* station);
};

/// The ledger of one run and the reservation of the adapter in hand (a
/// `ledger::Claim`), told in the run's words: what each answer of the
/// ledger does to the run. A run without a ledger has an inactive one, and
/// every call then does nothing, so the run is what it was before the ledger.
class RunLedger {
 public:
  RunLedger() = default;

  /// Opens the ledger of `setting` for a run that writes adapters: none for
  /// /r, /a and /?, which write nothing. Ends the run with `RunStopped`,
  /// status 2, when it names a ledger that cannot be opened: no adapter may
  /// be written that the ledger could not have reserved or recorded. Then,
  /// before anything else touches the ledger, delivers the records that
  /// wait in the folder's outbox (`deliver_outbox`). A wait on the ledger
  /// that lasts a second is told on `con`, once for each wait.
  static RunLedger open(const LedgerSetting& setting, const Options& options, Console& con);

  /// Whether the run keeps a ledger.
  bool active() const { return ledger_ != nullptr; }
  /// Whether the ledger had a pool when the run began: its addresses then
  /// take the place of the files' NODEID values, and its last address that
  /// of their ENDID bounds.
  bool draws_from_pool() const { return pool_; }
  /// The ledger as messages name it, never with a password; empty without one.
  std::string name() const { return ledger_ ? ledger_->name() : std::string(); }

  /// Reserves the station address of the pass's adapter before its first
  /// word: with a pool, the pool's lowest free address, written into
  /// `image` (and its checksum where the model has one); else the address
  /// the image holds. Says on `con` which reservations of ended runs the
  /// step freed, the address taken over among them, and, at the run's first
  /// reservation, that the pool is under a threshold of its line. Ends the run before
  /// anything is written to the adapter: with `MessageCode::EndIdBoundary`
  /// when the pool has no address left, with `RunStopped`, status 2, when
  /// any station holds the address (saying what to check, and when a
  /// release is safe, and without a pool how the file can go on: the next
  /// address up to `series_last`, the file's ENDID, that the ledger does not
  /// hold; none: the last behind the address's prefix) or the ledger fails;
  /// `where` says where the run leaves its series.
  void reserve(EepromBuffer& image, const Pass& pass, const std::function<std::string()>& where, Console& con,
               std::optional<StationAddress> series_last = std::nullopt);

  /// Just before the first word of the adapter in hand: its row becomes
  /// writing. Ends the run with `RunStopped`, status 2, with nothing written
  /// to the pass's adapter, when the reservation is no longer this run's
  /// (taken over or released meanwhile) or the ledger fails; `where` then
  /// says where the run leaves its series.
  void begin_write(const Pass& pass, const std::function<std::string()>& where);

  /// The adapter in hand was not written, or failed and cannot hold its
  /// address (`part_may_hold` false): its row becomes failed, with `cause`,
  /// and the address free, as the file gives it back. A part that may hold
  /// it keeps it reserved, as the file skips it, and a hint says how it is freed.
  void give_back(bool part_may_hold, const ledger::FailureCause& cause, Console& con);

  /// The adapter in hand was written and verified with `image`: its row
  /// becomes programmed. Empty, or the line saying why the ledger could not
  /// record it: the row then stays held, or, when it was released under the
  /// run, the board is put on record again where the address is still free.
  /// A record the ledger could not take for a failure of its own waits in
  /// the folder's outbox for the next run, which the line says.
  std::string record(const EepromBuffer& image);

  /// Before a /w or /c writes `image` into the pass's adapter, which holds
  /// `before` where a /c has read it (a /w reads it here). Ends the run with
  /// `RunStopped`, status 2, before anything is written, when the ledger
  /// holds the image's address for another board (another PCI location or
  /// station) or fails.
  void before_service(const Pass& pass, const EepromBuffer& image, std::optional<StationAddress> before);

  /// After a /w or /c wrote and verified `image`: the service event, and the
  /// board's move where its address changed. Empty, or the line saying why
  /// the ledger could not record it.
  std::string record_service(const Options& options, const Pass& pass, const EepromBuffer& image);

  /// "; 00:d5:2a:70:00:35 stays reserved on the ledger ..." while the adapter
  /// in hand has a reservation neither recorded nor given back; else empty.
  std::string open_reservation() const;

 private:
  /// Whether the adapter in hand has a reservation neither recorded nor given back.
  bool in_hand() const { return claim_ && claim_->in_hand(); }
  std::string recorded_again(const std::string& digest, const ledger::Record& now);
  std::string kept(const std::string& why, const std::string& digest);
  std::string untold_mark();

  std::unique_ptr<ledger::Ledger> ledger_;
  std::optional<ledger::Claim> claim_;            ///< on `ledger_`, while the run keeps one
  std::optional<StationAddress> service_before_;  ///< what the board of a /w or /c held before
  bool pool_ = false;
  bool pool_told_ = false;  ///< whether the pool's warning was looked for, as it is once a run
};

}  // namespace nvburn
