// series_lock_test.cpp: two runs at once never hand out the same station addresses.
#include "main/series_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>


#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/series_bench.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

const char* kFile = "NODEID = 00 D5 2A 70 10 00\nGEP = 11\n";

// The counter is the low three bytes of the address, after 00 D5 2A: 0x701000 gives 00 D5 2A 70 10
// 00, the NODEID of kFile. The text must match the file byte for byte, since the last test
// compares it whole.
std::string file_at_counter(std::uint32_t counter) {
  return "NODEID = " + address_text(address_of(counter)) + "\nGEP = 11\n";
}

/// Another run's hold on a file: its own open file with an exclusive flock.
class HeldLock {
 public:
  // flock belongs to the open file, not to the process, so this descriptor shuts out a run in the
  // same process that opens the file itself. LOCK_NB makes a lock already taken a test failure at
  // once instead of a hang.
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot lock " << path;
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

TEST(SeriesLock, SecondRunEndsBeforeAnyHardwareAccessNamingTheFileAndTheHolder) {
  BenchRun bench(bench_of({"5176"}));
  bench.dir().write("5176.cfg", kFile);
  bench.dir().write("5170C.cfg", kFile);
  const HeldLock other(bench.dir().file("5176.cfg"));
  bench.pc().log().enable();
  const RunOutcome outcome = bench.run({"/pci"});
  EXPECT_EQ(kBanner, outcome.out);
  EXPECT_EQ(2, outcome.status);
  // The holder named is this test's own process, because HeldLock took the lock here.
  EXPECT_EQ(format_text("nvburn: 5176.cfg is in use by another run, process %d (nvburn_tests); nothing was done, so "
                        "that no two adapters get the same station address\n",
                        ::getpid()),
            outcome.err);
  EXPECT_TRUE(bench.pc().log().entries().empty());
  EXPECT_EQ(kFile, bench.dir().read("5176.cfg"));
}

TEST(SeriesLock, TheFileOfSlashFIsLockedAndRunsThatAdvanceNothingAreNotHeldUp) {
  {
    BenchRun bench(bench_of({"5170C"}));
    bench.dir().write("line7.cfg", kFile);
    const HeldLock other(bench.dir().file("line7.cfg"));
    const RunOutcome outcome = bench.run({"/pci", "/f", "line7.cfg"});
    EXPECT_EQ(2, outcome.status);
    // rfind with position 0 matches only at the start of the text, so 0 means that the message
    // comes first.
    EXPECT_EQ(0u, outcome.err.rfind("nvburn: line7.cfg is in use by another run", 0)) << outcome.err;
  }
  // Each of these must end with status 0 although the file is held throughout; a run that insisted
  // on the lock would end with 2, as above.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"/r"}, 0}, {{"/a"}, 0}, {{"/c", "40", "5A"}, 0}};
  for (const auto& c : cases) {
    BenchRun bench(bench_of({"5176"}));
    bench.dir().write("5176.cfg", kFile);
    const HeldLock other(bench.dir().file("5176.cfg"));
    const RunOutcome outcome = bench.run(c.args);
    EXPECT_EQ(c.status, outcome.status) << c.args[0] << ": " << outcome.err;
  }
}

TEST(SeriesLock, TheLockIsReleasedWhenTheRunEnds) {
  BenchRun bench(bench_of({"5176"}));
  bench.dir().write("5176.cfg", kFile);
  ASSERT_EQ(0, bench.run().status);
  // A fresh open file conflicts with any lock the run left, and `bench` is still alive here, so
  // the release can't come from its destructor.
  const int fd = ::open(bench.dir().file("5176.cfg").c_str(), O_RDONLY);
  EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << "no lock left behind";
  ::close(fd);
}

pid_t start_binary(const TempDir& dir, const std::string& bench, const std::string& out) {
  return start_program(NVBURN_BINARY, dir, {}, bench, {.out = dir.file(out), .err = dir.file(out + ".err")});
}

// Several benches on one line, started together in one directory with one
// configuration file: whichever runs get the file, no address is on two cards.
TEST(SeriesLock, ConcurrentRunsOnSeveralBenchesHandOutNoAddressTwice) {
  TempDir dir;
  dir.write("5176.cfg", kFile);
  constexpr int kBenches = 6, kRounds = 4;
  std::vector<std::string> addresses;
  int programmed = 0;
  // 5176.cfg is written once, before the rounds, so each round goes on from the address where the
  // last one stopped, while the benches are made anew.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> pids;
    for (int b = 0; b < kBenches; ++b) {
      const std::string bench = format_text("pc%d.json", b);
      dir.write(bench, bench_of({"5176", "5176", "5176", "5176"}).dump());
      pids.push_back(start_binary(dir, bench, format_text("out%d", b)));
    }
    for (int b = 0; b < kBenches; ++b) {
      const int status = wait_for(pids[b]);
      const std::string err = dir.read(format_text("out%d.err", b));
      // A run shut out by the lock adds no addresses; its message must show that the lock was the
      // cause.
      if (status == 2) {
        EXPECT_EQ(0u, err.rfind("nvburn: 5176.cfg is in use by another run, process ", 0)) << err;
        continue;
      }
      EXPECT_EQ(0, status) << err;
      const ordered_json after = ordered_json::parse(dir.read(format_text("pc%d.json", b)));
      for (const auto& f : after["functions"]) {
        addresses.push_back(f["station_address"].get<std::string>());
        ++programmed;
      }
    }
  }
  // Four boards a run over four rounds: 16 at least, and 96 if every run got the file in turn.
  EXPECT_GE(programmed, 4 * kRounds) << "at least one run of each round went through";
  expect_no_address_on_two_boards(addresses);
  // The series moves on by exactly one per board, without gaps: 16 boards leave 0x701010, that is
  // 00 D5 2A 70 10 10.
  EXPECT_EQ(file_at_counter(0x701000 + static_cast<std::uint32_t>(programmed)), dir.read("5176.cfg"));
}

}  // namespace
}  // namespace nvburn::testing
