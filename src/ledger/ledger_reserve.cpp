// ledger_reserve.cpp: a reservation and a draw from the pool, each one step that first frees the ended runs' reservations.
#include "ledger/ledger.h"

#include "ledger/pool_free.h"
#include "ledger/rows.h"
#include "ledger/transitions.h"

namespace nvburn::ledger {

namespace {

using Instant = std::chrono::system_clock::time_point;

// How often a draw finds the lowest free address held all the same (by a
// row some other program added) before the free ranges are made again
// from the rows, and how often after that.
constexpr int kStaleDraws = 8;
constexpr int kMostDraws = 16;

/// The new row of a reservation of `address` (none: the pool's lowest free one) for `adapter` of `run`.
RowStep reserving(std::optional<StationAddress> address, Instant at, const std::string& station, const RunInfo& run,
                  const AdapterInfo& adapter) {
  return {.address = address, .at = utc_text(at), .station = station, .run = run.run, .location = adapter.location,
          .model = adapter.model, .process = run.process, .token = run.token};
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

/// The reservations of ended runs that a step frees, and what it does then.
struct Freeing {
  std::vector<Record> rows;          ///< the rows judged ended, in the step's order
  std::vector<std::size_t> updates;  ///< the step's statement that frees each
};

/// The reservation steps of one connection, judging the runs of its rows by `watch`.
class ReservationSteps {
 public:
  ReservationSteps(Database& db, const RunWatch& watch) : db_(db), watch_(watch) {}

  // The reservations of ended runs are read before the step; the step frees
  // those still reserved, then reserves (the statements of `reserving`), in
  // one transaction. A first step whose answer was lost may have been
  // committed: this run's reservation made at its time (of `address`, where
  // the run asked for one) is looked for before the step is made again.
  StepOutcome step(Instant at, std::vector<Statement> reserving, const RunInfo& run,
                   std::optional<StationAddress> address, int attempt) {
    Result<Freeing> freeing = ended_reservations(at);
    if (!freeing) return freeing.error();
    std::vector<Statement> step = free_statements(*freeing, at);
    const std::size_t insert = step.size();
    for (Statement& statement : reserving) step.push_back(std::move(statement));
    Result<std::vector<Rows>> done = db_.write_step(step);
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

 private:
  // A reservation whose run has ended with no word written holds an address
  // that no board can hold: the next reservation step frees it, so that the
  // address is taken over by this step or a later one. A run that has ended
  // stays ended, so the rows are judged before the step, which frees each
  // only while it is still reserved. The rows come through the partial index
  // of their state and in its order: asked for by id, SQLite, which keeps no
  // statistics, walks every row of the ledger by id instead.
  Result<Freeing> ended_reservations(Instant at) {
    Result<std::vector<Record>> open =
        records(db_,
                "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " +
                    state_predicate(transition_row(Transition::Abandon).from) + std::string(kListingOrder),
                {});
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
      for (Statement& statement : apply(Transition::Abandon, {.id = row.id, .address = row.address, .at = utc_text(at)}))
        step.push_back(std::move(statement));
    }
    return step;
  }

  static std::vector<Record> freed_rows(const Freeing& freeing, const std::vector<Rows>& done) {
    std::vector<Record> freed;
    for (std::size_t n = 0; n < freeing.rows.size(); ++n)
      if (!done[freeing.updates[n]].empty()) freed.push_back(freeing.rows[n]);
    return freed;
  }

  // A step whose answer was lost may have been committed: this run's
  // reservation made at the step's time (of `address`, where the run asked
  // for one), then, is the step's, and no other reservation of the run.
  // None when it was not made; an error when the ledger cannot be read.
  Result<std::optional<Reservation>> made_by_lost_step(const RunInfo& run, std::optional<StationAddress> address,
                                                       Instant at) {
    if (run.run.empty()) return Error{"ledger " + db_.name() + ": a step of no run"};
    Result<std::vector<Record>> made =
        records(db_,
                select_records(state_predicate({*transition_row(Transition::Reserve).to}) +
                               " AND run = $1 AND reserved_at = $2") +
                    " DESC",
                {run.run, utc_text(at)});
    if (!made) return made.error();
    for (const Record& row : *made)
      if (!address || row.address == *address)
        return std::optional<Reservation>(Reservation{.id = row.id, .address = row.address});
    return std::optional<Reservation>();
  }

  Database& db_;
  const RunWatch& watch_;
};

/// Why a draw reserved nothing: no pool, or none of its addresses is
/// free (with the pool); or the lowest free address was held all the
/// same, and the draw should be made again.
enum class Undrawn { NoPool, Exhausted, Again };
Result<std::pair<Undrawn, Pool>> why_nothing_drawn(Database& db) {
  Result<std::optional<Pool>> line = read_pool(db);
  if (!line) return line.error();
  if (!*line) return std::pair(Undrawn::NoPool, Pool{});
  Result<Rows> any = db.query("SELECT first_address FROM pool_free ORDER BY first_address LIMIT 1", {});
  if (!any) return any.error();
  return std::pair(any->empty() ? Undrawn::Exhausted : Undrawn::Again, **line);
}

}  // namespace

ReserveOutcome Ledger::reserve(StationAddress address, const RunInfo& run, const AdapterInfo& adapter) {
  ReservationSteps steps(*db_, watch_);
  for (int attempt = 0;; ++attempt) {
    const Instant at = clock_();
    StepOutcome outcome =
        steps.step(at, apply(Transition::Reserve, reserving(address, at, station_, run, adapter)), run, address, attempt);
    if (auto* error = std::get_if<Error>(&outcome)) return *error;
    if (auto* made = std::get_if<Reservation>(&outcome)) return *made;
    if (std::holds_alternative<Retry>(outcome)) continue;
    Stepped& done = std::get<Stepped>(outcome);
    if (const std::optional<std::int64_t> id = done.reserving.empty() ? std::nullopt
                                                                      : number_column(done.reserving.front().front()))
      return Reservation{.id = *id, .address = address, .freed = std::move(done.freed)};
    Result<std::optional<Held>> holding = holder(address);
    if (!holding) return holding.error();
    if (*holding) return **holding;
    // A row held the address at the step, and let it go at once: its run
    // gave it back meanwhile, which a second step sees.
    if (attempt > 0)
      return Error{"ledger " + name() + ": the address was held at the reservation, and free right after it"};
  }
}

PoolOutcome Ledger::reserve_from_pool(const RunInfo& run, const AdapterInfo& adapter) {
  ReservationSteps steps(*db_, watch_);
  for (int attempt = 0; attempt < kMostDraws; ++attempt) {
    if (attempt == kStaleDraws)
      if (Result<std::vector<Rows>> again = db_->write_step(free_ranges_made_again()); !again) return again.error();
    const Instant at = clock_();
    StepOutcome outcome = steps.step(at, apply(Transition::Draw, reserving(std::nullopt, at, station_, run, adapter)),
                                     run, std::nullopt, attempt);
    if (auto* error = std::get_if<Error>(&outcome)) return *error;
    if (auto* made = std::get_if<Reservation>(&outcome)) return *made;
    if (std::holds_alternative<Retry>(outcome)) continue;
    Stepped& done = std::get<Stepped>(outcome);
    const Rows& drawn = done.reserving;
    const std::optional<std::int64_t> id = drawn.empty() ? std::nullopt : number_column(drawn.front()[0]);
    const std::optional<StationAddress> address = drawn.empty() ? std::nullopt : address_column(drawn.front()[1]);
    if (id && address) return Reservation{.id = *id, .address = *address, .freed = std::move(done.freed)};
    const Result<std::pair<Undrawn, Pool>> why = why_nothing_drawn(*db_);
    if (!why) return why.error();
    if (why->first == Undrawn::NoPool) return NoPool{};
    if (why->first == Undrawn::Exhausted) return PoolExhausted{why->second};
  }
  return Error{"ledger " + name() + ": the pool's free addresses are held by rows that no step of the ledger made"};
}

}  // namespace nvburn::ledger
