// outbox_delivery.h: a record of the station's outbox offered to the ledger, matched to its own row by who made it.
#pragma once

#include <string>
#include <variant>

#include "ledger/ledger.h"
#include "ledger/outbox.h"

namespace nvburn::ledger {

/// The record's row is programmed with the record's image (by this delivery
/// or an earlier one), or, for an unwritten record, no longer holds the
/// address for the board.
struct Delivered {};
/// The record cannot be delivered: `why` says what the ledger holds, naming
/// both boards where another board's row holds the address. The record
/// stays in the outbox for a person to read, and the address stays held on
/// the ledger (by its row, by a row of another board, or held again for the
/// record's board), so no board gets it from there.
struct Conflict {
  std::string why;
};
using DeliveryOutcome = std::variant<Delivered, Conflict, Error>;

/// Delivers one record of this station's outbox, matched by identity: the
/// row it names must carry the record's token, run, station and address
/// (the row that very run reserved), the record must be of the ledger's own
/// station and of a unicast address, and the row's run must be judged ended
/// (`Ledger::standing`). Then the record makes its row programmed with the
/// record's image and time (a row already programmed with that image counts
/// as delivered), or, unwritten, makes a row that still holds the address
/// failed, freeing it. Anything else is a `Conflict`: a row that was
/// released, freed or taken by another board meanwhile is never delivered
/// to; where no row holds the address any longer, it is held again
/// (writing) for the record's board, as `run`.
DeliveryOutcome deliver(Ledger& ledger, const OutboxRecord& record, const RunInfo& run);

}  // namespace nvburn::ledger
