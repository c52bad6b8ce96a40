// ledger_outbox_fault_test.cpp: stations at work while their PostgreSQL server stops and starts again, and while a lock is held past its bound, through the built binary.
//
// A board verified while the ledger could not take its record waits in its
// station's outbox; once each station's next run has delivered it, every
// board that was verified is programmed on the ledger, and no address is on
// two boards.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "util/text_format.h"
#include "core/station_address.h"
#include "ledger/engine_fixture.h"
#include "ledger/open_ledger.h"
#include "ledger/own_cluster.h"
#include "main/ledger_run.h"
#include "main/stop_request.h"
#include "support/capture_console.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::OwnCluster;

constexpr int kStations = 4;

/// The stations, each held by SIGSTOP at an instant of its own within its run.
std::vector<pid_t> start_all_held(const std::vector<std::unique_ptr<Station>>& line, const std::string& where,
                                  std::mt19937_64& random) {
  std::vector<pid_t> held;
  for (const auto& station : line)
    held.push_back(station->start_held(where, std::uniform_int_distribution<std::uint64_t>(200'000, 3'000'000)(random)));
  return held;
}

/// Lets every held station go on at once, and waits for them all; how many
/// left a record in their outbox.
int go_on_all(const std::vector<std::unique_ptr<Station>>& line, const std::vector<pid_t>& held) {
  std::vector<std::thread> waits;
  for (std::size_t n = 0; n < line.size(); ++n) waits.emplace_back([&, n] { line[n]->go_on(held[n]); });
  for (std::thread& wait : waits) wait.join();
  int outboxes = 0;
  for (const auto& station : line) outboxes += station->dir.exists("nvburn.outbox") ? 1 : 0;
  return outboxes;
}

/// What the boards of every station hold now, from the pool, each once.
void note_boards(const std::vector<std::unique_ptr<Station>>& line, std::map<std::uint64_t, std::string>& verified) {
  std::vector<std::uint64_t> now;
  for (const auto& station : line)
    for (std::uint64_t address : station->addresses()) {
      if (address >> 16 != 0x00D52A78) continue;
      now.push_back(address);
      verified.emplace(address, station->name);
    }
  expect_no_address_on_two_boards(now);
}

TEST(LedgerOutboxPostgreSQL, EveryVerifiedBoardIsProgrammedOnceItsStationsNextRunHasDeliveredItsOutbox) {
  OwnCluster cluster;
  ASSERT_TRUE(cluster.up()) << "scripts/pg_cluster.sh could not start a cluster";
  const std::string where = cluster.uri();
  ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
  {
    ledger::Result<std::unique_ptr<ledger::Ledger>> setup = ledger::open_ledger(where, {.station = "setup"});
    ASSERT_TRUE(setup && (*setup)->set_pool(
                             {.first = StationAddress{0x00D52A780000}, .last = StationAddress{0x00D52A78FFFF}}));
  }
  std::vector<std::unique_ptr<Station>> line;
  for (int n = 0; n < kStations; ++n)
    line.push_back(std::make_unique<Station>("line-" + std::to_string(n + 1), 0x760010, 0x100000 + 0x100 * n));
  std::mt19937_64 random(0x5170);
  std::map<std::uint64_t, std::string> verified;  // every address a board held, and its station
  int outboxes = 0;

  // The server stops while every station is somewhere in its run, and starts again.
  std::vector<pid_t> held = start_all_held(line, where, random);
  ASSERT_EQ(0, cluster.script("halt"));
  outboxes += go_on_all(line, held);
  note_boards(line, verified);
  ASSERT_EQ(0, cluster.script("resume"));

  // Another connection holds the line's write lock past the bound of a lock wait.
  held = start_all_held(line, where, random);
  {
    ledger::Result<std::unique_ptr<ledger::Database>> holder =
        ledger::open_database(*ledger::parse_ledger_location(where), {.station = "holder"}, false);
    ASSERT_TRUE(holder && (*holder)->begin_write());
    outboxes += go_on_all(line, held);
    (*holder)->rollback();
  }
  note_boards(line, verified);
  EXPECT_GT(outboxes, 0) << "some station verified a board whose record the ledger could not take";

  // Each station's next run delivers its outbox, then programs its boards.
  for (const auto& station : line) {
    const RunOutcome next = station->run(where);
    EXPECT_EQ(0, next.status) << station->name << ": " << next.err;
    EXPECT_FALSE(station->dir.exists("nvburn.outbox")) << station->name << ": " << next.err;
  }
  note_boards(line, verified);
  std::map<std::string, std::string> programmed;  // address -> station
  for (const ListedRow& row : nvledger_rows(line[0]->dir, where, "list"))
    if (row.state == "programmed") {
      EXPECT_TRUE(programmed.emplace(row.address, row.station).second) << row.address << " programmed twice";
    }
  for (const auto& [address, station] : verified) {
    const auto found = programmed.find(StationAddress{address}.colon_text());
    ASSERT_NE(programmed.end(), found) << StationAddress{address}.colon_text() << " is on a board, not programmed";
    EXPECT_EQ(station, found->second) << StationAddress{address}.colon_text();
  }
  for (const ListedRow& row : nvledger_rows(line[0]->dir, where, "reserved"))
    EXPECT_EQ(0u, verified.count(StationAddress::parse(row.address)->value())) << row.address << " is on a board";
}

// The server goes between a reservation and its writing mark, whose answer
// is lost: whether the row became writing cannot be told, so the outbox has
// the next run free the address, which no word reached.
TEST(LedgerOutboxPostgreSQL, AWritingMarkWhoseAnswerIsLostIsFreedByTheNextRun) {
  OwnCluster cluster;
  ASSERT_TRUE(cluster.up()) << "scripts/pg_cluster.sh could not start a cluster";
  const std::string where = cluster.uri();
  ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
  TempDir dir("nvburn-outbox-run");
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // the outbox lies in the run's folder
  BenchRun bench(bench_of({"5176"}));
  const Pass pass{hw::Adapter(bench.pc(), 0xE000), ChipVariant::Model5176, MapModeKind::ConfigFile, "5176.cfg",
                  std::nullopt};
  EepromBuffer image{};
  for (std::size_t i = 0; i < 6; ++i) image.set_byte(kNodeIdOffset + i, address_of(0x760010)[i]);
  CaptureConsole con;
  std::string stopped;
  {
    RunLedger run = RunLedger::open(LedgerSetting::from(where.c_str(), "line-4"), Options{}, con);
    run.reserve(image, pass, [] { return std::string(); }, con);
    EXPECT_EQ(0, cluster.script("halt"));
    try {
      run.begin_write(pass, [] { return std::string("WHERE"); });
      ADD_FAILURE() << "the write would begin";
    } catch (const RunStopped& stop) {
      stopped = stop.why;
    }
  }
  EXPECT_NE(std::string::npos, stopped.find("; whether its row became writing could not be told; the record of "
                                            "00:d5:2a:76:00:10 (row 1 of run "))
      << stopped;
  EXPECT_NE(std::string::npos, stopped.find("; nothing was written to the adapter at I/O base E000; WHERE")) << stopped;
  const std::string kept = dir.read("nvburn.outbox");
  EXPECT_NE(std::string::npos, kept.find("\tkind=unwritten\t")) << kept;
  EXPECT_EQ(0, cluster.script("resume"));
  // The next run is another process: the one that left the record has ended.
  ledger::Result<std::unique_ptr<ledger::Database>> raw =
      ledger::open_database(*ledger::parse_ledger_location(where), {.station = "setup"}, false);
  ASSERT_TRUE(raw);
  ASSERT_TRUE((*raw)->query("UPDATE adapters SET process = $1", {ledger::testing::ended_process()}));
  CaptureConsole next;
  { RunLedger again = RunLedger::open(LedgerSetting::from(where.c_str(), "line-4"), Options{}, next); }
  std::filesystem::current_path(back);
  EXPECT_NE(std::string::npos, next.err().find("the record of 00:d5:2a:76:00:10 waited in nvburn.outbox and is "
                                               "delivered: nothing was written to its board, and its address is free"))
      << next.err();
  EXPECT_FALSE(dir.exists("nvburn.outbox"));
  ledger::Result<std::unique_ptr<ledger::Ledger>> reader = ledger::open_ledger(where, {.station = "reader"});
  ASSERT_TRUE(reader);
  const ledger::Result<std::optional<ledger::Record>> row = (*reader)->row(1);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(ledger::State::Failed, (*row)->state) << "its address is free, never held by a board";
}

}  // namespace
}  // namespace nvburn::testing
