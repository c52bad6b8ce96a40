// held_advice.h: what a run says of the ledger's other rows: those its reservation freed, the holder of an address
// it was refused, and how a file that overlaps another's goes on.
#pragma once

#include <optional>
#include <string>

#include "util/console.h"
#include "ledger/ledger.h"

namespace nvburn {

/// Says on `con` which reservations of ended runs the step that made
/// `reservation` freed, the address taken over among them.
void tell_freed(const ledger::Reservation& reservation, Console& con);

/// The line that says why `held` keeps the address from the run, what its
/// run's standing was judged on, and what to check before a release: a
/// writing row's board by its model and the time its write began, and what
/// `report` (its station's last outbox report) tells of its record.
std::string held_line(const ledger::Held& held, const std::optional<ledger::OutboxReport>& report);

/// For a run without a pool refused `held`: the next address above it, up to
/// `series_last` (the file's ENDID; none: the last behind its prefix), that
/// the ledger does not hold and the NODEID line of `file` that takes the
/// file there, or that none is free; and that a pool gives every station
/// addresses without overlap. Empty when the ledger cannot tell.
std::string way_on(ledger::Ledger& ledger, StationAddress held, const std::string& file,
                   std::optional<StationAddress> series_last);

}  // namespace nvburn
