// ledger_judgement_test.cpp: whether a run still runs, judged through the built binaries on each engine where
// this PC cannot tell its process apart: a time namespace, a PC cloned from this one, /proc mounted hidepid=2.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;

constexpr const char* kHeld = "00:d5:2a:76:00:11";  // what line-1 writes into its second board

class LedgerJudgement : public CreatedLedgerTest {
 protected:
  /// Line-1's run, held in the middle of its second board's write.
  pid_t held_run() { return a_.start_held(ledger().where(), kInTheSecondWrite); }
  /// `nvledger release` of the held address, run through `wrapper` (a
  /// command and its arguments before nvledger's own) as station line-1.
  RunOutcome release_through(std::vector<std::string> wrapper) {
    const ScopedVariable station("NVBURN_STATION", "line-1");
    for (const std::string& arg : {std::string(NVLEDGER_BINARY), std::string("--ledger"), ledger().where(),
                                   std::string("release"), std::string(kHeld)})
      wrapper.push_back(arg);
    const std::string command = wrapper.front();
    wrapper.erase(wrapper.begin());
    return run_program(command, a_.dir, wrapper, "");
  }
  /// The held row, as `reserved` lists it.
  std::string state_of_the_held_row() {
    const nlohmann::json open = nvledger_json(a_.dir, ledger().where(), {"reserved"});
    return open.size() == 1 && open[0]["address"] == kHeld ? open[0]["state"].get<std::string>() : "";
  }
  /// The release was refused, its run judged as `judged` says ("is still
  /// running (...)"), and the row is as it was.
  void expect_refused(const RunOutcome& release, const std::string& judged) {
    EXPECT_EQ(1, release.status) << release.err;
    EXPECT_EQ("", release.out);
    EXPECT_NE(std::string::npos, release.err.find("; its run " + judged + "; nothing was released: ")) << release.err;
    EXPECT_EQ("writing", state_of_the_held_row());
  }
  /// Lets the held run go on; it ends with every board programmed.
  void finish(pid_t pid) {
    const RunOutcome done = a_.go_on(pid);
    EXPECT_EQ(0, done.status) << done.err;
    EXPECT_EQ((std::vector<std::uint64_t>{0x00D52A760013, 0x00D52A760012, 0x00D52A760011, 0x00D52A760010}),
              a_.addresses());
  }

  const Station a_{"line-1", 0x760010, 0x100000};
};

// The start time that /proc shows is counted on the reader's boot clock,
// which a time namespace moves: the run's process, alive, cannot be told
// from another by it there.
TEST_P(LedgerJudgement, AJudgeInAnotherTimeNamespaceTakesALiveRunForRunning) {
  const pid_t pid = held_run();
  const RunOutcome release = release_through({"/usr/bin/unshare", "--time", "--boottime", "100000", "--fork"});
  if (release.err.find("unshare failed") != std::string::npos) GTEST_SKIP() << "no time namespace here: " << release.err;
  expect_refused(release, "is still running (process " + std::to_string(pid) + " on this PC is alive, and its start "
                          "was counted in another time namespace)");
  finish(pid);
}

// A line PC cloned from another shares its machine id and host name, the
// default station name: its live run's row looks like one of this PC's
// before its last boot, but was stamped after this boot began.
TEST_P(LedgerJudgement, ARowOfAnotherBootStampedAfterThisBootBeganIsAClonesAndMayBeRunning) {
  const pid_t pid = held_run();
  const std::unique_ptr<ledger::Database> raw = ledger().raw();
  const ledger::Result<ledger::Rows> row = raw->query("SELECT process FROM adapters WHERE state = 'writing'", {});
  ASSERT_TRUE(row && row->size() == 1);
  std::optional<ledger::ProcessIdentity> clone = ledger::parse_identity(row->front().front().value_or(""));
  ASSERT_TRUE(clone);
  clone->space.boot = "the-clone's-boot";
  ASSERT_TRUE(raw->query("UPDATE adapters SET process = $1 WHERE state = 'writing'", {ledger::identity_text(*clone)}));

  const RunOutcome release = release_through({"/usr/bin/env"});
  expect_refused(release, "may still be running (a PC with this one's machine id and station name stamped its row "
                          "after this PC booted, which this PC cannot look at, less than 24 hours ago by the ledger's "
                          "clock)");
  finish(pid);
}

// The test cluster's socket is root's and postgres's only: another user
// reaches the SQLite ledger alone.
class LedgerJudgementByAnotherUser : public LedgerJudgement {};

// /proc mounted with hidepid=2 shows a user none of root's processes: the
// run's cannot be read, and kill(pid, 0) answers EPERM, which is alive.
TEST_P(LedgerJudgementByAnotherUser, AProcessThatProcHidesIsAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting /proc and becoming another user need root";
  const pid_t pid = held_run();
  ASSERT_EQ(0, ::chmod(ledger().dir().path().c_str(), 0777));
  for (const char* file : {"line.db", "line.db-wal", "line.db-shm"}) ::chmod(ledger().dir().file(file).c_str(), 0666);
  const RunOutcome release = release_through(
      {"/usr/bin/unshare", "-m", "sh", "-c",
       "mount -t proc -o hidepid=2 proc /proc && exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"", "sh"});
  if (release.err.find("mount") != std::string::npos) GTEST_SKIP() << "no private /proc here: " << release.err;
  expect_refused(release, "is still running (process " + std::to_string(pid) + " on this PC is alive, and /proc does "
                          "not show it to this user)");
  finish(pid);
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerJudgement, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, LedgerJudgementByAnotherUser, ::testing::Values(TestEngine::Sqlite),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
