// ledger_fault_test.cpp: the ledger unreachable at start, lost mid-run, and runs killed between reservation and record, through the built binary.
//
// Whatever happens, no board is burnt with an address the ledger did not
// reserve, no address is handed out twice, and `nvledger reserved` names
// the address of a board whose run ended before its record.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/station_address.h"
#include "ledger/engine_fixture.h"
#include "ledger/own_cluster.h"
#include "support/expected_run.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::OwnCluster;
using ledger::testing::TestEngine;
using nlohmann::ordered_json;

const std::string kTitle = "** 5176 EEPROM map ** \n";

/// The addresses of a ledger's rows in `state` ("programmed", "reserved" ...).
std::set<std::uint64_t> rows_in(const std::vector<ListedRow>& rows, const std::string& state) {
  std::set<std::uint64_t> found;
  for (const ListedRow& row : rows)
    if (row.state == state) found.insert(StationAddress::parse(row.address)->value());
  return found;
}

/// Every board burnt by a series has its address held on the ledger, and
/// no address is on two boards or held twice.
void expect_every_board_reserved(const Station& station, const std::string& where) {
  const std::vector<ListedRow> rows = nvledger_rows(station.dir, where, "list");
  const std::set<std::uint64_t> programmed = rows_in(rows, "programmed");
  std::set<std::uint64_t> reserved = rows_in(rows, "reserved");
  const std::set<std::uint64_t> writing = rows_in(rows, "writing");
  std::set<std::uint64_t> held = programmed;
  held.insert(reserved.begin(), reserved.end());
  held.insert(writing.begin(), writing.end());
  EXPECT_EQ(programmed.size() + reserved.size() + writing.size(), held.size()) << "an address held twice";
  reserved.insert(writing.begin(), writing.end());
  const std::vector<std::uint64_t> boards = station.addresses();
  expect_no_address_on_two_boards(boards);
  for (std::uint64_t address : boards)
    if (from_series(address)) {
      EXPECT_EQ(1u, held.count(address)) << StationAddress{address}.colon_text() << " is on a board, not on the ledger";
    }
  const std::vector<ListedRow> open = nvledger_rows(station.dir, where, "reserved");
  std::set<std::uint64_t> listed = rows_in(open, "reserved");
  const std::set<std::uint64_t> listed_writing = rows_in(open, "writing");
  listed.insert(listed_writing.begin(), listed_writing.end());
  EXPECT_EQ(reserved, listed) << "nvledger reserved lists every row not yet programmed";
}

/// A run that ended before the PC was touched: status 2, the banner alone,
/// standard error beginning with `why`, the boards and the file as they were.
void expect_untouched(const Station& station, const RunOutcome& outcome, const std::string& why,
                      const std::vector<std::uint64_t>& before) {
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ(kBanner, outcome.out);
  // rfind with position 0 matches at the start of the text or nowhere, so this is a prefix test.
  // The rest of the message, the engine's own wording, is left open.
  EXPECT_EQ(0u, outcome.err.rfind(why, 0)) << outcome.err;
  EXPECT_EQ(before, station.addresses());
  // The expected file is fixed at 760010, so this helper suits a station whose series begins there
  // and has not yet given out an address.
  EXPECT_EQ(file_at(0x760010), station.dir.read("5176.cfg"));
}

// Builds the expected output up to the success of the given number of boards. The I/O base falls
// by 100 hex per board while the address rises by one: board 0 is E300 with 760010, board 1 is
// E200 with 760011. The separator goes before each board but the first.
std::string start_of_run(int boards) {
  std::string out = kStart;
  for (int n = 0; n < boards; ++n)
    out += (n > 0 ? kNextNic : "") + iobase_line(0xE300 - 0x100 * static_cast<unsigned>(n)) +
           success_text(address_of(0x760010 + static_cast<std::uint32_t>(n)), kTitle);
  return out;
}

