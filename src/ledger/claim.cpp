// claim.cpp: the steps of the reservation in hand, each leaving the claim where its answer puts it.
#include "ledger/claim.h"

namespace nvburn::ledger {

// Reports are stamped to the second, as rows are: one of the row's own
// second may have come before the row, and tells nothing.
bool found_outbox_empty(const Record& row, const std::optional<OutboxReport>& report) {
  return report && report->station == row.station && report->waiting == 0 && report->at > row.at;
}

bool may_wait_in_outbox(const Record& row, const std::optional<Standing>& standing,
                        const std::optional<OutboxReport>& report) {
  return row.state == kKeptRowState && (!standing || standing->kind != Standing::Kind::Running) &&
         !found_outbox_empty(row, report);
}

std::string outbox_text(const Record& row, const std::optional<OutboxReport>& report) {
  if (row.state != kKeptRowState) return {};
  if (found_outbox_empty(row, report))
    return "station " + row.station + "'s run at " + report->at + " found its outbox empty";
  return "its record may still wait in the outbox of station " + row.station + ", whose next run delivers it";
}

Claim::Claim(Ledger& ledger, RunInfo run) : ledger_(&ledger), run_(std::move(run)) {}

Claim Claim::of_waiting(Ledger& ledger, const OutboxRecord& record, const RunInfo& run) {
  Claim claim(ledger, {.run = record.run, .process = run.process, .token = record.token});
  claim.adapter_ = {.location = record.location, .model = record.model};
  claim.reservation_ = Reservation{.id = record.row, .address = record.address};
  claim.stage_ = ClaimStage::Kept;
  return claim;
}

ReserveOutcome Claim::reserve(StationAddress address, const AdapterInfo& adapter) {
  ReserveOutcome outcome = ledger_->reserve(address, run_, adapter);
  if (const auto* made = std::get_if<Reservation>(&outcome)) {
    adapter_ = adapter;
    reservation_ = *made;
    stage_ = ClaimStage::Reserved;
  }
  return outcome;
}

PoolOutcome Claim::draw(const AdapterInfo& adapter) {
  PoolOutcome outcome = ledger_->reserve_from_pool(run_, adapter);
  if (const auto* made = std::get_if<Reservation>(&outcome)) {
    adapter_ = adapter;
    reservation_ = *made;
    stage_ = ClaimStage::Reserved;
  }
  return outcome;
}

MarkOutcome Claim::mark_writing() {
  const Result<Done> marked = ledger_->mark_writing(*reservation_);
  if (marked) {
    stage_ = ClaimStage::Writing;
    return Done{};
  }
  const Result<std::optional<Record>> now = ledger_->row(reservation_->id);
  if (!now) return NotMarked{.why = marked.error(), .untold = marked.error().unsure};
  if (!*now || holds_address((*now)->state)) return NotMarked{.why = marked.error()};
  stage_ = ClaimStage::Gone;
  return NotMarked{.why = marked.error(), .now = **now};
}

Result<Done> Claim::give_back(bool part_may_hold, const FailureCause& cause) {
  stage_ = ClaimStage::GivenBack;
  if (part_may_hold) return Done{};
  return ledger_->mark_failed(*reservation_, cause);
}

RecordOutcome Claim::record(const ProgrammedDetails& details) {
  const Result<Done> done = ledger_->record_programmed(*reservation_, details);
  if (done) {
    stage_ = ClaimStage::Recorded;
    return OnRecord{};
  }
  const Result<std::optional<Record>> now = ledger_->row(reservation_->id);
  if (now && *now && shows(**now, details)) {
    stage_ = ClaimStage::Recorded;
    return OnRecord{};
  }
  if (now && *now && !holds_address((*now)->state)) return RowFreed{**now};
  return done.error();
}

// Whatever the new row's answers, the board holds the address: the claim
// stands as writing until the row is programmed.
AgainOutcome Claim::record_again(const ProgrammedDetails& details) {
  const ReserveOutcome again = ledger_->reserve(reservation_->address, run_, adapter_);
  if (!std::holds_alternative<Reservation>(again)) stage_ = ClaimStage::Gone;
  if (const auto* held = std::get_if<Held>(&again)) return *held;
  if (const auto* error = std::get_if<Error>(&again)) return NotOnRecord{.why = *error};
  reservation_ = std::get<Reservation>(again);
  stage_ = ClaimStage::Writing;
  Result<Done> recorded = ledger_->mark_writing(*reservation_);
  if (recorded) recorded = ledger_->record_programmed(*reservation_, details);
  if (!recorded) return NotOnRecord{.why = recorded.error(), .reserved = true};
  stage_ = ClaimStage::Recorded;
  return OnRecord{};
}

Result<Done> Claim::hold_again() {
  const ReserveOutcome again = ledger_->reserve(reservation_->address, run_, adapter_);
  if (const auto* held = std::get_if<Held>(&again))
    return Error{"ledger " + ledger_->name() + ": meanwhile " + held_text(held->holder)};
  if (const auto* error = std::get_if<Error>(&again)) return *error;
  reservation_ = std::get<Reservation>(again);
  stage_ = ClaimStage::Reserved;
  if (!std::holds_alternative<Done>(mark_writing())) return Error{"ledger " + ledger_->name() + ": the row held again "
                                                                  "for the board could not be marked writing"};
  return Done{};
}

OutboxRecord Claim::outbox_record(const std::string& image_sha256, const std::string& at) const {
  return {.ledger = ledger_->name(),
          .row = reservation_->id,
          .address = reservation_->address,
          .run = run_.run,
          .station = ledger_->station(),
          .location = adapter_.location,
          .model = adapter_.model,
          .image_sha256 = image_sha256,
          .at = at,
          .kind = std::string(image_sha256.empty() ? kUnwritten : kProgrammed),
          .token = run_.token};
}

void Claim::kept_in_outbox() { stage_ = ClaimStage::Kept; }

void Claim::left_to_outbox() { stage_ = ClaimStage::Gone; }

bool Claim::shows(const Record& row, const ProgrammedDetails& details) const {
  return row.state == State::Programmed && row.address == reservation_->address &&
         row.image_sha256 == details.image_sha256 && row.location == adapter_.location;
}

}  // namespace nvburn::ledger
