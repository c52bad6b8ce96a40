// ledger_identity_test.cpp: outbox records matched to their rows by who made them, through the built binaries
// on each engine: a board whose row was released and taken by another board, and forged outboxes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/station_address.h"
#include "ledger/engine_fixture.h"
#include "ledger/outbox.h"
#include "ledger/station.h"
#include "support/expected_run.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::EngineLedger;
using ledger::testing::TestEngine;
using nlohmann::ordered_json;

/// Holds every write to the ledger from a connection of the test's own, as
/// a station whose step lasts would: the file's write lock on SQLite, the
/// adapters' table on PostgreSQL. A server goes on with the step of a
/// client that gave its connection up once the lock is let go, so on
/// PostgreSQL the step that still waits is ended first, as a server lost
/// with the connection would end it.
class WriteHold {
 public:
  /// On PostgreSQL: ends the test's other connection once it waits for the
  /// hold, as a server lost in the middle of its step; whether one did.
  /// The waiting step holds the cluster's write lock, which the other tests
  /// on the cluster share, so it is ended as soon as it waits.
  bool end_the_waiting_step() {
    for (int look = 0; look < 1000; ++look) {
      const ledger::Result<ledger::Rows> ended = db_->query(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1 AND pid <> "
          "pg_backend_pid() AND wait_event_type = 'Lock'",
          {schema_});
      if (ended && !ended->empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  explicit WriteHold(EngineLedger& ledger)
      : db_(ledger.raw()), postgres_(ledger.engine() == TestEngine::Postgresql), schema_(ledger.schema()) {
    if (postgres_) {
      EXPECT_TRUE(db_->query("BEGIN", {}));
      EXPECT_TRUE(db_->query("LOCK TABLE adapters IN ACCESS EXCLUSIVE MODE", {}));
    } else {
      EXPECT_TRUE(db_->begin_write());
    }
  }
  ~WriteHold() {
    if (!postgres_) {
      db_->rollback();
      return;
    }
    db_->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1 AND pid <> "
               "pg_backend_pid() AND wait_event_type = 'Lock'",
               {schema_});
    db_->query("ROLLBACK", {});
  }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  std::unique_ptr<ledger::Database> db_;
  bool postgres_;
  std::string schema_;
};

class LedgerIdentity : public CreatedLedgerTest {
 protected:
  /// Station `a`'s run writes its second board (00:d5:2a:76:00:11) while the
  /// ledger is held, and its wait for the record is ended: on SQLite by
  /// Ctrl-C, on PostgreSQL by the server, lost with the step. The board is
  /// verified and its record waits in the station's outbox.
  RunOutcome record_left_in_outbox(const Station& a) {
    const pid_t pid = a.start_held(ledger().where(), kInTheSecondWrite);
    int status = -1;
    {
      WriteHold hold(ledger());
      ::kill(pid, SIGCONT);
      if (ledger().engine() == TestEngine::Postgresql) {
        EXPECT_TRUE(hold.end_the_waiting_step()) << "the run's record never waited";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ::kill(pid, SIGINT);
      }
      status = wait_for(pid);
    }
    set_signals(a.dir, ordered_json::array());
    EXPECT_TRUE(a.dir.exists("nvburn.outbox")) << a.dir.read("err");
    return {.status = status, .out = a.dir.read("out"), .err = a.dir.read("err")};
  }
  /// The row `address` of the ledger, as nvledger find shows it.
  nlohmann::json found(const Station& at, const std::string& address) {
    return nvledger_json(at.dir, ledger().where(), {"find", address});
  }
};

// Station line-1's second board is verified while its ledger is held, so
// its record waits in line-1's outbox. Station line-2, whose file begins at
// that address, is refused it; an operator releases it anyway, and line-2
// programs it. Line-1's next run finds its row released and another board's
// row holding the address: a conflict that names both boards and stays,
// never a delivery.
TEST_P(LedgerIdentity, ARecordWhoseRowWasReleasedAndTakenByAnotherBoardIsAConflictThatStays) {
  const Station a("line-1", 0x760010, 0x100000), b("line-2", 0x760011, 0x200000);
  const RunOutcome held = record_left_in_outbox(a);
  EXPECT_EQ(ledger().engine() == TestEngine::Postgresql ? 2 : 130, held.status) << held.err;
  const std::string kept = a.dir.read("nvburn.outbox");
  const std::vector<std::uint64_t> a_boards = a.addresses();
  ASSERT_EQ(0x00D52A760011u, a_boards[2]) << "the second board holds the address";

  EXPECT_EQ(2, b.run(ledger().where()).status) << "the address is held for line-1's board";
  const RunOutcome released = run_program(NVLEDGER_BINARY, b.dir, {"--ledger", ledger().where(), "release",
                                                                   "00:d5:2a:76:00:11"}, "");
  ASSERT_EQ(0, released.status) << released.err;
  const RunOutcome taken = b.run(ledger().where());
  ASSERT_EQ(0, taken.status) << taken.err;
  ASSERT_EQ(0x00D52A760011u, b.addresses()[3]) << "line-2's first board got it";

  const RunOutcome next = a.run(ledger().where());
  EXPECT_EQ(2, next.status) << "its file's next address is line-2's now: " << next.err;
  const std::string conflict = "nvburn: the record of 00:d5:2a:76:00:11 (row 2 of run ";
  EXPECT_EQ(0u, next.err.rfind(conflict, 0)) << next.err;
  EXPECT_NE(std::string::npos, next.err.find(") in nvburn.outbox cannot be delivered: its row is released (")) << next.err;
  EXPECT_NE(std::string::npos, next.err.find(") while the board at " + bench_location(2) + " of station line-1 (5176, "
                                             "verified at "))
      << next.err;
  EXPECT_NE(std::string::npos, next.err.find("holds 00:d5:2a:76:00:11, and meanwhile the ledger holds it for the board at " +
                                             bench_location(3) + " of station line-2 (5176, programmed since "))
      << next.err;
  EXPECT_NE(std::string::npos, next.err.find("two boards may hold it; read both before either ships; it stays in "
                                             "nvburn.outbox\n"))
      << next.err;
  EXPECT_EQ(std::string::npos, next.err.find("is delivered")) << next.err;
  EXPECT_EQ(kept, a.dir.read("nvburn.outbox")) << "kept for a person";
  EXPECT_EQ(a_boards, a.addresses());

  const nlohmann::json rows = found(a, "00:d5:2a:76:00:11");
  ASSERT_EQ(2u, rows.size()) << rows.dump();
  EXPECT_EQ("released", rows[0]["state"]);
  EXPECT_EQ("line-1", rows[0]["station"]);
  EXPECT_EQ("programmed", rows[1]["state"]);
  EXPECT_EQ("line-2", rows[1]["station"]) << "the ledger does not claim line-1's board as programmed";
}

// Line-1's run is killed in the middle of its second board's write: its
// row stays writing, and whether its record waits in line-1's outbox the
// ledger cannot tell, until line-1's next run finds that outbox empty.
// Line-2, refused the address, and nvledger reserved say which it is.
TEST_P(LedgerIdentity, TheAdviceToReleaseSaysWhetherTheRecordMayWaitInTheStationsOutbox) {
  const Station a("line-1", 0x760010, 0x100000), b("line-2", 0x760011, 0x200000);
  set_signals(a.dir, ordered_json::array({{{"signal", "SIGKILL"}, {"at_us", kInTheSecondWrite}}}));
  ASSERT_EQ(128 + SIGKILL, a.run(ledger().where()).status);
  set_signals(a.dir, ordered_json::array());
  const nlohmann::json killed = nvledger_json(a.dir, ledger().where(), {"reserved"});
  ASSERT_EQ(1u, killed.size());
  const std::string began = killed[0]["time"];
  const std::string board = "find the 5176 board that station line-1's run began to write at " + began +
                            " ('nvburn --list' shows its address): if it holds another address, 'nvledger release "
                            "00:d5:2a:76:00:11' frees it";

  const RunOutcome waits = b.run(ledger().where());
  EXPECT_EQ(2, waits.status);
  EXPECT_NE(std::string::npos, waits.err.find("00:d5:2a:76:00:11 is already held on the ledger (station line-1, " +
                                              began + ") for the 5176 board whose EEPROM its run began to write (then "
                                              "at " + bench_location(2) + "); its run has ended ("))
      << waits.err;
  EXPECT_NE(std::string::npos, waits.err.find(") and the part may hold the address; its record may still wait in the "
                                              "outbox of station line-1, whose next run delivers it: release nothing "
                                              "before that run, then " + board + ";"))
      << waits.err;
  const RunOutcome listed = run_program(NVLEDGER_BINARY, a.dir, {"--ledger", ledger().where(), "reserved", "--json"}, "");
  EXPECT_EQ("written; its record may still wait in the outbox of station line-1, whose next run delivers it",
            nlohmann::json::parse(listed.out)[0]["detail"]);
  EXPECT_EQ("nvledger: a writing row whose run has ended may be a board written and verified while the ledger could "
            "not take its record, which then waits in nvburn.outbox on its station (line-1) until the station's next "
            "run of nvburn delivers it; release none of those rows before that run\n",
            listed.err);

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // reports and rows are stamped to the second
  const RunOutcome next = a.run(ledger().where());
  ASSERT_EQ(0, next.status) << next.err;
  const RunOutcome after = run_program(NVLEDGER_BINARY, a.dir, {"--ledger", ledger().where(), "reserved", "--json"}, "");
  const std::string detail = nlohmann::json::parse(after.out)[0]["detail"];
  EXPECT_EQ(0u, detail.rfind("written; station line-1's run at ", 0)) << detail;
  EXPECT_NE(std::string::npos, detail.find(" found its outbox empty: read the board, then release")) << detail;
  EXPECT_EQ("", after.err) << "no warning: no record of it can wait";
  const std::string looked = detail.substr(33, 20);
  const RunOutcome read = b.run(ledger().where());
  EXPECT_NE(std::string::npos, read.err.find(") and the part may hold the address; station line-1's run at " + looked +
                                             " found its outbox empty: " + board + ";"))
      << read.err;
}

/// A line of an outbox as a run would write it, with `change` made to it.
template <class Change>
std::string forged_line(ledger::OutboxRecord record, Change change) {
  change(record);
  return ledger::outbox_line(record);
}

// Whoever can write station line-2's folder forges its outbox while line-1
// writes the board of 00:d5:2a:76:00:11: an unwritten record for line-1's
// live row under line-2's name, a record of line-1's, the broadcast address
// and a row the ledger does not hold. None of them frees, adds or changes a
// row, and line-2, whose file begins at line-1's address, writes nothing.
TEST_P(LedgerIdentity, AForgedOutboxDeliversNothingAndFreesNoLiveRow) {
  const Station a("line-1", 0x760010, 0x100000), b("line-2", 0x760011, 0x200000);
  const std::vector<std::uint64_t> b_before = b.addresses();
  const pid_t pid = a.start_held(ledger().where(), kInTheSecondWrite);
  const nlohmann::json live = nvledger_json(a.dir, ledger().where(), {"reserved"});
  ASSERT_EQ(1u, live.size());
  const ledger::OutboxRecord base{.ledger = ledger().shown(), .row = 2, .address = StationAddress{0x00D52A760011},
                                  .run = live[0]["run"], .station = "line-2", .location = bench_location(2),
                                  .model = "5176", .image_sha256 = std::string(64, 'b'),
                                  .at = "2020-01-01T00:00:00Z", .token = ledger::run_token()};
  std::string forged = forged_line(base, [](ledger::OutboxRecord& r) {
    r.kind = std::string(ledger::kUnwritten);
    r.image_sha256.clear();
  });
  forged += "\n" + forged_line(base, [](ledger::OutboxRecord& r) { r.station = "line-1"; });
  forged += "\n" + forged_line(base, [](ledger::OutboxRecord& r) { r.address = StationAddress{0xFFFFFFFFFFFF}; });
  forged += "\n" + forged_line(base, [](ledger::OutboxRecord& r) { r.row = 77; });
  b.dir.write("nvburn.outbox", forged + "\n");

  const RunOutcome refused = b.run(ledger().where());
  EXPECT_EQ(2, refused.status) << refused.err;
  EXPECT_EQ(kBanner + kMechanismOne + iobase_line(0xE300), refused.out);
  EXPECT_NE(std::string::npos, refused.err.find("is not the row its run reserved")) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("it is station line-1's, and only a run of that station delivers it"))
      << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("it names a group address")) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("its row is not on the ledger")) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("nvburn: 00:d5:2a:76:00:11 is already held on the ledger (station "
                                                "line-1, "))
      << refused.err;
  EXPECT_EQ(std::string::npos, refused.err.find("is delivered")) << refused.err;
  EXPECT_EQ(b_before, b.addresses()) << "nothing written";
  EXPECT_EQ(forged + "\n", b.dir.read("nvburn.outbox").substr(b.dir.read("nvburn.outbox").find("row=")))
      << "every record stays";
  const nlohmann::json still = nvledger_json(a.dir, ledger().where(), {"reserved"});
  ASSERT_EQ(1u, still.size());
  EXPECT_EQ("writing", still[0]["state"]) << "line-1's live row is its own";

  const RunOutcome done = a.go_on(pid);
  EXPECT_EQ(0, done.status) << done.err;
  const nlohmann::json rows = nvledger_json(a.dir, ledger().where(), {"list"});
  ASSERT_EQ(4u, rows.size()) << rows.dump();
  for (const nlohmann::json& row : rows) {
    EXPECT_EQ("programmed", row["state"]);
    EXPECT_EQ("line-1", row["station"]);
    EXPECT_NE("2020", row["time"].get<std::string>().substr(0, 4));
  }
}

