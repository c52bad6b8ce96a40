// bounded_waits_test.cpp: no wait of a run is without a bound, and a stop signal ends each: the bus question, a SQLite lock, a PostgreSQL server gone silent.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ledger/engine_fixture.h"
#include "ledger/own_cluster.h"
#include "ledger/sqlite_database.h"
#include "support/expected_run.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using Clock = std::chrono::steady_clock;
using ledger::Result;
using ledger::testing::OwnCluster;
using nlohmann::ordered_json;

/// Waits for a started program up to `limit`; its status, or -1 (after
/// killing it) when it had not ended by then.
int wait_within(pid_t pid, std::chrono::milliseconds limit) {
  // The deadline is fixed once on the steady clock, so the polling below cannot stretch it and a
  // change of the system time cannot move it.
  const Clock::time_point end = Clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, and the loop goes on only then.
  // Once the child has ended, the same call fills `status` and reaps it.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // The limit is looked at only after a poll that found the child still running. The blocking
    // waitpid after SIGKILL reaps the child, so a program that hangs does not outlive its test.
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This follows the shell's rule: SIGINT is signal 2, so a death by it gives 128 + 2 = 130. A run
  // that exits with 130 by itself gives the same number, which is why the Ctrl-C tests also
  // compare the text on standard error.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Waits until the file `path` holds `text`; false after `limit`.
bool wait_for_text(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
  // The file is read anew on each round because the program under test is still writing to it.
  for (const Clock::time_point end = Clock::now() + limit; Clock::now() < end;) {
    if (TempDir::read_path(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(BoundedWaits, AnAnswerThatNeverEndsIsReadForAScreenfulAndRefused) {
  TempDir dir;
  dir.write("pc.json", bench_of({"5170B"}).dump(2));
  dir.write("5170B.cfg", "NODEID = 00 D5 2A 7B 00 00\nGEP = 11\n");
  const pid_t pid =
      start_program(NVBURN_BINARY, dir, {}, "pc.json", {.in = "/dev/zero", .out = dir.file("out"), .err = dir.file("err")});
  // A run that kept on reading the endless input would be killed after 5 s and give -1 here, not
  // 2.
  EXPECT_EQ(2, wait_within(pid, std::chrono::seconds(5)));
  // The input holds NUL bytes, so the message has to show the character as the hexadecimal 00.
  EXPECT_NE(std::string::npos, dir.read("err").find("nvburn: the character 00 is neither 1 nor 2; nothing was written"))
      << dir.read("err");
}

TEST(BoundedWaits, CtrlCWhileTheBusQuestionWaitsEndsTheRunAtOnce) {
  TempDir dir;
  dir.write("pc.json", bench_of({"5170B"}).dump(2));
  dir.write("5170B.cfg", "NODEID = 00 D5 2A 7B 00 00\nGEP = 11\n");
  int keys[2];
  // The test keeps the write end open and types nothing, so the program's read blocks. It is
  // closed only after the run has ended: a pipe without writers would give end of input, and that
  // could end the question in place of the signal.
  ASSERT_EQ(0, ::pipe(keys));
  const pid_t pid =
      start_program(NVBURN_BINARY, dir, {}, "pc.json", {.out = dir.file("out"), .err = dir.file("err"), .in_fd = keys[0]});
  ::close(keys[0]);
  // SIGINT may be sent only once the question is on the screen. An earlier signal would meet the
  // run at some other step, and the message expected below names the bus question.
  ASSERT_TRUE(wait_for_text(dir.file("out"), "Please Enter (1-2)", std::chrono::seconds(5))) << dir.read("out");
  ::kill(pid, SIGINT);
  EXPECT_EQ(130, wait_within(pid, std::chrono::seconds(2)));
  ::close(keys[1]);
  EXPECT_NE(std::string::npos, dir.read("err").find("nvburn: stopped by SIGINT at the bus question; nothing was written"))
      << dir.read("err");
}

// Another station's step holds the SQLite file; the run waits for it, and
// Ctrl-C ends the wait as it ends any other.
TEST(BoundedWaits, CtrlCWhileASqliteLedgerIsLockedEndsTheRunWithStatus130) {
  const Station station("line-1", 0x760010, 0x100000);
  const std::string where = "sqlite:" + station.dir.file("line.db");
  // The ledger has to exist before the holder and the run open it.
  ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
  Result<std::unique_ptr<ledger::Database>> holder =
      ledger::open_sqlite(station.dir.file("line.db"), where, false, {});
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->begin_write());  // held for as long as the test likes
  // Taken while the lock is held and before the run starts, so the comparison at the end shows
  // whether the stopped run changed an address.
  const std::vector<std::uint64_t> before = station.addresses();
  const pid_t pid = station.start(where);
  // The half second lets the run start and reach the locked file. The test has no output to wait
  // for here, so the pause has to be longer than the start takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Clock::time_point sent = Clock::now();
  ::kill(pid, SIGINT);
  EXPECT_EQ(130, wait_within(pid, std::chrono::seconds(3)));
  // The time is counted from the signal, not from the start of the run, so the pause above is not
  // part of it.
  EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(2500)) << "ended within the grace of a first signal";
  EXPECT_NE(std::string::npos, station.dir.read("err").find("another station's step holds the file, and the wait for "
                                                           "it was stopped by SIGINT; nothing was done"))
      << station.dir.read("err");
  EXPECT_EQ(before, station.addresses());
  (*holder)->rollback();
}

TEST(BoundedWaits, ASqliteLockHeldPastTheBoundEndsTheWaitWithAReason) {
  TempDir dir;
  const std::string where = "sqlite:" + dir.file("line.db");
  ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
  Result<std::unique_ptr<ledger::Database>> holder = ledger::open_sqlite(dir.file("line.db"), where, false, {});
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->begin_write());
  // Only the lock's bound is shortened here, to 300 ms. With no stop given, the bound is what has
  // to end the wait.
  ledger::Waits waits{.bounds = {.lock = std::chrono::milliseconds(300)}, .stop = nullptr};
  // The waiter is a second connection to the same file, as SQLite's write lock is held against
  // other connections, also within one process.
  Result<std::unique_ptr<ledger::Database>> waiter = ledger::open_sqlite(dir.file("line.db"), where, false, waits);
  ASSERT_TRUE(waiter);
  const Clock::time_point began = Clock::now();
  const Result<ledger::Done> begun = (*waiter)->begin_write();
  ASSERT_FALSE(begun);
  // The 2 s leave slack for a slow machine, yet are far below the 10 s bound that the run in
  // LockedLedger shows, so a wait that overlooked the 300 ms fails here.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
  // The whole text is compared, so it also fixes how a bound below one second is written: 300 ms
  // as 0.3 s.
  EXPECT_EQ("ledger " + where + ": another station's step holds the file, and the wait for it did not answer within 0.3 s",
            begun.error().text);
  (*holder)->rollback();
}

// Another connection holds a lock the run needs: on PostgreSQL the pool's
// table, which the run reads as it opens the ledger; on SQLite the file's
// write lock, which its report of the station's outbox waits for, the first
// step that writes, before the PC is touched. The run says within a
// second or two what it waits for, then ends at the lock's bound with
// nothing written.
class LockedLedger : public ledger::testing::CreatedLedgerTest {};

TEST_P(LockedLedger, ARunSaysWhatItWaitsForAndEndsAtTheBoundWithNothingWritten) {
  const bool postgres = GetParam() == ledger::testing::TestEngine::Postgresql;
  std::unique_ptr<ledger::Database> holder = ledger().raw();
  ASSERT_TRUE(holder);
  // On PostgreSQL the lock of this test's own schema's table, not the line's
  // write lock, which the other tests on the cluster share.
  if (postgres) {
    ASSERT_TRUE(holder->query("BEGIN", {}));
    // ACCESS EXCLUSIVE conflicts with every other lock mode of PostgreSQL, so even a plain SELECT
    // on the table waits. The lock lasts until the transaction ends, hence the BEGIN before it and
    // the ROLLBACK further down.
    ASSERT_TRUE(holder->query("LOCK TABLE pool IN ACCESS EXCLUSIVE MODE", {}));
  } else {
    ASSERT_TRUE(holder->begin_write());
  }
  const Station station("line-1", 0x760010, 0x100000);
  const std::vector<std::uint64_t> before = station.addresses();
  // Taken before the start, so the times measured below include the start of the program as well
  // as its wait.
  const Clock::time_point began = Clock::now();
  const pid_t pid = station.start(ledger().where());
  // The text stops before the reason for the wait, since the test runs on both engines and looks
  // only at the part they share.
  const std::string waiting = "nvburn: waiting for the ledger " + ledger().shown() + ": ";
  EXPECT_TRUE(wait_for_text(station.dir.file("err"), waiting, std::chrono::milliseconds(2500)))
      << station.dir.read("err");
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(2500)) << "told within a second or two";
  EXPECT_EQ(2, wait_within(pid, std::chrono::seconds(20)));
  // Measured before the lock is released. The holder keeps it until the run has ended, so the run
  // cannot have got through by obtaining the lock.
  const auto took = Clock::now() - began;
  if (postgres) holder->query("ROLLBACK", {});
  else holder->rollback();
  // One second less than the bound, as slack for the measurement; a run that gave up early or did
  // not wait at all still fails.
  EXPECT_GE(took, std::chrono::seconds(9)) << "the lock's bound of 10 s";
  const std::string err = station.dir.read("err");
  EXPECT_EQ(0u, err.find(waiting)) << err;
  // First and last occurrence are the same when the line appears once. They would also be equal if
  // it were missing, which the check for position 0 above rules out.
  EXPECT_EQ(err.find(waiting), err.rfind(waiting)) << "told once: " << err;
  EXPECT_EQ(kBanner, station.dir.read("out")) << "before the PC is touched";
  if (postgres) {
    EXPECT_NE(std::string::npos, err.find("lock timeout; nothing was done")) << err;
  } else {
    EXPECT_NE(std::string::npos, err.find("another station's step holds the file, and the wait for it did not "
                                          "answer within 10 s; nothing was done"))
        << err;
  }
  EXPECT_EQ(before, station.addresses());
  EXPECT_EQ(file_at(0x760010), station.dir.read("5176.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Engines, LockedLedger,
                         ::testing::Values(ledger::testing::TestEngine::Sqlite, ledger::testing::TestEngine::Postgresql),
                         ledger::testing::engine_name);

/// The process id of the server's backend that serves nvburn's connection.
int backend_of_the_run(const std::string& where) {
  Result<std::unique_ptr<ledger::Database>> db = ledger::open_postgres(where, "the test", {});
  // 0 stands for not found, here and after the last try; the caller asserts a number above 0
  // before it sends a signal to it.
  if (!db) return 0;
  // 300 tries with pauses of 10 ms give the connection about 3 s to appear.
  for (int tries = 0; tries < 300; ++tries) {
    // The second condition leaves out the connection that asks, so the query cannot return its own
    // backend.
    Result<ledger::Rows> rows = (*db)->query(
        "SELECT pid FROM pg_stat_activity WHERE application_name = 'nvburn' AND pid <> pg_backend_pid()", {});
    // Exactly one row is accepted: with two, the test could stop the wrong backend.
    if (rows && rows->size() == 1 && rows->front().front()) return std::stoi(*rows->front().front());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Handed over as `at_us` for the SIGSTOP. The test depends on this moment falling after the second
// board's reservation and before its record, so it has to be checked again when the duration of a
// write changes.
constexpr std::uint64_t kInTheSecondWrite = 2'000'000;

// The test uses a cluster of its own because it freezes a server process, which other tests must
// not be waiting on.
TEST(BoundedWaitsPostgreSQL, CtrlCWhileTheServerIsSilentEndsTheRunWithItsAddressReserved) {
  OwnCluster cluster;
  ASSERT_TRUE(cluster.up()) << "scripts/pg_cluster.sh could not start a cluster";
  const std::string where = cluster.uri(), shown = ledger::parse_ledger_location(where)->shown;
  ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
  const Station station("line-1", 0x760010, 0x100000);
  set_signals(station.dir, ordered_json::array({{{"signal", "SIGSTOP"}, {"at_us", kInTheSecondWrite}}}));
  const pid_t pid = station.start(where);
  int status = 0;
  // WUNTRACED makes waitpid return for a child that is stopped and not only for one that has
  // ended. Without it this call would block, as the run stays stopped until the test sends
  // SIGCONT.
  ASSERT_EQ(pid, ::waitpid(pid, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << "held between the second board's reservation and its record";
  // Looked up while the run is held, so its connection stays open during the search and the
  // backend still answers.
  const int backend = backend_of_the_run(where);
  ASSERT_GT(backend, 0) << "the run's connection is on the server";
  ASSERT_EQ(0, ::kill(backend, SIGSTOP));  // the server stops answering, its socket open
  ::kill(pid, SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the write ends and the record waits
  const Clock::time_point sent = Clock::now();
  ::kill(pid, SIGINT);
  // The result is kept and judged only after the backend has been sent SIGCONT, so the server
  // process is running again whatever the outcome.
  const int ended = wait_within(pid, std::chrono::seconds(5));
  const auto took = Clock::now() - sent;
  ::kill(backend, SIGCONT);
  EXPECT_EQ(130, ended) << station.dir.read("err");
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the grace of a first signal, not the answer's bound";
  EXPECT_NE(std::string::npos,
            station.dir.read("err").find("nvburn: the ledger could not record the adapter as programmed: ledger " +
                                         shown + ": the server was stopped by SIGINT; the connection was given up; "
                                         "the record of 00:d5:2a:76:00:11 (row 2 of run "))
      << station.dir.read("err");
  // The station begins at 76 00 10: the first board took 10, the second took 11, and 12 is left in
  // the file. The second board counts as finished although its record did not reach the server.
  EXPECT_NE(std::string::npos,
            station.dir.read("err").find(") waits in the outbox nvburn.outbox, which the next run in this folder with "
                                         "this ledger delivers; stopped with 2 adapters finished; 5176.cfg holds 00 D5 "
                                         "2A 76 00 12 for the next one; 00:d5:2a:76:00:11 stays held on the ledger, "
                                         "writing, until a run delivers its record from nvburn.outbox\n"))
      << station.dir.read("err");
  const std::vector<ListedRow> reserved = nvledger_rows(station.dir, where, "reserved");
  // The first board is not in this list any more; only the second, whose record is still on the
  // station, is left as reserved.
  ASSERT_EQ(1u, reserved.size());
  EXPECT_EQ("00:d5:2a:76:00:11", reserved[0].address);
  EXPECT_EQ("writing", reserved[0].state) << "the board was written: its part holds the address";
  EXPECT_TRUE(station.dir.exists("nvburn.outbox")) << "its record waits on the station";
}

TEST(BoundedWaitsPostgreSQL, AServerThatStopsAnsweringIsGivenUpAfterTheAnswersBound) {
  OwnCluster cluster;
  ASSERT_TRUE(cluster.up()) << "scripts/pg_cluster.sh could not start a cluster";
  const std::string where = cluster.uri();
  ledger::Waits waits{.bounds = {.answer = std::chrono::milliseconds(1000)}, .stop = nullptr};
  Result<std::unique_ptr<ledger::Database>> db = ledger::open_postgres(where, "the ledger", waits);
  ASSERT_TRUE(db);
  Result<ledger::Rows> mine = (*db)->query("SELECT pg_backend_pid()", {});
  ASSERT_TRUE(mine);
  // The connection is asked for its own backend, and this has to happen before that process is
  // stopped.
  const int backend = std::stoi(*mine->front().front());
  ASSERT_TRUE((*db)->begin_write());  // a write step: nothing in it runs twice on another connection
  ASSERT_EQ(0, ::kill(backend, SIGSTOP));
  const Clock::time_point began = Clock::now();
  const Result<ledger::Rows> silent = (*db)->query("SELECT 1", {});
  // The time is taken and the backend continued before the first ASSERT below. A failing ASSERT
  // leaves the test at once and would otherwise leave the server process stopped.
  const auto took = Clock::now() - began;
  ::kill(backend, SIGCONT);
  ASSERT_FALSE(silent);
  EXPECT_EQ("ledger the ledger: the server did not answer within 1 s; the connection was given up", silent.error().text);
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  // The upper limit shows that the shortened bound of 1 s was used and the query was not tried for
  // a second full round of waits.
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
}  // namespace nvburn::testing