// One station and one cluster pass through four stages, and each stage starts from the rows,
// boards and file the one before it left. The expected addresses and row numbers therefore depend
// on the order of the stages.
TEST(LedgerFaultPostgreSQL, AServerDownAtStartOrLostMidRunBurnsNothingUnreservedAndNothingTwice) {
  OwnCluster cluster;
  ASSERT_TRUE(cluster.up()) << "scripts/pg_cluster.sh could not start a cluster";
  const std::string where = cluster.uri(), shown = ledger::parse_ledger_location(where)->shown;
  ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
  const Station station("line-1", 0x760010, 0x100000);
  const std::vector<std::uint64_t> before = station.addresses();

  // Down at start: nothing touched at all.
  ASSERT_EQ(0, cluster.script("halt"));
  expect_untouched(station, station.run(where), "nvburn: ledger " + shown + ": ", before);
  ASSERT_EQ(0, cluster.script("resume"));

  // Lost between two boards: the first is on record, the second never begun.
  pid_t pid = station.start_held(where, kAfterTheFirstBoard);
  // Checked while the run is held: the first board's record must be in the ledger before the
  // server goes down, or the loss would fall at a different step.
  ASSERT_EQ(std::set<std::uint64_t>{0x00D52A760010}, rows_in(nvledger_rows(station.dir, where, "list"), "programmed"));
  ASSERT_EQ(0, cluster.script("halt"));
  const RunOutcome between = station.go_on(pid);
  EXPECT_EQ(2, between.status);
  // The second board gets as far as its I/O base line and no success text follows, because its
  // address could not be reserved.
  EXPECT_EQ(start_of_run(1) + kNextNic + iobase_line(0xE200), between.out);
  EXPECT_EQ(0u, between.err.rfind("nvburn: ledger " + shown + ": ", 0)) << between.err;
  EXPECT_NE(std::string::npos, between.err.find("; nothing was written to the adapter at I/O base E200; 1 adapter "
                                                "finished; 5176.cfg holds 00 D5 2A 76 00 11 for the next one\n"))
      << between.err;
  // The server must be back before the check below, which reads the ledger through nvledger.
  ASSERT_EQ(0, cluster.script("resume"));
  expect_every_board_reserved(station, where);
  std::vector<std::uint64_t> first_only = before;
  // Boards are listed in the opposite order to burning: the run starts at E300, which is the last
  // of the four entries.
  first_only[3] = 0x00D52A760010;
  EXPECT_EQ(first_only, station.addresses()) << "the second board was not touched";

  // Lost between the reservation of the second board and its record.
  pid = station.start_held(where, kInTheSecondWrite);
  // This snapshot is kept for later: its run name is expected in the error message, and again on
  // the row once the record is delivered.
  const std::vector<ListedRow> in_hand = nvledger_rows(station.dir, where, "reserved");
  ASSERT_EQ(1u, in_hand.size()) << "held between the second board's reservation and its record";
  // The file stood at 760011 after the last stage, so this run gave 11 to its first board and 12
  // to its second.
  ASSERT_EQ("00:d5:2a:76:00:12", in_hand[0].address);
  ASSERT_EQ(0, cluster.script("halt"));
  const RunOutcome unrecorded = station.go_on(pid);
  EXPECT_EQ(2, unrecorded.status);
  EXPECT_EQ(0u, unrecorded.err.rfind("nvburn: the ledger could not record the adapter as programmed: ledger " + shown, 0))
      << unrecorded.err;
  // Row 3 counts over the whole ledger, not within the run: 10 from the earlier run, then 11 and
  // 12 from this one. The board itself was finished, so it counts among the 2 adapters and the
  // file has moved on to 13.
  EXPECT_NE(std::string::npos,
            unrecorded.err.find("; the record of 00:d5:2a:76:00:12 (row 3 of run " + in_hand[0].run +
                                ") waits in the outbox nvburn.outbox, which the next run in this folder with this "
                                "ledger delivers; stopped with 2 adapters finished; 5176.cfg holds 00 D5 2A 76 00 13 "
                                "for the next one; 00:d5:2a:76:00:12 stays held on the ledger, writing, until a run "
                                "delivers its record from nvburn.outbox\n"))
      << unrecorded.err;
  ASSERT_TRUE(station.dir.exists("nvburn.outbox")) << "kept on the station";
  ASSERT_EQ(0, cluster.script("resume"));
  const std::vector<ListedRow> interrupted = nvledger_rows(station.dir, where, "reserved");
  ASSERT_EQ(1u, interrupted.size());
  EXPECT_EQ("00:d5:2a:76:00:12", interrupted[0].address);
  // The outage leaves the row as it was when the server went down. It still holds the address, so
  // the check below finds the board's address on the ledger.
  EXPECT_EQ("writing", interrupted[0].state);
  EXPECT_EQ(bench_location(2), interrupted[0].location);
  expect_every_board_reserved(station, where);

  // The next run delivers the record before it touches a board, and goes on.
  const RunOutcome next = station.run(where);
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ(0u, next.err.rfind("nvburn: the record of 00:d5:2a:76:00:12 waited in nvburn.outbox and is delivered: its "
                               "row is programmed\n", 0))
      << next.err;
  EXPECT_FALSE(station.dir.exists("nvburn.outbox")) << "removed once delivered";
  expect_every_board_reserved(station, where);
  EXPECT_TRUE(nvledger_rows(station.dir, where, "reserved").empty()) << "every verified board is programmed";
  const std::vector<ListedRow> rows = nvledger_rows(station.dir, where, "list");
  // One board from the first run, two from the second and four from this one: 760010 to 760016,
  // which leaves the file at 760017.
  EXPECT_EQ(7u, rows_in(rows, "programmed").size());
  for (const ListedRow& row : rows)
    if (row.address == "00:d5:2a:76:00:12") {
      // Delivery completes the existing row, so it keeps the name of the run that wrote the board
      // and not that of the run that delivered it.
      EXPECT_EQ(in_hand[0].run, row.run) << "the row of the run that wrote the board";
      // A SHA-256 digest is 64 characters in hex, so a row completed without its image hash fails
      // here.
      EXPECT_EQ(64u, row.image_sha256.size());
    }
  EXPECT_EQ(file_at(0x760017), station.dir.read("5176.cfg"));
}

