// series_test.cpp: production series on benches: consecutive station addresses from one file, the end address, and the file kept intact.
#include <gtest/gtest.h>

#include <optional>

#include "support/bench_run.h"
#include "support/expected_run.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

const Bytes kTemplate = template_bytes();
const std::string kTitle = "** 5176 EEPROM map ** \n";
const std::string kEndIdFail = " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n";
const std::string kFileError = "\a\a\a File operation error !";

std::string warning(int line) {
  return "\a\nUnrecognized command format at line " + std::to_string(line) + " !!!\n  The line has been ignored!";
}

/// The image a file of NODEID and GEP = 11 builds for the address `counter`.
Bytes programmed(std::uint32_t counter, std::array<std::uint8_t, 3> prefix = {0x00, 0xD5, 0x2A}) {
  return edited(with_address(kTemplate, address_of(counter, prefix)), {{0x0C, 0x11}});
}

/// Adapter n of a bench of `count` found in the order E000, E100, ...; the
/// passes take them from the last found to the first.
std::uint16_t base_of(std::size_t n) { return static_cast<std::uint16_t>(0xE000 + 0x100 * n); }

/// The console of a run whose passes all succeed, one address after the other.
std::string series_out(std::size_t adapters, std::uint32_t first, std::array<std::uint8_t, 3> prefix = {0x00, 0xD5, 0x2A}) {
  std::string out = kStart;
  for (std::size_t pass = 0; pass < adapters; ++pass) {
    if (pass > 0) out += kNextNic;
    out += iobase_line(base_of(adapters - 1 - pass)) +
           success_text(address_of((first + static_cast<std::uint32_t>(pass)) & 0xFFFFFF, prefix), kTitle);
  }
  return out;
}

void expect_series(BenchRun& bench, std::size_t adapters, std::uint32_t first,
                   std::array<std::uint8_t, 3> prefix = {0x00, 0xD5, 0x2A}) {
  for (std::size_t pass = 0; pass < adapters; ++pass) {
    const std::size_t n = adapters - 1 - pass;
    const std::uint32_t counter = (first + static_cast<std::uint32_t>(pass)) & 0xFFFFFF;
    EXPECT_EQ(words_of(programmed(counter, prefix), 64), bench.eeprom(n)) << "adapter " << n + 1;
    // The controller took the address up when it reloaded.
    const auto& taken = bench.pc().function(n).controller().station_address();
    ASSERT_TRUE(taken.has_value()) << "adapter " << n + 1;
    EXPECT_EQ(address_of(counter, prefix), taken->bytes()) << "adapter " << n + 1;
  }
}

// A production file as a line keeps it: DOS line ends, comments, blank lines,
// keywords in lower case, lower-case digits, an end address, notes at the end.
std::string production_file(const std::string& address) {
  return "; 5176 boards, line 3\r\n"
         "\r\n"
         "gep = 11\r\n"
         "NodeID = " + address + "   ; the next board\r\n"
         "endid = 00 d5 2a 7f ff ff\r\n"
         "\r\n"
         "[notes]\r\n"
         "serials from 1000 on\r\n";
}

TEST(Series, ThreeAdaptersGetThreeAddressesAndTheFileEndsOnTheFourth) {
  BenchRun bench(bench_of({"5176", "5176", "5176"}));
  const std::string before = production_file("00 d5 2a 70 10 fe");
  bench.dir().write("5176.cfg", before);
  const RunOutcome outcome = bench.run();
  EXPECT_EQ(series_out(3, 0x7010FE), outcome.out);  // FE, FF, then 0x13 wraps: 70 11 00
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", outcome.err);
  expect_series(bench, 3, 0x7010FE);

  const std::string after = bench.dir().read("5176.cfg");
  EXPECT_EQ(production_file("00 D5 2A 70 11 01"), after);
  ASSERT_EQ(before.size(), after.size());
  const std::size_t values = before.find("00 d5");
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      EXPECT_TRUE(i >= values && i < values + 17 && before[i] != ' ') << "byte " << i << " changed";
    }
}

