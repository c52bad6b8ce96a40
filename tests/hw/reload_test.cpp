// reload_test.cpp: presence test, AutoLoad and the tick wait on a simulated bench, midnight included.
#include "hw/presence.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/platform_tap.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

constexpr std::uint16_t kIoBase = 0xE000;
constexpr std::uint64_t kTickUs = 54925;            // one period of the BIOS count
constexpr std::uint32_t kLastTickOfDay = 0x1800AF;  // the count reads 0 next

// Builds a bench with one card whose BIOS count stands at `ticks_at_start` when virtual time is 0.
// The pointer can come back null, which is why tests check it before use.
std::unique_ptr<sim::Bench> bench_at(std::uint32_t ticks_at_start, const Card& card = {.model = "5176"}) {
  return make_bench(bench_with({card}, {{"ticks_at_start", ticks_at_start}}));
}

// The test passes only when the low four bits read back are exactly 1. 0x81 & 0x0F is 1, so bit 7
// does no harm and the result is 0x00; 0x09 & 0x0F is 9 and 0x10 & 0x0F is 0, so both give 0xFF.
TEST(PresenceTest, OnlyBitsThreeToZeroOfTheReadBackCount) {
  const struct {
    const char* reads;
    std::uint8_t result;
  } cases[] = {{"01", 0x00}, {"11", 0x00}, {"81", 0x00}, {"00", 0xFF}, {"03", 0xFF},
               {"09", 0xFF}, {"0D", 0xFF}, {"FF", 0xFF}, {"10", 0xFF}};
  for (const auto& c : cases) {
    std::unique_ptr<sim::Bench> bench =
        bench_at(0, {.model = "5176", .registers = {{"37", c.reads}}});
    ASSERT_TRUE(bench);
    // Logging starts after the bench is built, just before the call, so the entries checked below
    // are those of the presence test.
    bench->sim().log().enable();
    EXPECT_EQ(c.result, hw::presence_test(hw::Adapter(bench->sim(), kIoBase))) << "+0x37 reads " << c.reads;
    // The byte is read back at once: nothing comes between the write and the read.
    const std::vector<sim::Access>& log = bench->sim().log().entries();
    // This must be an ASSERT: the lines below index entries 0 and 1, which a shorter log would not
    // have.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ((sim::Access{.kind = sim::Access::Kind::PortOut, .port = 0xE037, .value = 0x10}), log[0]);
    EXPECT_EQ(sim::Access::Kind::PortIn, log[1].kind);
    EXPECT_EQ(0xE037, log[1].port);
  }
  // A running controller that takes the reset: its receiver and transmitter go off.
  std::unique_ptr<sim::Bench> live = bench_at(0);
  EXPECT_EQ(0x00, hw::presence_test(hw::Adapter(live->sim(), kIoBase)));
}

TEST(AutoLoad, ModeOneForTwoToThreeTicksKeepingBitsFiveToZero) {
  const struct {
    const char* before;  // the control register as the bench leaves it
    std::uint8_t load, after;
  } cases[] = {{"00", 0x40, 0x00}, {"2A", 0x6A, 0x2A}, {"C4", 0x44, 0x04}, {"3E", 0x7E, 0x3E}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("control register ") + c.before);
    std::unique_ptr<sim::Bench> bench = bench_at(1000, {.model = "5176",
                                                                 .contents = "50 51 7A 1D 70 51 7A 1D 70 51 20 40 10 ED 00 D5 2A 70 42 43",
                                                                 .more = {{"control_register", c.before}}});
    ASSERT_TRUE(bench);
    PlatformTap tap(bench->sim());
    std::vector<std::pair<std::uint8_t, std::uint64_t>> writes;  // value and virtual time
    tap.on_write = [&](std::uint16_t port, std::uint8_t value) {
      if (port == kIoBase + 0x50) writes.emplace_back(value, bench->sim().now_us());
    };
    hw::autoload(hw::Adapter(tap, kIoBase));
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ(c.load, writes[0].first);
    EXPECT_EQ(c.after, writes[1].first);
    const std::uint64_t held = writes[1].second - writes[0].second;
    EXPECT_GE(held, 2 * kTickUs);
    EXPECT_LE(held, 3 * kTickUs + 10);
    const sim::SimController& controller = bench->sim().function(0).controller();
    EXPECT_EQ(1u, controller.autoloads());
    EXPECT_EQ(std::optional(StationAddress({0x00, 0xD5, 0x2A, 0x70, 0x42, 0x43})), controller.station_address());
  }
}

