// run_end_test.cpp: a message ends the run by unwinding to `run`, a lower step's hint said first.
#include "main/run_end.h"

#include <gtest/gtest.h>

#include "support/capture_console.h"

namespace nvburn {
namespace {

TEST(ReportAndExit, UnwindsWithItsCodeAndValue) {
  try {
    report_and_exit(MessageCode::DuplicatedCommand, 7);
    FAIL() << "report_and_exit returned";
  } catch (const RunEnd& end) {
    EXPECT_EQ(MessageCode::DuplicatedCommand, end.code);
    EXPECT_EQ(7, end.value);
  }
}

// A lower step gives its message back; the driver says the hint, then ends the run with it.
TEST(ReportAndExit, AMessageGivenBackSaysItsHintFirst) {
  const struct {
    const char* what;
    MessageEnd end;
    const char* err;
  } cases[] = {
      {.what = "with a hint",
       .end = {.code = MessageCode::NodeIdMissing, .value = 0, .hint = "5176.cfg: no NODEID line"},
       .err = "nvburn: 5176.cfg: no NODEID line\n"},
      {.what = "without one", .end = {.code = MessageCode::DuplicatedCommand, .value = 12, .hint = ""}, .err = ""},
  };
  for (const auto& c : cases) {
    testing::CaptureConsole con;
    try {
      report_and_exit(c.end, con);
      ADD_FAILURE() << c.what << ": report_and_exit returned";
    } catch (const RunEnd& end) {
      EXPECT_EQ(c.end.code, end.code) << c.what;
      EXPECT_EQ(c.end.value, end.value) << c.what;
    }
    EXPECT_EQ(c.err, con.err()) << c.what;
    EXPECT_EQ("", con.out()) << c.what << ": the message itself is printed by run()";
  }
}

TEST(ValueOrEnd, GivesTheValueOrEndsTheRunWithTheMessage) {
  testing::CaptureConsole con;
  EXPECT_EQ(5, value_or_end(Expected<int, MessageEnd>(5), con));
  EXPECT_THROW(value_or_end(Expected<int, MessageEnd>(MessageEnd{.code = MessageCode::NoSetting}), con), RunEnd);
  EXPECT_EQ("", con.err());
}

}  // namespace
}  // namespace nvburn