TEST(Series, AcrossSeveralRunsNoAddressRepeats) {
  BenchRun bench(bench_of({"5176", "5176", "5176"}));
  bench.dir().write("5176.cfg", "NODEID = 00 D5 2A 70 20 00\nGEP = 11\n");
  const std::size_t order[] = {3, 1, 2};  // one board after the other, each run choosing its own
  for (std::size_t run = 0; run < 3; ++run) {
    const std::size_t n = order[run] - 1;
    const RunOutcome outcome = bench.run({"/#" + std::to_string(order[run])});
    const std::uint32_t counter = 0x702000 + static_cast<std::uint32_t>(run);
    EXPECT_EQ(kStart + iobase_line(base_of(n)) + success_text(address_of(counter), kTitle), outcome.out) << run;
    EXPECT_EQ(words_of(programmed(counter), 64), bench.eeprom(n)) << run;
  }
  EXPECT_EQ("NODEID = 00 D5 2A 70 20 03\nGEP = 11\n", bench.dir().read("5176.cfg"));
}

TEST(Series, AcrossSeveralRunsOfTheBinary) {
  TempDir dir;
  dir.write("5176.cfg", "NODEID = 00 D5 2A 70 30 FF\r\nGEP = 11\r\n");
  for (std::uint32_t run = 0; run < 3; ++run) {
    dir.write("pc.json", R"({"functions": [{"model": "5176"}]})");  // the next board on the bench
    const RunOutcome outcome = run_binary(dir, {}, "pc.json");
    const std::uint32_t counter = 0x7030FF + run;
    EXPECT_EQ(kStart + iobase_line(0xE000) + success_text(address_of(counter), kTitle), outcome.out) << run;
    EXPECT_EQ(0, outcome.status) << run << outcome.err;
    const ordered_json after = ordered_json::parse(dir.read("pc.json"));
    EXPECT_EQ(hex_text(programmed(counter), 128), after["functions"][0]["eeprom"]["contents"]) << run;
  }
  EXPECT_EQ("NODEID = 00 D5 2A 70 31 02\r\nGEP = 11\r\n", dir.read("5176.cfg"));
}

TEST(Series, WrapsOfTheCounterBytes) {
  const struct {
    std::uint32_t first;
    std::array<std::uint8_t, 3> prefix;
    const char* file_after;
  } cases[] = {
      {0x7000FF, {0x00, 0xD5, 0x2A}, "NODEID = 00 D5 2A 70 01 01\nGEP = 11\n"},  // 0x13 wraps
      {0x70FFFF, {0x00, 0xD5, 0x2A}, "NODEID = 00 D5 2A 71 00 01\nGEP = 11\n"},  // 0x13 and 0x12 wrap
      {0xFFFFFF, {0x00, 0xD5, 0x2A}, "NODEID = 00 D5 2A 00 00 01\nGEP = 11\n"},  // the prefix stays
      {0xFFFFFF, {0x12, 0x34, 0x56}, "NODEID = 12 34 56 00 00 01\nGEP = 11\n"},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_of({"5176", "5176"}));
    bench.dir().write("5176.cfg", "NODEID = " + address_text(address_of(c.first, c.prefix)) + "\nGEP = 11\n");
    const RunOutcome outcome = bench.run();
    EXPECT_EQ(series_out(2, c.first, c.prefix), outcome.out) << c.file_after;
    expect_series(bench, 2, c.first, c.prefix);
    EXPECT_EQ(c.file_after, bench.dir().read("5176.cfg"));
  }
}

// The end address: each case a run over `adapters` boards, and what it left.
/// What standard error says when the next address lies beyond the file's ENDID.
std::string beyond(const std::string& next, const std::string& end) {
  return "nvburn: 5176.cfg: the next adapter would get " + next + ", beyond its ENDID " + end +
         " (of which the last three bytes count); nothing was written to it\n";
}
const std::string kNoEnd =
    "nvburn: 5176.cfg: its ENDID line gives no address (see the warning above), so no adapter is within it; nothing "
    "was written to it\n";

