// bench_contents_test.cpp: a bench file crafted to break its reader ends every program that opens it with the one-line bench error.
#include <gtest/gtest.h>

#include <string>

#include "support/bench_run.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A stack overflow or an uncaught exception would end the run with 139 or
// 134, after the bench was half read; the file stays as it was either way.
TEST(BenchContents, ACraftedBenchIsRefusedInOneLineByTheRunAndTheListing) {
  const std::string card = R"({"model": "5170B"})";
  const struct {
    std::string bench;
    std::string fault;
  } cases[] = {
      {R"({"functions": [)" + card + R"(], "unknown": )" + nested(200000) + "}",
       "not a bench file: arrays and objects nested more than 64 deep"},
      {R"({"note": )" + nested(64) + R"(, "functions": [)" + card + "]}",
       "not a bench file: arrays and objects nested more than 64 deep"},
      {"3E479", "not a bench file: number overflow parsing '3E479', beyond what a number of the bench can hold"},
      {R"({"note": 1e400, "functions": [)" + card + "]}",
       "not a bench file: number overflow parsing '1e400', beyond what a number of the bench can hold"},
      {R"({"ticks_at_start": 1)" + std::string(400, '0') + "}",
       "not a bench file: number overflow parsing '1" + std::string(400, '0') +
           "', beyond what a number of the bench can hold"},
      {R"({"functions": [{"model": "5170B", "autoloads": 4294967297}]})",
       "functions[0].autoloads: 4294967297 is more than 4294967295"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--list"}, std::vector<std::string>{"/pci"}}) {
      SCOPED_TRACE(c.fault + ", " + args[0]);
      TempDir dir;
      dir.write("pc.json", c.bench);
      const RunOutcome outcome = run_binary(dir, args, "pc.json");
      EXPECT_EQ(2, outcome.status);
      EXPECT_EQ("", outcome.out);
      EXPECT_EQ("nvburn: bench file pc.json: " + c.fault + "\n", outcome.err);
      EXPECT_EQ(c.bench, dir.read("pc.json"));
      EXPECT_EQ((std::vector<std::string>{".stderr", ".stdin", ".stdout", "pc.json"}), dir.names());
    }
  }
}

TEST(BenchContents, ABenchNestedAsDeepAsAllowedIsABench) {
  TempDir dir;
  dir.write("pc.json", R"({"note": )" + nested(63) + R"(, "functions": [{"model": "5170B"}]})");
  const RunOutcome outcome = run_binary(dir, {"--list"}, "pc.json");
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ("", outcome.err);
}

}  // namespace
}  // namespace nvburn::testing
