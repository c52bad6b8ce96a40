// sql_ledger.cpp: reserve, record, release and the pool, as transactions over the Database seam.
#include "ledger/sql_ledger.h"

#include "ledger/pool_mark.h"
#include "ledger/rows.h"
#include "ledger/sql_import.h"

namespace nvburn::ledger {

namespace {

// The rows of runs under way, or of runs that ended between a reservation and
// its record: the words of the partial index adapters_open, so that it serves.
const std::string kOpen = "state IN ('reserved', 'writing')";

std::string select_records(std::string_view where) {
  return "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + std::string(where) + " ORDER BY id";
}

// A listing goes in the order rows reached their state; each filter's
// index gives the rows in that order.
constexpr std::string_view kListingOrder = " ORDER BY state_at, id";

}  // namespace

Statement listing_statement(const RowFilter& filter) {
  std::string where;
  Params params;
  const auto add = [&](std::string_view test, Param value) {
    params.push_back(std::move(value));
    where += (where.empty() ? " WHERE " : " AND ") + std::string(test) + std::to_string(params.size());
  };
  if (filter.since) add("state_at >= $", *filter.since);
  if (filter.station) add("station = $", *filter.station);
  // The state as a word of the statement, not a parameter: only then may
  // the engine take the partial index of that state.
  if (filter.state) where += (where.empty() ? " WHERE " : " AND ") + std::string("state = '") +
                             std::string(state_name(*filter.state)) + "'";
  return {"SELECT " + std::string(kRecordColumns) + " FROM adapters" + where + std::string(kListingOrder), params};
}

namespace {

using Instant = std::chrono::system_clock::time_point;

template <class Outcome>
Outcome outcome_of(Result<Reservation> reservation) {
  if (!reservation) return reservation.error();
  return *reservation;
}

class SqlLedger final : public Ledger {
 public:
  SqlLedger(std::unique_ptr<Database> db, std::string station, Clock clock, RunWatch watch)
      : db_(std::move(db)), station_(std::move(station)), clock_(std::move(clock)), watch_(std::move(watch)) {}

  const std::string& name() const override { return db_->name(); }
  const std::string& station() const override { return station_; }

  ReserveOutcome reserve(Address address, const RunInfo& run, const AdapterInfo& adapter) override {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    const Instant at = clock_();
    Result<std::vector<Record>> freed = free_ended_reservations(at);
    if (!freed) return freed.error();
    Result<std::optional<Held>> holding = holder_of(address, at);
    if (!holding) return holding.error();
    if (*holding) return **holding;
    return outcome_of<ReserveOutcome>(insert_reservation(step, address, run, adapter, std::move(*freed), at));
  }

  PoolOutcome reserve_from_pool(const RunInfo& run, const AdapterInfo& adapter) override {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    const Instant at = clock_();
    Result<std::vector<Record>> freed = free_ended_reservations(at);
    if (!freed) return freed.error();
    Result<std::optional<PoolRow>> line = read_pool_row(*db_);
    if (!line) return line.error();
    if (!*line) return NoPool{};
    const Result<std::optional<Address>> lowest = lowest_free(*db_, **line);
    if (!lowest) return lowest.error();
    if (!*lowest) return PoolExhausted{(*line)->pool};
    Result<Rows> moved = db_->query("UPDATE pool SET next_address = $1 WHERE id = 1", {number({(*lowest)->value + 1})});
    if (!moved) return moved.error();
    return outcome_of<PoolOutcome>(insert_reservation(step, **lowest, run, adapter, std::move(*freed), at));
  }

  Result<Done> mark_writing(const Reservation& reservation) override {
    Result<Rows> changed =
        write({{"UPDATE adapters SET state = 'writing', state_at = $2 WHERE id = $1 AND address = $3"
                " AND state = 'reserved' RETURNING id",
                {reservation.id, now(), number(reservation.address)}}});
    if (!changed) return changed.error();
    if (changed->empty()) return no_longer_held(reservation);
    return Done{};
  }

  Result<Done> record_programmed(const Reservation& reservation, const ProgrammedDetails& details) override {
    return leave_reserved(reservation, State::Programmed, text_or_null(details.image_sha256), {});
  }

  Result<Done> mark_failed(const Reservation& reservation) override {
    return leave_reserved(reservation, State::Failed, Param{}, {{kFreedInPool, {number(reservation.address)}}});
  }