TEST(Series, EndIdBound) {
  const Bytes erased = erased_bytes();
  const struct {
    const char* what;
    std::string file;
    std::size_t adapters;
    std::size_t programmed;  // passes that succeed before the bound stops the run
    std::uint32_t first;
    std::string tail;  // what the console shows after the successful passes
    std::string file_after;
    std::string err;  // standard error, the hint naming the file, the next address and the ENDID
  } cases[] = {
      {.what = "equal to the address: passes",
       .file = "NODEID = 00 D5 2A 70 10 02\nENDID = 00 D5 2A 70 10 02\nGEP = 11\n",
       .adapters = 1,
       .programmed = 1,
       .first = 0x701002,
       .tail = "",
       .file_after = "NODEID = 00 D5 2A 70 10 03\nENDID = 00 D5 2A 70 10 02\nGEP = 11\n",
       .err = ""},
      {.what = "one below the address: nothing is written",
       .file = "NODEID = 00 D5 2A 70 10 02\nENDID = 00 D5 2A 70 10 01\nGEP = 11\n",
       .adapters = 1,
       .programmed = 0,
       .first = 0,
       .tail = kEndIdFail,
       .file_after = "NODEID = 00 D5 2A 70 10 02\nENDID = 00 D5 2A 70 10 01\nGEP = 11\n",
       .err = beyond("00 D5 2A 70 10 02", "00 D5 2A 70 10 01")},
      {.what = "reached in a series: the file keeps the address beyond it",
       .file = "NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 10 01\nGEP = 11\n",
       .adapters = 3,
       .programmed = 2,
       .first = 0x701000,
       .tail = kEndIdFail,
       .file_after = "NODEID = 00 D5 2A 70 10 02\nENDID = 00 D5 2A 70 10 01\nGEP = 11\n",
       .err = beyond("00 D5 2A 70 10 02", "00 D5 2A 70 10 01") +
              "nvburn: the run ended with 2 of 3 adapters finished; 5176.cfg holds 00 D5 2A 70 10 02 for the next one\n"},
      {.what = "the first differing byte decides: 01 05 00 against 02 03 00",
       .file = "NODEID = 00 D5 2A 01 05 00\nENDID = 00 D5 2A 02 03 00\nGEP = 11\n",
       .adapters = 1,
       .programmed = 1,
       .first = 0x010500,
       .tail = "",
       .file_after = "NODEID = 00 D5 2A 01 05 01\nENDID = 00 D5 2A 02 03 00\nGEP = 11\n",
       .err = ""},
      {.what = "the end address's first three bytes play no part",
       .file = "NODEID = 00 D5 2A 70 10 02\nENDID = FF FF FF 70 10 02\nGEP = 11\n",
       .adapters = 1,
       .programmed = 1,
       .first = 0x701002,
       .tail = "",
       .file_after = "NODEID = 00 D5 2A 70 10 03\nENDID = FF FF FF 70 10 02\nGEP = 11\n",
       .err = ""},
      {.what = "before NODEID: the file's own address is checked all the same, on every board",
       .file = "ENDID = 00 D5 2A 70 10 00\nNODEID = 00 D5 2A 70 10 00\nGEP = 11\n",
       .adapters = 2,
       .programmed = 1,
       .first = 0x701000,
       .tail = kEndIdFail,
       .file_after = "ENDID = 00 D5 2A 70 10 00\nNODEID = 00 D5 2A 70 10 01\nGEP = 11\n",
       .err = beyond("00 D5 2A 70 10 01", "00 D5 2A 70 10 00") +
              "nvburn: the run ended with 1 of 2 adapters finished; 5176.cfg holds 00 D5 2A 70 10 01 for the next one\n"},
      {.what = "five values: the line is rejected and the bound fails",
       .file = "NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 10\nGEP = 11\n",
       .adapters = 1,
       .programmed = 0,
       .first = 0,
       .tail = warning(2) + kEndIdFail,
       .file_after = "NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 10\nGEP = 11\n",
       .err = "nvburn: 5176.cfg:2: ENDID needs 6 values, the line holds 5, line ignored\n" + kNoEnd},
      {.what = "a value that is not hexadecimal",
       .file = "NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 10 GG\nGEP = 11\n",
       .adapters = 1,
       .programmed = 0,
       .first = 0,
       .tail = warning(2) + kEndIdFail,
       .file_after = "NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 10 GG\nGEP = 11\n",
       .err = "nvburn: 5176.cfg:2: value 'GG' of ENDID is no two-digit hexadecimal byte, line ignored\n" + kNoEnd},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_of(std::vector<std::string>(c.adapters, "5176")));
    bench.dir().write("5176.cfg", c.file);
    const RunOutcome outcome = bench.run();
    std::string out = kStart;
    for (std::size_t pass = 0; pass < c.programmed; ++pass) {
      out += iobase_line(base_of(c.adapters - 1 - pass)) +
             success_text(address_of(c.first + static_cast<std::uint32_t>(pass)), kTitle);
      if (pass + 1 < c.adapters) out += kNextNic;
    }
    if (c.programmed < c.adapters) out += iobase_line(base_of(c.adapters - 1 - c.programmed)) + c.tail;
    EXPECT_EQ(out, outcome.out) << c.what;
    EXPECT_EQ(c.err, outcome.err) << c.what;
    EXPECT_EQ(c.programmed == c.adapters ? 0 : 2, outcome.status) << c.what;
    for (std::size_t pass = 0; pass < c.adapters; ++pass) {
      const std::size_t n = c.adapters - 1 - pass;
      const Bytes expected =
          pass < c.programmed ? programmed(c.first + static_cast<std::uint32_t>(pass)) : erased;
      EXPECT_EQ(words_of(expected, 64), bench.eeprom(n)) << c.what << ", adapter " << n + 1;
    }
    EXPECT_EQ(c.file_after, bench.dir().read("5176.cfg")) << c.what;

    // Every later run with the same file stops at once, until the file is
    // corrected, wherever its ENDID stands.
    if (c.programmed < c.adapters) {
      const RunOutcome again = bench.run({"/#1"});
      EXPECT_EQ(kStart + iobase_line(0xE000) + c.tail, again.out) << c.what << ", run again";
      EXPECT_EQ(c.file_after, bench.dir().read("5176.cfg")) << c.what << ", run again";
    }
  }
}

