// postgres_database.h: the engine of a line of PCs: one PostgreSQL database for every station.
#pragma once

#include <memory>
#include <string>

#include "ledger/database.h"

namespace nvburn::ledger {

/// Connects with the libpq connection URI `uri`; `name` is how messages name
/// the ledger (the URI without its password). Every wait on the server, the
/// connection's included, is bounded by `waits` and ended by its stop
/// signals; the server bounds each statement and lock wait too, and the
/// connection has TCP keepalives and a user timeout. A build without
/// PostgreSQL refuses every URI with an error that says so.
Result<std::unique_ptr<Database>> open_postgres(const std::string& uri, const std::string& name, const Waits& waits);

}  // namespace nvburn::ledger