// The wait ends at the (n + 1)th change of the count. With n = 1, a start right after a change
// lasts about 109850 us, while a start 3 us before one lasts about 54928 us.
TEST(WaitTicks, BetweenNAndNPlusOneTicksAtAnyTimeOfDay) {
  const struct {
    const char* what;
    std::uint32_t ticks_at_start;
  } cases[] = {
      {"morning", 1000},
      {"starting on the last tick of the day", kLastTickOfDay},
      {"midnight on the wait's second tick", kLastTickOfDay - 1},
      {"midnight on the wait's third tick", kLastTickOfDay - 2},
      {"target carries into the high word", 0xFFFF},
  };
  // Where in a tick period the wait starts decides whether it lasts nearer n or n + 1.
  const std::uint64_t phases[] = {0, 1, kTickUs / 2, kTickUs - 3};
  for (const auto& c : cases) {
    for (std::uint64_t phase : phases) {
      for (std::uint16_t n : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{5}}) {
        SCOPED_TRACE(format_text("%s, %llu us into the tick, n = %u", c.what, static_cast<unsigned long long>(phase), n));
        std::unique_ptr<sim::Bench> bench = bench_at(c.ticks_at_start);
        ASSERT_TRUE(bench);
        sim::SimPlatform& pc = bench->sim();
        // Moves virtual time into the tick period before `start` is taken, so the phase is not
        // counted as part of the wait.
        pc.io_pause(static_cast<unsigned>(phase));
        PlatformTap tap(pc);
        unsigned reads = 0;
        tap.on_tick_read = [&] {
          // Without this limit a wait that misses its end at midnight would hang the whole test
          // program; the throw makes it a failed test.
          if (++reads > 2'000'000) throw std::runtime_error("the wait does not end");
        };
        const std::uint64_t start = pc.now_us();
        hw::wait_ticks(tap, n);
        const std::uint64_t waited = pc.now_us() - start;
        EXPECT_GE(waited, n * kTickUs);
        EXPECT_LE(waited, (n + 1) * kTickUs + 2);
      }
    }
  }
}

TEST(WaitTicks, ZeroReadsNoClockOnTheBench) {
  std::unique_ptr<sim::Bench> bench = bench_at(kLastTickOfDay);
  hw::wait_ticks(bench->sim(), 0);
  EXPECT_EQ(0u, bench->sim().tick_reads());
  EXPECT_EQ(0u, bench->sim().now_us());
}

// Times a run far from midnight first, then repeats it with midnight near its end and expects the
// same duration to the microsecond.
TEST(WaitTicks, WholeRunTakesAsLongWhenItsReloadSpansMidnight) {
  const auto run_from = [](std::uint32_t ticks_at_start) {
    BenchRun bench(bench_with({{.model = "5176"}}, {{"ticks_at_start", ticks_at_start}}));
    bench.dir().write("5176.cfg", "NODEID = 00 D5 2A 76 00 01\n");
    const RunOutcome outcome = bench.run();
    EXPECT_EQ(0, outcome.status) << outcome.out;
    EXPECT_EQ(1u, bench.pc().function(0).controller().autoloads());
    return bench.pc().now_us();
  };
  const std::uint64_t reference = run_from(1000);
  const std::uint32_t run_ticks = static_cast<std::uint32_t>(reference / kTickUs);
  // Midnight falls on each of the last few ticks of the run: inside the reload's wait.
  for (std::uint32_t back = 0; back <= 4; ++back) {
    // The count returns to 0 after run_ticks - back ticks. For a run of 40 ticks, back = 4 puts
    // midnight 36 ticks in, and back = 0 puts it on the last whole tick.
    const std::uint32_t start = kLastTickOfDay + 1 - run_ticks + back;
    EXPECT_EQ(reference, run_from(start)) << "ticks_at_start " << start;
  }
}

}  // namespace
}  // namespace nvburn::testing
