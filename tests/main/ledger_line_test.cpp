// ledger_line_test.cpp: eight stations at once on one ledger, and sixteen on a large ledger with a pool,
// through the built binary: no address on two boards, every board on record once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "ledger/engine_fixture.h"
#include "ledger/pool.h"
#include "support/expected_run.h"
#include "support/ledger_record.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;

constexpr int kStations = 8;
const std::string kEndIdFail = " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n";

class LedgerLine : public CreatedLedgerTest {};

/// The stations, started at once; their outcomes, in station order.
std::vector<RunOutcome> run_line(const std::vector<std::unique_ptr<Station>>& stations, const std::string& where) {
  std::vector<pid_t> started;
  for (const auto& station : stations) started.push_back(station->start(where));
  std::vector<RunOutcome> outcomes;
  for (std::size_t s = 0; s < stations.size(); ++s) {
    const int status = wait_for(started[s]);
    outcomes.push_back({.status = status, .out = stations[s]->dir.read("out"), .err = stations[s]->dir.read("err")});
  }
  return outcomes;
}

/// Station s begins its file at 76 00 (2s): each range of four overlaps the next station's.
std::vector<std::unique_ptr<Station>> line_of_stations(int count = kStations) {
  std::vector<std::unique_ptr<Station>> stations;
  for (int s = 0; s < count; ++s)
    stations.push_back(std::make_unique<Station>(format_text("station-%d", s), 0x760000 + 2 * static_cast<std::uint32_t>(s),
                                                 0x100000 + 16 * static_cast<std::uint32_t>(s)));
  return stations;
}

// A run ends at the first address another station holds, or where the pool
// runs out; every other end is a fault.
void expect_allowed_end(const RunOutcome& outcome, bool pool) {
  if (outcome.status == 0) {
    EXPECT_EQ("", outcome.err);
    return;
  }
  ASSERT_EQ(2, outcome.status) << outcome.err;
  if (pool) {
    EXPECT_EQ(kEndIdFail, outcome.out.substr(outcome.out.size() - std::min(outcome.out.size(), kEndIdFail.size())));
    EXPECT_EQ(0u, outcome.err.rfind("nvburn: the ledger's pool 00:d5:2a:70:00:00 to ", 0)) << outcome.err;
  } else {
    EXPECT_TRUE(outcome.err.find(" is already programmed on the ledger (station station-") != std::string::npos ||
                outcome.err.find(" is already reserved on the ledger (station station-") != std::string::npos ||
                outcome.err.find(" is already held on the ledger (station station-") != std::string::npos)
        << outcome.err;
  }
}

