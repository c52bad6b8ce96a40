// ledger.cpp: the ledger's reads, its listing, its pool and its logs, over the Database seam.
#include "ledger/ledger.h"

#include "ledger/pool_free.h"
#include "ledger/rows.h"
#include "ledger/sql_import.h"
#include "ledger/states.h"

namespace nvburn::ledger {

// Answers questions about the ledger's rows and makes the writes that need no reservation: the
// pool, outbox reports, logs and imports. Reads go through the shared connection, and their rows
// become records in helper functions; a listing is built from a filter first and then streamed to
// a handler. The writes spelled out here go through `write_step`, so each is one committed
// transaction or an error. Failures come back as results for the caller to check. The connection
// must be set, since the methods use it with no check.
Ledger::Ledger(std::unique_ptr<Database> db, std::string station, Clock clock, RunWatch watch)
    : db_(std::move(db)), station_(std::move(station)), clock_(std::move(clock)), watch_(std::move(watch)) {}

// Reads the clock afresh at each call, so a step that stamps several rows with one time must keep
// the text it got, as `record_service` does.
std::string Ledger::now() const { return utc_text(clock_()); }

Statement listing_statement(const RowFilter& filter) {
  std::string where;
  Params params;
  // The value is pushed before the text is built, so the count of parameters is also the
  // placeholder's number. With a time and a station set, the text becomes " WHERE state_at >= $1
  // AND station = $2"; with a station only, it is " WHERE station = $1".
  const auto add = [&](std::string_view test, Param value) {
    params.push_back(std::move(value));
    where += (where.empty() ? " WHERE " : " AND ") + std::string(test) + std::to_string(params.size());
  };
  if (filter.since) add("state_at >= $", *filter.since);
  if (filter.station) add("station = $", *filter.station);
  // The state as a word of the statement, not a parameter: only then may
  // the engine take the partial index of that state.
  if (filter.state) where += (where.empty() ? " WHERE " : " AND ") + state_predicate({*filter.state});
  return {"SELECT " + std::string(kRecordColumns) + " FROM adapters" + where + std::string(kListingOrder), params};
}

// A failed row stays on record with its address, so one address may have several rows; the state
// test leaves out those that are not programmed.
Result<std::optional<Record>> Ledger::programmed(StationAddress address) {
  return one_record(*db_, select_records("address = $1 AND " + state_predicate({State::Programmed})),
                    {number(address)});
}

// The held addresses come in order through the index of held rows, a few
// hundred at a time, until one is missing.
Result<std::optional<StationAddress>> Ledger::lowest_unheld(StationAddress first, StationAddress last) {
  constexpr std::int64_t kBatch = 500;
  // `next` is the lowest address not yet known to be held; everything from `first` up to it has
  // been seen held. Held 10, 11 and 13 from 10 on: it moves to 11, then 12, and the row of 13
  // shows that 12 is missing.
  std::uint64_t next = first.value();
  for (;;) {
    // Ends the search when `first` lies above `last`, and when a full batch ended exactly at
    // `last`.
    if (next > last.value()) return std::optional<StationAddress>();
    const Result<Rows> held = db_->query("SELECT address FROM adapters WHERE address >= $1 AND address <= $2 AND " +
                                             held_predicate() + " ORDER BY address LIMIT $3",
                                         {static_cast<std::int64_t>(next), number(last), kBatch});
    if (!held) return held.error();
    for (const Row& row : *held) {
      const std::optional<StationAddress> address = address_column(row.front());
      // Skipping such a row would make the following one mismatch, and a held address would be
      // reported as free.
      if (!address) return unreadable_row(name());
      if (address->value() != next) return std::optional<StationAddress>(StationAddress{next});
      ++next;
    }
    // Fewer rows than the limit means nothing is held from `next` to `last`, so `next` is the
    // answer unless it has passed the end. A full batch proves nothing about what follows, and the
    // loop reads on from `next`.
    if (held->size() < static_cast<std::size_t>(kBatch))
      return next > last.value() ? std::optional<StationAddress>() : std::optional(StationAddress{next});
  }
}

Result<std::optional<Held>> Ledger::holder(StationAddress address) {
  return holder_at(*db_, watch_, address, clock_());
}

Result<std::optional<Record>> Ledger::row(std::int64_t id) { return one_record(*db_, select_records("id = $1"), {id}); }

// Judged at the moment of the call: the same row may stand differently a little later.
Standing Ledger::standing(const Record& row) const { return watch_.standing(row, clock_()); }

Result<Done> Ledger::list(const RowFilter& filter, const RecordHandler& each) {
  const Statement statement = listing_statement(filter);
  return each_record(*db_, statement.sql, statement.params, each);
}

Result<std::vector<Record>> Ledger::list() {
  std::vector<Record> rows;
  // The empty filter adds no condition, and the handler's constant true keeps the read going to
  // the last row. Each row is copied, as the handler only borrows it.
  Result<Done> done = list({}, [&rows](const Record& row) {
    rows.push_back(row);
    return true;
  });
  if (!done) return done.error();
  return rows;
}

Result<Findings> Ledger::find(StationAddress address) {
  Result<std::vector<Record>> adapters = records(*db_, select_records("address = $1"), {number(address)});
  if (!adapters) return adapters.error();
  Result<std::vector<ServiceRecord>> services = read_rows(
      db_->query("SELECT " + std::string(kServiceColumns) +
                     " FROM service_events WHERE address = $1 OR before_address = $1 ORDER BY id",
                 {number(address)}),
      name(), service_of_row);
  if (!services) return services.error();
  return Findings{.adapters = std::move(*adapters), .services = std::move(*services)};
}

Result<std::vector<Record>> Ledger::reserved() {
  return records(*db_,
                 "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + open_predicate() +
                     std::string(kListingOrder),
                 {});
}

Result<std::optional<Pool>> Ledger::pool() { return read_pool(*db_); }

Result<Done> Ledger::set_pool(Pool line) {
  // Checked before anything is written, so a refused pool leaves the earlier one in place.
  if (const std::string problem = pool_problem(line); !problem.empty()) return Error{"ledger " + name() + ": " + problem};
  // The fixed id 1 keeps the table to one row: a second pool conflicts with the first and
  // overwrites its ends.
  std::vector<Statement> step{{"INSERT INTO pool (id, first_address, last_address) VALUES (1, $1, $2)"
                               " ON CONFLICT (id) DO UPDATE SET first_address = excluded.first_address,"
                               " last_address = excluded.last_address",
                               {number(line.first), number(line.last)}}};
  // The free ranges are made again in the transaction that changes the pool, after the pool's own
  // statement. A draw therefore can't meet the new pool with the old ranges.
  for (Statement& again : free_ranges_made_again()) step.push_back(std::move(again));
  if (Result<std::vector<Rows>> done = db_->write_step(step); !done) return done.error();
  return Done{};
}

Result<Done> Ledger::report_outbox(const RunInfo& run, std::int64_t waiting) {
  Result<std::vector<Rows>> done = db_->write_step(
      {{"INSERT INTO outbox_reports (station, run, reported_at, waiting) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (station) DO UPDATE SET run = excluded.run, reported_at = excluded.reported_at,"
        " waiting = excluded.waiting",
        {station_, run.run, now(), waiting}}});
  if (!done) return done.error();
  return Done{};
}

Result<std::optional<OutboxReport>> Ledger::outbox_report(const std::string& station) {
  const Result<Rows> rows =
      db_->query("SELECT station, run, reported_at, waiting FROM outbox_reports WHERE station = $1", {station});
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<OutboxReport>();
  const Row& row = rows->front();
  // The width test also guards the reads of columns 0 to 2 below: a row of another width leaves
  // `waiting` empty and returns as unreadable first.
  const std::optional<std::int64_t> waiting = row.size() == 4 ? number_column(row[3]) : std::nullopt;
  if (!waiting) return unreadable_row(name());
  return std::optional<OutboxReport>(
      OutboxReport{.station = row[0].value_or(""), .run = row[1].value_or(""), .at = row[2].value_or(""),
                   .waiting = *waiting});
}

Result<Done> Ledger::record_log(const std::string& text) {
  Result<std::vector<Rows>> done = db_->write_step(
      {{"INSERT INTO run_logs (recorded_at, station, log) VALUES ($1, $2, $3)", {now(), station_, text}}});
  if (!done) return done.error();
  return Done{};
}

Result<std::vector<RunLog>> Ledger::logs(const std::string& station) {
  // One parameter serves both tests: an empty station makes the first true for every row, and any
  // other leaves the choice to the second.
  return read_rows(db_->query("SELECT id, recorded_at, station, log FROM run_logs"
                              " WHERE CAST($1 AS TEXT) = '' OR station = $1 ORDER BY id",
                              {station}),
                   name(), log_of_row);
}

Result<Done> Ledger::holders(const std::vector<StationAddress>& addresses, const RecordHandler& each) {
  return find_holders(*db_, addresses, each);
}

// The namespace must be spelled out: inside the class the bare name finds this method, which takes
// no argument, and hides the free function.
Result<std::vector<TakenBack>> Ledger::take_back_imports() { return ledger::take_back_imports(*db_); }

// The time is read once, before the import starts, and handed over as text.
ImportOutcome Ledger::import(const ImportRequest& request) { return import_rows(*db_, station_, now(), request); }

}  // namespace nvburn::ledger
