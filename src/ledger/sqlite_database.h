// sqlite_database.h: the embedded engine: one ledger file for one station, or several on one PC.
#pragma once

#include <memory>
#include <string>

#include "ledger/database.h"

namespace nvburn::ledger {

/// Opens the SQLite file at `path` in write-ahead-log mode, with a busy
/// timeout so that stations on one PC wait for each other's steps rather than
/// fail. Without `create` a missing file is an error, so a mistyped path never
/// starts a second, empty ledger. `name` is how messages name the ledger.
Result<std::unique_ptr<Database>> open_sqlite(const std::string& path, const std::string& name, bool create);

}  // namespace nvburn::ledger