TEST_P(LedgerLine, EightStationsAtOnceShipNoAddressTwiceAndTheLedgerListsEachBoardOnce) {
  const struct {
    const char* what;
    std::optional<ledger::Pool> pool;
    int programmed;  ///< how many boards the line programs; -1 where the race decides
  } cases[] = {
      {.what = "overlapping NODEID ranges, no pool", .pool = std::nullopt, .programmed = -1},
      {.what = "one pool for the line",
       .pool = ledger::Pool{StationAddress{0x00D52A700000}, StationAddress{0x00D52A7000FF}},
       .programmed = 32},
      {.what = "a pool that runs out mid-run",
       .pool = ledger::Pool{StationAddress{0x00D52A700000}, StationAddress{0x00D52A700013}},
       .programmed = 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a ledger of its own
    if (c.pool) {
      ASSERT_TRUE(ledger().open()->set_pool(*c.pool));
    }
    const std::vector<std::unique_ptr<Station>> stations = line_of_stations();
    const std::vector<RunOutcome> outcomes = run_line(stations, ledger().where());

    std::vector<std::uint64_t> on_boards;
    std::map<std::uint64_t, std::pair<std::string, std::string>> programmed;  // address: station, location
    for (std::size_t s = 0; s < stations.size(); ++s) {
      SCOPED_TRACE(stations[s]->name);
      expect_allowed_end(outcomes[s], c.pool.has_value());
      const std::vector<std::uint64_t> boards = stations[s]->addresses();
      ASSERT_EQ(4u, boards.size()) << "no run was stopped in the middle of a board";
      std::optional<std::uint64_t> last;
      for (std::size_t n = 0; n < boards.size(); ++n) {
        on_boards.push_back(boards[n]);
        if (!from_series(boards[n])) continue;
        programmed[boards[n]] = {stations[s]->name, bench_location(n)};
        if (!last) last = boards[n];  // the passes go from the last board found to the first
        if (c.pool) {
          EXPECT_TRUE(boards[n] >= c.pool->first.value() && boards[n] <= c.pool->last.value());
        }
      }
      if (last) {
        EXPECT_EQ((*last + 1) & 0xFFFFFF, file_counter(stations[s]->dir)) << "the file shows where it stands";
      }
    }
    expect_no_address_on_two_boards(on_boards);
    if (c.programmed >= 0) {
      EXPECT_EQ(static_cast<std::size_t>(c.programmed), programmed.size());
    }
    EXPECT_GE(programmed.size(), 4u);

    const std::vector<ListedRow> rows = nvledger_rows(stations[0]->dir, ledger().where(), "list");
    EXPECT_EQ(programmed.size(), rows.size()) << "one row per board, and none left reserved or failed";
    for (const ListedRow& row : rows) {
      const std::optional<StationAddress> address = StationAddress::parse(row.address);
      ASSERT_TRUE(address) << row.address;
      ASSERT_EQ(1u, programmed.count(address->value())) << row.address << " is on no board";
      EXPECT_EQ("programmed", row.state);
      EXPECT_EQ(programmed[address->value()].first, row.station) << row.address;
      EXPECT_EQ(programmed[address->value()].second, row.location) << row.address;
      EXPECT_EQ("5176", row.model);
      EXPECT_EQ(64u, row.image_sha256.size());
      programmed.erase(address->value());  // listed once
    }
  }
}

// A line's year on the ledger: NVBURN_TEST_LINE_ROWS rows (100,000 unless
// given; 1,000,000 is the size of a factory's year) imported with one
// address in 1000 left out, and a pool over them and above, whose lowest
// free addresses are those holes.
constexpr std::uint64_t kRecordFirst = 0x00D52A000000;
constexpr int kHoleEvery = 1000;

int line_rows() {
  const char* rows = std::getenv("NVBURN_TEST_LINE_ROWS");
  return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 100'000;
}

/// The n-th address (from 0) that the record left out.
std::uint64_t hole(int n) { return kRecordFirst + static_cast<std::uint64_t>(kHoleEvery) * (n + 1) - 1; }

TEST_P(LedgerLine, SixteenStationsOnALargeLedgerWithAPoolShipEveryBoardOnceFromItsLowestFreeAddresses) {
  const int rows = line_rows(), stations_on_line = 16;
  ASSERT_GE(rows / (kHoleEvery - 1), 4 * stations_on_line) << "a hole for every board";
  const std::string record = ledger().dir().write("record.txt", record_of(rows, kRecordFirst, kHoleEvery));
  const std::vector<std::unique_ptr<Station>> stations = line_of_stations(stations_on_line);
  const RunOutcome imported = run_program(NVLEDGER_BINARY, stations[0]->dir, {"--ledger", ledger().where(), "import", record}, "");
  ASSERT_EQ(0, imported.status) << imported.err;
  ASSERT_TRUE(ledger().open()->set_pool({StationAddress{kRecordFirst}, StationAddress{kRecordFirst + 0xFFFFFF}}));

  const std::vector<RunOutcome> outcomes = run_line(stations, ledger().where());
  std::set<std::uint64_t> on_boards;
  for (std::size_t s = 0; s < stations.size(); ++s) {
    SCOPED_TRACE(stations[s]->name);
    EXPECT_EQ(0, outcomes[s].status) << outcomes[s].err;
    EXPECT_EQ("", outcomes[s].err);
    const std::vector<std::uint64_t> boards = stations[s]->addresses();
    ASSERT_EQ(4u, boards.size());
    on_boards.insert(boards.begin(), boards.end());
    const std::vector<ListedRow> listed =
        nvledger_rows(stations[s]->dir, ledger().where(), {"list", "--station", stations[s]->name});
    ASSERT_EQ(4u, listed.size()) << "one row per board";
    for (const ListedRow& row : listed) {
      const std::optional<StationAddress> address = StationAddress::parse(row.address);
      ASSERT_TRUE(address) << row.address;
      const auto board = std::find(boards.begin(), boards.end(), address->value());
      ASSERT_NE(boards.end(), board) << row.address << " is on no board of the station";
      EXPECT_EQ("programmed", row.state);
      EXPECT_EQ(bench_location(static_cast<std::size_t>(board - boards.begin())), row.location);
    }
  }
  std::set<std::uint64_t> lowest_holes;
  for (int n = 0; n < 4 * stations_on_line; ++n) lowest_holes.insert(hole(n));
  EXPECT_EQ(lowest_holes, on_boards) << "every board one of the lowest free addresses, none on two boards";
  EXPECT_TRUE(nvledger_rows(stations[0]->dir, ledger().where(), "reserved").empty()) << "nothing left reserved";
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerLine, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
