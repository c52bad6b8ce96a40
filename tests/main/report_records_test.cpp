// report_records_test.cpp: what a run leaves for the line's report, on each engine: a failed row keeps its
// cause as the run said it, and a pool under a threshold of its line is told once a run, on standard error.
#include "main/ledger_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ledger/engine_fixture.h"
#include "support/bench_run.h"
#include "support/expected_run.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::EngineLedger;
using ledger::testing::TestEngine;

std::string series_file(const std::string& address) { return "; line 4\r\nNODEID = " + address + "\r\nGEP = 11\r\n"; }

const ledger::Pool kPool{.first = StationAddress(0x00D52A700000), .last = StationAddress(0x00D52A7000FF)};

class ReportRecords : public CreatedLedgerTest {
 protected:
  /// A bench of `doc` whose runs keep `on` as station line-4, with a series file.
  static std::unique_ptr<BenchRun> bench(const nlohmann::ordered_json& doc, EngineLedger& on) {
    auto made = std::make_unique<BenchRun>(doc);
    made->keep_ledger(on.where(), "line-4");
    made->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
    return made;
  }
  static std::vector<ledger::Record> rows(EngineLedger& on) {
    ledger::Result<std::vector<ledger::Record>> all = on.open("reader")->list();
    EXPECT_TRUE(all) << all.error().text;
    return all ? *all : std::vector<ledger::Record>{};
  }
};

// The reason is the line the run gave on standard error, and the message its
// closing one, without its bells; a part that may hold its address keeps
// its row writing, with no cause.
TEST_P(ReportRecords, AFailedRowKeepsTheRunsMessageAndTheLineThatSaidWhy) {
  const struct {
    const char* fault;
    unsigned words;
    ledger::State state;
    std::string reason;
  } cases[] = {
      {.fault = "never_ready", .words = 128, .state = ledger::State::Failed,
       .reason = "EEPROM at I/O base E000 never reported ready at word 0; the write was stopped"},
      {.fault = "write_protect", .words = 64, .state = ledger::State::Failed,
       .reason = "EEPROM at I/O base E000 failed its verification at word 0: wrote 5150, read FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SetUp();
    const std::unique_ptr<BenchRun> run = bench(bench_with({{.model = "5176", .words = c.words, .fault = c.fault}}), ledger());
    const RunOutcome outcome = run->run();
    EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
    EXPECT_EQ(0u, outcome.err.find("nvburn: " + c.reason + "\n")) << outcome.err;
    const std::vector<ledger::Record> on_record = rows(ledger());
    ASSERT_EQ(1u, on_record.size());
    EXPECT_EQ(c.state, on_record[0].state);
    EXPECT_EQ("EEPROM Error !", on_record[0].failure_message);
    EXPECT_EQ(c.reason, on_record[0].failure_reason);
  }
}

TEST(FailureCause, IsTheMessageAsOneLineWithoutItsBells) {
  EXPECT_EQ("EEPROM Error !", failure_cause(MessageCode::EepromError, "why").message);
  EXPECT_EQ("Fail: Current NodeID wrap the EndID's boundary. Please check the EndID.",
            failure_cause(MessageCode::EndIdBoundary, "").message);
  EXPECT_EQ("EEPROM Error ! (why)", ledger::cause_text(failure_cause(MessageCode::EepromError, "why")));
  EXPECT_EQ("why", ledger::cause_text({.message = "", .reason = "why"}));
}

// Runs of three boards from a pool of 256, one with thresholds and one
// without on a ledger of its own: the same standard output, and standard
// error's one line more, once a run.
TEST_P(ReportRecords, APoolUnderItsThresholdIsToldOnceARunOnStandardErrorOnly) {
  EngineLedger plain(GetParam());
  plain.init();
  ASSERT_TRUE(ledger().open()->set_pool(kPool) && plain.open()->set_pool(kPool));
  ASSERT_TRUE(ledger().open()->set_pool_warning({.below = 300}));
  const nlohmann::ordered_json doc = bench_of({"5176", "5176", "5176"});
  const std::unique_ptr<BenchRun> warned = bench(doc, ledger()), quiet = bench(doc, plain);

  const RunOutcome first = warned->run(), unwarned = quiet->run();
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_EQ(unwarned.out, first.out) << "standard output as without a threshold";
  EXPECT_EQ("", unwarned.err);
  EXPECT_EQ("nvburn: the pool has 256 addresses left; none was drawn in the last week\n", first.err);

  // Three drawn in the last week: 3/7 a day, and 253 left last 590 days.
  const RunOutcome second = warned->run();
  EXPECT_EQ("nvburn: the pool has 253 addresses left, about 590 days at the last week's rate\n", second.err);
  const struct {
    ledger::PoolWarning warning;
    std::string err;
  } thresholds[] = {
      {.warning = {.below = 250}, .err = ""},
      {.warning = {.days = 600}, .err = "nvburn: the pool has 247 addresses left, about 192 days at the last week's rate\n"},
      {.warning = {.days = 100}, .err = ""},  // 244 left at 12 in the week: 142 days
      {.warning = {}, .err = ""},
  };
  for (const auto& t : thresholds) {
    ASSERT_TRUE(ledger().open()->set_pool_warning(t.warning));
    const RunOutcome again = warned->run();
    EXPECT_EQ(0, again.status);
    EXPECT_EQ(t.err, again.err) << "below " << t.warning.below.value_or(0) << ", days " << t.warning.days.value_or(0);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportRecords, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
