// listing_test.cpp: the listing on both engines: its order, its filters, a reader that stops early,
// and the indexes that the filters and the pool's search are read through.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ledger/engine_fixture.h"
#include "ledger/pool_free.h"
#include "ledger/ledger.h"

namespace nvburn::ledger::testing {
namespace {

const RunInfo kRun{.run = "line-1/100/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5176"};

class ListingTest : public CreatedLedgerTest {
 protected:
  /// Imports one programmed row per (address, time, station) through `station`.
  void import(Ledger& station, const std::vector<ImportRow>& rows) {
    const ImportOutcome outcome = station.import({.source = "earlier.csv", .rows = [&rows](const auto& each) {
                                                    for (const ImportRow& row : rows)
                                                      if (!each(row)) break;
                                                    return Result<Done>(Done{});
                                                  }, .skip_held = false, .left_out = nullptr});
    ASSERT_TRUE(std::holds_alternative<Imported>(outcome)) << std::get<ImportStopped>(outcome).why.text;
  }
  /// The low bytes of the addresses a listing of `filter` gives, in its order.
  std::vector<int> listed(Ledger& station, const RowFilter& filter) {
    std::vector<int> order;
    const Result<Done> done = station.list(filter, [&order](const Record& row) {
      order.push_back(static_cast<int>(row.address.value() & 0xFF));
      return true;
    });
    EXPECT_TRUE(done) << done.error().text;
    return order;
  }
};

ImportRow imported(int low, const std::string& at, const std::string& station) {
  return {.line = 0, .address = StationAddress{0x00D52A700000 + static_cast<std::uint64_t>(low)}, .at = at,
          .station = station,
          .run = "r", .location = "", .model = "", .image_sha256 = ""};
}

TEST_P(ListingTest, FiltersPickRowsInTheOrderTheyReachedTheirState) {
  std::unique_ptr<Ledger> line = ledger().open("line-1"), office = ledger().open("office");
  // Rows of an earlier record, one of them of a later hour than the line's.
  import(*office, {imported(0xA3, "2026-12-24T09:00:00Z", "line-2"), imported(0xA1, "2026-12-23T10:00:00Z", "old-1"),
                   imported(0xA2, "2026-12-24T07:59:59Z", "line-1")});
  // The line's own, on its clock from 08:00:00, one second a step.
  // The runs still running, but for the last, whose row an operator releases.
  const RunInfo running{.run = kRun.run, .process = running_process()}, ended{.run = kRun.run, .process = ended_process()};
  const auto reserve = [&](int low) {
    return std::get<Reservation>(line->reserve(StationAddress{0x00D52A700000 + static_cast<std::uint64_t>(low)},
                                               low == 0xB4 ? ended : running, kCard));
  };
  ASSERT_TRUE(line->record_programmed(reserve(0xB1), {.image_sha256 = "x"}));  // 08:00:01
  ASSERT_TRUE(line->mark_failed(reserve(0xB2)));                                // 08:00:03
  reserve(0xB3);                                                                // 08:00:04, left reserved
  reserve(0xB4);                                                                // 08:00:05
  ASSERT_TRUE(std::holds_alternative<Released>(line->release(StationAddress{0x00D52A7000B4})));  // 08:00:06

  const struct {
    const char* why;
    RowFilter filter;
    std::vector<int> rows;
  } cases[] = {
      {.why = "every row", .filter = {}, .rows = {0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 0xB4, 0xA3}},
      {.why = "since a day", .filter = {.since = "2026-12-24T00:00:00Z"}, .rows = {0xA2, 0xB1, 0xB2, 0xB3, 0xB4, 0xA3}},
      {.why = "since a second, that second included", .filter = {.since = "2026-12-24T08:00:03Z"},
       .rows = {0xB2, 0xB3, 0xB4, 0xA3}},
      {.why = "one station", .filter = {.station = "line-1"}, .rows = {0xA2, 0xB1, 0xB2, 0xB3, 0xB4}},
      {.why = "programmed", .filter = {.state = State::Programmed}, .rows = {0xA1, 0xA2, 0xB1, 0xA3}},
      {.why = "failed", .filter = {.state = State::Failed}, .rows = {0xB2}},
      {.why = "reserved", .filter = {.state = State::Reserved}, .rows = {0xB3}},
      {.why = "released", .filter = {.state = State::Released}, .rows = {0xB4}},
      {.why = "a shift of one station's boards",
       .filter = {.since = "2026-12-24T08:00:00Z", .station = "line-1", .state = State::Programmed}, .rows = {0xB1}},
      {.why = "a station with no row", .filter = {.station = "line-9"}, .rows = {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rows, listed(*office, c.filter)) << c.why;
  const Result<std::vector<Record>> reserved = office->reserved();
  ASSERT_TRUE(reserved);
  ASSERT_EQ(1u, reserved->size());
  EXPECT_EQ(0xB3u, reserved->front().address.value() & 0xFF);
}

TEST_P(ListingTest, AReaderThatStopsEndsTheListingAndTheConnectionGoesOn) {
  std::unique_ptr<Ledger> station = ledger().open();
  std::vector<ImportRow> rows;
  // Enough rows that the engine is still sending when the reader stops.
  for (int n = 0; n < 20000; ++n)
    rows.push_back({.line = 0, .address = StationAddress{0x00D52A000000 + static_cast<std::uint64_t>(n)},
                    .at = "2026-12-24T08:00:00Z", .station = std::string(40, 's'), .run = std::string(40, 'r'),
                    .location = "", .model = "", .image_sha256 = std::string(64, 'c')});
  import(*station, rows);
  std::size_t seen = 0;
  const Result<Done> stopped = station->list({}, [&seen](const Record&) { return ++seen < 10; });
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_EQ(10u, seen) << "no row after the reader said stop";
  // The same connection reads and writes on.
  const ReserveOutcome next = station->reserve(StationAddress{0x00D52A100000}, kRun, kCard);
  EXPECT_TRUE(std::holds_alternative<Reservation>(next)) << (std::holds_alternative<Error>(next) ? std::get<Error>(next).text : "");
  const Result<std::vector<Record>> all = station->list();
  ASSERT_TRUE(all) << all.error().text;
  EXPECT_EQ(20001u, all->size());
}

// A listing into a pager waits on its reader, not on the engine: the
// bounds of the engine's waits hold for the engine's work on each row, and a
// reader that takes longer than any of them over one row still gets them all.
TEST_P(ListingTest, AReaderSlowerThanEveryBoundStillGetsEveryRow) {
  std::vector<ImportRow> rows;
  for (int n = 0; n < 3000; ++n) rows.push_back(imported(n, "2026-12-24T08:00:00Z", "line-1"));
  import(*ledger().open(), rows);
  OpenOptions quick = EngineLedger::options();
  quick.waits = {.connect = std::chrono::seconds(5), .statement = std::chrono::seconds(1),
                 .lock = std::chrono::seconds(1), .answer = std::chrono::seconds(1)};
  std::unique_ptr<Ledger> station = ledger().open("line-1", quick);
  std::size_t seen = 0;
  const Result<Done> listed = station->list({}, [&seen](const Record&) {
    if (++seen == 1500) std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    return true;
  });
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(3000u, seen);
  EXPECT_TRUE(std::holds_alternative<Reservation>(station->reserve(StationAddress{0x00D52A200000}, kRun, kCard)))
      << "and the connection goes on";
}

TEST_P(ListingTest, EachFilterAndEveryStepOfThePoolGoThroughAnIndexInTheirOrder) {
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  const bool sqlite = GetParam() == TestEngine::Sqlite;
  const std::string since = "2026-12-24T06:00:00Z";
  const struct {
    RowFilter filter;
    const char* index;
  } cases[] = {
      {.filter = {}, .index = "adapters_state_at"},
      {.filter = {.since = since}, .index = "adapters_state_at"},
      {.filter = {.station = "line-3"}, .index = "adapters_station"},
      {.filter = {.since = since, .station = "line-3"}, .index = "adapters_station"},
      {.filter = {.state = State::Reserved}, .index = "adapters_reserved"},
      {.filter = {.state = State::Failed}, .index = "adapters_failed"},
      {.filter = {.state = State::Released}, .index = "adapters_released"},
      {.filter = {.state = State::Writing}, .index = "adapters_writing"},
      {.filter = {.state = State::Abandoned}, .index = "adapters_abandoned"},
      {.filter = {.state = State::Moved}, .index = "adapters_moved"},
      {.filter = {.since = since, .station = "line-3", .state = State::Programmed}, .index = "adapters_station"},
  };
  for (const auto& c : cases) {
    const Statement listing = listing_statement(c.filter);
    const std::string plan = plan_of(*db, listing.sql, listing.params);
    EXPECT_NE(std::string::npos, plan.find(std::string(sqlite ? "INDEX " : "using ") + c.index + (sqlite ? "" : " on")))
        << listing.sql << "\n" << plan;
    EXPECT_EQ(std::string::npos, plan.find(sqlite ? "TEMP B-TREE" : "Sort")) << "no sort of the rows found:\n" << plan;
  }
  // Every statement that draws from the pool or keeps its free ranges
  // right looks rows up through an index: none reads a table through.
  std::vector<Statement> pool_steps = held_in_pool(StationAddress{5});
  for (std::vector<Statement> more : {freed_in_pool(StationAddress{5}), lowest_taken()})
    pool_steps.insert(pool_steps.end(), more.begin(), more.end());
  for (const Statement& step : pool_steps) {
    const std::string plan = plan_of(*db, step.sql, step.params);
    if (sqlite) EXPECT_EQ(std::string::npos, plan.find("SCAN ")) << step.sql << "\n" << plan;
    else EXPECT_EQ(std::string::npos, plan.find("Seq Scan")) << step.sql << "\n" << plan;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ListingTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