  Result<Done> record_service(const ServiceEvent& event) override {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    const Instant at = clock_();
    const Param address = event.address ? number(*event.address) : Param{};
    const Param before = event.before ? number(*event.before) : Param{};
    Result<Rows> done = db_->query(
        "INSERT INTO service_events (recorded_at, station, run, kind, location, model, address, image_sha256, detail,"
        " before_address) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
        {utc_text(at), station_, event.run, std::string(service_switch(event.kind)), event.location, event.model, address,
         text_or_null(event.image_sha256), event.detail, before});
    if (!done) return done.error();
    Result<std::optional<Record>> elsewhere = move_board(event, at);
    if (!elsewhere) return elsewhere.error();
    if (Result<Done> committed = step.commit(); !committed) return committed.error();
    if (*elsewhere)
      return Error{"ledger " + name() + ": the board now holds " + held_text(**elsewhere) +
                   " for another board: two boards hold it"};
    return Done{};
  }

  Result<std::optional<Record>> programmed(Address address) override {
    return one_record(select_records("address = $1 AND state = 'programmed'"), {number(address)});
  }

  Result<std::optional<Held>> holder(Address address) override { return holder_of(address, clock_()); }

  Result<std::optional<Record>> row(std::int64_t id) override { return one_record(select_records("id = $1"), {id}); }

  using Ledger::list;
  Result<Done> list(const RowFilter& filter, const RecordHandler& each) override {
    const Statement statement = listing_statement(filter);
    return each_record(*db_, statement.sql, statement.params, each);
  }

  Result<Findings> find(Address address) override {
    Result<std::vector<Record>> adapters = records(select_records("address = $1"), {number(address)});
    if (!adapters) return adapters.error();
    Result<std::vector<ServiceRecord>> services = read_rows(
        db_->query("SELECT " + std::string(kServiceColumns) +
                       " FROM service_events WHERE address = $1 OR before_address = $1 ORDER BY id",
                   {number(address)}),
        name(), service_of_row);
    if (!services) return services.error();
    return Findings{.adapters = std::move(*adapters), .services = std::move(*services)};
  }

  Result<std::vector<Record>> reserved() override {
    return records("SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + kOpen +
                       std::string(kListingOrder),
                   {});
  }

  // The run of a row may still write the board or record it: freeing the
  // address under it would put it on two boards.
  ReleaseOutcome release(Address address) override {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    const Instant at = clock_();
    Result<std::optional<Record>> open = one_record(select_records("address = $1 AND " + kOpen), {number(address)});
    if (!open) return open.error();
    if (!*open) return not_held(address);
    const Standing standing = watch_.standing(**open, at);
    if (standing.may_be_running()) return MayBeRunning{**open, standing};
    Result<std::optional<Record>> released = first_record(read_rows(
        db_->query("UPDATE adapters SET state = 'released', state_at = $2 WHERE id = $1 AND " + kOpen +
                       " RETURNING " + std::string(kRecordColumns),
                   {(*open)->id, utc_text(at)}),
        name(), record_of_row));
    if (!released) return released.error();
    if (Result<Rows> freed = db_->query(kFreedInPool, {number(address)}); !freed) return freed.error();
    if (Result<Done> committed = step.commit(); !committed) return committed.error();
    if (!*released) return unreadable_row(name());
    return **released;
  }

