// outbox_delivery.cpp: a waiting record delivered to its own row, matched by the run's token, or kept as a conflict.
#include "ledger/outbox_delivery.h"

#include "ledger/claim.h"

namespace nvburn::ledger {

namespace {

/// Whether `row` is the row that the record's own run reserved.
bool made_by_record(const Record& row, const OutboxRecord& record) {
  return !record.token.empty() && row.token == record.token && row.run == record.run &&
         row.station == record.station && row.address == record.address;
}

/// "the board at 0000:00:03.0 of station line-1 (5176, verified at 2026-12-24T08:00:09Z)": the record's board.
std::string record_board(const OutboxRecord& record) {
  return "the board at " + record.location + " of station " + record.station + " (" + record.model +
         (record.kind == kUnwritten ? ", given up at " : ", verified at ") + record.at + ")";
}

/// The board that a row other than the record's holds the address for.
std::string row_board(const Record& row) {
  return "the board at " + row.location + " of station " + row.station + " (" + row.model + ", " +
         std::string(state_name(row.state)) + " since " + row.at + ")";
}

/// The record's time, where it lies between its row's writing mark and now;
/// the delivery's time for any other, which no run of this station wrote.
ProgrammedDetails details(const OutboxRecord& record, const Record& row, const std::string& now) {
  const bool plausible = record.at >= row.at && record.at <= now;
  return {.image_sha256 = record.image_sha256, .at = plausible ? record.at : now};
}

// The row let the address go while the record says a board holds it: an
// operator released it, or a run freed it. Whoever holds the address now,
// the record is never delivered; where nobody does, the address is held
// again for the record's board, since the board may hold it.
DeliveryOutcome freed_under_board(Ledger& ledger, Claim& claim, const OutboxRecord& record, const Record& row) {
  const std::string freed = "its row is " + std::string(state_name(row.state)) + " (" + row.at + ") while " +
                            record_board(record) + " holds " + record.address.colon_text();
  const Result<std::optional<Held>> holding = ledger.holder(record.address);
  if (!holding) return holding.error();
  if (*holding && (*holding)->holder.token == record.token)
    return Conflict{freed + "; the address is held again for that board (" + (*holding)->holder.at +
                    "): read the board, then remove this line"};
  if (*holding)
    return Conflict{freed + ", and meanwhile the ledger holds it for " + row_board((*holding)->holder) +
                    ": two boards may hold it; read both before either ships"};
  if (Result<Done> held = claim.hold_again(); !held) return held.error();
  return Conflict{freed + "; the address is held again for that board, writing: read the board, then remove this "
                          "line, and release the address only if the board holds another"};
}

DeliveryOutcome programmed(Ledger& ledger, Claim& claim, const OutboxRecord& record, const Record& row) {
  if (row.state == State::Programmed && row.image_sha256 == record.image_sha256) return Delivered{};
  if (row.state == State::Programmed)
    return Conflict{"its row is programmed with another image (SHA-256 " + row.image_sha256 + ")"};
  if (!holds_address(row.state)) return freed_under_board(ledger, claim, record, row);
  const RecordOutcome recorded = claim.record(details(record, row, ledger.now()));
  if (std::holds_alternative<OnRecord>(recorded)) return Delivered{};
  if (const auto* freed = std::get_if<RowFreed>(&recorded)) return freed_under_board(ledger, claim, record, freed->now);
  return std::get<Error>(recorded);
}

// Nothing was written to the board: a row that still holds the address
// frees it, and a row that let it go is past it already. A programmed row
// says that a board holds it, which no unwritten record undoes.
DeliveryOutcome unwritten(Ledger& ledger, Claim& claim, const Record& row) {
  if (row.state == State::Programmed)
    return Conflict{"its row is programmed (" + row.at + "), while the record says nothing was written"};
  if (!holds_address(row.state)) return Delivered{};
  const Result<Done> freed = claim.give_back(
      false, {.reason = "the answer of its writing mark was lost, and nothing was written to its board (delivered from " +
                        std::string(kOutboxName) + ")"});
  if (freed) return Delivered{};
  const Result<std::optional<Record>> now = ledger.row(row.id);
  if (now && *now && !holds_address((*now)->state)) return Delivered{};
  return freed.error();
}

/// Why the record is none that this station's ended run left for `row`, or empty.
std::string not_deliverable(const Ledger& ledger, const OutboxRecord& record, const std::optional<Record>& row) {
  if (record.station != ledger.station())
    return "it is station " + record.station + "'s, and only a run of that station delivers it";
  if (!record.address.is_unicast()) return "it names a group address, which no board is given";
  if (!row) return "its row is not on the ledger";
  if (!made_by_record(*row, record))
    return "row " + std::to_string(row->id) + " of the ledger is not the row its run reserved (its run, station, "
           "address or token differ)";
  const Standing standing = ledger.standing(*row);
  if (standing.may_be_running()) return standing_text(standing) + ", so its record is not taken yet";
  return {};
}

}  // namespace

DeliveryOutcome deliver(Ledger& ledger, const OutboxRecord& record, const RunInfo& run) {
  const Result<std::optional<Record>> row = ledger.row(record.row);
  if (!row) return row.error();
  if (const std::string why = not_deliverable(ledger, record, *row); !why.empty()) return Conflict{why};
  Claim claim = Claim::of_waiting(ledger, record, run);
  if (record.kind == kUnwritten) return unwritten(ledger, claim, **row);
  return programmed(ledger, claim, record, **row);
}

}  // namespace nvburn::ledger
