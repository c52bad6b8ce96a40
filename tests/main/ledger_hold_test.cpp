// ledger_hold_test.cpp: runs held between two adapters, and runs killed, through the built binaries on each
// engine: no release frees an address that a live run writes, and a killed run never stops the line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "core/station_address.h"
#include "ledger/engine_fixture.h"
#include "support/expected_run.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;
using nlohmann::ordered_json;

class LedgerHold : public CreatedLedgerTest {};

std::string address_of_row(const nlohmann::json& row) { return row["address"].get<std::string>(); }

/// No address is on two boards of the stations.
void expect_no_address_twice(const std::vector<const Station*>& stations) {
  std::vector<std::uint64_t> boards;
  for (const Station* station : stations)
    for (std::uint64_t address : station->addresses()) boards.push_back(address);
  expect_no_address_on_two_boards(boards);
}

// Station line-2's file begins at the address that line-1's run writes into
// its second board, while that run is held in the middle of the write.
TEST_P(LedgerHold, NoReleaseAndNoOtherStationTakesTheAddressThatALiveRunWrites) {
  const Station a("line-1", 0x760010, 0x100000), b("line-2", 0x760011, 0x200000);
  const std::vector<std::uint64_t> b_before = b.addresses();
  const pid_t pid = a.start_held(ledger().where(), kInTheSecondWrite);
  const std::string process =
      "its run is still running (process " + std::to_string(pid) + " on this PC, started when its row says)";

  const nlohmann::json open = nvledger_json(a.dir, ledger().where(), {"reserved"});
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ("00:d5:2a:76:00:11", address_of_row(open[0]));
  EXPECT_EQ("writing", open[0]["state"]) << "its first word is written";
  EXPECT_EQ(bench_location(2), open[0]["location"]) << "and the board that may hold it";

  const RunOutcome release = run_program(NVLEDGER_BINARY, b.dir, {"--ledger", ledger().where(), "release",
                                                                  "00:d5:2a:76:00:11"}, "");
  EXPECT_EQ(1, release.status);
  EXPECT_EQ("", release.out);
  EXPECT_EQ(0u, release.err.rfind("nvledger: 00:d5:2a:76:00:11 is writing for the adapter at " + bench_location(2) +
                                  " by run line-1/" + std::to_string(pid) + "/", 0))
      << release.err;
  EXPECT_NE(std::string::npos, release.err.find(process + "; nothing was released: wait until that run has ended\n"))
      << release.err;

  const RunOutcome refused = b.run(ledger().where());
  EXPECT_EQ(2, refused.status);
  EXPECT_EQ(kBanner + kMechanismOne + iobase_line(0xE300), refused.out);
  EXPECT_EQ(0u, refused.err.rfind("nvburn: 00:d5:2a:76:00:11 is already held on the ledger (station line-1, ", 0))
      << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find(process)) << "no release is suggested while it runs: " << refused.err;
  EXPECT_EQ(b_before, b.addresses());

  const RunOutcome done = a.go_on(pid);
  EXPECT_EQ(0, done.status) << done.err;
  EXPECT_EQ("", done.err);
  const nlohmann::json rows = nvledger_json(a.dir, ledger().where(), {"list"});
  ASSERT_EQ(4u, rows.size()) << rows.dump();
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(StationAddress{0x00D52A760010 + n}.colon_text(), address_of_row(rows[n]));
    EXPECT_EQ("programmed", rows[n]["state"]);
    EXPECT_EQ("line-1", rows[n]["station"]);
    EXPECT_EQ(bench_location(3 - n), rows[n]["location"]);
  }
  EXPECT_EQ((std::vector<std::uint64_t>{0x00D52A760013, 0x00D52A760012, 0x00D52A760011, 0x00D52A760010}), a.addresses());
  EXPECT_EQ(file_at(0x760014), a.dir.read("5176.cfg"));
  EXPECT_EQ(file_at(0x760011), b.dir.read("5176.cfg")) << "line-2's file gave nothing";
  expect_no_address_twice({&a, &b});
}