// Each pass bounds its own file's address: a NODEID line of another model's
// file that the reader ignored leaves the last board's address in the image,
// and the pass refuses the file for its NODEID, never for the ENDID.
TEST(Series, EachPassBoundsItsOwnFilesAddressOnly) {
  BenchRun bench(bench_of({"5176", "5170B", "5170B"}));
  bench.dir().write("5170B.cfg", "NODEID = 00 D5 2A 7B 00 00\nENDID = 00 D5 2A 7B 0F FF\nGEP = 11\n");
  bench.dir().write("5176.cfg", "NODEID = 00:D5:2A:76:00:00\nENDID = 00 D5 2A 76 0F FF\nGEP = 11\n");
  const RunOutcome outcome = bench.run({"/pci"});
  EXPECT_EQ(2, outcome.status);
  const std::string kTitleB = "** 5170B (PCI) EEPROM map ** \n";
  EXPECT_EQ(kStart + iobase_line(0xE200) + success_text(address_of(0x7B0000, {0x00, 0xD5, 0x2A}), kTitleB) + kNextNic +
                iobase_line(0xE100) + success_text(address_of(0x7B0001, {0x00, 0xD5, 0x2A}), kTitleB) + kNextNic +
                iobase_line(0xE000) + warning(1) + "\a\a\a'NodeID' command must be specified  !",
            outcome.out);
  EXPECT_NE(std::string::npos, outcome.err.find("nvburn: 5176.cfg: no NODEID line gave the station address"))
      << outcome.err;
  EXPECT_EQ(std::string::npos, outcome.err.find("ENDID")) << outcome.err;
  EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0)) << "the 5176 is not written";
}

