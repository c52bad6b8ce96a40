// sql_ledger.cpp: reserve, record, release and the pool, as transactions over the Database seam.
#include "ledger/sql_ledger.h"

#include "ledger/rows.h"

namespace nvburn::ledger {

namespace {

const std::string kHeld = "state IN ('reserved', 'programmed')";

std::string select_records(std::string_view where) {
  return "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + std::string(where) + " ORDER BY id";
}

// The lowest address that no row holds from the pool's next_address on: that
// one, or one above a held address, whichever is lowest and free. Only the
// held addresses above next_address are read, which are few.
const std::string kLowestFree =
    "SELECT MIN(c) FROM (SELECT CAST($1 AS BIGINT) AS c UNION ALL SELECT address + 1 FROM adapters"
    " WHERE " + kHeld + " AND address >= $1 AND address < $2) AS candidates"
    " WHERE NOT EXISTS (SELECT 1 FROM adapters WHERE address = candidates.c AND " + kHeld + ")";

// An address that becomes free within the pool moves the pool's mark down to
// it; every address below the mark stays held.
const std::string kFreedInPool =
    "UPDATE pool SET next_address = $1 WHERE id = 1 AND next_address > $1 AND $1 BETWEEN first_address AND last_address";

/// One statement of a write step.
struct Statement {
  std::string sql;
  Params params;
};

/// The pool and the mark its next draw searches from.
struct PoolRow {
  Pool pool;
  Address next;
};

Param number(Address address) { return static_cast<std::int64_t>(address.value); }
Param text_or_null(const std::string& text) { return text.empty() ? Param{} : Param{text}; }

template <class Outcome>
Outcome outcome_of(Result<Reservation> reservation) {
  if (!reservation) return reservation.error();
  return *reservation;
}

class SqlLedger final : public Ledger {
 public:
  SqlLedger(std::unique_ptr<Database> db, std::string station, Clock clock)
      : db_(std::move(db)), station_(std::move(station)), clock_(std::move(clock)) {}

  const std::string& name() const override { return db_->name(); }
  const std::string& station() const override { return station_; }

  ReserveOutcome reserve(Address address, const RunInfo& run, const AdapterInfo& adapter) override {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    Result<std::optional<Record>> holder = held(address);
    if (!holder) return holder.error();
    if (*holder) return Held{**holder};
    return outcome_of<ReserveOutcome>(insert_reservation(step, address, run, adapter));
  }

  PoolOutcome reserve_from_pool(const RunInfo& run, const AdapterInfo& adapter) override {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    Result<std::optional<PoolRow>> line = pool_row();
    if (!line) return line.error();
    if (!*line) return NoPool{};
    const PoolRow& row = **line;
    if (row.next > row.pool.last) return PoolExhausted{row.pool};
    Result<Rows> free = db_->query(kLowestFree, {number(row.next), number(row.pool.last)});
    if (!free) return free.error();
    if (free->empty() || !free->front().front()) return PoolExhausted{row.pool};
    const std::optional<Address> lowest = address_column(free->front().front());
    if (!lowest) return unreadable_row(name());
    Result<Rows> moved = db_->query("UPDATE pool SET next_address = $1 WHERE id = 1", {number({lowest->value + 1})});
    if (!moved) return moved.error();
    return outcome_of<PoolOutcome>(insert_reservation(step, *lowest, run, adapter));
  }

  Result<Done> record_programmed(const Reservation& reservation, const ProgrammedDetails& details) override {
    return leave_reserved(reservation, State::Programmed, text_or_null(details.image_sha256), {});
  }

  Result<Done> mark_failed(const Reservation& reservation) override {
    return leave_reserved(reservation, State::Failed, Param{}, {{kFreedInPool, {number(reservation.address)}}});
  }

  Result<Done> record_service(const ServiceEvent& event) override {
    const Param address = event.address ? number(*event.address) : Param{};
    Result<Rows> done = write(
        {{"INSERT INTO service_events (recorded_at, station, run, kind, location, model, address, image_sha256, detail)"
          " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
          {now(), station_, event.run, std::string(service_switch(event.kind)), event.location, event.model, address,
           text_or_null(event.image_sha256), event.detail}}});
    if (!done) return done.error();
    return Done{};
  }

  Result<std::optional<Record>> programmed(Address address) override {
    return one_record(select_records("address = $1 AND state = 'programmed'"), {number(address)});
  }

  Result<std::vector<Record>> list() override { return records(select_records("1 = 1"), {}); }

  Result<Findings> find(Address address) override {
    Result<std::vector<Record>> adapters = records(select_records("address = $1"), {number(address)});
    if (!adapters) return adapters.error();
    Result<std::vector<ServiceRecord>> services = read_rows(
        db_->query("SELECT " + std::string(kServiceColumns) + " FROM service_events WHERE address = $1 ORDER BY id",
                   {number(address)}),
        name(), service_of_row);
    if (!services) return services.error();
    return Findings{.adapters = std::move(*adapters), .services = std::move(*services)};
  }

  Result<std::vector<Record>> reserved() override { return records(select_records("state = 'reserved'"), {}); }

  ReleaseOutcome release(Address address) override {
    Result<std::optional<Record>> released = first_record(read_rows(
        write({{"UPDATE adapters SET state = 'released', state_at = $2 WHERE address = $1 AND state = 'reserved'"
                " RETURNING " + std::string(kRecordColumns),
                {number(address), now()}},
               {kFreedInPool, {number(address)}}}),
        name(), record_of_row));
    if (!released) return released.error();
    if (*released) return **released;
    Result<std::optional<Record>> shipped = programmed(address);
    if (!shipped) return shipped.error();
    if (*shipped) return IsProgrammed{**shipped};
    return NotHeld{};
  }