// An edit by hand (or a release from another PC a day on) frees the address
// under the run: the run says so when it records the board, puts it on
// record again, and stops before the next board.
TEST_P(LedgerHold, ARunWhoseRowWasReleasedUnderItSaysSoAndPutsTheBoardOnRecordAgain) {
  const Station a("line-1", 0x760010, 0x100000);
  const pid_t pid = a.start_held(ledger().where(), kInTheSecondWrite);
  ASSERT_TRUE(ledger().raw()->query("UPDATE adapters SET state = 'released', state_at = '2026-12-24T10:00:00Z' "
                                    "WHERE state = 'writing'",
                                    {}));
  const RunOutcome done = a.go_on(pid);
  EXPECT_EQ(2, done.status);
  EXPECT_EQ("nvburn: 00:d5:2a:76:00:11 was released (2026-12-24T10:00:00Z) on the ledger while its adapter was "
            "written, and the board holds it; it is on record again, as programmed on this board; stopped with 2 "
            "adapters finished; 5176.cfg holds 00 D5 2A 76 00 12 for the next one\n",
            done.err);
  const nlohmann::json rows = nvledger_json(a.dir, ledger().where(), {"find", "00:d5:2a:76:00:11"});
  ASSERT_EQ(2u, rows.size()) << rows.dump();
  EXPECT_EQ("released", rows[0]["state"]);
  EXPECT_EQ("programmed", rows[1]["state"]);
  EXPECT_EQ(bench_location(2), rows[1]["location"]);
  EXPECT_EQ(0x00D52A760011u, a.addresses()[2]);
}

// What a kill between the ledger's reservation and the file's next address
// leaves: the file names the address, and the ledger holds it for a run that
// has ended with no word written. The next run takes it over.
TEST_P(LedgerHold, TheNextRunTakesOverAReservationWhoseRunEndedBeforeItsFirstWord) {
  const Station a("line-1", 0x760010, 0x100000);
  const std::string ended = ledger::testing::ended_process();
  const std::string killed_run = "line-1/" + std::to_string(ledger::parse_identity(ended)->pid) + "/2026-12-25T08:00:00Z";
  ledger::OpenOptions today = ledger::testing::EngineLedger::options("line-1");
  today.clock = ledger::system_clock();
  ASSERT_TRUE(std::holds_alternative<ledger::Reservation>(ledger().open("line-1", today)->reserve(
      StationAddress{0x00D52A760010}, {.run = killed_run, .process = ended},
      {.location = bench_location(3), .model = "5176"})));

  const RunOutcome next = a.run(ledger().where());
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ(0u, next.err.rfind("nvburn: this run takes over 00:d5:2a:76:00:10, reserved by run " + killed_run +
                               " (station line-1, ", 0))
      << next.err;
  EXPECT_NE(std::string::npos, next.err.find("), which ended before it wrote a word to its adapter\n")) << next.err;
  EXPECT_EQ((std::vector<std::uint64_t>{0x00D52A760013, 0x00D52A760012, 0x00D52A760011, 0x00D52A760010}), a.addresses());
  EXPECT_EQ(file_at(0x760014), a.dir.read("5176.cfg"));
  const nlohmann::json rows = nvledger_json(a.dir, ledger().where(), {"list"});
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ("abandoned", rows[0]["state"]);
  EXPECT_EQ(killed_run, rows[0]["run"]);
  for (std::size_t n = 1; n < 5; ++n) EXPECT_EQ("programmed", rows[n]["state"]);
  EXPECT_TRUE(nvledger_json(a.dir, ledger().where(), {"reserved"}).empty());
}

/// How a round of the campaign kills its run.
enum class Kill { ByTheBenchsClock, ByTheWallClock, AtAReservation };

/// The ledger's rows, and the state of the last one.
std::pair<std::size_t, std::string> last_row(ledger::Database& db) {
  const ledger::Result<ledger::Rows> rows = db.query("SELECT state FROM adapters ORDER BY id", {});
  if (!rows || rows->empty()) return {0, ""};
  return {rows->size(), rows->back().front().value_or("")};
}

