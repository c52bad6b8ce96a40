// postgres_unavailable.cpp: the PostgreSQL engine of a build that cannot link libpq (the static one).
#include "ledger/postgres_database.h"

namespace nvburn::ledger {

Result<std::unique_ptr<Database>> open_postgres(const std::string&, const std::string& name, const Waits&) {
  return Error{"ledger " + name +
               ": this build holds no PostgreSQL client (a static build has SQLite only); "
               "use the dynamically linked nvburn for a PostgreSQL ledger"};
}

}  // namespace nvburn::ledger
