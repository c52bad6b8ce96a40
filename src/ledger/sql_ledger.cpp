// sql_ledger.cpp: reserve, record, release and the pool, as transactions over the Database seam.
#include "ledger/sql_ledger.h"

#include "ledger/pool_free.h"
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

// The reserved rows, which every reservation step reads, come through the
// partial index of their state and in its order: asked for by id, SQLite,
// which keeps no statistics, walks every row of the ledger by id instead.
std::string select_reserved() {
  return "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE state = 'reserved'" + std::string(kListingOrder);
}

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

void append(std::vector<Statement>& to, std::vector<Statement> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A new reservation; nothing when a row holds the address already. The
// words of the conflict are those of the index adapters_held.
const std::string kAddReservation =
    "INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model, process)"
    " VALUES ($1, 'reserved', $2, $2, $3, $4, $5, $6, $7)"
    " ON CONFLICT (address) WHERE " + kHeld + " DO NOTHING RETURNING id";
// The same for the lowest free address of the pool.
const std::string kDrawReservation =
    "INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model, process)"
    " SELECT first_address, 'reserved', CAST($1 AS TEXT), CAST($1 AS TEXT), CAST($2 AS TEXT), CAST($3 AS TEXT),"
    " CAST($4 AS TEXT), CAST($5 AS TEXT), CAST($6 AS TEXT) FROM pool_free WHERE first_address = " + kLowestFree +
    " ON CONFLICT (address) WHERE " + kHeld + " DO NOTHING RETURNING id, address";

// How often a draw finds the lowest free address held all the same (by a
// row some other program added) before the free ranges are made again
// from the rows, and how often after that.
constexpr int kStaleDraws = 8;
constexpr int kMostDraws = 16;

/// The reservations of ended runs that a step frees, and what it does then.
struct Freeing {
  std::vector<Record> rows;         ///< the rows judged ended, in the step's order
  std::vector<std::size_t> updates;  ///< the step's statement that frees each
};

class SqlLedger final : public Ledger {
 public:
  SqlLedger(std::unique_ptr<Database> db, std::string station, Clock clock, RunWatch watch)
      : db_(std::move(db)), station_(std::move(station)), clock_(std::move(clock)), watch_(std::move(watch)) {}

  const std::string& name() const override { return db_->name(); }
  const std::string& station() const override { return station_; }

  ReserveOutcome reserve(Address address, const RunInfo& run, const AdapterInfo& adapter) override {
    for (int attempt = 0;; ++attempt) {
      const Instant at = clock_();
      StepOutcome outcome = reservation_step(at, {kAddReservation, {number(address), utc_text(at), station_, run.run,
                                                                     adapter.location, adapter.model,
                                                                     text_or_null(run.process)}},
                                             held_in_pool(address), run, address, attempt);
      if (auto* error = std::get_if<Error>(&outcome)) return *error;
      if (auto* made = std::get_if<Reservation>(&outcome)) return *made;
      if (std::holds_alternative<Retry>(outcome)) continue;
      Stepped& done = std::get<Stepped>(outcome);
      if (const std::optional<std::int64_t> id = returned_id(done.reserving))
        return Reservation{.id = *id, .address = address, .freed = std::move(done.freed)};
      Result<std::optional<Held>> holding = holder_of(address, clock_());
      if (!holding) return holding.error();
      if (*holding || attempt > 0) return holding_or_gone(*holding);
    }
  }

  PoolOutcome reserve_from_pool(const RunInfo& run, const AdapterInfo& adapter) override {
    for (int attempt = 0; attempt < kMostDraws; ++attempt) {
      if (attempt == kStaleDraws)
        if (Result<std::vector<Rows>> again = db_->write_step(free_ranges_made_again()); !again) return again.error();
      const Instant at = clock_();
      StepOutcome outcome = reservation_step(at, {kDrawReservation, {utc_text(at), station_, run.run, adapter.location,
                                                                      adapter.model, text_or_null(run.process)}},
                                             lowest_taken(), run, std::nullopt, attempt);
      if (auto* error = std::get_if<Error>(&outcome)) return *error;
      if (auto* made = std::get_if<Reservation>(&outcome)) return *made;
      if (std::holds_alternative<Retry>(outcome)) continue;
      Stepped& done = std::get<Stepped>(outcome);
      const Rows& drawn = done.reserving;
      const std::optional<std::int64_t> id = drawn.empty() ? std::nullopt : number_column(drawn.front()[0]);
      const std::optional<Address> address = drawn.empty() ? std::nullopt : address_column(drawn.front()[1]);
      if (id && address) return Reservation{.id = *id, .address = *address, .freed = std::move(done.freed)};
      const Result<std::pair<Undrawn, Pool>> why = why_nothing_drawn();
      if (!why) return why.error();
      if (why->first == Undrawn::NoPool) return NoPool{};
      if (why->first == Undrawn::Exhausted) return PoolExhausted{why->second};
    }
    return Error{"ledger " + name() + ": the pool's free addresses are held by rows that no step of the ledger made"};
  }

  Result<Done> mark_writing(const Reservation& reservation) override {
    return confirmed(reservation, [&] {
      return one_row_step({{"UPDATE adapters SET state = 'writing', state_at = $2 WHERE id = $1 AND address = $3"
                            " AND state = 'reserved' RETURNING id",
                            {reservation.id, now(), number(reservation.address)}}}, reservation);
    }, [](const Record& row) { return row.state == State::Writing; });
  }

  Result<Done> record_programmed(const Reservation& reservation, const ProgrammedDetails& details) override {
    const std::string at = details.at.empty() ? now() : details.at;
    return confirmed(reservation, [&] {
      return one_row_step({leaving(reservation, State::Programmed, at, text_or_null(details.image_sha256))}, reservation);
    }, [&](const Record& row) { return row.state == State::Programmed && row.image_sha256 == details.image_sha256; });
  }

  using Ledger::mark_failed;
  Result<Done> mark_failed(const Reservation& reservation, const FailureCause& cause) override {
    // The row keeps its cause, as its run said it, for the line's report.
    std::vector<Statement> step{{"UPDATE adapters SET state = 'failed', state_at = $1, image_sha256 = NULL,"
                                 " failure_message = $2, failure_reason = $3 WHERE id = $4 AND address = $5 AND " +
                                     kOpen + " RETURNING id",
                                 {now(), text_or_null(cause.message), text_or_null(cause.reason), reservation.id,
                                  number(reservation.address)}}};
    append(step, freed_in_pool(reservation.address));
    return confirmed(reservation, [&] { return one_row_step(step, reservation); },
                     [](const Record& row) { return row.state == State::Failed; });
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
    if (Result<Done> freed = run_all(freed_in_pool(address)); !freed) return freed.error();
    if (Result<Done> committed = step.commit(); !committed) return committed.error();
    if (!*released) return unreadable_row(name());
    return **released;
  }

  Result<std::optional<Pool>> pool() override { return read_pool(*db_); }

  Result<Done> set_pool(Pool line) override {
    if (const std::string problem = pool_problem(line); !problem.empty()) return Error{"ledger " + name() + ": " + problem};
    std::vector<Statement> step{{"INSERT INTO pool (id, first_address, last_address) VALUES (1, $1, $2)"
                                 " ON CONFLICT (id) DO UPDATE SET first_address = excluded.first_address,"
                                 " last_address = excluded.last_address",
                                 {number(line.first), number(line.last)}}};
    append(step, free_ranges_made_again());
    if (Result<std::vector<Rows>> done = db_->write_step(step); !done) return done.error();
    return Done{};
  }

  // Rows carry their times to the second: those of this second count as drawn
  // before the next one.
  Result<std::optional<PoolOutlook>> pool_outlook() override {
    return ledger::pool_outlook(*db_, clock_() + std::chrono::seconds(1));
  }
  Result<std::optional<PoolOutlook>> pool_warning() override {
    return ledger::pool_warning(*db_, clock_() + std::chrono::seconds(1));
  }
  Result<Done> set_pool_warning(const PoolWarning& warning) override { return ledger::set_pool_warning(*db_, warning); }

  Result<Done> record_log(const std::string& text) override {
    Result<std::vector<Rows>> done = db_->write_step(
        {{"INSERT INTO run_logs (recorded_at, station, log) VALUES ($1, $2, $3)", {now(), station_, text}}});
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

  static std::optional<std::int64_t> returned_id(const Rows& rows) {
    return rows.empty() ? std::nullopt : number_column(rows.front().front());
  }

  /// Statements of a step already begun, one after the other.
  Result<Done> run_all(const std::vector<Statement>& statements) {
    for (const Statement& statement : statements)
      if (Result<Rows> done = db_->query(statement.sql, statement.params); !done) return done.error();
    return Done{};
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

  // A row held the address at the step, and lets it go at once: its run
  // gave it back meanwhile, which a second step sees.
  ReserveOutcome holding_or_gone(const std::optional<Held>& holding) const {
    if (holding) return *holding;
    return Error{"ledger " + name() + ": the address was held at the reservation, and free right after it"};
  }

  ReleaseOutcome not_held(Address address) {
    Result<std::optional<Record>> shipped = programmed(address);
    if (!shipped) return shipped.error();
    if (*shipped) return IsProgrammed{**shipped};
    return NotHeld{};
  }

  // A reservation whose run has ended with no word written holds an address
  // that no board can hold: the next reservation step frees it, so that the
  // address is taken over by this step or a later one. A run that has ended
  // stays ended, so the rows are judged before the step, which frees each
  // only while it is still reserved. A writing row is never freed here: its
  // part may hold the address.
  Result<Freeing> ended_reservations(Instant at) {
    Result<std::vector<Record>> open = records(select_reserved(), {});
    if (!open) return open.error();
    Freeing freeing;
    for (const Record& row : *open)
      if (!watch_.standing(row, at).may_be_running()) freeing.rows.push_back(row);
    return freeing;
  }

  static std::vector<Statement> free_statements(Freeing& freeing, Instant at) {
    std::vector<Statement> step;
    for (const Record& row : freeing.rows) {
      freeing.updates.push_back(step.size());
      step.push_back({"UPDATE adapters SET state = 'abandoned', state_at = $2 WHERE id = $1 AND state = 'reserved'"
                      " RETURNING id",
                      {row.id, utc_text(at)}});
      append(step, freed_in_pool(row.address));
    }
    return step;
  }

  /// What a reservation step came to: the rows of its reserving statement
  /// and the reservations of ended runs it freed; the reservation that a
  /// step whose answer was lost turned out to have made; or a step to make
  /// again.
  struct Stepped {
    Rows reserving;
    std::vector<Record> freed;
  };
  struct Retry {};
  using StepOutcome = std::variant<Stepped, Reservation, Retry, Error>;

  // The reservations of ended runs are read before the step; the step frees
  // those still reserved, then reserves (`reserving`, then `after`), in one
  // transaction. A first step whose answer was lost may have been committed:
  // this run's reservation made at its time (of `address`, where the run
  // asked for one) is looked for before the step is made again.
  StepOutcome reservation_step(Instant at, Statement reserving, const std::vector<Statement>& after,
                               const RunInfo& run, std::optional<Address> address, int attempt) {
    Result<Freeing> freeing = ended_reservations(at);
    if (!freeing) return freeing.error();
    std::vector<Statement> step = free_statements(*freeing, at);
    const std::size_t insert = step.size();
    step.push_back(std::move(reserving));
    append(step, after);
    Result<std::vector<Rows>> done = db_->write_step(step);
    if (done) {
      std::vector<Record> freed = freed_rows(*freeing, *done);
      return Stepped{.reserving = std::move((*done)[insert]), .freed = std::move(freed)};
    }
    if (!done.error().unsure || attempt > 0) return done.error();
    Result<std::optional<Reservation>> made = made_by_lost_step(run, address, at);
    if (!made) return done.error();
    if (*made) return **made;
    return Retry{};
  }

  static std::vector<Record> freed_rows(const Freeing& freeing, const std::vector<Rows>& done) {
    std::vector<Record> freed;
    for (std::size_t n = 0; n < freeing.rows.size(); ++n)
      if (!done[freeing.updates[n]].empty()) freed.push_back(freeing.rows[n]);
    return freed;
  }

  /// Why a draw reserved nothing: no pool, or none of its addresses is
  /// free (with the pool); or the lowest free address was held all the
  /// same, and the draw should be made again.
  enum class Undrawn { NoPool, Exhausted, Again };
  Result<std::pair<Undrawn, Pool>> why_nothing_drawn() {
    Result<std::optional<Pool>> line = read_pool(*db_);
    if (!line) return line.error();
    if (!*line) return std::pair(Undrawn::NoPool, Pool{});
    Result<Rows> any = db_->query("SELECT first_address FROM pool_free ORDER BY first_address LIMIT 1", {});
    if (!any) return any.error();
    return std::pair(any->empty() ? Undrawn::Exhausted : Undrawn::Again, **line);
  }

  // A step whose answer was lost may have been committed: this run's
  // reservation made at the step's time (of `address`, where the run asked
  // for one), then, is the step's, and no other reservation of the run.
  // None when it was not made; an error when the ledger cannot be read.
  Result<std::optional<Reservation>> made_by_lost_step(const RunInfo& run, std::optional<Address> address, Instant at) {
    if (run.run.empty()) return Error{"ledger " + name() + ": a step of no run"};
    Result<std::vector<Record>> made =
        records(select_records("state = 'reserved' AND run = $1 AND reserved_at = $2") + " DESC", {run.run, utc_text(at)});
    if (!made) return made.error();
    for (const Record& row : *made)
      if (!address || row.address == *address)
        return std::optional<Reservation>(Reservation{.id = row.id, .address = row.address});
    return std::optional<Reservation>();
  }

  // The same for a step on a reservation: the row tells whether it was done.
  Result<Done> confirmed(const Reservation& reservation, const std::function<Result<Done>()>& step,
                         const std::function<bool(const Record&)>& done_on) {
    for (int attempt = 0;; ++attempt) {
      Result<Done> done = step();
      if (done || !done.error().unsure) return done;
      Result<std::optional<Record>> now = row(reservation.id);
      if (now && *now && (*now)->address == reservation.address && done_on(**now)) return Done{};
      if (!now || !*now || !holds_address((*now)->state) || attempt > 0) return done;
    }
  }

  /// A write step whose first statement changes the reservation's row, or
  /// finds that it is no longer the run's.
  Result<Done> one_row_step(const std::vector<Statement>& step, const Reservation& reservation) {
    Result<std::vector<Rows>> done = db_->write_step(step);
    if (!done) return done.error();
    if (done->front().empty()) return no_longer_held(reservation);
    return Done{};
  }

  // The row changes only while this run still holds it: a reservation an
  // operator released, or a later run took over, in between is not overwritten.
  Statement leaving(const Reservation& reservation, State state, const std::string& at, const Param& image_sha256) const {
    return {"UPDATE adapters SET state = $1, state_at = $2, image_sha256 = $3 WHERE id = $4 AND address = $5 AND " +
                kOpen + " RETURNING id",
            {std::string(state_name(state)), at, image_sha256, reservation.id, number(reservation.address)}};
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
      if (!moved) return moved.error();
      if (Result<Done> freed = run_all(freed_in_pool(*event.before)); !freed) return freed.error();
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
    if (Result<Done> taken = run_all(held_in_pool(*event.address)); !taken) return taken.error();
    return std::optional<Record>();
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