  Result<std::optional<Pool>> pool() override {
    Result<std::optional<PoolRow>> row = read_pool_row(*db_);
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

  Result<Done> holders(const std::vector<Address>& addresses, const RecordHandler& each) override {
    return find_holders(*db_, addresses, each);
  }

  Result<std::vector<TakenBack>> take_back_imports() override { return ledger::take_back_imports(*db_); }

  ImportOutcome import(const ImportRequest& request) override { return import_rows(*db_, station_, now(), request); }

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

  Result<std::optional<Record>> held(Address address) {
    return one_record(select_records("address = $1 AND " + kHeld), {number(address)});
  }

  Result<std::optional<Held>> holder_of(Address address, Instant at) {
    Result<std::optional<Record>> holding = held(address);
    if (!holding) return holding.error();
    if (!*holding) return std::optional<Held>();
    return std::optional<Held>(Held{.holder = **holding, .standing = watch_.standing(**holding, at)});
  }

  ReleaseOutcome not_held(Address address) {
    Result<std::optional<Record>> shipped = programmed(address);
    if (!shipped) return shipped.error();
    if (*shipped) return IsProgrammed{**shipped};
    return NotHeld{};
  }

  // A reservation whose run has ended with no word written holds an address
  // that no board can hold: it is freed, inside the step that reserves, so
  // that the address is taken over by this step or a later one. A writing
  // row is never freed here: its part may hold the address.
  Result<std::vector<Record>> free_ended_reservations(Instant at) {
    Result<std::vector<Record>> open = records(select_records(kOpen), {});
    if (!open) return open.error();
    std::vector<Record> freed;
    for (const Record& row : *open) {
      if (row.state != State::Reserved || watch_.standing(row, at).may_be_running()) continue;
      Result<Rows> done = db_->query(
          "UPDATE adapters SET state = 'abandoned', state_at = $2 WHERE id = $1 AND state = 'reserved'",
          {row.id, utc_text(at)});
      if (done) done = db_->query(kFreedInPool, {number(row.address)});
      if (!done) return done.error();
      freed.push_back(row);
    }
    return freed;
  }

  Result<Reservation> insert_reservation(WriteStep& step, Address address, const RunInfo& run,
                                         const AdapterInfo& adapter, std::vector<Record> freed, Instant at) {
    Result<Rows> inserted = db_->query(
        "INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model, process)"
        " VALUES ($1, 'reserved', $2, $2, $3, $4, $5, $6, $7) RETURNING id",
        {number(address), utc_text(at), station_, run.run, adapter.location, adapter.model, text_or_null(run.process)});
    if (!inserted) return inserted.error();
    const std::optional<std::int64_t> id = inserted->empty() ? std::nullopt : number_column(inserted->front().front());
    if (!id) return unreadable_row(name());
    if (Result<Done> committed = step.commit(); !committed) return committed.error();
    return Reservation{.id = *id, .address = address, .freed = std::move(freed)};
  }

  // A board that a /w or /c gave another address leaves its programmed row
  // of the old one (Moved), and the new one is on record as the board's.
  // Returns the row that holds the new address for another board, if any.
  Result<std::optional<Record>> move_board(const ServiceEvent& event, Instant at) {
    if (!event.address || event.before == event.address) return std::optional<Record>();
    if (event.before) {
      Result<Rows> moved = db_->query(
          "UPDATE adapters SET state = 'moved', state_at = $2 WHERE address = $1 AND state = 'programmed'"
          " AND station = $3 AND location = $4",
          {number(*event.before), utc_text(at), station_, event.location});
      if (moved) moved = db_->query(kFreedInPool, {number(*event.before)});
      if (!moved) return moved.error();
    }
    Result<std::optional<Record>> holding = held(*event.address);
    if (!holding) return holding.error();
    if (*holding) {
      const bool this_board = (*holding)->state == State::Programmed && (*holding)->station == station_ &&
                              (*holding)->location == event.location;
      return this_board ? std::optional<Record>() : *holding;
    }
    Result<Rows> inserted = db_->query(
        "INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model, image_sha256)"
        " VALUES ($1, 'programmed', $2, $2, $3, $4, $5, $6, $7)",
        {number(*event.address), utc_text(at), station_, event.run, event.location, event.model, text_or_null(event.image_sha256)});
    if (!inserted) return inserted.error();
    return std::optional<Record>();
  }

  // The row changes only while this run still holds it: a reservation an
  // operator released, or a later run took over, in between is not overwritten.
  Result<Done> leave_reserved(const Reservation& reservation, State state, const Param& image_sha256,
                              std::vector<Statement> then) {
    then.insert(then.begin(), {"UPDATE adapters SET state = $1, state_at = $2, image_sha256 = $3"
                               " WHERE id = $4 AND address = $5 AND " + kOpen + " RETURNING id",
                               {std::string(state_name(state)), now(), image_sha256, reservation.id,
                                number(reservation.address)}});
    Result<Rows> changed = write(then);
    if (!changed) return changed.error();
    if (changed->empty()) return no_longer_held(reservation);
    return Done{};
  }

  Error no_longer_held(const Reservation& reservation) const {
    return Error{"ledger " + name() + ": the reservation of " + address_text(reservation.address) +
                 " is no longer this run's"};
  }

  std::unique_ptr<Database> db_;
  std::string station_;
  Clock clock_;
  RunWatch watch_;
};

}  // namespace

std::unique_ptr<Ledger> make_sql_ledger(std::unique_ptr<Database> db, std::string station, Clock clock,
                                        RunWatch watch) {
  return std::make_unique<SqlLedger>(std::move(db), std::move(station), std::move(clock), std::move(watch));
}

}  // namespace nvburn::ledger
