// run_outbox.h: the station's outbox in a run: a verified board's record kept when the ledger cannot take it, and delivered by the next run.
#pragma once

#include <string>

#include "util/console.h"
#include "ledger/ledger.h"
#include "ledger/outbox.h"

namespace nvburn {

/// Before anything else of the run touches the ledger or a board: offers
/// every record of the current folder's outbox that belongs to `ledger` to
/// it, as `run`, and takes the delivered ones out of the outbox. Says on
/// `con` what it delivered, each record it kept for a conflict (whose
/// address stays held on the ledger, so the run goes on), and records that
/// wait for another ledger. Ends the run with `RunStopped`, status 2,
/// before the PC is touched, when the ledger fails: the records stay.
void deliver_outbox(ledger::Ledger& ledger, const ledger::RunInfo& run, Console& con);

/// Keeps `record` in the current folder's outbox, written and synced before
/// it returns: the text that ends the line of standard error saying why the
/// ledger could not take it, which names the outbox, or gives the whole
/// record where even the outbox cannot take it (a full disk).
std::string keep_in_outbox(const ledger::OutboxRecord& record, bool& kept);

}  // namespace nvburn
