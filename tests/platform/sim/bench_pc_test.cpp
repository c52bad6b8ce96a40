// bench_pc_test.cpp: what a bench file keeps of a part that finished by itself while the run did something else.
#include "platform/sim/bench_pc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "hw/registers.h"
#include "platform/sim/bench.h"
#include "support/bench_run.h"
#include "support/expected_image.h"
#include "support/expected_run.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;
namespace ctrl = hw::ctrl;

// Adapter 0 at E000 starts something; adapter 1 at E100 is the one the run
// goes on with meanwhile.
constexpr std::uint16_t kControl0 = 0xE000 + hw::reg::kEepromControl;
constexpr std::uint16_t kTimer1 = 0xE100 + hw::reg::kTimer, kControl1 = 0xE100 + hw::reg::kEepromControl;
constexpr std::uint64_t kCycleUs = 1000;
constexpr unsigned kWord = 5;
constexpr std::uint16_t kValue = 0x1234;
const Bytes kOld = pattern_bytes(0x21);

using Step = std::function<void(Platform&)>;

/// A bench file of two 5176 with 93C46 parts holding `kOld`, the first with
/// cycles of `kCycleUs`, killed at `kill_at_us`.
std::string write_bench(const TempDir& dir, std::uint64_t kill_at_us) {
  const Card card{.model = "5176", .contents = hex_text(kOld, 128)};
  ordered_json doc = bench_with({card, card});
  doc["functions"][0]["eeprom"]["cycle_us"] = kCycleUs;
  doc["signals"] = {{{"signal", "SIGKILL"}, {"at_us", kill_at_us}}};
  return dir.write("pc.json", doc.dump(2));
}

/// The bits of one instruction into the part at `control` in programming
/// mode, CS left high: the start bit and the rest of the instruction are the
/// `bits` low bits of `value`.
void clock_in(Platform& pc, std::uint16_t control, unsigned value, unsigned bits) {
  const auto put = [&](std::uint8_t pins) { pc.port_out(control, ctrl::kProgramming | pins); };
  put(ctrl::kCs);
  for (unsigned i = bits; i-- > 0;) {
    const std::uint8_t di = (value >> i) & 1 ? ctrl::kDi : 0;
    put(ctrl::kCs | di);
    put(ctrl::kCs | ctrl::kSk | di);
  }
}

/// One CS cycle on adapter 0's part.
void instruction(Platform& pc, unsigned value, unsigned bits) {
  clock_in(pc, kControl0, value, bits);
  pc.port_out(kControl0, ctrl::kProgramming);
}

