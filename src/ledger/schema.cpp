// schema.cpp: the ledger's tables, one list of steps per version, the same for both engines.
#include "ledger/schema.h"

#include <array>
#include <charconv>
#include <span>
#include <string_view>

namespace nvburn::ledger {

namespace {

// Each engine's form of a row number that only grows.
constexpr std::string_view kIdMark = "$ID";
constexpr std::string_view kSqliteId = "INTEGER PRIMARY KEY AUTOINCREMENT";
constexpr std::string_view kPostgresId = "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";

// Version 1: the adapters and their addresses, and the line's pool. The
// partial unique index is the rule itself: no address held twice, whatever
// a program does. Every address of the pool below its next_address is held,
// so a draw searches from there instead of from the pool's first address.
constexpr std::array<std::string_view, 5> kVersion1{{
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE adapters (id $ID,"
    " address BIGINT NOT NULL CHECK (address BETWEEN 0 AND 281474976710655),"
    " state TEXT NOT NULL CHECK (state IN ('reserved', 'programmed', 'failed', 'released')),"
    " state_at TEXT NOT NULL, reserved_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL,"
    " location TEXT NOT NULL, model TEXT NOT NULL, image_sha256 TEXT)",
    "CREATE UNIQUE INDEX adapters_held ON adapters (address) WHERE state IN ('reserved', 'programmed')",
    "CREATE INDEX adapters_address ON adapters (address)",
    "CREATE TABLE pool (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " first_address BIGINT NOT NULL, last_address BIGINT NOT NULL, next_address BIGINT NOT NULL)",
}};

// Version 2: the service runs (/w, /c), which write adapters without reserving.
constexpr std::array<std::string_view, 2> kVersion2{{
    "CREATE TABLE service_events (id $ID, recorded_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('/w', '/c')), location TEXT NOT NULL, model TEXT NOT NULL,"
    " address BIGINT, image_sha256 TEXT, detail TEXT NOT NULL)",
    "CREATE INDEX service_events_address ON service_events (address)",
}};

// Version 3: the logs of runs on stations that keep no file of their own (a line PC booted from the
// network), one row a run.
constexpr std::array<std::string_view, 1> kVersion3{{
    "CREATE TABLE run_logs (id $ID, recorded_at TEXT NOT NULL, station TEXT NOT NULL, log TEXT NOT NULL)",
}};

constexpr std::array<std::span<const std::string_view>, kSchemaVersion> kSteps{{kVersion1, kVersion2, kVersion3}};

std::string in_dialect(std::string_view statement, Dialect dialect) {
  std::string text(statement);
  if (const std::size_t at = text.find(kIdMark); at != std::string::npos)
    text.replace(at, kIdMark.size(), dialect == Dialect::Sqlite ? kSqliteId : kPostgresId);
  return text;
}

Result<Done> apply_steps(Database& db, int from) {
  for (int version = from + 1; version <= kSchemaVersion; ++version)
    for (std::string_view statement : kSteps[static_cast<std::size_t>(version - 1)])
      if (Result<Rows> done = db.query(in_dialect(statement, db.dialect()), {}); !done) return done.error();
  const char* stamp = from == 0 ? "INSERT INTO schema_version (version) VALUES ($1)" : "UPDATE schema_version SET version = $1";
  if (Result<Rows> done = db.query(stamp, {std::int64_t{kSchemaVersion}}); !done) return done.error();
  return Done{};
}

}  // namespace

Result<int> stored_version(Database& db) {
  const Result<bool> exists = db.has_table("schema_version");
  if (!exists) return exists.error();
  if (!*exists) return 0;
  const Result<Rows> rows = db.query("SELECT version FROM schema_version", {});
  if (!rows) return rows.error();
  int version = 0;
  const std::string text = rows->size() == 1 ? rows->front().front().value_or("") : "";
  if (std::from_chars(text.data(), text.data() + text.size(), version).ec != std::errc{} || version < 1)
    return Error{"ledger " + db.name() + ": its schema_version table holds no single version"};
  return version;
}

Result<Done> check_version(Database& db) {
  const Result<int> version = stored_version(db);
  if (!version) return version.error();
  const std::string at = "ledger " + db.name() + ": ";
  if (*version == 0) return Error{at + "holds no ledger yet ('nvledger init' creates one)"};
  if (*version < kSchemaVersion)
    return Error{at + "its schema version " + std::to_string(*version) + " is older than this program's " +
                 std::to_string(kSchemaVersion) + " ('nvledger init' migrates it)"};
  if (*version > kSchemaVersion)
    return Error{at + "its schema version " + std::to_string(*version) + " is newer than this program knows (" +
                 std::to_string(kSchemaVersion) + "); use a newer nvburn"};
  return Done{};
}

Result<SchemaChange> migrate(Database& db) {
  WriteStep step(db);
  if (!step.begun()) return step.begun().error();
  const Result<int> version = stored_version(db);
  if (!version) return version.error();
  if (*version > kSchemaVersion) return check_version(db).error();
  if (*version < kSchemaVersion)
    if (Result<Done> applied = apply_steps(db, *version); !applied) return applied.error();
  if (Result<Done> committed = step.commit(); !committed) return committed.error();
  return SchemaChange{.from = *version, .to = kSchemaVersion};
}

}  // namespace nvburn::ledger
