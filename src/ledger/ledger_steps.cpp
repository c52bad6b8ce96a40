// ledger_steps.cpp: the steps on a reservation's row (writing, programmed, failed, released) and a service run's record.
#include "ledger/ledger.h"

#include "ledger/rows.h"
#include "ledger/transitions.h"

namespace nvburn::ledger {

namespace {

Error no_longer_held(const std::string& ledger, const Reservation& reservation) {
  return Error{"ledger " + ledger + ": the reservation of " + reservation.address.colon_text() +
               " is no longer this run's"};
}

/// A write step whose first statement changes the reservation's row, or
/// finds that it is no longer the run's.
Result<Done> one_row_step(Database& db, const std::vector<Statement>& step, const Reservation& reservation) {
  Result<std::vector<Rows>> done = db.write_step(step);
  if (!done) return done.error();
  if (done->front().empty()) return no_longer_held(db.name(), reservation);
  return Done{};
}

// A step whose answer was lost may have been committed: the row tells
// whether it was done, and a row that still holds the address gets the step
// once more.
Result<Done> confirmed(Database& db, const Reservation& reservation, const std::vector<Statement>& step,
                       const std::function<bool(const Record&)>& done_on) {
  for (int attempt = 0;; ++attempt) {
    Result<Done> done = one_row_step(db, step, reservation);
    if (done || !done.error().unsure) return done;
    Result<std::optional<Record>> now = one_record(db, select_records("id = $1"), {reservation.id});
    if (now && *now && (*now)->address == reservation.address && done_on(**now)) return Done{};
    if (!now || !*now || !holds_address((*now)->state) || attempt > 0) return done;
  }
}

/// Whether `row` is the programmed row of the board of `event`, of this station.
bool of_board(const Record& row, const ServiceEvent& event, const std::string& station) {
  return row.state == State::Programmed && row.station == station && row.location == event.location;
}

/// The row that holds the address for another board than the event's, if any.
Result<std::optional<Record>> other_board(const Result<std::optional<Record>>& holding, const ServiceEvent& event,
                                          const std::string& station) {
  if (!holding) return holding.error();
  if (!*holding || of_board(**holding, event, station)) return std::optional<Record>();
  return *holding;
}

// A board that a /w or /c gave another address leaves its programmed row
// of the old one (Moved), and the new one is on record as the board's.
// Returns the row that holds the new address for another board, if any.
Result<std::optional<Record>> move_board(Database& db, const ServiceEvent& event, const std::string& station,
                                         const std::string& at) {
  if (!event.address || event.before == event.address) return std::optional<Record>();
  if (event.before) {
    Result<std::optional<Record>> old = one_record(
        db, select_records("address = $1 AND " + state_predicate({State::Programmed})), {number(*event.before)});
    if (!old) return old.error();
    if (*old && of_board(**old, event, station))
      if (Result<std::vector<Rows>> moved =
              run_in_step(db, apply(Transition::Move, {.id = (*old)->id, .address = *event.before, .at = at}));
          !moved)
        return moved.error();
  }
  Result<std::optional<Record>> holding = held_row(db, *event.address);
  if (!holding || *holding) return other_board(holding, event, station);
  Result<std::vector<Rows>> made = run_in_step(
      db, apply(Transition::Service, {.address = *event.address, .at = at, .station = station, .run = event.run,
                                      .location = event.location, .model = event.model,
                                      .image_sha256 = event.image_sha256}));
  if (!made) return made.error();
  if (!made->front().empty()) return std::optional<Record>();
  return other_board(held_row(db, *event.address), event, station);  // a row took the address in between
}

}  // namespace

Result<Done> Ledger::mark_writing(const Reservation& reservation) {
  const std::vector<Statement> step =
      apply(Transition::MarkWriting, {.id = reservation.id, .address = reservation.address, .at = now()});
  return confirmed(*db_, reservation, step, [](const Record& row) { return row.state == State::Writing; });
}

Result<Done> Ledger::record_programmed(const Reservation& reservation, const ProgrammedDetails& details) {
  const std::vector<Statement> step =
      apply(Transition::Program, {.id = reservation.id, .address = reservation.address,
                                  .at = details.at.empty() ? now() : details.at, .image_sha256 = details.image_sha256});
  return confirmed(*db_, reservation, step, [&](const Record& row) {
    return row.state == State::Programmed && row.image_sha256 == details.image_sha256;
  });
}

Result<Done> Ledger::mark_failed(const Reservation& reservation, const FailureCause& cause) {
  const std::vector<Statement> step =
      apply(Transition::Fail, {.id = reservation.id, .address = reservation.address, .at = now(), .cause = cause});
  return confirmed(*db_, reservation, step, [](const Record& row) { return row.state == State::Failed; });
}

// The run of a row may still write the board or record it: freeing the
// address under it would put it on two boards.
ReleaseOutcome Ledger::release(StationAddress address) {
  WriteStep step(*db_);
  if (!step.begun()) return step.begun().error();
  const auto at = clock_();
  Result<std::optional<Record>> open =
      one_record(*db_, select_records("address = $1 AND " + open_predicate()), {number(address)});
  if (!open) return open.error();
  if (!*open) {
    Result<std::optional<Record>> shipped = programmed(address);
    if (!shipped) return shipped.error();
    if (*shipped) return IsProgrammed{**shipped};
    return NotHeld{};
  }
  const Standing standing = watch_.standing(**open, at);
  if (standing.may_be_running()) return MayBeRunning{**open, standing};
  Result<std::vector<Rows>> done =
      run_in_step(*db_, apply(Transition::Release, {.id = (*open)->id, .address = address, .at = utc_text(at)}));
  if (!done) return done.error();
  Result<std::optional<Record>> released = first_record(read_rows(done->front(), name(), record_of_row));
  if (!released) return released.error();
  if (Result<Done> committed = step.commit(); !committed) return committed.error();
  if (!*released) return unreadable_row(name());
  return Released{.row = **released, .before = **open, .standing = standing};
}

Result<Done> Ledger::record_service(const ServiceEvent& event) {
  WriteStep step(*db_);
  if (!step.begun()) return step.begun().error();
  const std::string at = now();
  const Param address = event.address ? number(*event.address) : Param{};
  const Param before = event.before ? number(*event.before) : Param{};
  Result<Rows> done = db_->query(
      "INSERT INTO service_events (recorded_at, station, run, kind, location, model, address, image_sha256, detail,"
      " before_address) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
      {at, station_, event.run, std::string(service_switch(event.kind)), event.location, event.model, address,
       text_or_null(event.image_sha256), event.detail, before});
  if (!done) return done.error();
  Result<std::optional<Record>> elsewhere = move_board(*db_, event, station_, at);
  if (!elsewhere) return elsewhere.error();
  if (Result<Done> committed = step.commit(); !committed) return committed.error();
  if (*elsewhere)
    return Error{"ledger " + name() + ": the board now holds " + held_text(**elsewhere) +
                 " for another board: two boards hold it"};
  return Done{};
}

}  // namespace nvburn::ledger
