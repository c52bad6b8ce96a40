// postgres_lost_test.cpp: a PostgreSQL server lost between two adapters, on a cluster of the test's own.
#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"
#include "ledger/own_cluster.h"

namespace nvburn::ledger::testing {
namespace {

// Checks that a ledger on PostgreSQL neither loses nor repeats a step when its connection breaks.
// One test halts a whole server, so it runs on a cluster of its own; the other cuts just the
// station's connection on the engine fixture's server. Both then go on with the same Ledger
// object, which has to connect again by itself, and count the rows to see what was really kept.
const RunInfo kRun{.run = "line-1/100/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5170B-pci"};

TEST(PostgreSQLLost, AServerGoneBetweenTwoAdaptersFailsTheStepsAndHandsNothingOutTwice) {
  OwnCluster cluster;
  ASSERT_TRUE(cluster.up()) << "scripts/pg_cluster.sh could not start a cluster";
  const std::string where = cluster.uri();
  ASSERT_TRUE(init_ledger(where, EngineLedger::options()));
  Result<std::unique_ptr<Ledger>> opened = open_ledger(where, EngineLedger::options());
  ASSERT_TRUE(opened) << opened.error().text;
  Ledger& station = **opened;
  const auto first = std::get<Reservation>(station.reserve(StationAddress{0x00D52A700035}, kRun, kCard));
  ASSERT_TRUE(station.record_programmed(first, {.image_sha256 = "aa"}));
  // Left reserved on purpose: this is the adapter in progress when the server goes, and its
  // address must stay held throughout.
  const auto second = std::get<Reservation>(station.reserve(StationAddress{0x00D52A700036}, kRun, kCard));

  ASSERT_EQ(0, cluster.script("halt"));
  const Result<Done> record = station.record_programmed(second, {.image_sha256 = "bb"});
  ASSERT_FALSE(record) << "nothing is recorded as done on a server that is not there";
  // Position 0, so the message begins with the ledger's name. It is compared in its shown form,
  // not as the URI that was passed in.
  EXPECT_EQ(0u, record.error().text.find("ledger " + parse_ledger_location(where)->shown + ": ")) << record.error().text;
  // With no server there is no row to hold the address, so the reservation has to fail rather than
  // hand it out unrecorded.
  const ReserveOutcome third = station.reserve(StationAddress{0x00D52A700037}, kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<Error>(third)) << "so the run ends before the adapter is touched";
  EXPECT_TRUE(std::holds_alternative<Error>(station.reserve_from_pool(kRun, kCard)));

  ASSERT_EQ(0, cluster.script("resume"));
  // Held has two meanings here: the query got through on the old Ledger object, and the row
  // reserved before the halt survived it.
  EXPECT_TRUE(std::holds_alternative<Held>(station.reserve(StationAddress{0x00D52A700036}, kRun, kCard)))
      << "the same connection comes back, and the interrupted address is still held";
  const Result<std::vector<Record>> interrupted = station.reserved();
  ASSERT_TRUE(interrupted) << interrupted.error().text;
  // The second adapter's row is still reserved, so the failed recording left no half-made change
  // on it.
  ASSERT_EQ(1u, interrupted->size());
  EXPECT_EQ(second.id, interrupted->front().id);
  const Result<std::vector<Record>> all = station.list();
  ASSERT_TRUE(all);
  EXPECT_EQ(2u, all->size()) << "the refused reservation left no row";
}

TEST(PostgreSQLLost, AConnectionCutBetweenTwoStepsIsMadeAgainWithoutRunningAStepTwice) {
  EngineLedger ledger(TestEngine::Postgresql);
  ledger.init();
  std::unique_ptr<Ledger> station = ledger.open();
  ASSERT_TRUE(station && ledger.admin());
  ASSERT_TRUE(std::holds_alternative<Reservation>(station->reserve(StationAddress{0x00D52A700035}, kRun, kCard)));
  // Ends the server processes whose application name is this test's schema, which is how the
  // station's connection is told from others on the shared server.
  const Result<Rows> cut = ledger.admin()->query(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1", {ledger.schema()});
  // At least one connection must have been cut, or the rest would pass without testing anything.
  ASSERT_TRUE(cut && !cut->empty()) << "the station's connection";

  // The step that meets the dead connection has to succeed on a new one, not report the break.
  EXPECT_TRUE(std::holds_alternative<Reservation>(station->reserve(StationAddress{0x00D52A700036}, kRun, kCard)));
  EXPECT_TRUE(std::holds_alternative<Held>(station->reserve(StationAddress{0x00D52A700035}, kRun, kCard)));
  const Result<std::vector<Record>> rows = station->list();
  ASSERT_TRUE(rows) << rows.error().text;
  // One row for each address: the step that was tried again wrote its row once.
  EXPECT_EQ(2u, rows->size());
}

}  // namespace
}  // namespace nvburn::ledger::testing
