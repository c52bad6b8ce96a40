// sqlite_database.h: the embedded engine: one ledger file for one station, or several on one PC.
#pragma once

#include <memory>
#include <string>

#include "ledger/database.h"

namespace nvburn::ledger {

/// Opens the SQLite file at `path` in write-ahead-log mode, waiting for
/// another station's step (up to `waits.bounds.lock`) rather than failing at
/// once; each statement is bounded by `waits.bounds.statement`, and the stop
/// signals end either wait. Without `create` a missing file is an error, so
/// a mistyped path never starts a second, empty ledger. `name` is how
/// messages name the ledger.
Result<std::unique_ptr<Database>> open_sqlite(const std::string& path, const std::string& name, bool create,
                                              const Waits& waits);

}  // namespace nvburn::ledger