// Ten thousand records in an outbox are none that runs left: the run says
// so, delivers none of them and goes on with its own boards.
TEST_P(LedgerIdentity, AnOutboxOfTenThousandRecordsIsRefusedWholeAndSpendsNoAddress) {
  const Station b("line-2", 0x770000, 0x200000);
  ASSERT_TRUE(run_program(NVLEDGER_BINARY, b.dir, {"--ledger", ledger().where(), "pool", "00:d5:2a:70:00:00",
                                                   "00:d5:2a:7f:ff:ff"}, "")
                  .status == 0);
  std::string lines;
  for (std::int64_t n = 1; n <= 10'000; ++n)
    lines += ledger::outbox_line({.ledger = ledger().shown(), .row = n, .address = StationAddress{0x00D52A700000u + 7},
                                  .run = "line-2/1/x", .station = "line-2", .location = bench_location(0),
                                  .model = "5176", .image_sha256 = std::string(64, 'b'), .at = "2026-12-24T08:00:00Z",
                                  .token = ledger::run_token()}) +
             "\n";
  b.dir.write("nvburn.outbox", lines);
  const RunOutcome run = b.run(ledger().where());
  EXPECT_EQ(0, run.status) << run.err;
  // Whichever bound it meets first: the number of records, or the size of
  // the file (a PostgreSQL ledger's longer name).
  const bool counted = run.err.rfind("nvburn: nvburn.outbox: it holds 10000 records, more than runs of nvburn leave "
                                     "in an outbox (at most 16), so none of them is delivered; a person must read it; "
                                     "whatever it holds waits for a later run\n", 0) == 0;
  const bool sized = run.err.rfind("nvburn: nvburn.outbox: it holds more than 4 MiB, so it is no outbox; whatever it "
                                   "holds waits for a later run\n", 0) == 0;
  EXPECT_TRUE(counted || sized) << run.err;
  EXPECT_EQ(lines, b.dir.read("nvburn.outbox"));
  const nlohmann::json rows = nvledger_json(b.dir, ledger().where(), {"list"});
  ASSERT_EQ(4u, rows.size()) << "the run's own boards, from the pool's lowest addresses";
  for (std::size_t n = 0; n < 4; ++n) EXPECT_EQ(StationAddress{0x00D52A700000u + n}.colon_text(), rows[n]["address"]);
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerIdentity, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
