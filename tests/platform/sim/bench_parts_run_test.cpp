// bench_parts_run_test.cpp: whole runs that the bench's boards catch when a driver step is wrong: no part, the reload's time, the presence register.
#include <gtest/gtest.h>

#include "util/text_format.h"
#include "hw/discovery.h"
#include "hw/presence.h"
#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/platform_tap.h"

namespace nvburn::testing {
namespace {

const char* kFile = "NODEID = 00 D5 2A 76 00 01\nMXLAT = 3C\n";
constexpr StationAddress kProgrammed({0x00, 0xD5, 0x2A, 0x76, 0x00, 0x01});

// The fault holds DO low, so each word reads 0000 whatever the part's size. The run has to end
// with status 2, name the I/O base on stderr and print no save line after the error.
TEST(BenchPartsRun, DumpOfABoardWhoseDoIsPulledLowIsRefusedNotSavedAsZeros) {
  for (unsigned words : {64u, 128u}) {
    SCOPED_TRACE(format_text("%u words", words));
    BenchRun bench(bench_with({{.model = "5176", .words = words, .fault = "do_low"}}));
    const RunOutcome outcome = bench.run({"/r"});
    EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ("nvburn: EEPROM at I/O base E000 read 0000 in every word, the signature word too: the part looks "
              "absent (DO held low); nothing was saved\n",
              outcome.err);
    EXPECT_EQ("", bench.dir().read("5170X.map")) << "no map of zeros to be programmed into the next card";
    // The refusal path also has to put the controller back in mode 00, not just the successful
    // one.
    EXPECT_EQ(0x00, bench.pc().function(0).controller().control_register());
  }
}

TEST(BenchPartsRun, DumpOfAPartThatHoldsSomeZerosIsSaved) {
  // Zeros in every word but one: a part is there.
  std::string contents;
  // 127 zero words and then the bytes 01 00, low byte first, make word 127 read 0001. A check that
  // gave up before the last word would take this part for an absent one.
  for (int i = 0; i < 127; ++i) contents += "00 00 ";
  contents += "01 00";
  BenchRun bench(bench_with({{.model = "5176", .words = 128, .contents = contents}}));
  const RunOutcome outcome = bench.run({"/r"});
  EXPECT_EQ(kStart + iobase_line(0xE000) + "\n Save EEPROM content to 5170X.map \n", outcome.out);
  EXPECT_EQ(0, outcome.status) << "a dump that was saved";
  EXPECT_EQ("", outcome.err);
}

TEST(BenchPartsRun, ProgrammingLeavesTheControllerHoldingTheNewStationAddress) {
  for (unsigned words : {64u, 128u}) {
    SCOPED_TRACE(format_text("%u words", words));
    // The controller starts with 70 in the fourth byte where `kFile` has 76. The address compared
    // at the end can therefore only match if the reload took it from the newly written words.
    BenchRun bench(bench_with({{.model = "5176", .words = words,
                                .more = {{"station_address", "00 D5 2A 70 00 01"}}}}));
    bench.dir().write("5176.cfg", kFile);
    const RunOutcome outcome = bench.run();
    EXPECT_EQ(0, outcome.status) << outcome.out << outcome.err;
    const sim::SimController& controller = bench.pc().function(0).controller();
    EXPECT_EQ(1u, controller.autoloads());
    EXPECT_FALSE(controller.reloading());
    EXPECT_EQ(std::optional<StationAddress>(kProgrammed), controller.station_address())
        << "the reload was let run to its end";
    EXPECT_EQ(0x00, controller.control_register());
  }
}

TEST(BenchPartsRun, AutoLoadSwitchLetsTheReloadComplete) {
  std::string contents = "50 51 7A 1D 70 51 7A 1D 70 51 20 40 10 ED 00 D5 2A 70 42 43";
  BenchRun bench(bench_with({{.model = "5170C", .contents = contents}}));
  const RunOutcome outcome = bench.run({"/a"});
  EXPECT_EQ(0, outcome.status);
  const sim::SimController& controller = bench.pc().function(0).controller();
  EXPECT_EQ(std::optional(StationAddress({0x00, 0xD5, 0x2A, 0x70, 0x42, 0x43})), controller.station_address());
  EXPECT_FALSE(controller.reloading());
}

TEST(BenchPartsRun, AReloadEndedTooEarlyLeavesTheOldStationAddress) {
  // What the bench shows a driver that writes mode 00 before the controller is done.
  std::unique_ptr<sim::Bench> bench = make_bench(bench_with({{.model = "5176",
      .contents = "50 51 7A 1D 70 51 7A 1D 70 51 20 40 10 ED 00 D5 2A 70 42 43",
      .more = {{"station_address", "00 D5 2A 70 00 01"}}}}));
  ASSERT_TRUE(bench);
  Platform& pc = bench->platform();
  pc.port_out(0xE050, 0x40);
  pc.io_pause(1500);
  EXPECT_EQ(0x40, pc.port_in(0xE050) & 0xC0) << "mode 01 while the reload runs";
  pc.port_out(0xE050, 0x00);
  const sim::SimController& controller = bench->sim().function(0).controller();
  EXPECT_EQ(std::optional(StationAddress({0x00, 0xD5, 0x2A, 0x70, 0x00, 0x01})), controller.station_address());
  EXPECT_FALSE(controller.reloading());
}

// The values that pass are those with bit 4 set, whatever their low bits: 1C reads back with low
// nibble 1. Writing 01 fails although its own low nibble is 1, so the register does not simply
// echo what was written.
TEST(BenchPartsRun, OnlyTheResetValueMakesTheBenchsControllerPassThePresenceTest) {
  const struct {
    std::uint8_t written;
    bool passes;
  } cases[] = {{0x10, true}, {0x11, true}, {0x1C, true}, {0x00, false}, {0x01, false}, {0x0C, false},
               {0x08, false}, {0x20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(format_text("writes %02X", c.written));
    // A new bench for each value keeps a reset caused by one case from making the next one pass.
    std::unique_ptr<sim::Bench> bench = make_bench(bench_of({"5176"}));
    ASSERT_TRUE(bench);
    Platform& pc = bench->platform();
    pc.port_out(0xE037, c.written);
    EXPECT_EQ(c.passes, (pc.port_in(0xE037) & 0x0F) == 0x01);
  }
  // And the tool's own test passes on it.
  std::unique_ptr<sim::Bench> bench = make_bench(bench_of({"5176"}));
  // `presence_test` reports success as 00.
  EXPECT_EQ(0x00, hw::presence_test(hw::Adapter(bench->platform(), 0xE000)));
}

TEST(BenchPartsRun, AFunctionWhoseTimerMovesOnlyOnceIsNoLiveController) {
  // The timer changes between the first two reads of the liveness test, then stands still.
  const struct {
    std::vector<std::uint8_t> reads;
    bool live;
  } cases[] = {
      {.reads = {0x10, 0x20, 0x20, 0x20}, .live = false},
      {.reads = {0x10, 0x10, 0x20, 0x30}, .live = false},
      {.reads = {0x10, 0x20, 0x20, 0x30}, .live = true},
      {.reads = {0x10, 0x20, 0x30, 0x40}, .live = true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<sim::Bench> bench = make_bench(bench_of({"5176"}));
    ASSERT_TRUE(bench);
    PlatformTap tap(bench->sim());
    std::size_t timer_reads = 0;
    // Only reads of port E048 are replaced and counted; other ports keep the simulated value. Once
    // the list is used up its last value repeats, so the timer appears to stand still.
    tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
      if (port != 0xE048) return value;
      const std::size_t n = timer_reads++;
      return n < c.reads.size() ? c.reads[n] : c.reads.back();
    };
    EXPECT_EQ(c.live, hw::scan_adapters(tap).AdapterCount() == 1)
        << format_text("%02X %02X, %02X %02X", c.reads[0], c.reads[1], c.reads[2], c.reads[3]);
    // Each try compares its own two reads, and both must differ. 10 10 fails the first try and
    // stops after two reads, though later values would move. 10 20, 20 20 fails the second after
    // four. In 10 20, 20 30 the equal values fall in different tries, so the function counts as
    // live.
    EXPECT_EQ(c.live ? 4u : (c.reads[0] == c.reads[1] ? 2u : 4u), timer_reads) << "two tries of two reads";
  }
}

}  // namespace
}  // namespace nvburn::testing
