// driver_test.cpp: start-up, the pass loop and its end, run in-process on simulated benches.
#include "main/driver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/bench_run.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

// The tests compare whole outputs against these pieces, so every space, newline and bell character
// counts. kNoCard ends without a newline.
const std::string kBanner = "NVB (v.600) ";
const std::string kMechanismOne = " \n This is Mechanism One PCI system. \n\n";
const std::string kNoCard = "\a\a\a No card found !";

// The benches here hold no adapters, so a run can get no further than the search. With "both" the
// Mechanism One text is expected alone, and with "absent" the run must stop before the search, so
// kNoCard is missing from that row.
TEST(StartUp, BannerAndMechanismLineForEachBios) {
  const struct {
    const char* bios;
    std::string out;
    int status;
  } cases[] = {
      {"mechanism1", kBanner + kMechanismOne + kNoCard, 2},
      {"both", kBanner + kMechanismOne + kNoCard, 2},
      {"mechanism2", kBanner + " \n\nThis is Mechanism Two PCI system. \n\n" + kNoCard, 2},
      {"neither", kBanner + kNoCard, 2},
      {"absent", kBanner + " PCI system is not found !!! \n", 2},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_with({}, {{"pci_bios", c.bios}}));
    const RunOutcome outcome = bench.run();
    EXPECT_EQ(c.out, outcome.out) << c.bios;
    EXPECT_EQ(c.status, outcome.status) << c.bios;
  }
}

ordered_json cfg_bench(std::size_t adapters) {
  std::vector<std::string> models(adapters, "5176");
  return bench_of(models);
}

// The address ends in 00, so the tests can follow it through a pass loop: the adapter programmed
// second gets 01 and the third gets 02.
const char* kMinimalConfig = "NODEID = 00 D5 2A 70 10 00\nGEP = 11\n";

// The three adapters sit at E000, E100 and E200 in bench order. Expecting E200 first proves the
// backward walk, and expecting 00, 01, 02 in the printed order proves that the address counts up
// with the passes and not with the bench index.
TEST(PassLoop, TakesTheAdaptersFromTheLastFoundToTheFirst) {
  BenchRun bench(cfg_bench(3));
  bench.dir().write("5176.cfg", kMinimalConfig);
  const RunOutcome outcome = bench.run();
  const std::string next = "\n Program the next NIC .........\n";
  // The text stops one digit short of the full address. Each pass appends its own last digit, so
  // "70 10 0" plus "2" reads 70 10 02.
  const std::string report = "Programming EEPROM is successful!!!\nNodeID =  00 D5 2A 70 10 0";
  const std::string title = "\n** 5176 EEPROM map ** \n";
  EXPECT_EQ(kBanner + kMechanismOne +                                            //
                "IOBASE = E200  \n" + report + "0" + title + next +              // third found, first address
                "IOBASE = E100  \n" + report + "1" + title + next +              //
                "IOBASE = E000  \n" + report + "2" + title,                      // no line after the last
            outcome.out);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", outcome.err);
}

// Bit 0 of a BAR only marks it as I/O space and must not show in the printed base: 0x0000E801
// prints as E800. The A0 row shows that a small base is not padded to four digits.
TEST(PassLoop, IoBaseLineHasAtLeastTwoUpperCaseDigits) {
  const struct {
    const char* bar0;
    const char* line;
  } cases[] = {{"0x0000E801", "IOBASE = E800  \n"}, {"0x000000A1", "IOBASE = A0  \n"}, {"0x0000fc01", "IOBASE = FC00  \n"}};
  for (const auto& c : cases) {
    BenchRun bench(bench_with({{.model = "5176", .more = {{"bar0", c.bar0}}}}));
    const RunOutcome outcome = bench.run();  // no configuration file: the run ends after the line
    EXPECT_EQ(kBanner + kMechanismOne + c.line + " Fail: Can not open file '5176.cfg' !", outcome.out) << c.bar0;
  }
}

