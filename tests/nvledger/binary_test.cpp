// binary_test.cpp: the built nvledger: NVBURN_LEDGER and --ledger, its streams and its exit statuses.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ledger/schema.h"
#include "ledger/sqlite_database.h"
#include "nvledger/cli.h"
#include "nvledger/ledger_rows.h"
#include "support/bench_run.h"
#include "support/scoped_variable.h"

namespace nvburn::nvledger::testing {
namespace {

using nvburn::testing::RunOutcome;
using nvburn::testing::ScopedVariable;

// Runs the built program against a ledger of the test's own, once for each engine that the suite's
// parameter names. The location goes in through the environment or an option, and the exit status
// and both streams are compared with what the program should give.
class NvledgerBinary : public ::testing::TestWithParam<TestEngine> {
 protected:
  // GoogleTest constructs a new fixture object for each test, so each test builds its own
  // EngineLedger from the parameter.
  EngineLedger ledger_{GetParam()};
  RunOutcome nvledger(const std::vector<std::string>& args) {
    return nvburn::testing::run_program(NVLEDGER_BINARY, ledger_.dir(), args, "");
  }
};

TEST_P(NvledgerBinary, TakesTheLedgerFromTheEnvironmentAndPrintsWhatTheCommandDoes) {
  // Has to stay in scope to the end of the test: none of the runs below gives --ledger, so this
  // variable alone tells them where the ledger is.
  const ScopedVariable named("NVBURN_LEDGER", ledger_.where());
  const RunOutcome init = nvledger({"init"});
  EXPECT_EQ(0, init.status) << init.err;
  EXPECT_EQ("created the ledger " + ledger_.shown() + " at schema version " + std::to_string(ledger::kSchemaVersion) + "\n", init.out);
  EXPECT_EQ("", init.err);

  // An empty listing is status 1 with its message on the error stream, so a script can test the
  // status and a pipe receives nothing.
  const RunOutcome empty = nvledger({"list"});
  EXPECT_EQ(1, empty.status) << "nothing found";
  EXPECT_EQ("", empty.out);
  EXPECT_EQ("nvledger: no adapter on record\n", empty.err);

  fill(ledger_);
  Output in_process;
  // The same command is run in-process on the same ledger and its output taken as the expected
  // text. The row format is therefore not repeated here; the comparison covers what the binary
  // itself adds, namely its start-up, its environment and its streams.
  ASSERT_EQ(kExitOk, run({"list", "--csv"}, {.ledger = ledger_.where(), .open = EngineLedger::options()}, in_process));
  const RunOutcome csv = nvledger({"list", "--csv"});
  EXPECT_EQ(0, csv.status) << csv.err;
  EXPECT_EQ(in_process.out, csv.out) << "the binary prints what the command gives";
  EXPECT_EQ("", csv.err);
}

TEST_P(NvledgerBinary, TheLedgerOptionWinsOverTheEnvironment) {
  ledger_.init();
  fill(ledger_);
  // Names a file that does not exist. If the variable won over the option, the first run would
  // fail just as the second one does.
  const ScopedVariable elsewhere("NVBURN_LEDGER", "sqlite:" + ledger_.dir().file("elsewhere.db"));
  const RunOutcome found = nvledger({"--ledger", ledger_.where(), "reserved"});
  EXPECT_EQ(0, found.status) << found.err;
  EXPECT_NE(std::string::npos, found.out.find("00:d5:2a:70:00:37  writing\n")) << found.out;

  // The same command without the option falls back to the variable, which shows that the variable
  // was in force during the first run too.
  const RunOutcome missing = nvledger({"reserved"});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("", missing.out);
  EXPECT_EQ("nvledger: ledger sqlite:" + ledger_.dir().file("elsewhere.db") +
                ": unable to open database file (no ledger there yet? 'nvledger init' creates it)\n",
            missing.err);
  EXPECT_FALSE(ledger_.dir().exists("elsewhere.db")) << "only init creates a ledger";
}

TEST_P(NvledgerBinary, UsageErrorsExitWithTwoAndTouchNoLedger) {
  const ScopedVariable named("NVBURN_LEDGER", ledger_.where());
  // release fails on its arguments alone. Status 2 keeps this apart from status 1, which the tests
  // above get when nothing is found or the ledger cannot be opened.
  const RunOutcome usage = nvledger({"release"});
  EXPECT_EQ(2, usage.status);
  EXPECT_EQ("", usage.out);
  EXPECT_EQ("nvledger: release: missing ADDRESS\nTry 'nvledger --help' for more information.\n", usage.err);
  EXPECT_FALSE(ledger_.dir().exists("line.db"));
}

// The TEST_P bodies run only through this line: once per listed engine, with engine_name supplying
// the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, NvledgerBinary, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

TEST(NvledgerBinaryInit, ASqliteFileOfOtherTablesIsRefusedAnEmptyOneTaken) {
  nvburn::testing::TempDir dir("nvledger-init");
  // The file name is relative and the program runs in the test's folder, so messages show the
  // location as it was given, such as sqlite:stock.db.
  const auto init = [&dir](const std::string& file) {
    return nvburn::testing::run_program(NVLEDGER_BINARY, dir, {"--ledger=sqlite:" + file, "init"}, "");
  };
  {
    // The inner block closes this connection before the program opens the same file.
    ledger::Result<std::unique_ptr<ledger::Database>> other =
        ledger::open_sqlite(dir.file("stock.db"), "stock", true, {});
    ASSERT_TRUE(other);
    // Four tables are one more than the refusal names: it gives customers, invoices and orders in
    // alphabetical order, and "..." stands for parts.
    for (const char* table : {"parts", "orders", "customers", "invoices"})
      ASSERT_TRUE((*other)->query(std::string("CREATE TABLE ") + table + " (id INTEGER)", {}));
  }
  const nvburn::testing::RunOutcome refused = init("stock.db");
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("", refused.out);
  EXPECT_EQ("nvledger: ledger sqlite:stock.db: the file holds other tables (customers, invoices, orders, ...) and no "
            "ledger; 'nvledger init' creates a ledger only in a new or empty file\n",
            refused.err);
  ledger::Result<std::unique_ptr<ledger::Database>> after = ledger::open_sqlite(dir.file("stock.db"), "stock", false, {});
  ASSERT_TRUE(after);
  // The outer star takes the answer out of the Result. Without it the expectation would test
  // whether the question could be asked, not whether the table is there.
  EXPECT_FALSE(*(*after)->has_table("schema_version")) << "nothing added among them";

  // To SQLite a file of no bytes is a valid database without tables, so init may fill it. The
  // second init finds its own ledger and succeeds as well, so the command can be repeated.
  dir.write("empty.db", "");
  const nvburn::testing::RunOutcome taken = init("empty.db");
  EXPECT_EQ(0, taken.status) << taken.err;
  EXPECT_EQ(0, init("empty.db").status) << "a ledger already";
}

// The ledger holds the runs' tokens: another user who could read it could
// forge a record that a station would believe. Even with no umask, the file,
// its write-ahead log and its index are the owner's and the group's only.
TEST(NvledgerBinaryInit, ANewSqliteLedgerIsReadableByItsOwnerAndGroupOnly) {
  nvburn::testing::TempDir dir("nvledger-init");
  // The mask is inherited by the program. With a usual 022, a requested 0660 would come out as
  // 0640 and hide the mode asked for. It is put back before the first ASSERT, because a failing
  // ASSERT leaves the test at once.
  const mode_t before = ::umask(0);
  const nvburn::testing::RunOutcome made =
      nvburn::testing::run_program(NVLEDGER_BINARY, dir, {"--ledger=sqlite:line.db", "init"}, "");
  ::umask(before);
  ASSERT_EQ(0, made.status) << made.err;
  ASSERT_EQ(0, nvburn::testing::run_program(NVLEDGER_BINARY, dir, {"--ledger=sqlite:line.db", "pool",
                                                                    "00:d5:2a:70:00:00", "00:d5:2a:70:00:ff"}, "")
                   .status);
  for (const char* file : {"line.db", "line.db-wal", "line.db-shm"}) {
    struct stat status {};
    if (::stat(dir.file(file).c_str(), &status) != 0) continue;  // the log goes with the last connection
    // 07777 drops the file type and keeps the permission, set-id and sticky bits, so the mode must
    // be exactly 0660.
    EXPECT_EQ(0660u, status.st_mode & 07777) << file;
  }
}

TEST(NvledgerBinaryUsage, CsvWithJsonIsRefusedBeforeAnyLedgerIsOpened) {
  nvburn::testing::TempDir dir("nvledger-forms");
  const nvburn::testing::RunOutcome both =
      nvburn::testing::run_program(NVLEDGER_BINARY, dir, {"--ledger=sqlite:line.db", "list", "--csv", "--json"}, "");
  EXPECT_EQ(2, both.status);
  EXPECT_EQ("", both.out);
  EXPECT_EQ("nvledger: --csv and --json exclude each other: give one of them\n"
            "Try 'nvledger --help' for more information.\n",
            both.err);
  EXPECT_FALSE(dir.exists("line.db"));
}

TEST(NvledgerBinaryOutput, AStandardOutputThatCannotBeWrittenFailsTheCommand) {
  nvburn::testing::TempDir dir("nvledger-full");
  const ScopedVariable named("NVBURN_LEDGER", "sqlite:" + dir.file("line.db"));
  // The shell is needed for the redirections: each write to /dev/full fails with "No space left on
  // device". The single quotes keep paths with spaces whole.
  const std::string command = "'" NVLEDGER_BINARY "' init >/dev/full 2>'" + dir.file("err") + "'";
  const int status = std::system(command.c_str());
  // system() returns a wait status, and WEXITSTATUS has a meaning only after WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status)) << "a full disk is no success";
  EXPECT_EQ("nvledger: write error: No space left on device\n", dir.read("err"));
}

}  // namespace
}  // namespace nvburn::nvledger::testing
