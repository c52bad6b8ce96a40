// sql_ledger.cpp: reserve, record, release and the pool, as transactions over the Database seam.
#include "ledger/sql_ledger.h"

#include "ledger/pool_free.h"
#include "ledger/rows.h"
#include "ledger/sql_import.h"
#include "ledger/transitions.h"

namespace nvburn::ledger {

namespace {

std::string select_records(std::string_view where) {
  return "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + std::string(where) + " ORDER BY id";
}

// A listing goes in the order rows reached their state; each filter's
// index gives the rows in that order.
constexpr std::string_view kListingOrder = " ORDER BY state_at, id";

// The reserved rows, which every reservation step reads for those it may
// abandon, come through the partial index of their state and in its order:
// asked for by id, SQLite, which keeps no statistics, walks every row of the
// ledger by id instead.
std::string select_reserved() {
  return "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " +
         state_predicate(transition_row(Transition::Abandon).from) + std::string(kListingOrder);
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
  if (filter.state) where += (where.empty() ? " WHERE " : " AND ") + state_predicate({*filter.state});
  return {"SELECT " + std::string(kRecordColumns) + " FROM adapters" + where + std::string(kListingOrder), params};
}

namespace {

using Instant = std::chrono::system_clock::time_point;

void append(std::vector<Statement>& to, std::vector<Statement> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

/// The new row of a reservation of `address` (none: the pool's lowest free one) for `adapter` of `run`.
RowStep reserving(std::optional<StationAddress> address, const std::string& at, const std::string& station,
                  const RunInfo& run, const AdapterInfo& adapter) {
  return {.address = address, .at = at, .station = station, .run = run.run, .location = adapter.location,
          .model = adapter.model, .process = run.process};
}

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

  ReserveOutcome reserve(StationAddress address, const RunInfo& run, const AdapterInfo& adapter) override {
    for (int attempt = 0;; ++attempt) {
      const Instant at = clock_();
      StepOutcome outcome = reservation_step(
          at, apply(Transition::Reserve, reserving(address, utc_text(at), station_, run, adapter)), run, address,
          attempt);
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
      StepOutcome outcome = reservation_step(
          at, apply(Transition::Draw, reserving(std::nullopt, utc_text(at), station_, run, adapter)), run,
          std::nullopt, attempt);
      if (auto* error = std::get_if<Error>(&outcome)) return *error;
      if (auto* made = std::get_if<Reservation>(&outcome)) return *made;
      if (std::holds_alternative<Retry>(outcome)) continue;
      Stepped& done = std::get<Stepped>(outcome);
      const Rows& drawn = done.reserving;
      const std::optional<std::int64_t> id = drawn.empty() ? std::nullopt : number_column(drawn.front()[0]);
      const std::optional<StationAddress> address = drawn.empty() ? std::nullopt : address_column(drawn.front()[1]);
      if (id && address) return Reservation{.id = *id, .address = *address, .freed = std::move(done.freed)};
      const Result<std::pair<Undrawn, Pool>> why = why_nothing_drawn();
      if (!why) return why.error();
      if (why->first == Undrawn::NoPool) return NoPool{};
      if (why->first == Undrawn::Exhausted) return PoolExhausted{why->second};
    }
    return Error{"ledger " + name() + ": the pool's free addresses are held by rows that no step of the ledger made"};
  }

  Result<Done> mark_writing(const Reservation& reservation) override {
    const std::vector<Statement> step =
        apply(Transition::MarkWriting, {.id = reservation.id, .address = reservation.address, .at = now()});
    return confirmed(reservation, [&] { return one_row_step(step, reservation); },
                     [](const Record& row) { return row.state == State::Writing; });
  }

  Result<Done> record_programmed(const Reservation& reservation, const ProgrammedDetails& details) override {
    const std::vector<Statement> step =
        apply(Transition::Program, {.id = reservation.id, .address = reservation.address,
                                    .at = details.at.empty() ? now() : details.at, .image_sha256 = details.image_sha256});
    return confirmed(reservation, [&] { return one_row_step(step, reservation); }, [&](const Record& row) {
      return row.state == State::Programmed && row.image_sha256 == details.image_sha256;
    });
  }

  Result<Done> mark_failed(const Reservation& reservation) override {
    const std::vector<Statement> step =
        apply(Transition::Fail, {.id = reservation.id, .address = reservation.address, .at = now()});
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

  Result<std::optional<Record>> programmed(StationAddress address) override {
    return one_record(select_records("address = $1 AND " + state_predicate({State::Programmed})), {number(address)});
  }

  Result<std::optional<Held>> holder(StationAddress address) override { return holder_of(address, clock_()); }

  Result<std::optional<Record>> row(std::int64_t id) override { return one_record(select_records("id = $1"), {id}); }

  using Ledger::list;
  Result<Done> list(const RowFilter& filter, const RecordHandler& each) override {
    const Statement statement = listing_statement(filter);
    return each_record(*db_, statement.sql, statement.params, each);
  }

  Result<Findings> find(StationAddress address) override {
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
    return records("SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + open_predicate() +
                       std::string(kListingOrder),
                   {});
  }

  // The run of a row may still write the board or record it: freeing the
  // address under it would put it on two boards.
  ReleaseOutcome release(StationAddress address) override {
    WriteStep step(*db_);
    if (!step.begun()) return step.begun().error();
    const Instant at = clock_();
    Result<std::optional<Record>> open =
        one_record(select_records("address = $1 AND " + open_predicate()), {number(address)});
    if (!open) return open.error();
    if (!*open) return not_held(address);
    const Standing standing = watch_.standing(**open, at);
    if (standing.may_be_running()) return MayBeRunning{**open, standing};
    Result<std::vector<Rows>> done = run_all(apply(Transition::Release, {.id = (*open)->id, .address = address,
                                                                        .at = utc_text(at)}));
    if (!done) return done.error();
    Result<std::optional<Record>> released = first_record(read_rows(done->front(), name(), record_of_row));
    if (!released) return released.error();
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

  Result<Done> holders(const std::vector<StationAddress>& addresses, const RecordHandler& each) override {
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

  /// Statements of a step already begun, one after the other; the rows of each.
  Result<std::vector<Rows>> run_all(const std::vector<Statement>& statements) {
    std::vector<Rows> rows;
    for (const Statement& statement : statements) {
      Result<Rows> done = db_->query(statement.sql, statement.params);
      if (!done) return done.error();
      rows.push_back(std::move(*done));
    }
    return rows;
  }

  Result<std::optional<Record>> held(StationAddress address) {
    return one_record(select_records("address = $1 AND " + held_predicate()), {number(address)});
  }

  Result<std::optional<Held>> holder_of(StationAddress address, Instant at) {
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

  ReleaseOutcome not_held(StationAddress address) {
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
      append(step, apply(Transition::Abandon, {.id = row.id, .address = row.address, .at = utc_text(at)}));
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
  // those still reserved, then reserves (the statements of `reserving`), in
  // one transaction. A first step whose answer was lost may have been
  // committed: this run's reservation made at its time (of `address`, where
  // the run asked for one) is looked for before the step is made again.
  StepOutcome reservation_step(Instant at, std::vector<Statement> reserving, const RunInfo& run,
                               std::optional<StationAddress> address, int attempt) {
    Result<Freeing> freeing = ended_reservations(at);
    if (!freeing) return freeing.error();
    std::vector<Statement> step = free_statements(*freeing, at);
    const std::size_t insert = step.size();
    append(step, std::move(reserving));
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
  Result<std::optional<Reservation>> made_by_lost_step(const RunInfo& run, std::optional<StationAddress> address,
                                                       Instant at) {
    if (run.run.empty()) return Error{"ledger " + name() + ": a step of no run"};
    Result<std::vector<Record>> made =
        records(select_records(state_predicate({*transition_row(Transition::Reserve).to}) +
                               " AND run = $1 AND reserved_at = $2") + " DESC",
                {run.run, utc_text(at)});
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

  // A board that a /w or /c gave another address leaves its programmed row
  // of the old one (Moved), and the new one is on record as the board's.
  // Returns the row that holds the new address for another board, if any.
  Result<std::optional<Record>> move_board(const ServiceEvent& event, Instant at) {
    if (!event.address || event.before == event.address) return std::optional<Record>();
    if (event.before) {
      Result<std::optional<Record>> old = programmed(*event.before);
      if (!old) return old.error();
      if (*old && of_board(**old, event))
        if (Result<std::vector<Rows>> moved =
                run_all(apply(Transition::Move, {.id = (*old)->id, .address = *event.before, .at = utc_text(at)}));
            !moved)
          return moved.error();
    }
    Result<std::optional<Record>> holding = held(*event.address);
    if (!holding || *holding) return board_or_other(holding, event);
    Result<std::vector<Rows>> made = run_all(apply(
        Transition::Service, {.address = *event.address, .at = utc_text(at), .station = station_, .run = event.run,
                              .location = event.location, .model = event.model, .image_sha256 = event.image_sha256}));
    if (!made) return made.error();
    if (!made->front().empty()) return std::optional<Record>();
    return board_or_other(held(*event.address), event);  // a row took the address in between
  }

  bool of_board(const Record& row, const ServiceEvent& event) const {
    return row.state == State::Programmed && row.station == station_ && row.location == event.location;
  }

  /// The row that holds the address for another board than the event's, if any.
  Result<std::optional<Record>> board_or_other(const Result<std::optional<Record>>& holding,
                                               const ServiceEvent& event) const {
    if (!holding) return holding.error();
    if (!*holding || of_board(**holding, event)) return std::optional<Record>();
    return *holding;
  }

  Error no_longer_held(const Reservation& reservation) const {
    return Error{"ledger " + name() + ": the reservation of " + reservation.address.colon_text() +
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