TEST(Discovery, RejectsWhatDoesNotAnswerLikeALiveControllerButEnablesIt) {
  // Index 0..5 are rejected for one reason each; index 6 is the only adapter.
  BenchRun bench(bench_with({
      {.model = "5176", .registers = {{"48", "5A"}}},  // timer stopped
      {.model = "5176", .registers = {{"06", "01"}}},
      {.model = "5176", .registers = {{"07", "80"}}},
      {.model = "5176", .registers = {{"53", "04"}}},
      {.model = "foreign"},
      {.model = "5176", .more = {{"location", "00:00.0"}}},  // location 0 means "no adapter"
      {.model = "5176", .more = {{"bar0", "0x0000C001"}}},
      {.model = "5176", .more = {{"class", "020001"}}},  // not an Ethernet controller: never found
  }));
  bench.dir().write("5176.cfg", kMinimalConfig);
  const RunOutcome outcome = bench.run();
  // 16 is the length of the "IOBASE = C000  \n" line, newline included. The base C000 was given to
  // index 6 alone, so this line proves which function was accepted.
  EXPECT_EQ(kBanner + kMechanismOne + "IOBASE = C000  \n", outcome.out.substr(0, kBanner.size() + kMechanismOne.size() + 16));
  // The separator is printed between two adapters only, so its absence means none of the rejected
  // functions got a pass.
  EXPECT_EQ(std::string::npos, outcome.out.find("Program the next NIC")) << "a single adapter";
  EXPECT_EQ(0, outcome.status);
  // The bound of 7 takes in the accepted index 6 as well as the six rejected ones. In the PCI
  // command register 0x07 sets I/O space, memory space and bus mastering.
  for (std::size_t n = 0; n < 7; ++n)
    EXPECT_EQ(0x07, bench.pc().function(n).command_register()) << "function " << n << " is enabled all the same";
  EXPECT_NE(0x07, bench.pc().function(7).command_register()) << "a function of another class is never touched";
}

// There are 17 matching functions, one more than the limit, so index 15 must be enabled and index
// 16 must stay as it was.
TEST(Discovery, LooksAtTheFirstSixteenEthernetFunctionsOnly) {
  std::vector<std::string> models(17, "5176");
  BenchRun bench(bench_of(models));
  bench.dir().write("5176.cfg", kMinimalConfig);
  const RunOutcome outcome = bench.run({"/#4"});  // one pass: the table's size shows in what /#n accepts
  EXPECT_EQ(0x07, bench.pc().function(15).command_register());
  EXPECT_NE(0x07, bench.pc().function(16).command_register()) << "index 16 is never asked for";
  // Numbering starts at 1 and the bases rise by 0x100 from E000, so /#4 is index 3 at E300.
  EXPECT_NE(std::string::npos, outcome.out.find("IOBASE = E300  \n"));
}

// The loop starts with the last adapter, which here is the one with base 0. It therefore ends
// before the good adapter at index 0 has its turn, and no IOBASE line appears at all.
TEST(PassLoop, AnEntryWithIoBaseZeroEndsTheLoopWithStatusOne) {
  // BAR 0 of 0x00000001 is an I/O BAR at base 0: the probe accepts it, the loop does not run it.
  BenchRun bench(bench_with({{.model = "5176"}, {.model = "5176", .more = {{"bar0", "0x00000001"}}}}));
  bench.dir().write("5176.cfg", kMinimalConfig);
  const RunOutcome outcome = bench.run();
  EXPECT_EQ(kBanner + kMechanismOne, outcome.out);
  EXPECT_EQ(1, outcome.status);
}

// From here on the built program runs as its own process and reads the bench from a file. This
// bench names no pci_bios, and the Mechanism One line is still expected.
TEST(Binary, NoAdapterGivesNoCardFoundAndStatusTwo) {
  TempDir dir;
  dir.write("pc.json", R"({"functions": []})");
  const RunOutcome outcome = run_binary(dir, {}, "pc.json");
  EXPECT_EQ(kBanner + kMechanismOne + kNoCard, outcome.out);
  EXPECT_EQ(2, outcome.status);
}

// One unknown key sits at the top level and one is nested inside a function, so both levels have
// to survive the rewrite. The keys checked after them show that the run's own results reached the
// same file.
TEST(Binary, BenchIsWrittenBackKeepingUnknownKeys) {
  TempDir dir;
  dir.write("pc.json", R"({"note": "line 3", "functions": [{"model": "5176", "tag": {"serial": 12}}]})");
  dir.write("5176.cfg", kMinimalConfig);
  const RunOutcome outcome = run_binary(dir, {}, "pc.json");
  ASSERT_EQ(0, outcome.status) << outcome.out << outcome.err;
  const ordered_json after = ordered_json::parse(dir.read("pc.json"));
  EXPECT_EQ("line 3", after["note"]);
  EXPECT_EQ(12, after["functions"][0]["tag"]["serial"]);
  EXPECT_EQ(1, after["functions"][0]["autoloads"]);
  EXPECT_EQ("00", after["functions"][0]["control_register"]);
  // Only the presence of the run time is checked, not its value.
  EXPECT_TRUE(after.contains("last_run_us"));
}

