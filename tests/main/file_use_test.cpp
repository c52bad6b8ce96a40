// file_use_test.cpp: a /f file that served no adapter of the run is named on standard error.
#include "main/file_use.h"

#include <gtest/gtest.h>

#include "support/bench_run.h"

namespace nvburn::testing {
namespace {

// Checks the notice for a /f file that no adapter used. Each row runs a bench with the given
// models and arguments, where both line files and the replacement are in place, and compares
// standard error exactly. The last two rows expect silence, once because the file was used and
// once because the name given is the model's own.
TEST(UnusedFile, AFileGivenToSlashFThatServedNoAdapterIsNamed) {
  const struct {
    const char* what;
    std::vector<std::string> models;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {.what = "a PC without a 5170C",
       .models = {"5176"},
       .args = {"/pci", "/f", "line7.cfg"},
       .err = "nvburn: /f line7.cfg was not used: no adapter of this run is a 5170C on PCI, the only model whose "
              "file it replaces\n"},
      {.what = "a 5170C on CardBus",
       .models = {"5170C"},
       .args = {"/cb", "/f", "line7.cfg"},
       .err = "nvburn: /f line7.cfg was not used: no adapter of this run is a 5170C on PCI, the only model whose "
              "file it replaces\n"},
      {.what = "a 5170C that /#n left out",
       .models = {"5176", "5170C"},
       .args = {"/pci", "/#1", "/f", "line7.cfg"},
       .err = "nvburn: /f line7.cfg was not used: no adapter of this run is a 5170C on PCI, the only model whose "
              "file it replaces\n"},
      {.what = "a dump", .models = {"5170C"}, .args = {"/f", "line7.cfg", "/r"},
       .err = "nvburn: /f line7.cfg was not used: a /r run works from 5170X.map\n"},
      {.what = "the 5170C on PCI it is for", .models = {"5176", "5170C"}, .args = {"/pci", "/f", "line7.cfg"},
       .err = ""},
      {.what = "the model's own name", .models = {"5176"}, .args = {"/pci", "/f", "5170C.cfg"}, .err = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRun bench(bench_of(c.models));
    // There is deliberately no 5170C.cfg here: the row with a 5170C on PCI can succeed only by
    // opening line7.cfg in its place.
    for (const char* file : {"5176.cfg", "5170CCB.cfg"}) bench.dir().write(file, "NODEID = 00 D5 2A 70 10 00\n");
    bench.dir().write("line7.cfg", "NODEID = 00 D5 2A 77 10 00\n");
    const RunOutcome outcome = bench.run(c.args);
    // An unused file is a notice and not a failure, so the status stays 0 in the rows that expect
    // a message too.
    EXPECT_EQ(0, outcome.status) << outcome.out;
    EXPECT_EQ(c.err, outcome.err);
  }
}

}  // namespace
}  // namespace nvburn::testing
