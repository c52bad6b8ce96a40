// sql_import.h: an earlier record brought onto the ledger in steps of a few thousand rows, all or none.
#pragma once

#include <string>
#include <vector>

#include "ledger/database.h"
#include "ledger/ledger.h"

namespace nvburn::ledger {

/// Hands `each` every row that holds one of `addresses`.
Result<Done> find_holders(Database& db, const std::vector<StationAddress>& addresses, const RecordHandler& each);

/// Takes back every import that is not done: one that ended early, or one a
/// process still runs, which then stops at its next step.
Result<std::vector<TakenBack>> take_back_imports(Database& db);

/// Adds the rows of `request`, as `Ledger::import` says; `station` imports,
/// at `begun_at`.
ImportOutcome import_rows(Database& db, const std::string& station, const std::string& begun_at,
                          const ImportRequest& request);

}  // namespace nvburn::ledger
