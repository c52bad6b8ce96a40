// schema.cpp: the ledger's tables, one list of steps per version, the same for both engines.
#include "ledger/schema.h"

#include <array>
#include <charconv>
#include <span>
#include <string_view>

#include "ledger/pool_free.h"
#include "ledger/states.h"

namespace nvburn::ledger {

namespace {

// The step that adds a pool's free ranges from its rows and its mark.
constexpr std::string_view kFreeRangesMark = "$FREE_RANGES";

// The words of the states' table (ledger/states.h) where a statement names
// a set of states: the state column's check, and the predicates of the
// partial indexes, which a statement must repeat word for word for the
// engine to take the index (an ON CONFLICT target to find adapters_held).
// A ledger keeps the words its schema steps wrote: a table whose sets gave
// other words needs a schema step of its own.
constexpr std::string_view kStatesMark = "$STATES", kHeldMark = "$HELD", kOpenMark = "$OPEN";

// Each engine's form of a row number that only grows.
constexpr std::string_view kIdMark = "$ID";
constexpr std::string_view kSqliteId = "INTEGER PRIMARY KEY AUTOINCREMENT";
constexpr std::string_view kPostgresId = "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";

/// One statement of a version's steps, for both engines or for one of them.
struct Step {
  enum class On { Both, Sqlite, Postgresql };
  std::string_view sql;
  On on = On::Both;
};

// Version 1: the adapters and their addresses, and the line's pool. The
// partial unique index is the rule itself: no address held twice, whatever
// a program does. Every address of the pool below its next_address is held,
// so a draw searches from there instead of from the pool's first address.
constexpr std::array<Step, 5> kVersion1{{
    {"CREATE TABLE schema_version (version INTEGER NOT NULL)"},
    {"CREATE TABLE adapters (id $ID,"
     " address BIGINT NOT NULL CHECK (address BETWEEN 0 AND 281474976710655),"
     " state TEXT NOT NULL CHECK (state IN ('reserved', 'programmed', 'failed', 'released')),"
     " state_at TEXT NOT NULL, reserved_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL,"
     " location TEXT NOT NULL, model TEXT NOT NULL, image_sha256 TEXT)"},
    {"CREATE UNIQUE INDEX adapters_held ON adapters (address) WHERE state IN ('reserved', 'programmed')"},
    {"CREATE INDEX adapters_address ON adapters (address)"},
    {"CREATE TABLE pool (id INTEGER PRIMARY KEY CHECK (id = 1),"
     " first_address BIGINT NOT NULL, last_address BIGINT NOT NULL, next_address BIGINT NOT NULL)"},
}};

// Version 2: the service runs (/w, /c), which write adapters without reserving.
constexpr std::array<Step, 2> kVersion2{{
    {"CREATE TABLE service_events (id $ID, recorded_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL,"
     " kind TEXT NOT NULL CHECK (kind IN ('/w', '/c')), location TEXT NOT NULL, model TEXT NOT NULL,"
     " address BIGINT, image_sha256 TEXT, detail TEXT NOT NULL)"},
    {"CREATE INDEX service_events_address ON service_events (address)"},
}};

// Version 3: the logs of runs on stations that keep no file of their own (a line PC booted from the
// network), one row a run.
constexpr std::array<Step, 1> kVersion3{{
    {"CREATE TABLE run_logs (id $ID, recorded_at TEXT NOT NULL, station TEXT NOT NULL, log TEXT NOT NULL)"},
}};

// Version 4: how far a reservation's adapter got (writing: its first word
// was about to be written), the states that free an address without a
// failure (abandoned, moved), the run's process, by which a later run tells
// whether it still runs, and the address a service run's board held before,
// so that the old address finds where the board went. SQLite cannot change a column's check, so
// its table is made again with every row and id; PostgreSQL changes it in
// place. The open rows get an index of their own: every reservation step
// reads them.
constexpr std::array<Step, 13> kVersion4{{
    {"CREATE TABLE adapters_v4 (id $ID,"
     " address BIGINT NOT NULL CHECK (address BETWEEN 0 AND 281474976710655),"
     " state TEXT NOT NULL CHECK ($STATES),"
     " state_at TEXT NOT NULL, reserved_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL,"
     " location TEXT NOT NULL, model TEXT NOT NULL, image_sha256 TEXT, process TEXT)",
     Step::On::Sqlite},
    {"INSERT INTO adapters_v4 (id, address, state, state_at, reserved_at, station, run, location, model, image_sha256)"
     " SELECT id, address, state, state_at, reserved_at, station, run, location, model, image_sha256 FROM adapters"
     " ORDER BY id",
     Step::On::Sqlite},
    {"DROP TABLE adapters", Step::On::Sqlite},
    {"ALTER TABLE adapters_v4 RENAME TO adapters", Step::On::Sqlite},
    {"ALTER TABLE adapters DROP CONSTRAINT IF EXISTS adapters_state_check", Step::On::Postgresql},
    {"ALTER TABLE adapters ADD CONSTRAINT adapters_state_check CHECK ($STATES)", Step::On::Postgresql},
    {"ALTER TABLE adapters ADD COLUMN process TEXT", Step::On::Postgresql},
    {"DROP INDEX IF EXISTS adapters_held", Step::On::Postgresql},
    {"CREATE UNIQUE INDEX adapters_held ON adapters (address) WHERE $HELD"},
    {"CREATE INDEX IF NOT EXISTS adapters_address ON adapters (address)"},
    {"CREATE INDEX adapters_open ON adapters (state) WHERE $OPEN"},
    {"ALTER TABLE service_events ADD COLUMN before_address BIGINT"},
    {"CREATE INDEX service_events_before ON service_events (before_address)"},
}};

// Version 5: listing at scale, and imports. A listing goes in the order rows
// reached their state, by time or station through an index in that order;
// each state but programmed (most rows) has a partial index of its own, so
// that `reserved` and a listing of one state read only their rows. No index
// leads with the state over every row: a planner without statistics would
// take it for the pool's search of held addresses, which must go by address.
// An import's rows carry its id (import_id, the row of imports; NULL for a
// station's rows), so that an import that cannot end is taken back whole.
constexpr std::array<Step, 11> kVersion5{{
    {"CREATE INDEX adapters_state_at ON adapters (state_at, id)"},
    {"CREATE INDEX adapters_station ON adapters (station, state_at, id)"},
    {"CREATE INDEX adapters_reserved ON adapters (state_at, id) WHERE state = 'reserved'"},
    {"CREATE INDEX adapters_writing ON adapters (state_at, id) WHERE state = 'writing'"},
    {"CREATE INDEX adapters_failed ON adapters (state_at, id) WHERE state = 'failed'"},
    {"CREATE INDEX adapters_released ON adapters (state_at, id) WHERE state = 'released'"},
    {"CREATE INDEX adapters_abandoned ON adapters (state_at, id) WHERE state = 'abandoned'"},
    {"CREATE INDEX adapters_moved ON adapters (state_at, id) WHERE state = 'moved'"},
    {"CREATE TABLE imports (id $ID, source TEXT NOT NULL, station TEXT NOT NULL, begun_at TEXT NOT NULL,"
     " state TEXT NOT NULL CHECK (state IN ('open', 'done', 'taking back', 'taken back')))"},
    {"ALTER TABLE adapters ADD COLUMN import_id BIGINT"},
    {"CREATE INDEX adapters_import ON adapters (import_id) WHERE import_id IS NOT NULL"},
}};

// Version 6: the pool's free addresses as ranges of their own, which a draw
// reads by the lowest and every step that holds or frees an address of the
// pool keeps right: a draw costs the same however many rows the ledger holds
// and however they lie in the pool. The mark that stood for them before
// goes; the ranges of a pool on record are made from its rows.
// Below the mark every address of the pool counted as held, and stays so.
constexpr std::array<Step, 3> kVersion6{{
    {"CREATE TABLE pool_free (first_address BIGINT PRIMARY KEY, last_address BIGINT NOT NULL,"
     " CHECK (last_address >= first_address))"},
    {kFreeRangesMark},
    {"ALTER TABLE pool DROP COLUMN next_address"},
}};

// Version 7: what the line's report reads beyond the rows' states. A failed
// row keeps its cause as its run said it: the run's closing message and the
// line on standard error that said why (NULL for a row failed before). The
// pool keeps the thresholds below which every run warns: addresses left, and
// days left at the last week's rate (NULL: that warning is off).
constexpr std::array<Step, 4> kVersion7{{
    {"ALTER TABLE adapters ADD COLUMN failure_message TEXT"},
    {"ALTER TABLE adapters ADD COLUMN failure_reason TEXT"},
    {"ALTER TABLE pool ADD COLUMN warn_below BIGINT"},
    {"ALTER TABLE pool ADD COLUMN warn_days BIGINT"},
}};

// Version 8: who made a row, beyond what it looks like. A reservation
// carries its run's token, a random number that only that run (and the
// outbox record it leaves) knows, by which a waiting record is matched to
// its own row and to no other. Each run reports how it found its station's
// outbox, so that the ledger knows when a writing row's record cannot wait
// there any longer.
constexpr std::array<Step, 2> kVersion8{{
    {"ALTER TABLE adapters ADD COLUMN token TEXT"},
    {"CREATE TABLE outbox_reports (station TEXT PRIMARY KEY, run TEXT NOT NULL, reported_at TEXT NOT NULL,"
     " waiting BIGINT NOT NULL)"},
}};

constexpr std::array<std::span<const Step>, kSchemaVersion> kSteps{{kVersion1, kVersion2, kVersion3, kVersion4,
                                                                     kVersion5, kVersion6, kVersion7, kVersion8}};

bool runs_on(const Step& step, Dialect dialect) {
  if (step.on == Step::On::Both) return true;
  return (step.on == Step::On::Sqlite) == (dialect == Dialect::Sqlite);
}

void replace_mark(std::string& text, std::string_view mark, std::string_view by) {
  if (const std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), by);
}

std::string in_dialect(std::string_view statement, Dialect dialect) {
  if (statement == kFreeRangesMark)
    return free_ranges_from("(SELECT next_address FROM pool WHERE id = 1)");
  std::string text(statement);
  replace_mark(text, kIdMark, dialect == Dialect::Sqlite ? kSqliteId : kPostgresId);
  replace_mark(text, kStatesMark, every_state_predicate());
  replace_mark(text, kHeldMark, held_predicate());
  replace_mark(text, kOpenMark, open_predicate());
  return text;
}

Result<Done> apply_steps(Database& db, int from) {
  for (int version = from + 1; version <= kSchemaVersion; ++version)
    for (const Step& step : kSteps[static_cast<std::size_t>(version - 1)])
      if (runs_on(step, db.dialect()))
        if (Result<Rows> done = db.query(in_dialect(step.sql, db.dialect()), {}); !done) return done.error();
  const char* stamp = from == 0 ? "INSERT INTO schema_version (version) VALUES ($1)" : "UPDATE schema_version SET version = $1";
  if (Result<Rows> done = db.query(stamp, {std::int64_t{kSchemaVersion}}); !done) return done.error();
  return Done{};
}

// A SQLite file that holds tables but no ledger is some other program's
// database: the ledger's tables would land among them. A PostgreSQL schema
// shared with other tables is the usual case there.
Result<Done> refuse_other_tables(Database& db) {
  if (db.dialect() != Dialect::Sqlite) return Done{};
  const Result<Rows> tables = db.query(
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite!_%' ESCAPE '!'"
      " ORDER BY name LIMIT 4",
      {});
  if (!tables) return tables.error();
  if (tables->empty()) return Done{};
  std::string names;
  for (std::size_t i = 0; i < tables->size() && i < 3; ++i)
    names += (i == 0 ? "" : ", ") + (*tables)[i].front().value_or("");
  return Error{"ledger " + db.name() + ": the file holds other tables (" + names + (tables->size() > 3 ? ", ..." : "") +
               ") and no ledger; 'nvledger init' creates a ledger only in a new or empty file"};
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
  if (*version == 0)
    if (Result<Done> empty = refuse_other_tables(db); !empty) return empty.error();
  if (*version < kSchemaVersion)
    if (Result<Done> applied = apply_steps(db, *version); !applied) return applied.error();
  if (Result<Done> committed = step.commit(); !committed) return committed.error();
  return SchemaChange{.from = *version, .to = kSchemaVersion};
}

}  // namespace nvburn::ledger
