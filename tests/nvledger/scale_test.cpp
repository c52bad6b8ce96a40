// scale_test.cpp: the built nvledger on a ledger of 100,000 imported rows, on both engines: a listing
// in every form within a small fixed memory, a listing into a closed pipe, and imports stopped midway
// by a signal or killed, which leave nothing of their file behind.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ledger/rows.h"
#include "nvledger/ledger_rows.h"
#include "support/bench_run.h"
#include "support/ledger_record.h"
#include "support/scoped_variable.h"

namespace nvburn::nvledger::testing {
namespace {

using nvburn::testing::Redirect;
using nvburn::testing::ScopedVariable;
using nvburn::testing::start_program;
using nvburn::testing::wait_for;

// Streamed, a listing holds one row and one block of output: about 12 MiB
// of resident memory in all, 27 MiB under AddressSanitizer. A listing that
// held its rows took 50 MiB more at 100,000 rows.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMostListingKiB = 48 * 1024;
#else
constexpr long kMostListingKiB = 24 * 1024;
#endif

using nvburn::testing::record_of;

class NvledgerAtScale : public ::testing::TestWithParam<TestEngine> {
 protected:
  EngineLedger ledger_{GetParam()};
  // ASan keeps freed memory for a while; the bound is about what the program holds.
  ScopedVariable asan_{"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS")
                                                                                          : "") + ":quarantine_size_mb=0"};
  ScopedVariable named_{"NVBURN_LEDGER", ledger_.where()};

  pid_t start(const std::vector<std::string>& args, const Redirect& to) {
    return start_program(NVLEDGER_BINARY, ledger_.dir(), args, "", to);
  }
  nvburn::testing::RunOutcome nvledger(const std::vector<std::string>& args, const std::string& in = "") {
    return nvburn::testing::run_program(NVLEDGER_BINARY, ledger_.dir(), args, "", in);
  }
  /// Runs a listing with its standard output on a pipe that the test reads
  /// to its end; `most` is the listing's own high-water mark of resident
  /// memory in KiB, as the kernel keeps it, read after each block of output
  /// (the child's rusage would count the test's memory, shared until exec).
  int listing(const std::vector<std::string>& args, std::string& out, long& most) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t lister = start(args, {.err = ledger_.dir().file("list.err"), .out_fd = fds[1]});
    ::close(fds[1]);
    char block[1 << 16];
    for (ssize_t got = 0; (got = ::read(fds[0], block, sizeof block)) > 0;) {
      out.append(block, static_cast<std::size_t>(got));
      most = std::max(most, high_water_kib(lister));
    }
    ::close(fds[0]);
    return wait_for(lister);
  }
  static long high_water_kib(pid_t pid) {
    const std::string status = nvburn::testing::TempDir::read_path("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
  }
  std::size_t rows_on_ledger() {
    const ledger::Result<ledger::Rows> count = ledger_.raw()->query("SELECT COUNT(*) FROM adapters", {});
    return count ? std::stoul(count->front().front().value_or("0")) : 0;
  }
};

TEST_P(NvledgerAtScale, AListingOfAHundredThousandRowsStaysWithinASmallFixedMemory) {
  ledger_.init();
  const std::string record = ledger_.dir().write("record.txt", record_of(100'000));
  const pid_t importer = start({"import", "-"}, {.in = record, .out = ledger_.dir().file("import.out"),
                                                 .err = ledger_.dir().file("import.err")});
  ASSERT_EQ(0, wait_for(importer)) << ledger_.dir().read("import.err");
  EXPECT_EQ("imported 100000 addresses from standard input\n", ledger_.dir().read("import.out"));

  for (const char* form : {"", "--csv", "--json"}) {
    std::vector<std::string> args{"list"};
    if (*form != '\0') args.push_back(form);
    std::string out;
    long most = 0;
    EXPECT_EQ(0, listing(args, out, most)) << form << ": " << ledger_.dir().read("list.err");
    EXPECT_LT(most, kMostListingKiB) << form << ": KiB at most";
    const std::size_t lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    // A JSON object is 11 lines, between the array's two.
    EXPECT_EQ(std::string(form) == "--json" ? 100'000u * 11 + 2 : 100'001u, lines) << form << ": every row";
    EXPECT_NE(std::string::npos, out.find("00:d5:2a:01:86:9f")) << form << ": the last row too";
  }
}

TEST_P(NvledgerAtScale, AListingIntoAPipeClosedAfterTenBytesEndsWithOne) {
  ledger_.init();
  ASSERT_EQ(0, nvledger({"import", "-"}, record_of(20'000)).status);
  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC)) << "the reading end must not reach the child, or the pipe never closes";
  const pid_t lister = start({"list"}, {.err = ledger_.dir().file("list.err"), .out_fd = fds[1]});
  ::close(fds[1]);
  char head[10];
  for (std::size_t got = 0; got < sizeof head;) {
    const ssize_t n = ::read(fds[0], head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  EXPECT_EQ(1, wait_for(lister)) << "as the manual says, and no death by SIGPIPE (141)";
  EXPECT_EQ("nvledger: write error: Broken pipe\n", ledger_.dir().read("list.err"));
  EXPECT_EQ("TIME      ", std::string(head, sizeof head));
}

/// Starts an import of `lines` lines and waits until its first step is on the ledger.
class InterruptedImport : public NvledgerAtScale {
 protected:
  pid_t start_import(int lines) {
    ledger_.init();
    const std::string record = ledger_.dir().write("record.txt", record_of(lines));
    const pid_t importer = start({"import", "record.txt"}, {.out = ledger_.dir().file("import.out"),
                                                          .err = ledger_.dir().file("import.err")});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rows_on_ledger() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(rows_on_ledger(), 0u) << "the first step of the import was never committed";
    return importer;
  }
};

TEST_P(InterruptedImport, AnImportStoppedBySigintTakesBackEveryRowItAdded) {
  const pid_t importer = start_import(60'000);
  ASSERT_EQ(0, ::kill(importer, SIGINT));
  EXPECT_EQ(130, wait_for(importer));
  EXPECT_EQ("", ledger_.dir().read("import.out"));
  EXPECT_EQ("nvledger: stopped by SIGINT; nothing of record.txt was imported\n", ledger_.dir().read("import.err"));
  EXPECT_EQ(0u, rows_on_ledger());
}

TEST_P(InterruptedImport, AnImportKilledMidwayIsTakenBackByTheNextImport) {
  const pid_t importer = start_import(60'000);
  ASSERT_EQ(0, ::kill(importer, SIGKILL));
  EXPECT_EQ(128 + SIGKILL, wait_for(importer));
  const std::size_t left = rows_on_ledger();
  ASSERT_GT(left, 0u) << "the steps committed before the kill stay, held, until then";

  const std::string next = ledger_.dir().write("next.txt", "00:d5:2a:70:00:01\n");
  const nvburn::testing::RunOutcome again = nvledger({"import", "next.txt"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ("imported 1 address from next.txt\n", again.out);
  EXPECT_NE(std::string::npos, again.err.find("nvledger: an import of record.txt by station ")) << again.err;
  EXPECT_NE(std::string::npos, again.err.find(", had not ended: its " + std::to_string(left) + " rows were taken back\n"))
      << again.err;
  EXPECT_EQ(1u, rows_on_ledger());
}

INSTANTIATE_TEST_SUITE_P(Engines, NvledgerAtScale, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, InterruptedImport, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::nvledger::testing