// The three rows fail at different stages: no file to open, JSON that breaks off, and valid JSON
// holding a value that is not accepted.
TEST(Binary, BadBenchFileIsOneLineOnStandardErrorAndStatusTwo) {
  const struct {
    const char* what;
    const char* contents;  // nullptr: no file at all
  } cases[] = {{"missing", nullptr}, {"malformed", "{\"functions\": ["}, {"unknown value", R"({"pci_bios": "mechanism9"})"}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.contents) dir.write("pc.json", c.contents);
    const RunOutcome outcome = run_binary(dir, {}, "pc.json");
    EXPECT_EQ(2, outcome.status) << c.what;
    EXPECT_EQ("", outcome.out) << c.what << ": nothing of the tool's own texts";
    // Counting newlines holds the message to a single line without fixing its wording; the next
    // check only asks that it names the file.
    EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << c.what << ": " << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find("pc.json")) << c.what;
    if (c.contents) {
      EXPECT_EQ(c.contents, dir.read("pc.json")) << c.what << ": the file is left as it was";
    }
  }
}

// Reading /dev/full never reaches an end of file, so the kind of file has to be settled before its
// contents are read, or the run would hang.
TEST(Binary, BenchPathThatIsNoBenchFileIsOneLineAndStatusTwo) {
  TempDir dir;
  const struct {
    const char* what;
    std::string bench;
  } cases[] = {{"a directory", dir.path().string()}, {"a device that reads zeros for ever", "/dev/full"}};
  for (const auto& c : cases) {
    const RunOutcome outcome = run_binary(dir, {}, c.bench);
    EXPECT_EQ(2, outcome.status) << c.what;
    EXPECT_EQ("", outcome.out) << c.what;
    EXPECT_EQ("nvburn: bench file " + c.bench + ": not a bench file: it is " +
                  (c.bench == "/dev/full" ? "a device" : "a directory") + "\n",
              outcome.err)
        << c.what;
  }
}


// A command line refused before the PC is reached changed nothing of the
// bench: it is not rewritten (in another layout, with a new run time).
TEST(Binary, ARefusedCommandLineLeavesTheBenchByteForByte) {
  const std::string bench = R"({"functions":[{"model":"5176","autoloads":3}],"last_run_us":4711})";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/x"}, {"/pci", "/?"}, {"/f"}, {"/c"}, {"/c", "1F", "120"}, {"--list", "/pci"}}) {
    // The trace shows at most two arguments, which is enough to tell the "/c" row from the "/c 1F"
    // row.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    TempDir dir;
    dir.write("pc.json", bench);
    dir.write("5176.cfg", kMinimalConfig);
    const RunOutcome outcome = run_binary(dir, args, "pc.json");
    EXPECT_EQ(2, outcome.status) << outcome.err;
    EXPECT_EQ(bench, dir.read("pc.json"));
    // A refused command line must not leave a journal beside the bench either.
    EXPECT_FALSE(dir.exists("pc.json.journal"));
  }
}

TEST(Binary, ABenchsSignalsAreForARunAndNeverReachAListing) {
  TempDir dir;
  const std::string bench =
      R"({"functions": [{"model": "5176"}], "signals": [{"signal": "SIGKILL", "at_us": 1}, {"signal": "SIGINT", "at_us": 2}]})";
  dir.write("pc.json", bench);
  const RunOutcome listed = run_binary(dir, {"--list"}, "pc.json");
  EXPECT_EQ(0, listed.status) << listed.err;
  EXPECT_EQ(0u, listed.out.find("/#1  0000:00:01.0  E000  5176    93C46  ")) << listed.out;
  EXPECT_EQ(bench, dir.read("pc.json"));
  EXPECT_EQ(128 + SIGKILL, run_binary(dir, {}, "pc.json").status) << "a run gets them";
}

// An unset variable means working on the real adapters of the PC, so an empty one must be refused
// and not treated as unset. This holds for a listing as well as for /pci.
TEST(Binary, AnEmptyBenchVariableIsNamedAsEmpty) {
  for (const char* args : {"/pci", "--list"}) {
    TempDir dir;
    dir.write("5176.cfg", kMinimalConfig);
    // Going through env sets the variable to an empty string for the program, which is a different
    // state from leaving it out.
    const RunOutcome outcome = run_program("/usr/bin/env", dir, {"NVBURN_BENCH=", NVBURN_BINARY, args}, "");
    EXPECT_EQ(2, outcome.status) << args;
    EXPECT_EQ("", outcome.out) << args;
    EXPECT_EQ("nvburn: NVBURN_BENCH is set but empty: name a bench file, or unset it to work on the adapters of this "
              "PC; nothing was done\n",
              outcome.err);
  }
}

}  // namespace
}  // namespace nvburn::testing
