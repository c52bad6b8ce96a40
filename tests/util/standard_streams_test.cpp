// standard_streams_test.cpp: every program started with standard input, output or error closed writes nothing but what a normal run writes.
#include "util/standard_streams.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "main/driver.h"
#include "platform/linux/fake_pc.h"
#include "platform/linux/open_platform.h"
#include "support/bench_run.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

/// Every file of a folder and its bytes, the run's own captured streams aside.
std::map<std::string, std::string> files_of(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.names())
    if (name.rfind(".std", 0) != 0) files[name] = dir.read(name);
  return files;
}

/// A folder as a line station holds it: the 5170B's file, a map and a bench
/// of one erased 5170B, and a SQLite ledger.
void lay_out(const TempDir& dir) {
  dir.write("5170B.cfg", "NODEID = 00 D5 2A 7B 00 00\r\nGEP = 11\r\n");
  dir.write("5170X.map", "50 51 00 D5 2A 7B 00 07\n");
  dir.write("pc.json", bench_of({"5170B"}).dump(2));
  const RunOutcome init = run_program(NVLEDGER_BINARY, dir, {"--ledger=sqlite:" + dir.file("l.db"), "init"}, "");
  ASSERT_EQ(0, init.status) << init.err;
}

TEST(StandardStreams, EveryProgramStartedWithADescriptorClosedChangesOnlyWhatANormalRunChanges) {
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {NVBURN_BINARY, {"/pci"}},
      {NVBURN_BINARY, {"/x"}},  // a refused command line: its usage and its hint
      {NVBURN_BINARY, {"--list"}},
      {NVDECODE_BINARY, {"--model", "5170B-pci", "5170X.map"}},
      {NVDECODE_BINARY, {"--image", "--model", "5170B-pci", "5170B.cfg"}},
      {NVLEDGER_BINARY, {"--ledger=sqlite:l.db", "list"}},
      {NVLEDGER_BINARY, {"--ledger=sqlite:l.db", "pool", "00:d5:2a:70:00:00", "00:d5:2a:70:00:ff"}},
  };
  for (const auto& c : cases) {
    TempDir normal("nvburn-open");
    lay_out(normal);
    const Redirect all{.out = normal.file(".stdout"), .err = normal.file(".stderr")};
    const int expected = wait_for(start_program(c.program, normal, c.args, "pc.json", all));
    for (int closed = 0; closed <= 2; ++closed) {
      SCOPED_TRACE(std::string(c.program) + " " + c.args[0] + ", descriptor " + std::to_string(closed) + " closed");
      TempDir dir("nvburn-closed");
      lay_out(dir);
      const Redirect to{.out = dir.file(".stdout"), .err = dir.file(".stderr"), .closed = closed};
      EXPECT_EQ(expected, wait_for(start_program(c.program, dir, c.args, "pc.json", to)));
      const std::map<std::string, std::string> after = files_of(dir), wanted = files_of(normal);
      EXPECT_EQ(wanted.size(), after.size());
      for (const auto& [name, bytes] : wanted) EXPECT_EQ(bytes, after.count(name) ? after.at(name) : "") << name;
    }
  }
}

// On a running PC the first file a run opens is a function's configuration
// space: in the place of standard output it would take the banner at offset
// 0, over the command register and BAR 0.
int run_on_fake_pc(const linuxpc::testing::FakeSysfs& sysfs, int closed) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
    if (closed >= 0) ::close(closed);
    if (!keep_standard_descriptors()) ::_exit(99);
    linuxpc::testing::PortSpace ports;
    ports.adapters.insert(0xE800);
    int status = 0;
    {
      StdConsole con;
      const std::unique_ptr<Platform> pc =
          linuxpc::open_platform(sysfs.paths(), con, std::make_unique<linuxpc::testing::FakePorts>(ports));
      status = run({"/pci"}, *pc, con);
    }
    std::fflush(nullptr);
    ::_exit(status);
  }
  return wait_for(pid);
}

TEST(StandardStreams, ARunOnARunningPcWithADescriptorClosedLeavesConfigurationSpaceAsANormalRunDoes) {
  const linuxpc::testing::FakeFunction adapter{"0000:02:00.0", linuxpc::testing::io_range(0xE800, 0xE8FF), 0xE801};
  const linuxpc::testing::FakeFunction driven{"0000:03:00.0", linuxpc::testing::io_range(0xD000, 0xD0FF), 0xD001,
                                              "fastnet"};
  linuxpc::testing::FakeSysfs normal;
  normal.add(adapter);
  normal.add(driven);
  const int expected = run_on_fake_pc(normal, -1);
  EXPECT_EQ(0x07, normal.config(adapter.address)[0x04]) << "the scan set the command register";
  for (int closed = 0; closed <= 2; ++closed) {
    SCOPED_TRACE(closed);
    linuxpc::testing::FakeSysfs sysfs;
    sysfs.add(adapter);
    sysfs.add(driven);
    EXPECT_EQ(expected, run_on_fake_pc(sysfs, closed));
    EXPECT_EQ(normal.config(adapter.address), sysfs.config(adapter.address));
    EXPECT_EQ(linuxpc::testing::FakeSysfs::initial_config(driven), sysfs.config(driven.address));
  }
}

}  // namespace
}  // namespace nvburn::testing