// A NODEID line the rewrite cannot take: the board in hand has been programmed,
// the run stops before the next one, and the file is left exactly as it was.
// A NODEID line that the reader ignored, or that the rewrite could not
// advance, would burn the template's address (or the last board's) into
// every board of every run: the run ends before the first word is written.
TEST(Series, AddressLineThatCannotBeRewrittenStopsTheSeriesBeforeAnythingIsWritten) {
  const Bytes erased = erased_bytes();
  const std::string kNodeIdMissing = "\a\a\a'NodeID' command must be specified  !";
  const struct {
    const char* what;
    std::string file;
    std::string reader_out;  // what the reader printed
    const char* names;       // what standard error mentions
  } cases[] = {
      {.what = "an abbreviation the reader takes",
       .file = "NODE = 00 D5 2A 70 10 00\nGEP = 11\n",
       .reader_out = "",
       .names = "NODEID written in full"},
      {.what = "a one-character value",
       .file = "GEP = 11\nNODEID = 00 D5 2A 70 10 0\n",
       .reader_out = warning(2),
       .names = "warning"},
      {.what = "a continued line",
       .file = "NODEID = 00 D5 2A \\\n 70 10 00\nGEP = 11\n",
       .reader_out = "",
       .names = "line 1"},
      {.what = "a value cut short by the end of the file",
       .file = "GEP = 11\nNODEID = 00 D5 2A 70 10 0",
       .reader_out = warning(2),
       .names = "warning"},
      {.what = "colons", .file = "NODEID = 00:D5:2A:76:00:00\nGEP = 11\n", .reader_out = warning(1), .names = "warning"},
      {.what = "dashes", .file = "NODEID = 00-D5-2A-76-00-00\nGEP = 11\n", .reader_out = warning(1), .names = "warning"},
      {.what = "one-digit values", .file = "NODEID = 0 D5 2A 76 0 0\nGEP = 11\n", .reader_out = warning(1),
       .names = "warning"},
      {.what = "five values", .file = "NODEID = 00 D5 2A 76 00\nGEP = 11\n", .reader_out = warning(1),
       .names = "warning"},
      // The rewrite would leave the seventh behind the six: "... 76 00 01 00".
      {.what = "seven values", .file = "NODEID = 00 D5 2A 76 00 00 00\nGEP = 11\n", .reader_out = warning(1),
       .names = "5176.cfg:1: NODEID needs 6 values, the line holds more: '00' after the sixth, line ignored\n"},
      {.what = "no NODEID line at all", .file = "GEP = 11\n", .reader_out = "",
       .names = "nvburn: 5176.cfg: no NODEID line gave the station address: the file has none"},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_of({"5176", "5176"}));
    bench.dir().write("5176.cfg", c.file);
    for (int run = 0; run < 2; ++run) {  // a rerun burns nothing either
      const RunOutcome outcome = bench.run();
      EXPECT_EQ(kStart + iobase_line(0xE100) + c.reader_out + kNodeIdMissing, outcome.out) << c.what;
      EXPECT_EQ(2, outcome.status) << c.what;
      EXPECT_NE(std::string::npos, outcome.err.find("nvburn: 5176.cfg: ")) << c.what << ": " << outcome.err;
      EXPECT_NE(std::string::npos, outcome.err.find(c.names)) << c.what << ": " << outcome.err;
      EXPECT_EQ(words_of(erased, 64), bench.eeprom(1)) << c.what << ": nothing written";
      EXPECT_EQ(words_of(erased, 64), bench.eeprom(0)) << c.what << ": the next board is not touched";
      EXPECT_EQ(c.file, bench.dir().read("5176.cfg")) << c.what;
    }
  }
}

TEST(Series, TabsAndAValueAtTheVeryEndOfTheFileAreRewritten) {
  const struct {
    std::string before, after;
  } cases[] = {
      {"NODEID\t=\t00\tD5\t2A\t70\t10\t00\r\nGEP = 11\r\n", "NODEID\t=\t00\tD5\t2A\t70\t10\t03\r\nGEP = 11\r\n"},
      {"GEP = 11\nNODEID = 00 D5 2A 70 10 00", "GEP = 11\nNODEID = 00 D5 2A 70 10 03"},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_of({"5176", "5176", "5176"}));
    bench.dir().write("5176.cfg", c.before);
    const RunOutcome outcome = bench.run();
    EXPECT_EQ(series_out(3, 0x701000), outcome.out) << c.before;
    expect_series(bench, 3, 0x701000);
    EXPECT_EQ(c.after, bench.dir().read("5176.cfg"));
  }
}

TEST(Series, ChangeWriteAndReadRunsLeaveTheFileAlone) {
  const std::string file = production_file("00 D5 2A 70 40 00");
  const std::vector<std::string> switches[] = {{"/c", "1F", "20"}, {"/w"}, {"/r"}};
  for (const std::vector<std::string>& args : switches) {
    BenchRun bench(bench_of({"5176", "5176", "5176"}));
    bench.dir().write("5176.cfg", file);
    bench.dir().write("5170X.map", map_text(programmed(0x705000)));
    const RunOutcome outcome = bench.run(args);
    EXPECT_EQ(std::string::npos, outcome.out.find("\a")) << args[0] << ": " << outcome.out;
    EXPECT_EQ(3u, [&] {
      std::size_t lines = 0;
      for (std::size_t at = outcome.out.find("IOBASE"); at != std::string::npos; at = outcome.out.find("IOBASE", at + 1))
        ++lines;
      return lines;
    }()) << args[0] << ": every board was worked on";
    EXPECT_EQ(file, bench.dir().read("5176.cfg")) << args[0];
    // The series goes on from the file's address afterwards.
    const RunOutcome next = bench.run({"/#1"});
    EXPECT_EQ(kStart + iobase_line(0xE000) + success_text(address_of(0x704000), kTitle), next.out) << args[0];
  }
}

}  // namespace
}  // namespace nvburn::testing