  Result<std::optional<Pool>> pool() override {
    Result<std::optional<PoolRow>> row = pool_row();
    if (!row) return row.error();
    if (!*row) return std::optional<Pool>();
    return std::optional<Pool>((*row)->pool);
  }

  Result<Done> set_pool(Pool line) override {
    if (const std::string problem = pool_problem(line); !problem.empty()) return Error{"ledger " + name() + ": " + problem};
    Result<Rows> done = write({{"INSERT INTO pool (id, first_address, last_address, next_address) VALUES (1, $1, $2, $1)"
                                " ON CONFLICT (id) DO UPDATE SET first_address = excluded.first_address,"
                                " last_address = excluded.last_address, next_address = excluded.next_address",
                                {number(line.first), number(line.last)}}});
    if (!done) return done.error();
    return Done{};
  }

  Result<Done> record_log(const std::string& text) override {
    Result<Rows> done =
        write({{"INSERT INTO run_logs (recorded_at, station, log) VALUES ($1, $2, $3)", {now(), station_, text}}});
    if (!done) return done.error();
    return Done{};
  }

  Result<std::vector<RunLog>> logs(const std::string& station) override {
    return read_rows(db_->query("SELECT id, recorded_at, station, log FROM run_logs"
                                " WHERE CAST($1 AS TEXT) = '' OR station = $1 ORDER BY id",
                                {station}),
                     name(), log_of_row);
  }

 private:
  std::string now() const { return utc_text(clock_()); }

  Result<std::vector<Record>> records(const std::string& sql, const Params& params) {
    return read_rows(db_->query(sql, params), name(), record_of_row);
  }

  Result<std::optional<Record>> one_record(const std::string& sql, const Params& params) {
    return first_record(records(sql, params));
  }

  static Result<std::optional<Record>> first_record(const Result<std::vector<Record>>& found) {
    if (!found) return found.error();
    if (found->empty()) return std::optional<Record>();
    return std::optional<Record>(found->front());
  }

  /// Statements that write, as one step of their own; the rows of the first.
  Result<Rows> write(const std::vector<Statement>& statements) {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    Result<Rows> first = Rows{};
    for (const Statement& statement : statements) {
      Result<Rows> rows = db_->query(statement.sql, statement.params);
      if (!rows) return rows;
      if (&statement == &statements.front()) first = std::move(rows);
    }
    if (Result<Done> committed = step.commit(); !committed) return committed.error();
    return first;
  }

  Result<std::optional<PoolRow>> pool_row() {
    Result<Rows> rows = db_->query("SELECT first_address, last_address, next_address FROM pool WHERE id = 1", {});
    if (!rows) return rows.error();
    if (rows->empty()) return std::optional<PoolRow>();
    const Row& row = rows->front();
    const std::optional<Address> first = address_column(row[0]), last = address_column(row[1]);
    const std::optional<std::int64_t> next = number_column(row[2]);
    if (!first || !last || !next || *next < 0) return unreadable_row(name());
    return std::optional<PoolRow>(PoolRow{.pool = {.first = *first, .last = *last},
                                          .next = {static_cast<std::uint64_t>(*next)}});
  }

  Result<std::optional<Record>> held(Address address) {
    return one_record(select_records("address = $1 AND " + kHeld), {number(address)});
  }

  Result<Reservation> insert_reservation(WriteStep& step, Address address, const RunInfo& run,
                                         const AdapterInfo& adapter) {
    const std::string at = now();
    Result<Rows> inserted = db_->query(
        "INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model)"
        " VALUES ($1, 'reserved', $2, $2, $3, $4, $5, $6) RETURNING id",
        {number(address), at, station_, run.run, adapter.location, adapter.model});
    if (!inserted) return inserted.error();
    const std::optional<std::int64_t> id = inserted->empty() ? std::nullopt : number_column(inserted->front().front());
    if (!id) return unreadable_row(name());
    if (Result<Done> committed = step.commit(); !committed) return committed.error();
    return Reservation{.id = *id, .address = address};
  }

  // The row changes only while it is still reserved: a reservation an
  // operator released in between is not overwritten.
  Result<Done> leave_reserved(const Reservation& reservation, State state, const Param& image_sha256,
                              std::vector<Statement> then) {
    then.insert(then.begin(), {"UPDATE adapters SET state = $1, state_at = $2, image_sha256 = $3"
                               " WHERE id = $4 AND address = $5 AND state = 'reserved' RETURNING id",
                               {std::string(state_name(state)), now(), image_sha256, reservation.id,
                                number(reservation.address)}});
    Result<Rows> changed = write(then);
    if (!changed) return changed.error();
    if (changed->empty())
      return Error{"ledger " + name() + ": the reservation of " + address_text(reservation.address) +
                   " is no longer held (did an operator release it?)"};
    return Done{};
  }

  std::unique_ptr<Database> db_;
  std::string station_;
  Clock clock_;
};

}  // namespace

std::unique_ptr<Ledger> make_sql_ledger(std::unique_ptr<Database> db, std::string station, Clock clock) {
  return std::make_unique<SqlLedger>(std::move(db), std::move(station), std::move(clock));
}

}  // namespace nvburn::ledger
