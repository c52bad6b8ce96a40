// schema.h: the ledger's tables, their version, and the steps that bring an older ledger up to date.
#pragma once

#include "ledger/database.h"

namespace nvburn::ledger {

/// The schema this program writes; a ledger of a newer one is refused, since
/// an older program could break rules it does not know.
inline constexpr int kSchemaVersion = 8;
/// The version a ledger stands at: 0 when it holds no ledger yet.
Result<int> stored_version(Database& db);

/// Refuses a ledger that is not at kSchemaVersion, saying what to do.
Result<Done> check_version(Database& db);

/// What `migrate` did.
struct SchemaChange {
  int from = 0;  ///< 0: the ledger was created
  int to = 0;
};

/// Creates the schema, or adds what an older one lacks, in one step; a ledger
/// already at kSchemaVersion is left as it is, and a newer one is refused.
Result<SchemaChange> migrate(Database& db);

}  // namespace nvburn::ledger
