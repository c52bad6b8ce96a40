// schema_test.cpp: init creates, leaves alone and migrates; every program refuses a schema it does not know.
#include "ledger/schema.h"

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"

namespace nvburn::ledger::testing {
namespace {

// Checks how init_ledger and open_ledger treat a database by the schema version stored in it: none
// yet, an old one, a newer one, or a table that gives no single answer. Opening never creates or
// migrates; it answers with a text that names the ledger and, where init would help, says so. The
// tests reach states that the program itself does not produce by writing SQL through a raw
// connection, then compare the full error text. They run on both engines.
class SchemaTest : public EngineTest {
 protected:
  // Returns the result unchecked, because some tests expect init to be refused.
  Result<SchemaChange> init() { return init_ledger(ledger().where(), EngineLedger::options()); }
  // Gives a fixed word when the opening succeeds, so a test that expects an error text fails with
  // a readable difference.
  std::string open_error() {
    const Result<std::unique_ptr<Ledger>> opened = open_ledger(ledger().where(), EngineLedger::options());
    return opened ? "opened" : opened.error().text;
  }
  // A failed statement is reported with its SQL, but ASSERT leaves this helper alone; the test
  // that called it goes on.
  void run(Database& db, const std::string& sql) { ASSERT_TRUE(db.query(sql, {})) << sql; }
};

TEST_P(SchemaTest, InitCreatesTheLedgerOnceAndLeavesItsRowsAlone) {
  ASSERT_TRUE(ledger().raw()) << "an empty database, a SQLite file or a PostgreSQL schema";
  EXPECT_EQ("ledger " + ledger().shown() + ": holds no ledger yet ('nvledger init' creates one)", open_error());
  const Result<SchemaChange> created = init();
  ASSERT_TRUE(created) << created.error().text;
  // Version 0 stands for a database that held no ledger before.
  EXPECT_EQ(0, created->from);
  EXPECT_EQ(kSchemaVersion, created->to);

  std::unique_ptr<Ledger> station = ledger().open();
  ASSERT_TRUE(std::holds_alternative<Reservation>(station->reserve({0x00D52A700035}, {"run"}, {"loc", "5176"})));
  ASSERT_TRUE(station->set_pool({.first = {0x00D52A700000}, .last = {0x00D52A7000FF}}));
  // Runs while the station is still open and has a row and a pool on record, so anything init
  // rebuilt or emptied would show below.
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
  // The tables are written out by hand, because init would create them in the current schema and
  // leave nothing to migrate.
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  // The one column whose type differs between the engines: each has its own way to number rows by
  // itself.
  const std::string id = GetParam() == TestEngine::Sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                                          : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  run(*db, "CREATE TABLE schema_version (version INTEGER NOT NULL)");
  run(*db, "INSERT INTO schema_version VALUES (1)");
  run(*db, "CREATE TABLE adapters (id " + id + ", address BIGINT NOT NULL, state TEXT NOT NULL, state_at TEXT NOT NULL, "
           "reserved_at TEXT NOT NULL, station TEXT NOT NULL, run TEXT NOT NULL, location TEXT NOT NULL, "
           "model TEXT NOT NULL, image_sha256 TEXT)");
  // The index covers rows in two states only, so an address has at most one reserved or programmed
  // row, beside any number of rows in other states.
  run(*db, "CREATE UNIQUE INDEX adapters_held ON adapters (address) WHERE state IN ('reserved', 'programmed')");
  run(*db, "CREATE TABLE pool (id INTEGER PRIMARY KEY, first_address BIGINT NOT NULL, last_address BIGINT NOT NULL, "
           "next_address BIGINT NOT NULL)");
  // Addresses are stored as plain integers. In hexadecimal the pool runs from 00D52A700000 to
  // 00D52A7000FF and its next address is 00D52A700036, one above the row inserted below, which
  // holds 00D52A700035.
  run(*db, "INSERT INTO pool VALUES (1, 915540017152, 915540017407, 915540017206)");
  run(*db, "INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model, image_sha256) "
           "VALUES (915540017205, 'programmed', '2026-01-05T10:00:01Z', '2026-01-05T10:00:00Z', 'line-4', 'r', "
           "'0000:02:00.0', '5140', 'ab')");
  // Opening an old ledger reports it and changes nothing; the migration waits for an init.
  EXPECT_EQ("ledger " + ledger().shown() + ": its schema version 1 is older than this program's " +
                std::to_string(kSchemaVersion) + " ('nvledger init' migrates it)",
            open_error());

  const Result<SchemaChange> migrated = init();
  ASSERT_TRUE(migrated) << migrated.error().text;
  EXPECT_EQ(1, migrated->from);
  EXPECT_EQ(kSchemaVersion, migrated->to);
  std::unique_ptr<Ledger> station = ledger().open();
  const Result<std::optional<Record>> kept = station->programmed({915540017205});
  ASSERT_TRUE(kept && *kept) << "the first schema's row is still there";
  EXPECT_EQ("line-4", (*kept)->station);
  // The old row must still block its address after the migration, not merely be readable.
  EXPECT_TRUE(std::holds_alternative<Held>(station->reserve({915540017205}, {"run"}, {"loc", "5140"})));
  const PoolOutcome drawn = station->reserve_from_pool({"run"}, {"loc", "5140"});
  ASSERT_TRUE(std::holds_alternative<Reservation>(drawn)) << "the first schema's pool draws on";
  // The addresses from 00 to 34 have no row either, yet 36 is expected: the draw goes on from the
  // stored next address and does not start over at the pool's beginning.
  EXPECT_EQ(Address{915540017206}, std::get<Reservation>(drawn).address);
  // Each later schema is checked by using what it added, so a migration that raised the version
  // number without making the tables would fail here.
  EXPECT_TRUE(station->record_service({.kind = ServiceKind::WriteMap, .run = "r", .location = "l", .model = "m",
                                       .address = std::nullopt, .image_sha256 = "", .detail = ""}))
      << "and the second schema's table is there";
  EXPECT_TRUE(station->record_log("==== a run\n")) << "and the third's";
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
