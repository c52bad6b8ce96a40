// outbox_delivery.h: a record of the station's outbox offered to the ledger, which makes its row programmed once only.
#pragma once

#include <string>
#include <variant>

#include "ledger/ledger.h"
#include "ledger/outbox.h"

namespace nvburn::ledger {

/// The record's row is programmed with the record's image: by this delivery
/// or an earlier one.
struct Delivered {
  bool again = false;  ///< its row had freed the address, which is on record again in a new row
};
/// The ledger holds something else for the record's address; `why` says
/// what, and the record stays in the outbox for a person to look at. The
/// address stays held on the ledger all the same, so no board gets it from it.
struct Conflict {
  std::string why;
};
using DeliveryOutcome = std::variant<Delivered, Conflict, Error>;

/// Makes the record's row programmed with the record's image and time, as
/// the run that wrote the board would have: a row already programmed with
/// that image counts as delivered. A row that freed the address (released,
/// or gone) while the board holds it is put on record again in a new row,
/// as `run`'s, where no other row holds the address. An unwritten record
/// makes a row that still holds the address failed, freeing it.
DeliveryOutcome deliver(Ledger& ledger, const OutboxRecord& record, const RunInfo& run);

}  // namespace nvburn::ledger