/// Kills the started run `pid` as soon as the ledger shows the reservation
/// of its `nth` adapter: between that commit and the file's sync, or just
/// after, as a power cut would.
void kill_at_reservation(pid_t pid, ledger::Database& db, int nth) {
  const std::size_t before = last_row(db).first;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto running = [pid] {  // looked at without reaping it
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  while (std::chrono::steady_clock::now() < deadline && running() &&
         last_row(db).first < before + static_cast<std::size_t>(nth)) {
  }
  ::kill(pid, SIGKILL);
}

/// Runs the station killed with SIGKILL: at a random instant of the bench's
/// virtual time; after a random real time; or right at a reservation, which
/// reaches the steps between the ledger's commits and the file's sync that
/// no port access marks.
int killed_run(const Station& station, ledger::testing::EngineLedger& ledger, std::mt19937_64& random, Kill kill) {
  set_signals(station.dir, ordered_json::array());
  if (kill == Kill::ByTheBenchsClock) return station.run_killed(ledger.where(), random).status;
  std::unique_ptr<ledger::Database> db = ledger.raw();
  const pid_t pid = station.start(ledger.where());
  if (kill == Kill::AtAReservation)
    kill_at_reservation(pid, *db, std::uniform_int_distribution<int>(1, 4)(random));
  else
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150'000)(random)));
  ::kill(pid, SIGKILL);
  return wait_for(pid);
}

// Runs killed at random instants, each followed by a clean run of one board,
// go on to the series' ENDID with no operator action: no clean run stops on
// an address a killed run left, no address is on two boards, every board of
// the series is on the ledger, a clean run leaves no reservation of a killed
// one behind, and only the addresses of killed writes stay held, never
// handed out again.
//
//   NVBURN_CAMPAIGN_SEED  the seed (default: a fixed one, as in CI)
TEST_P(LedgerHold, KilledRunsNeverStopTheLineBeforeTheEndOfItsSeries) {
  const char* seed_text = std::getenv("NVBURN_CAMPAIGN_SEED");
  const std::uint64_t seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 0) : 0x5170;
  std::mt19937_64 random(seed + static_cast<std::uint64_t>(GetParam()));
  const std::string end = "ENDID = 00 D5 2A 76 00 3F\r\n";
  const Station station("line-1", 0x760010, 0x100000);
  station.dir.write("5176.cfg", file_at(0x760010, end));
  const std::string kEndIdFail = " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n";
  bool ended = false;
  for (int round = 0; round < 60 && !ended; ++round) {
    SCOPED_TRACE(format_text("seed %llu, round %d", static_cast<unsigned long long>(seed), round));
    const Kill kill = static_cast<Kill>(round % 3);
    const int status = killed_run(station, ledger(), random, kill);
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0 || status == 2) << status << station.dir.read("err");
    set_signals(station.dir, ordered_json::array());

    const std::string board = "/#" + std::to_string(std::uniform_int_distribution<int>(1, 4)(random));
    const RunOutcome clean = station.run(ledger().where(), {board});
    ended = clean.status == 2 && clean.out.size() >= kEndIdFail.size() &&
            clean.out.compare(clean.out.size() - kEndIdFail.size(), kEndIdFail.size(), kEndIdFail) == 0;
    ASSERT_TRUE(clean.status == 0 || ended) << "the line stopped: " << clean.out << clean.err;

    const std::vector<std::uint64_t> boards = station.addresses();
    expect_no_address_on_two_boards(boards);
    const std::uint32_t counter = file_counter(station.dir, end);
    std::set<std::uint64_t> held;
    for (const nlohmann::json& row : nvledger_json(station.dir, ledger().where(), {"list"})) {
      const std::uint64_t address = StationAddress::parse(row["address"].get<std::string>())->value();
      const std::string state = row["state"];
      if (state == "programmed" || state == "writing") held.insert(address);
      if (!ended) {  // a run that reserved freed every reservation of the runs killed before it
        EXPECT_NE("reserved", state) << row.dump() << ": left for a person to release";
      }
      if (state != "failed" && state != "abandoned") {
        EXPECT_LT(address & 0xFFFFFF, counter) << row.dump() << ": the file would give it again";
      }
    }
    for (std::uint64_t address : boards)
      if (from_series(address)) {
        EXPECT_EQ(1u, held.count(address)) << StationAddress{address}.colon_text() << " is on a board, not on the ledger";
      }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(ended) << "the series did not reach its ENDID";
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerHold, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
