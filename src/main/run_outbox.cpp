// run_outbox.cpp: the outbox delivered at the start of a run, and a record kept in it when the ledger is lost.
#include "main/run_outbox.h"

#include <vector>

#include "util/folder.h"
#include "ledger/outbox_delivery.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

const std::string kName(ledger::kOutboxName);

// Only a count of exactly 1 takes `one`: 1 gives "1 record", while 0 and 2 give "0 records" and "2
// records".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void tell_others(const ledger::OutboxContents& box, const ledger::Ledger& ledger, Console& con) {
  std::size_t others = 0;
  // Counts by the same name comparison that makes `deliver_outbox` skip a record, so each record
  // is either offered to this ledger or counted here.
  for (const ledger::OutboxRecord& record : box.records) others += record.ledger != ledger.name() ? 1 : 0;
  if (others != 0)
    con.hint(kName + " holds " + plural(others, "record", "records") + " of another ledger than " + ledger.name() +
             ", which wait for a run with that ledger");
  if (!box.other_lines.empty())
    con.hint(kName + " holds " + plural(box.other_lines.size(), "line", "lines") +
             " that are no record this version reads; they are kept as they are");
}

// Whatever is delivered comes out of the outbox before the run ends, even
// when a later record stops it; a record left in it by a failed rewrite
// counts as delivered at the next run.
void take_out(const Folder& folder, const std::vector<ledger::OutboxRecord>& delivered, Console& con) {
  // With nothing delivered, the outbox is not rewritten at all.
  if (delivered.empty()) return;
  const ledger::Result<ledger::Done> taken = ledger::take_from_outbox(folder, delivered);
  // A failed rewrite is only a hint, not an exception, so a caller about to throw `RunStopped`
  // still gets to throw its own reason.
  if (!taken)
    con.hint(taken.error().text + "; its delivered records stay in it, and the next run finds them delivered");
}

std::string delivered_text(const ledger::OutboxRecord& record) {
  const std::string what = record.kind == ledger::kUnwritten ? "nothing was written to its board, and its address is free"
                                                             : "its row is programmed";
  return "the record of " + record.address.colon_text() + " waited in " + kName + " and is delivered: " + what;
}

// The ledger learns how this run found the station's outbox, so that a
// writing row of an earlier run can be told to be no board whose record
// waits there. It is the run's first write step: a ledger that cannot take
// it ends the run before the PC is touched.
void report(ledger::Ledger& ledger, const ledger::RunInfo& run, std::int64_t waiting) {
  if (const ledger::Result<ledger::Done> told = ledger.report_outbox(run, waiting); !told)
    throw RunStopped{2, told.error().text + "; nothing was done"};
}

}  // namespace

void deliver_outbox(ledger::Ledger& ledger, const ledger::RunInfo& run, Console& con) {
  const Expected<Folder> folder = Folder::current();
  const ledger::Result<ledger::OutboxContents> box =
      folder ? ledger::read_outbox(*folder) : ledger::Result<ledger::OutboxContents>(ledger::Error{folder.error().why});
  if (!box) {
    con.hint(box.error().text + "; whatever it holds waits for a later run");
    return report(ledger, run, ledger::kOutboxUnread);
  }
  if (!box->exists) return report(ledger, run, 0);
  tell_others(*box, ledger, con);
  std::vector<ledger::OutboxRecord> delivered;
  std::int64_t kept = 0;
  for (const ledger::OutboxRecord& record : box->records) {
    if (record.ledger != ledger.name()) continue;
    const ledger::DeliveryOutcome outcome = ledger::deliver(ledger, record, run);
    if (std::holds_alternative<ledger::Delivered>(outcome)) {
      delivered.push_back(record);
      con.hint(delivered_text(record));
    } else if (const auto* conflict = std::get_if<ledger::Conflict>(&outcome)) {
      kept += record.station == ledger.station() ? 1 : 0;
      con.hint("the record of " + ledger::record_text(record) + " in " + kName + " cannot be delivered: " +
               conflict->why + "; it stays in " + kName);
    } else {
      take_out(*folder, delivered, con);
      throw RunStopped{2, std::get<ledger::Error>(outcome).text + "; the record of " + ledger::record_text(record) +
                              " could not be delivered from " + kName + ", where it waits for the next run; nothing "
                              "was done"};
    }
  }
  take_out(*folder, delivered, con);
  report(ledger, run, kept);
}

std::string keep_in_outbox(const ledger::OutboxRecord& record, bool& kept) {
  const Expected<Folder> folder = Folder::current();
  const ledger::Result<ledger::Done> added =
      folder ? ledger::add_to_outbox(*folder, record) : ledger::Result<ledger::Done>(ledger::Error{folder.error().why});
  kept = added.ok();
  if (kept)
    return "; the record of " + ledger::record_text(record) + " waits in the outbox " + kName +
           ", which the next run in this folder with this ledger delivers";
  return "; its record could not be kept in the outbox either (" + added.error().text + "): once there is room, put "
         "this line into " + kName + " and the next run delivers it: " + ledger::outbox_line(record);
}

}  // namespace nvburn
