// outbox_delivery.cpp: a waiting record delivered to its row, or put on record again, idempotently.
#include "ledger/outbox_delivery.h"

#include "ledger/claim.h"

namespace nvburn::ledger {

namespace {

bool of_record(const Record& row, const OutboxRecord& record) {
  return row.address == record.address && row.run == record.run;
}

/// Whether `row` is this very board programmed with the record's image.
bool shows_record(const Record& row, const OutboxRecord& record) {
  return row.state == State::Programmed && row.address == record.address && row.image_sha256 == record.image_sha256 &&
         row.location == record.location;
}

ProgrammedDetails details(const OutboxRecord& record) { return {.image_sha256 = record.image_sha256, .at = record.at}; }

// An earlier delivery may have put the board on record again already, and
// failed to take the record out of the outbox.
DeliveryOutcome on_record_again(Ledger& ledger, Claim& claim, const OutboxRecord& record, const std::string& row) {
  const Result<std::optional<Held>> holding = ledger.holder(record.address);
  if (!holding) return holding.error();
  if (*holding && shows_record((*holding)->holder, record)) return Delivered{.again = true};
  if (*holding)
    return Conflict{row + ", and meanwhile " + held_text((*holding)->holder) + " for the board at " +
                    (*holding)->holder.location + ": two boards may hold it; read both before either ships"};
  const AgainOutcome again = claim.record_again(details(record));
  if (const auto* held = std::get_if<Held>(&again))
    return Conflict{row + ", and meanwhile " + held_text(held->holder) + ": two boards may hold it"};
  if (const auto* failed = std::get_if<NotOnRecord>(&again)) return failed->why;
  return Delivered{.again = true};
}

DeliveryOutcome on_own_row(Ledger& ledger, Claim& claim, const OutboxRecord& record, const Record& row) {
  if (row.state == State::Programmed && row.image_sha256 == record.image_sha256) return Delivered{};
  if (row.state == State::Programmed)
    return Conflict{"its row is programmed with another image (SHA-256 " + row.image_sha256 + ")"};
  const std::string freed = "its row is " + std::string(state_name(row.state)) + " (" + row.at + ")";
  if (!holds_address(row.state)) return on_record_again(ledger, claim, record, freed);
  const RecordOutcome recorded = claim.record(details(record));
  if (std::holds_alternative<OnRecord>(recorded)) return Delivered{};
  if (std::holds_alternative<RowFreed>(recorded)) return on_record_again(ledger, claim, record, freed);
  return std::get<Error>(recorded);
}

// Nothing was written to the board: a row that still holds the address
// frees it, and any other is past it already.
DeliveryOutcome on_unwritten(Ledger& ledger, Claim& claim, const OutboxRecord& record,
                             const std::optional<Record>& row) {
  if (!row || !of_record(*row, record) || !holds_address(row->state) || row->state == State::Programmed)
    return Delivered{};
  const Result<Done> freed = claim.give_back(
      false, {.reason = "the answer of its writing mark was lost, and nothing was written to its board (delivered from " +
                        std::string(kOutboxName) + ")"});
  if (freed) return Delivered{};
  const Result<std::optional<Record>> now = ledger.row(row->id);
  if (now && *now && !holds_address((*now)->state)) return Delivered{};
  return freed.error();
}

}  // namespace

DeliveryOutcome deliver(Ledger& ledger, const OutboxRecord& record, const RunInfo& run) {
  const Result<std::optional<Record>> row = ledger.row(record.row);
  if (!row) return row.error();
  Claim claim = Claim::of_waiting(ledger, record, run);
  if (record.kind == kUnwritten) return on_unwritten(ledger, claim, record, *row);
  if (*row && of_record(**row, record)) return on_own_row(ledger, claim, record, **row);
  return on_record_again(ledger, claim, record, "its row is not on the ledger");
}

}  // namespace nvburn::ledger
