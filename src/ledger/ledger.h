// ledger.h: the production ledger: every adapter's station address on record, none handed out twice.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/clock.h"
#include "ledger/database.h"
#include "ledger/pool_outlook.h"
#include "ledger/records.h"
#include "ledger/run_watch.h"

namespace nvburn::ledger {

/// The ledger as the run driver and nvledger see it; one engine behind it.
/// Each step that writes is one atomic transaction of the engine.
class Ledger {
 public:
  /// The ledger over one engine's connection, writing as `station`, its
  /// times from `clock`, judging the runs of held rows by `watch`.
  Ledger(std::unique_ptr<Database> db, std::string station, Clock clock, RunWatch watch);

  /// "sqlite:/srv/line.db" or the URI with any password hidden, for messages.
  const std::string& name() const { return db_->name(); }
  /// The station this ledger writes as.
  const std::string& station() const { return station_; }

  /// Reserves `address` for one adapter, in one step that fails when the
  /// address is held anywhere on the ledger. The same step first frees every
  /// reservation whose run is no longer running and never began to write
  /// (Abandoned), so such a run's address is taken over, never lost.
  ReserveOutcome reserve(StationAddress address, const RunInfo& run, const AdapterInfo& adapter);
  /// Reserves the lowest address of the pool that no row holds, in one step,
  /// so stations drawing at the same moment get distinct addresses; frees the
  /// reservations of ended runs first, as `reserve` does.
  PoolOutcome reserve_from_pool(const RunInfo& run, const AdapterInfo& adapter);
  /// The run is about to write the reservation's adapter: the row becomes
  /// writing. Fails when the reservation is no longer the run's (taken over
  /// or released meanwhile): then nothing may be written.
  Result<Done> mark_writing(const Reservation& reservation);
  /// The adapter was written and verified: its row becomes programmed.
  /// Fails when the reservation is no longer held (an operator released it).
  Result<Done> record_programmed(const Reservation& reservation, const ProgrammedDetails& details);
  /// The write or the verification failed, or nothing was written: the row
  /// becomes failed, with `cause` where one is known, and its address is free again.
  Result<Done> mark_failed(const Reservation& reservation, const FailureCause& cause = {});
  /// Records a /w or /c run, and the board's move to another address. Fails
  /// when the address the board now holds is held by another row; the event
  /// and the move are on record even then.
  Result<Done> record_service(const ServiceEvent& event);
  /// The programmed row of `address`, if there is one.
  Result<std::optional<Record>> programmed(StationAddress address);
  /// The lowest address from `first` to `last` that no row holds, if any:
  /// where a station whose file overlaps another's can go on.
  Result<std::optional<StationAddress>> lowest_unheld(StationAddress first, StationAddress last);
  /// The row that holds `address` (reserved, writing or programmed), if any, and where its run stands.
  Result<std::optional<Held>> holder(StationAddress address);
  /// The row of a reservation, as it now stands.
  Result<std::optional<Record>> row(std::int64_t id);
  /// Where the run of `row` stands now, as the ledger judges the runs of held rows.
  Standing standing(const Record& row) const;
  /// The time of the ledger's rows now (`utc_text`'s form).
  std::string now() const;

  /// The rows that `filter` lets through, in the order they reached their
  /// state (rows of one second in the order they were made), handed to `each`
  /// as the engine gives them: a listing holds one row at a time.
  Result<Done> list(const RowFilter& filter, const RecordHandler& each);
  /// Every row, in the same order, as one vector: for a ledger small enough to hold.
  Result<std::vector<Record>> list();
  /// Every row of `address` and every service event that left a board
  /// holding it or took it from one, oldest first.
  Result<Findings> find(StationAddress address);
  /// The rows still reserved or writing, in the order of `list`: runs under
  /// way, or that ended between reservation and record.
  Result<std::vector<Record>> reserved();
  /// An operator frees a reserved or writing address. A programmed one is
  /// refused, and so is one whose run may still be running.
  ReleaseOutcome release(StationAddress address);
  /// The line's pool, if it has one.
  Result<std::optional<Pool>> pool();
  /// Gives the line `pool`, in place of any earlier one; refuses one that `pool_problem` names.
  Result<Done> set_pool(Pool pool);
  /// This station's `run` found its outbox with `waiting` records of its own
  /// left in it (`OutboxReport::waiting`): kept as the station's report, in
  /// place of the one before.
  Result<Done> report_outbox(const RunInfo& run, std::int64_t waiting);
  /// The report of `station`'s last run, if any run of it made one.
  Result<std::optional<OutboxReport>> outbox_report(const std::string& station);
  /// How the pool stands now, if there is one: its addresses left and the last week's rate.
  Result<std::optional<PoolOutlook>> pool_outlook();
  /// The same, only where the pool is under a threshold its line set; cheap
  /// where the line set none.
  Result<std::optional<PoolOutlook>> pool_warning();
  /// Sets the pool's thresholds, in place of the earlier ones; fails without a pool.
  Result<Done> set_pool_warning(const PoolWarning& warning);
  /// Keeps `text`, a run's log, as this station's.
  Result<Done> record_log(const std::string& text);
  /// The logs kept, oldest first; `station`'s only, unless it is empty.
  Result<std::vector<RunLog>> logs(const std::string& station);

  /// Hands `each` every row that holds one of `addresses`, reading them a few
  /// hundred at a time.
  Result<Done> holders(const std::vector<StationAddress>& addresses, const RecordHandler& each);
  /// Takes back every import that ended before it was done, row by row.
  Result<std::vector<TakenBack>> take_back_imports();
  /// Adds the rows of `request` as programmed rows, in one step per few
  /// thousand rows, all or none: an import that cannot add every row (a
  /// station took an address meanwhile, the source or the ledger failed, a
  /// later import took it back) removes every row it added, and until it is
  /// done its rows hold their addresses as any row does.
  ImportOutcome import(const ImportRequest& request);

 private:
  std::unique_ptr<Database> db_;
  std::string station_;
  Clock clock_;
  RunWatch watch_;
};

/// The statement that lists the rows `filter` lets through, in the order of `Ledger::list`.
Statement listing_statement(const RowFilter& filter);

}  // namespace nvburn::ledger
