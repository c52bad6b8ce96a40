// schema_test.cpp: init creates, leaves alone and migrates; every program refuses a schema it does not know.
#include "ledger/schema.h"

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"

namespace nvburn::ledger::testing {
namespace {

class SchemaTest : public EngineTest {
 protected:
  Result<SchemaChange> init() { return init_ledger(ledger().where(), EngineLedger::options()); }
  std::string open_error() {
    const Result<std::unique_ptr<Ledger>> opened = open_ledger(ledger().where(), EngineLedger::options());
    return opened ? "opened" : opened.error().text;
  }
  void run(Database& db, const std::string& sql) { ASSERT_TRUE(db.query(sql, {})) << sql; }
  /// The engine's form of a row number that only grows, as the ledger's tables have it.
  std::string id_column() const {
    return GetParam() == TestEngine::Sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                            : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  }
};

TEST_P(SchemaTest, InitCreatesTheLedgerOnceAndLeavesItsRowsAlone) {
  ASSERT_TRUE(ledger().raw()) << "an empty database, a SQLite file or a PostgreSQL schema";
  EXPECT_EQ("ledger " + ledger().shown() + ": holds no ledger yet ('nvledger init' creates one)", open_error());
  const Result<SchemaChange> created = init();
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_EQ(0, created->from);
  EXPECT_EQ(kSchemaVersion, created->to);

  std::unique_ptr<Ledger> station = ledger().open();
  ASSERT_TRUE(
      std::holds_alternative<Reservation>(station->reserve(StationAddress{0x00D52A700035}, {"run"}, {"loc", "5176"})));
  ASSERT_TRUE(station->set_pool({.first = StationAddress{0x00D52A700000}, .last = StationAddress{0x00D52A7000FF}}));
  const Result<SchemaChange> again = init();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(kSchemaVersion, again->from) << "nothing to do";
  const Result<std::vector<Record>> rows = station->reserved();
  ASSERT_TRUE(rows);
  EXPECT_EQ(1u, rows->size());
  EXPECT_TRUE(*station->pool());
}

// A ledger as the first schema left it: adapters and the pool, no service events.
TEST_P(SchemaTest, InitMigratesALedgerOfTheFirstSchemaKeepingItsRows) {
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  const std::string id = id_column();
  run(*db, "CREATE TABLE schema_version (version INTEGER NOT NULL)");
  run(*db, "INSERT INTO schema_version VALUES (1)");
  run(*db, "CREATE TABLE adapters (id " + id + ", address BIGINT NOT NULL, state TEXT NOT NULL, state_at TEXT NOT NULL, "
           "reserved_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL, location TEXT NOT NULL, "
           "model TEXT NOT NULL, image_sha256 TEXT)");
  run(*db, "CREATE UNIQUE INDEX adapters_held ON adapters (address) WHERE state IN ('reserved', 'programmed')");
  run(*db, "CREATE TABLE pool (id INTEGER PRIMARY KEY, first_address BIGINT NOT NULL, last_address BIGINT NOT NULL, "
           "next_address BIGINT NOT NULL)");
  run(*db, "INSERT INTO pool VALUES (1, 915540017152, 915540017407, 915540017206)");
  run(*db, "INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model, image_sha256) "
           "VALUES (915540017205, 'programmed', '2026-01-05T10:00:01Z', '2026-01-05T10:00:00Z', 'line-4', 'r', "
           "'0000:02:00.0', '5140', 'ab')");
  EXPECT_EQ("ledger " + ledger().shown() + ": its schema version 1 is older than this program's " +
                std::to_string(kSchemaVersion) + " ('nvledger init' migrates it)",
            open_error());

  const Result<SchemaChange> migrated = init();
  ASSERT_TRUE(migrated) << migrated.error().text;
  EXPECT_EQ(1, migrated->from);
  EXPECT_EQ(kSchemaVersion, migrated->to);
  std::unique_ptr<Ledger> station = ledger().open();
  const Result<std::optional<Record>> kept = station->programmed(StationAddress{915540017205});
  ASSERT_TRUE(kept && *kept) << "the first schema's row is still there";
  EXPECT_EQ("line-4", (*kept)->station);
  EXPECT_TRUE(std::holds_alternative<Held>(station->reserve(StationAddress{915540017205}, {"run"}, {"loc", "5140"})));
  const PoolOutcome drawn = station->reserve_from_pool({"run"}, {"loc", "5140"});
  ASSERT_TRUE(std::holds_alternative<Reservation>(drawn)) << "the first schema's pool draws on";
  EXPECT_EQ(StationAddress{915540017206}, std::get<Reservation>(drawn).address);
  EXPECT_TRUE(station->record_service({.kind = ServiceKind::WriteMap, .run = "r", .location = "l", .model = "m",
                                       .address = std::nullopt, .image_sha256 = "", .detail = ""}))
      << "and the second schema's table is there";
  EXPECT_TRUE(station->record_log("==== a run\n")) << "and the third's";
}

// A ledger of the second schema: its rows, their ids and their states stay;
// a row can then be writing, which holds its address as reserved does, and
// the run's process is on record.
TEST_P(SchemaTest, InitMigratesALedgerOfTheSecondSchemaKeepingEveryRowAndId) {
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  const std::string id = id_column();
  run(*db, "CREATE TABLE schema_version (version INTEGER NOT NULL)");
  run(*db, "INSERT INTO schema_version VALUES (2)");
  run(*db, "CREATE TABLE adapters (id " + id + ", address BIGINT NOT NULL CHECK (address BETWEEN 0 AND "
           "281474976710655), state TEXT NOT NULL CHECK (state IN ('reserved', 'programmed', 'failed', 'released')), "
           "state_at TEXT NOT NULL, reserved_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL, "
           "location TEXT NOT NULL, model TEXT NOT NULL, image_sha256 TEXT)");
  run(*db, "CREATE UNIQUE INDEX adapters_held ON adapters (address) WHERE state IN ('reserved', 'programmed')");
  run(*db, "CREATE INDEX adapters_address ON adapters (address)");
  run(*db, "CREATE TABLE pool (id INTEGER PRIMARY KEY CHECK (id = 1), first_address BIGINT NOT NULL, "
           "last_address BIGINT NOT NULL, next_address BIGINT NOT NULL)");
  run(*db, "CREATE TABLE service_events (id " + id + ", recorded_at TEXT NOT NULL, station TEXT NOT NULL, "
           "run TEXT NOT NULL, kind TEXT NOT NULL CHECK (kind IN ('/w', '/c')), location TEXT NOT NULL, "
           "model TEXT NOT NULL, address BIGINT, image_sha256 TEXT, detail TEXT NOT NULL)");
  for (const char* row : {"915540017205, 'programmed'", "915540017206, 'failed'", "915540017207, 'reserved'"})
    run(*db, std::string("INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model)"
                         " VALUES (") + row + ", '2026-01-05T10:00:01Z', '2026-01-05T10:00:00Z', 'line-4', 'r', "
                         "'0000:02:00.0', '5140')");
  const Result<Rows> before = db->query("SELECT id, address, state FROM adapters ORDER BY id", {});
  ASSERT_TRUE(before && before->size() == 3);

  const Result<SchemaChange> migrated = init();
  ASSERT_TRUE(migrated) << migrated.error().text;
  EXPECT_EQ(2, migrated->from);
  std::unique_ptr<Ledger> station = ledger().open();
  const Result<std::vector<Record>> rows = station->list();
  ASSERT_TRUE(rows && rows->size() == 3) << "every row kept";
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ((*before)[n][0], std::to_string((*rows)[n].id)) << "its id kept";
    EXPECT_EQ((*before)[n][2], std::string(state_name((*rows)[n].state)));
    EXPECT_EQ("", (*rows)[n].process) << "no process on record from before";
  }
  const ReserveOutcome fresh =
      station->reserve(StationAddress{915540017208}, {.run = "r2", .process = "p"}, {"loc", "5140"});
  ASSERT_TRUE(std::holds_alternative<Reservation>(fresh));
  EXPECT_GT(std::get<Reservation>(fresh).id, (*rows)[2].id) << "ids go on growing";
  ASSERT_TRUE(station->mark_writing(std::get<Reservation>(fresh)));
  EXPECT_TRUE(std::holds_alternative<Held>(station->reserve(StationAddress{915540017208}, {"r3"}, {"loc", "5140"})))
      << "a writing row holds its address";
  EXPECT_EQ("p", (*station->row(std::get<Reservation>(fresh).id))->process);
  std::unique_ptr<Database> raw = ledger().raw();
  EXPECT_FALSE(raw->query("INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model)"
                          " VALUES (915540017208, 'programmed', 't', 't', 's', 'r', 'l', 'm')",
                          {}))
      << "the index holds writing rows too";
  EXPECT_FALSE(raw->query("UPDATE adapters SET state = 'lost' WHERE address = 915540017205", {}))
      << "the states are checked";
}

TEST_P(SchemaTest, ASchemaNewerThanThisProgramIsRefusedByEveryStep) {
  ASSERT_TRUE(init());
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  // One above the current version, so the test still holds when the schema grows.
  const int version = kSchemaVersion + 1;
  run(*db, "UPDATE schema_version SET version = " + std::to_string(version));
  const std::string newer = "ledger " + ledger().shown() + ": its schema version " + std::to_string(version) +
                            " is newer than this program knows (" + std::to_string(kSchemaVersion) +
                            "); use a newer nvburn";
  EXPECT_EQ(newer, open_error());
  const Result<SchemaChange> again = init();
  ASSERT_FALSE(again) << "init does not take a newer ledger back";
  EXPECT_EQ(newer, again.error().text);
  // The stored number is read back because a refusal alone would not show whether init had already
  // changed it.
  EXPECT_EQ(version, *stored_version(*db));
}

TEST_P(SchemaTest, AVersionTableWithoutASingleRowIsRefused) {
  ASSERT_TRUE(init());
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  // init left one row, so this makes two. Their number is what gets refused, since neither row can
  // be taken for the version.
  run(*db, "INSERT INTO schema_version VALUES (2)");
  EXPECT_EQ("ledger " + ledger().shown() + ": its schema_version table holds no single version", open_error());
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