// EWEN (1 00 11xxxx), then WRITE (1 01 A5-A0, D15-D0), whose cycle starts as CS falls.
void start_write(Platform& pc) {
  instruction(pc, 0b1'00'110000, 9);
  instruction(pc, 0b1'01u << 22 | kWord << 16 | kValue, 25);
}

void start_reload(Platform& pc) { pc.port_out(kControl0, ctrl::kAutoLoad); }

/// In a process of its own: opens the bench at `path`, lets `start` set
/// adapter 0 going and then does `step` again and again, never touching
/// adapter 0, until the bench's SIGKILL ends the process. Its exit status,
/// or 128 + the signal.
int killed_meanwhile(const std::string& path, const Step& start, const Step& step, std::uint64_t start_by_us) {
  const pid_t pid = ::fork();
  if (pid != 0) return wait_for(pid);
  CaptureConsole con;
  std::unique_ptr<sim::Bench> bench = sim::open_bench(path, con);
  if (!bench) ::_exit(3);
  start(bench->platform());
  if (bench->sim().now_us() >= start_by_us) ::_exit(4);
  for (int i = 0; i < 1'000'000; ++i) step(bench->platform());
  ::_exit(5);
}

const struct {
  const char* name;
  Step step;
} kMeanwhile[] = {
    {"reads of the other adapter", [](Platform& pc) { pc.port_in(kTimer1); }},
    {"writes to the other adapter", [](Platform& pc) { pc.port_out(kControl1, ctrl::kNormal); }},
    {"pauses", [](Platform& pc) { pc.io_pause(10); }},
    {"tick reads", [](Platform& pc) { pc.bios_tick_count(); }},
    {"clock reads", [](Platform& pc) { pc.monotonic_us(); }},
    {"one long pause", [](Platform& pc) { pc.io_pause(3 * kCycleUs); }},
};

std::vector<std::uint16_t> words_of_part(const sim::Bench& bench, std::size_t n) {
  const sim::SimEeprom& part = bench.sim().function(n).controller().eeprom();
  std::vector<std::uint16_t> words;
  for (unsigned w = 0; w < part.words(); ++w) words.push_back(part.word(w));
  return words;
}

// A part that ends its cycle while the run works elsewhere holds the word
// from that instant on: a kill after it keeps the word, a kill before it
// (even within one call that outlasts both) leaves it erased, as a part that
// lost its power in mid-cycle.
TEST(BenchPc, CycleOfAPartNotAccessedEndsInTheJournalAtItsOwnInstant) {
  const struct {
    std::uint64_t kill_at_us;
    std::uint16_t word;
  } kills[] = {
      {.kill_at_us = 2 * kCycleUs, .word = kValue},       // the cycle has ended near kCycleUs + 73
      {.kill_at_us = kCycleUs / 2 + 100, .word = 0xFFFF},  // the cycle had begun near 73
  };
  for (const auto& [kill_at_us, word] : kills) {
    for (const auto& meanwhile : kMeanwhile) {
      SCOPED_TRACE(std::string(meanwhile.name) + ", killed at " + std::to_string(kill_at_us) + " us");
      TempDir dir;
      const std::string path = write_bench(dir, kill_at_us);
      ASSERT_EQ(128 + SIGKILL, killed_meanwhile(path, start_write, meanwhile.step, kCycleUs / 2));
      CaptureConsole con;
      const std::unique_ptr<sim::Bench> bench = sim::open_bench(path, con);
      ASSERT_TRUE(bench) << con.err();
      std::vector<std::uint16_t> expected = words_of(kOld, 64);
      EXPECT_EQ(expected, words_of_part(*bench, 1));
      expected[kWord] = word;
      EXPECT_EQ(expected, words_of_part(*bench, 0)) << word_differences(expected, words_of_part(*bench, 0));
    }
  }
}

// The same for a reload: the address it took is kept once its 2 ms are over,
// and only then.
TEST(BenchPc, ReloadOfAControllerNotAccessedCompletesInTheJournalAtItsOwnInstant) {
  const struct {
    std::uint64_t kill_at_us;
    bool completed;
  } kills[] = {
      {.kill_at_us = sim::kReloadUs + 500, .completed = true},
      {.kill_at_us = sim::kReloadUs - 500, .completed = false},
  };
  for (const auto& [kill_at_us, completed] : kills) {
    for (const auto& meanwhile : kMeanwhile) {
      SCOPED_TRACE(std::string(meanwhile.name) + ", killed at " + std::to_string(kill_at_us) + " us");
      TempDir dir;
      const std::string path = write_bench(dir, kill_at_us);
      ASSERT_EQ(128 + SIGKILL, killed_meanwhile(path, start_reload, meanwhile.step, 100));
      CaptureConsole con;
      const std::unique_ptr<sim::Bench> bench = sim::open_bench(path, con);
      ASSERT_TRUE(bench) << con.err();
      const sim::SimController& controller = bench->sim().function(0).controller();
      EXPECT_EQ(1u, controller.autoloads());
      ASSERT_EQ(completed, controller.station_address().has_value());
      if (completed) {
        StationAddress::Bytes station{};
        std::copy(kOld.begin() + 0x0E, kOld.begin() + 0x14, station.begin());
        EXPECT_EQ(StationAddress(station), *controller.station_address());
      }
      EXPECT_EQ(0u, bench->sim().function(1).controller().autoloads());
    }
  }
}

/// A bench file of two 5176 whose 93C46 parts hold `kOld` and take the usual
/// cycle, killed at `kill_at_us` when given.
std::string write_two_parts(const TempDir& dir, std::optional<std::uint64_t> kill_at_us) {
  const Card card{.model = "5176", .contents = hex_text(kOld, 128)};
  ordered_json doc = bench_with({card, card});
  if (kill_at_us) doc["signals"] = {{{"signal", "SIGKILL"}, {"at_us", *kill_at_us}}};
  return dir.write("pc.json", doc.dump(2));
}

// Both parts write-enabled with a WRITE clocked into each; the first
// launched, then the second exactly 1 ms later.
void launch_two_apart(Platform& pc) {
  for (const std::uint16_t control : {kControl0, kControl1}) {
    clock_in(pc, control, 0b1'00'110000, 9);
    pc.port_out(control, ctrl::kProgramming);
    clock_in(pc, control, 0b1'01u << 22 | kWord << 16 | kValue, 25);
  }
  pc.port_out(kControl0, ctrl::kProgramming);
  pc.io_pause(999);
  pc.port_out(kControl1, ctrl::kProgramming);
}

// Several parts' cycles under way at once each end at their own instant:
// two parts launched 1 ms apart show ready 1 ms apart, whatever the host does
// with either meanwhile, and the journal keeps each word from its own end on.
TEST(BenchPc, TwoPartsLaunchedAMillisecondApartShowReadyAMillisecondApart) {
  TempDir dir;
  std::uint64_t launched_us = 0;
  {
    CaptureConsole con;
    const std::unique_ptr<sim::Bench> bench = sim::open_bench(write_two_parts(dir, std::nullopt), con);
    ASSERT_TRUE(bench) << con.err();
    Platform& pc = bench->platform();
    launch_two_apart(pc);
    launched_us = bench->sim().now_us() - 1000;
    const sim::SimEeprom& part0 = bench->sim().function(0).controller().eeprom();
    const sim::SimEeprom& part1 = bench->sim().function(1).controller().eeprom();
    EXPECT_EQ(launched_us + sim::kWriteCycleUs, part0.cycle_end_us());
    EXPECT_EQ(launched_us + 1000 + sim::kWriteCycleUs, part1.cycle_end_us());
    pc.port_out(kControl0, ctrl::kProgramming | ctrl::kCs);
    pc.port_out(kControl1, ctrl::kProgramming | ctrl::kCs);
    std::optional<std::uint64_t> ready0, ready1;
    for (int i = 0; i < 100'000 && !(ready0 && ready1); ++i) {
      if (!ready0 && (pc.port_in(kControl0) & ctrl::kDo)) ready0 = bench->sim().now_us();
      if (!ready1 && (pc.port_in(kControl1) & ctrl::kDo)) ready1 = bench->sim().now_us();
    }
    ASSERT_TRUE(ready0 && ready1);
    EXPECT_GE(*ready0 - launched_us, sim::kWriteCycleUs);
    EXPECT_LE(*ready0 - launched_us, sim::kWriteCycleUs + 2) << "seen at the first look after its end";
    EXPECT_GE(*ready1 - *ready0, 998u);
    EXPECT_LE(*ready1 - *ready0, 1002u);
  }
  const struct {
    std::uint64_t kill_after_us;
    std::uint16_t word0, word1;
  } kills[] = {
      {.kill_after_us = sim::kWriteCycleUs + 500, .word0 = kValue, .word1 = 0xFFFF},
      {.kill_after_us = sim::kWriteCycleUs + 1500, .word0 = kValue, .word1 = kValue},
  };
  for (const auto& k : kills) {
    SCOPED_TRACE("killed " + std::to_string(k.kill_after_us) + " us after the first launch");
    TempDir run_dir;
    const std::string path = write_two_parts(run_dir, launched_us + k.kill_after_us);
    ASSERT_EQ(128 + SIGKILL, killed_meanwhile(path, launch_two_apart, [](Platform& pc) { pc.io_pause(10); },
                                              launched_us + 1001));
    CaptureConsole con;
    const std::unique_ptr<sim::Bench> bench = sim::open_bench(path, con);
    ASSERT_TRUE(bench) << con.err();
    EXPECT_EQ(k.word0, words_of_part(*bench, 0)[kWord]);
    EXPECT_EQ(k.word1, words_of_part(*bench, 1)[kWord]) << "a cycle under way at the kill leaves its word erased";
  }
}

}  // namespace
}  // namespace nvburn::testing
