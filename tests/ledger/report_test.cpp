// report_test.cpp: the report's figures on both engines, over rows whose states, times and addresses the
// test sets: counts by station and hour, the pool's use, the stations' last rows, failures and open rows.
#include "ledger/report.h"

#include <gtest/gtest.h>

#include "ledger/clock.h"
#include "ledger/engine_fixture.h"
#include "ledger/schema.h"

namespace nvburn::ledger::testing {
namespace {

// Checks the figures of the report against rows placed on the ledger by hand. The fixture inserts
// kRows with plain SQL, since the ledger's own steps would stamp them with the current time, and
// then sets the pool. Each test reads a report for a window at a fixed present of 10:00 and
// compares its parts with counts that follow from kRows. Further tests add failures, take the
// schema back to an earlier version and migrate it, or look at the query plans. A row added to
// kRows therefore changes the expected numbers in several tests.
constexpr std::uint64_t kPoolFirst = 0x00D52A700000;
// 256 addresses, 0x00 to 0xFF behind kPoolFirst.
const Pool kPool{.first = StationAddress(kPoolFirst), .last = StationAddress(kPoolFirst + 0xFF)};

/// A row as the test puts it on the ledger, bypassing the steps.
struct PlacedRow {
  std::string station;
  State state;
  // The time the row came into its state, which is the time the report counts it by.
  std::string at;
  std::uint64_t address;  ///< the pool's n-th address, for n below 0x100
  // Left empty, the row is taken as reserved at the same moment as its state.
  std::string reserved_at{};
};

// The window is 06:00 to 09:00 on 2026-12-24.
const std::vector<PlacedRow> kRows{
    {.station = "line-1", .state = State::Programmed, .at = "2026-12-24T06:10:00Z", .address = 0},
    {.station = "line-1", .state = State::Programmed, .at = "2026-12-24T06:50:00Z", .address = 1},
    {.station = "line-1", .state = State::Failed, .at = "2026-12-24T06:55:00Z", .address = 2},
    {.station = "line-1", .state = State::Programmed, .at = "2026-12-24T08:05:00Z", .address = 3},
    {.station = "line-2", .state = State::Programmed, .at = "2026-12-24T07:30:00Z", .address = 4},
    {.station = "line-2", .state = State::Moved, .at = "2026-12-24T07:45:00Z", .address = 5},
    {.station = "line-2", .state = State::Programmed, .at = "2026-12-24T07:45:00Z", .address = 0x100000},  // off the pool
    {.station = "line-2", .state = State::Released, .at = "2026-12-24T08:59:59Z", .address = 6},
    {.station = "line-3", .state = State::Programmed, .at = "2026-12-24T05:59:59Z", .address = 7},
    {.station = "line-3", .state = State::Abandoned, .at = "2026-12-24T09:00:00Z", .address = 8},
    {.station = "line-1", .state = State::Writing, .at = "2026-12-24T08:30:00Z", .address = 9,
     .reserved_at = "2026-12-24T08:29:00Z"},
    {.station = "line-4", .state = State::Programmed, .at = "2026-12-16T09:00:00Z", .address = 10},
    {.station = "line-4", .state = State::Programmed, .at = "2026-12-17T09:00:00Z", .address = 11},
    {.station = "line-1", .state = State::Reserved, .at = "2026-12-24T09:30:00Z", .address = 12},
};

// Puts kRows and the pool on a fresh ledger before each test, then reads reports from it through
// report(). Tests may write more rows or change the schema first, because each report is read anew
// over a connection of its own.
class ReportTest : public CreatedLedgerTest {
 protected:
  void SetUp() override {
    CreatedLedgerTest::SetUp();
    std::vector<Statement> inserts;
    // The statements are collected and go out in a single write step.
    for (const PlacedRow& row : kRows)
      inserts.push_back({"INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model)"
                         " VALUES ($1, $2, $3, $4, $5, 'run', '0000:03:00.0', '5176')",
                         {static_cast<std::int64_t>(kPoolFirst + row.address), std::string(state_name(row.state)),
                          row.at, row.reserved_at.empty() ? row.at : row.reserved_at, row.station}});
    std::unique_ptr<Database> db = ledger().raw();
    ASSERT_TRUE(db && db->write_step(inserts));
    // The pool has to be set after the rows. They were inserted past the steps that keep the free
    // ranges, so ranges made beforehand would still count their addresses as free.
    ASSERT_TRUE(ledger().open()->set_pool(kPool));  // its free ranges from the rows
  }
  Report report(const ReportWindow& window) {
    std::unique_ptr<Database> db = ledger().raw();
    // The present is given as 10:00, an hour after the usual end of the window, so the outcome
    // doesn't hang on the machine's clock.
    Result<Report> read = read_report(*db, window, *parse_utc("2026-12-24T10:00:00Z"));
    EXPECT_TRUE(read) << read.error().text;
    // A failed read is recorded and gives an empty report, so the comparisons that follow fail
    // instead of reading a missing value.
    return read ? *read : Report{};
  }
};

/// "station hour: programmed failed moved released abandoned writing", for comparing whole reports.
std::vector<std::string> hour_lines(const Report& report) {
  // The six figures follow the order of the list of states below. Reserved rows are not among
  // them.
  std::vector<std::string> lines;
  for (const StationHour& hour : report.hours) {
    std::string line = hour.station + " " + hour.hour + ":";
    for (State state : {State::Programmed, State::Failed, State::Moved, State::Released, State::Abandoned, State::Writing})
      line.append(" ").append(std::to_string(hour.counts.of(state)));
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> stations_of(const std::vector<Record>& rows) {
  std::vector<std::string> names;
  // Station and time together identify a row of kRows well enough for these comparisons.
  for (const Record& row : rows) names.push_back(row.station + " " + row.at);
  return names;
}

TEST_P(ReportTest, CountsEachStationsRowsByHourAndStateWithinTheWindowOnly) {
  // The start belongs to the window and the end does not. An hour in which a station has no row
  // gets no line, as with line-1 at 07:00. The programmed row off the pool counts here too, which
  // makes line-2's figure at 07:00 two.
  const Report whole = report({.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z"});
  EXPECT_EQ((std::vector<std::string>{"line-1 2026-12-24T06:00:00Z: 2 1 0 0 0 0",
                                      "line-1 2026-12-24T08:00:00Z: 1 0 0 0 0 1",
                                      "line-2 2026-12-24T07:00:00Z: 2 0 1 0 0 0",
                                      "line-2 2026-12-24T08:00:00Z: 0 0 0 1 0 0"}),
            hour_lines(whole))
      << "05:59:59 and 09:00:00 lie outside";
  // A window that begins inside an hour counts that hour's rows from its start on.
  const Report later = report({.since = "2026-12-24T06:30:00Z", .until = "2026-12-24T09:00:00Z"});
  // 06:10 drops out and 06:50 and 06:55 remain, hence one programmed and one failed. The line
  // still names the full hour, 06:00.
  EXPECT_EQ("line-1 2026-12-24T06:00:00Z: 1 1 0 0 0 0", hour_lines(later).front());
  // The hour cut at 06:30 keeps its entry, so there is one each for 06, 07 and 08.
  EXPECT_EQ(3u, later.pool_hours.size());
  const Report one = report({.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z", .station = "line-2"});
  EXPECT_EQ((std::vector<std::string>{"line-2 2026-12-24T07:00:00Z: 2 0 1 0 0 0", "line-2 2026-12-24T08:00:00Z: 0 0 0 1 0 0"}),
            hour_lines(one));
}

TEST_P(ReportTest, ThePoolsUseIsTheRowsThatHoldItsAddressesByTheirTimes) {
  // The pool belongs to the whole line, so narrowing the report to one station must leave each of
  // these figures as it is.
  for (const std::optional<std::string>& station : {std::optional<std::string>(), std::optional<std::string>("line-2")}) {
    SCOPED_TRACE(station.value_or("every station"));
    const Report read = report({.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z", .station = station});
    // Held in the pool: 06:10 and 06:50 in the first hour (not the failed
    // row), line-2's of 07:30 in the second (not the moved row, nor the new
    // address off the pool), and in the third 08:05 and the writing row.
    EXPECT_EQ((std::vector<std::int64_t>{2, 1, 2}), read.pool_hours) << "the line's, whatever the station";
    ASSERT_TRUE(read.pool);
    EXPECT_EQ(kPool, read.pool->pool);
    EXPECT_EQ(256, read.pool->size);
    // Seven programmed rows, one writing and one reserved hold pool addresses; the failed, moved,
    // released and abandoned ones don't. The reserved row dates from 09:30, after the end, so
    // eight count as held and 256 - 8 = 248 are left.
    EXPECT_EQ(256 - 9 + 1, read.pool->left) << "nine rows hold addresses of the pool; the one reserved after 09:00 "
                                               "counts as left at 09:00";
    // The rows at offsets 0, 1, 3, 4, 7, 9 and 11. Offset 11 lies exactly on the first second of
    // the week, offset 10 a day before it, and offset 12 after the end.
    EXPECT_EQ(7, read.pool->last_week) << "from 2026-12-17T09:00:00Z on, its first second included";
    EXPECT_EQ("2026-12-24T09:00:00Z", read.pool->at);
  }
}

TEST_P(ReportTest, GivesEachStationsLastRowBeforeTheEndFailuresAndTheRowsStillOpen) {
  const Report read = report({.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z"});
  // The end of the window bounds these rows but its start does not: line-3 and line-4 appear with
  // rows from before 06:00, while line-3's row of 09:00:00 and line-1's of 09:30 come too late.
  EXPECT_EQ((std::vector<std::string>{"line-1 2026-12-24T08:30:00Z", "line-2 2026-12-24T08:59:59Z",
                                      "line-3 2026-12-24T05:59:59Z", "line-4 2026-12-17T09:00:00Z"}),
            stations_of(read.last_rows));
  ASSERT_EQ(1u, read.causes.size());
  EXPECT_EQ(1, read.causes[0].count);
  EXPECT_EQ("2026-12-24T06:55:00Z", read.causes[0].last);
  // The writing row of 08:30 and the reserved one of 09:30. The second lies past the end and is
  // counted all the same, since an open row matters until someone settles it.
  EXPECT_EQ(2, read.open_count) << "open now, whatever the window";
  EXPECT_EQ((std::vector<std::string>{"line-1 2026-12-24T08:30:00Z", "line-1 2026-12-24T09:30:00Z"}), stations_of(read.open));
  // This row was reserved a minute before its writing began, so the two times can't be mixed up
  // unnoticed.
  EXPECT_EQ("2026-12-24T08:29:00Z", read.open[0].reserved_at);

  const Report two = report({.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z", .station = "line-2"});
  // A station given in the window narrows the last rows, the failures and the open rows alike. The
  // one failure and both open rows are line-1's.
  EXPECT_EQ((std::vector<std::string>{"line-2 2026-12-24T08:59:59Z"}), stations_of(two.last_rows));
  EXPECT_TRUE(two.causes.empty());
  EXPECT_EQ(0, two.open_count);
}

TEST_P(ReportTest, AWindowThatDoesNotBeginBeforeItsEndIsRefused) {
  std::unique_ptr<Database> db = ledger().raw();
  // Equal ends make a window of no length. As the end is not part of it, no row could fall inside.
  EXPECT_FALSE(read_report(*db, {.since = "2026-12-24T09:00:00Z", .until = "2026-12-24T09:00:00Z"},
                           *parse_utc("2026-12-24T10:00:00Z")));
}

// The causes by their failures, the most frequent first; those past
// kMostCauses are counted, not kept.
TEST_P(ReportTest, GroupsTheFailuresByTheirCausesTheMostFrequentFirst) {
  std::vector<Statement> failures;
  // Places one failed row of line-5 with the given reason. The addresses start at offset 0x200,
  // beyond the pool and clear of kRows, and $2 serves as both of the row's times.
  const auto fail = [&](int n, const std::string& reason, const std::string& at) {
    failures.push_back({"INSERT INTO adapters (address, state, state_at, reserved_at, station, run, location, model,"
                        " failure_message, failure_reason) VALUES ($1, 'failed', $2, $2, 'line-5', 'run', '', '',"
                        " 'EEPROM Error !', $3)",
                        {static_cast<std::int64_t>(kPoolFirst + 0x200 + static_cast<std::uint64_t>(n)), at, reason}});
  };
  // Three failures with one reason, at 07:00, 07:01 and 07:02, so that the latest time of a group
  // can be told from its first.
  for (int n = 0; n < 3; ++n) fail(n, "never ready at word 0", "2026-12-24T07:0" + std::to_string(n) + ":00Z");
  for (int n = 3; n < 5; ++n) fail(n, "failed its verification at word 7", "2026-12-24T08:00:00Z");
  // As many different causes as the report keeps, of one failure each. With the two groups above
  // and the fixture's own failure that is three more than fit.
  for (int n = 5; n < 5 + static_cast<int>(kMostCauses); ++n) fail(n, "cause " + std::to_string(n), "2026-12-24T08:10:00Z");
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db && db->write_step(failures));
  const Report read = report({.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z"});
  // The list is cut at its limit, with the two groups of several failures at its head.
  ASSERT_EQ(kMostCauses, read.causes.size());
  EXPECT_EQ("never ready at word 0", read.causes[0].reason);
  EXPECT_EQ("EEPROM Error !", read.causes[0].message);
  EXPECT_EQ(3, read.causes[0].count);
  // The latest failure of the group, not the first one found.
  EXPECT_EQ("2026-12-24T07:02:00Z", read.causes[0].last);
  EXPECT_EQ(2, read.causes[1].count);
  // Two places go to the groups, which leaves kMostCauses - 2 for the kMostCauses + 1 causes with
  // a single failure. Three remain, and each adds one failure to this sum.
  EXPECT_EQ(3, read.other_failures) << "53 causes with the fixture's own, of one failure each but the first two";
}

// A ledger of the schema before causes and thresholds were kept: its rows
// and its pool stay, a failure's cause is not on record, and no threshold is set.
TEST_P(ReportTest, ALedgerOfTheEarlierSchemaKeepsItsRowsWithTheirCausesNotOnRecord) {
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  // Takes the fixture's ledger back by dropping what later versions added and setting the version
  // number to match. A column or table added by a further schema change has to be dropped here as
  // well, or migrate() would meet it already there.
  ASSERT_TRUE(db->write_step({{"ALTER TABLE adapters DROP COLUMN failure_message"},
                              {"ALTER TABLE adapters DROP COLUMN failure_reason"},
                              {"ALTER TABLE pool DROP COLUMN warn_below"},
                              {"ALTER TABLE pool DROP COLUMN warn_days"},
                              {"ALTER TABLE adapters DROP COLUMN token"},
                              {"DROP TABLE outbox_reports"},
                              {"UPDATE schema_version SET version = 6"}}));
  const Result<SchemaChange> migrated = migrate(*db);
  ASSERT_TRUE(migrated) << migrated.error().text;
  // Shows that the migration really began at the version set above.
  EXPECT_EQ(6, migrated->from);
  const Report read = report({.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z"});
  ASSERT_EQ(1u, read.causes.size());
  // The failed row of 06:55 is still grouped and counted, with empty texts where its cause would
  // be.
  EXPECT_EQ("", read.causes[0].message);
  EXPECT_EQ("", read.causes[0].reason);
  ASSERT_TRUE(read.pool);
  // Equal to a default PoolWarning, in which no threshold is set.
  EXPECT_EQ(PoolWarning{}, read.pool->warning);
  EXPECT_EQ(2, read.hours.front().counts.of(State::Programmed)) << "the rows as they were";
}

TEST_P(ReportTest, EachStatementGoesThroughTheIndexOfItsRows) {
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  // A week long, so the plans are checked for a wide window and not just for a few hours.
  const ReportWindow window{.since = "2026-12-17T06:00:00Z", .until = "2026-12-24T09:00:00Z"};
  const ReportWindow one{.since = window.since, .until = window.until, .station = "line-2"};
  // Each case takes the statement from the function that builds it and names the indexes its plan
  // may use. The open rows can be found in more than one way, so several are allowed there.
  const struct {
    const char* what;
    Statement statement;
    std::vector<const char*> indexes;  ///< one of them
  } cases[] = {
      {.what = "by station and hour", .statement = hours_statement(window, kPool), .indexes = {"adapters_state_at"}},
      {.what = "the pool's use", .statement = pool_use_statement(kPool, window.since, window.until),
       .indexes = {"adapters_state_at"}},
      {.what = "the stations' last rows", .statement = last_rows_statement(window), .indexes = {"adapters_station"}},
      {.what = "one station's last row", .statement = last_rows_statement(one), .indexes = {"adapters_station"}},
      {.what = "the failures", .statement = causes_statement(window), .indexes = {"adapters_failed"}},
      {.what = "the open rows", .statement = open_statement(window),
       .indexes = {"adapters_open", "adapters_reserved", "adapters_writing"}},
  };
  for (const auto& c : cases) {
    // The plan is asked for with the statement's own parameters, on the engine the test is running
    // on.
    const std::string plan = plan_of(*db, c.statement.sql, c.statement.params, true);
    bool through = false;
    // One of the named indexes is enough.
    for (const char* index : c.indexes) through = through || plan.find(index) != std::string::npos;
    EXPECT_TRUE(through) << c.what << ":\n" << plan;
    // SQLite writes SCAN for a walk over all entries, even along an index, and SEARCH for a
    // lookup, so this also refuses an index read from end to end. PostgreSQL writes Seq Scan for a
    // table read whole.
    EXPECT_EQ(std::string::npos, plan.find(GetParam() == TestEngine::Sqlite ? "SCAN adapters" : "Seq Scan"))
        << c.what << ": no table read whole:\n" << plan;
  }
}

// Runs each test above on both engines, so a figure that depends on how one of them groups, sorts
// or compares times shows up as a difference.
INSTANTIATE_TEST_SUITE_P(Engines, ReportTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql), engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