TEST(LedgerFault, ASqliteLedgerThatCannotBeOpenedTouchesNoBoard) {
  TempDir elsewhere("nvburn-gone");
  const Station station("line-1", 0x760010, 0x100000);
  const std::vector<std::uint64_t> before = station.addresses();
  // In the first case the folder exists but the database file does not; in the second the folder
  // is missing too. Neither may lead the run to create a ledger.
  for (const std::string& where : {"sqlite:" + elsewhere.file("line.db"), "sqlite:" + elsewhere.file("gone/line.db")}) {
    SCOPED_TRACE(where);
    expect_untouched(station, station.run(where), "nvburn: ledger " + where + ": unable to open database file", before);
  }
}

// Runs killed with SIGKILL at random instants of the bench's clock, with
// and without a pool, each followed by a clean run.
class LedgerKilled : public CreatedLedgerTest {};

TEST_P(LedgerKilled, ARunKilledBetweenReservationAndRecordNeverPutsItsAddressOnTwoBoards) {
  std::mt19937_64 random(0x5170 + static_cast<int>(GetParam()));
  const Station station("line-1", 0x760010, 0x100000);
  std::size_t interrupted = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(format_text("round %d", round));
    if (round == 6) {
      ASSERT_TRUE(ledger().open()->set_pool(
          {.first = StationAddress{0x00D52A780000}, .last = StationAddress{0x00D52A78FFFF}}));
    }
    const RunOutcome killed = station.run_killed(ledger().where(), random);
    EXPECT_TRUE(killed.status == 128 + SIGKILL || killed.status == 0) << killed.status << killed.err;
    interrupted = std::max(interrupted, nvledger_rows(station.dir, ledger().where(), "reserved").size());
    expect_every_board_reserved(station, ledger().where());

    const RunOutcome clean = station.run(ledger().where(), {"/#" + std::to_string(round % 4 + 1)});
    ASSERT_EQ(0, clean.status) << clean.out << clean.err;
    expect_every_board_reserved(station, ledger().where());
    const std::uint32_t counter = file_counter(station.dir);
    for (const ListedRow& row : nvledger_rows(station.dir, ledger().where(), "list"))
      if (row.state != "failed") {
        EXPECT_LT(StationAddress::parse(row.address)->value() & 0xFFFFFF, counter) << "the file would give it again";
      }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(interrupted, 0u) << "some run was killed between a reservation and its record";
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerKilled, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
