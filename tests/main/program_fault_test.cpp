// program_fault_test.cpp: programming runs on faulty parts and adapters: each ends at once, in normal operation.
#include "main/driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/platform_tap.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

const char* kSmallFile = "NODEID = 00 D5 2A 76 00 01\nMXLAT = 3C\n";
// The next address is on the disk before the first word is written; a
// failed part that cannot hold the address gives it back, one that may
// hold it keeps the file on the next address.
const char* kSkipped = "NODEID = 00 D5 2A 76 00 02\nMXLAT = 3C\n";
const std::string kGivenBack = "nvburn: 5176.cfg holds 00 D5 2A 76 00 01 again for the next adapter\n";
const std::string kKept = "nvburn: 00 D5 2A 76 00 01 is not given out again: the failed part may hold it\n";

std::uint8_t control_register(BenchRun& bench, std::size_t n) {
  return bench.pc().function(n).controller().control_register();
}

TEST(ProgramFault, EachEepromFaultEndsWithTheEepromErrorAndNormalOperation) {
  const std::string never_ready = "nvburn: EEPROM at I/O base E000 never reported ready at word 0; the write was stopped\n";
  const std::string protect = "nvburn: EEPROM at I/O base E000 failed its verification at word 0: wrote 5150, read FFFF\n";
  const struct {
    const char* fault;
    unsigned words;
    std::string hint;
    const char* file_after;
  } cases[] = {
      // DO held high or low shows ready at the first look, before any cycle could have run: the
      // write stops at word 0, so the part cannot hold the address and the file gets it back.
      {"dead", 64, never_ready + kGivenBack, kSmallFile},
      {"dead", 128, never_ready + kGivenBack, kSmallFile},
      {"do_low", 64, never_ready + kGivenBack, kSmallFile},
      {"do_low", 128, never_ready + kGivenBack, kSmallFile},
      {"never_ready", 64, never_ready + kGivenBack, kSmallFile},
      {"never_ready", 128, never_ready + kGivenBack, kSmallFile},
      {"write_protect", 64, protect + kGivenBack, kSmallFile},  // it read back without the address
      {"write_protect", 128, protect + kGivenBack, kSmallFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_text("%s, %u words", c.fault, c.words));
    BenchRun bench(bench_with({{.model = "5176", .words = c.words, .fault = c.fault}}));
    bench.dir().write("5176.cfg", kSmallFile);
    const RunOutcome outcome = bench.run();
    EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ(c.hint, outcome.err);
    EXPECT_EQ(0x00, control_register(bench, 0));
    EXPECT_EQ(0u, bench.pc().function(0).controller().autoloads()) << "no reload after a failed verification";
    EXPECT_EQ(std::vector<std::uint16_t>(c.words, 0xFFFF), bench.eeprom(0)) << "the erased part keeps its contents";
    EXPECT_EQ(c.file_after, bench.dir().read("5176.cfg"));
    if (std::string(c.fault) != "write_protect") {
      EXPECT_LT(bench.pc().now_us(), 500'000u) << "virtual time of the whole run";
    }
  }
}

TEST(ProgramFault, WriteThatStopsPastWordThirtyOneFailsThoughWordsZeroToThirtyOneVerify) {
  BenchRun bench(bench_of({"5176"}, 64));
  bench.dir().write("5176.cfg", kSmallFile);
  // The part stops saying ready some 45 words into the write, and comes back
  // once the controller has left programming mode.
  PlatformTap tap(bench.pc());
  bool broken = true;
  tap.on_write = [&](std::uint16_t port, std::uint8_t value) {
    if (port == 0xE050 && value == 0x00) broken = false;
  };
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    const bool stuck = broken && port == 0xE050 && bench.pc().now_us() > 450'000;
    return stuck ? static_cast<std::uint8_t>(value & ~0x01) : value;
  };
  const RunOutcome outcome = bench.run({}, {}, tap);

  EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
  EXPECT_EQ(2, outcome.status);
  unsigned word = 0;
  ASSERT_EQ(1, std::sscanf(outcome.err.c_str(), "nvburn: EEPROM at I/O base E000 never reported ready at word %u",
                           &word))
      << outcome.err;
  EXPECT_GT(word, 32u);
  EXPECT_EQ(format_text("nvburn: EEPROM at I/O base E000 never reported ready at word %u; the write was stopped\n", word) +
                kKept,
            outcome.err)
      << "the part holds the address: it reads back words 7 to 9 as written";
  EXPECT_EQ(0u, bench.pc().function(0).controller().autoloads());
  EXPECT_EQ(kSkipped, bench.dir().read("5176.cfg"));
}

TEST(ProgramFault, NeverReadyPartEndsFastThroughTheBinaryToo) {
  TempDir dir;
  dir.write("pc.json", R"({"functions": [{"model": "5176", "eeprom": {"words": 128, "fault": "never_ready"}}]})");
  dir.write("5176.cfg", kSmallFile);
  const auto started = std::chrono::steady_clock::now();
  const RunOutcome outcome = run_binary(dir, {}, "pc.json");
  const auto real = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ("nvburn: EEPROM at I/O base E000 never reported ready at word 0; the write was stopped\n" + kGivenBack,
            outcome.err);
  EXPECT_EQ(kSmallFile, dir.read("5176.cfg"));
  const ordered_json after = ordered_json::parse(dir.read("pc.json"));
  EXPECT_EQ("00", after["functions"][0]["control_register"]);
  ASSERT_TRUE(after["last_run_us"].is_number_unsigned());
  EXPECT_LT(after["last_run_us"].get<std::uint64_t>(), 500'000u) << "virtual microseconds";
  EXPECT_LT(real, std::chrono::seconds(1));
}

TEST(ProgramFault, MisreportedSizeFailsTheVerificationWithoutHanging) {
  // The controller claims a 93C56 on a 93C46: the 16-clock forms reach the
  // part, which takes A7..A2 as its address and the next sixteen bits (A1,
  // A0, D15..D2) as data. Word k ends up holding what was sent for address
  // 4k + 3. The read-back's dummy bit is then the part's D14, a 1.
  BenchRun bench(bench_with({{.model = "5176", .words = 64, .registers = {{"44", "40"}}}}));
  bench.dir().write("5176.cfg", kSmallFile);
  const RunOutcome outcome = bench.run();
  EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ("nvburn: EEPROM at I/O base E000 did not answer the read of word 0\n" + kKept, outcome.err);
  EXPECT_EQ(kSkipped, bench.dir().read("5176.cfg"));
  Bytes image = template_bytes();
  image[0x11] = 0x76, image[0x12] = 0x00, image[0x13] = 0x01, image[0x0B] = 0x3C;
  std::vector<std::uint16_t> expected(64, 0xFFFF);
  for (unsigned k = 0; k < 32; ++k) expected[k] = static_cast<std::uint16_t>(0xC000 | word_at(image, 4 * k + 3) >> 2);
  EXPECT_EQ(expected, bench.eeprom(0)) << word_differences(expected, bench.eeprom(0));
  EXPECT_EQ(0x00, control_register(bench, 0));

  // The other way round, a 93C56 reported as a 93C46: no instruction is ever
  // complete, so the part never starts a cycle and never says ready.
  BenchRun other(bench_with({{.model = "5176", .words = 128, .registers = {{"44", "00"}}}}));
  other.dir().write("5176.cfg", kSmallFile);
  const RunOutcome second = other.run();
  EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, second.out);
  EXPECT_EQ("nvburn: EEPROM at I/O base E000 never reported ready at word 0; the write was stopped\n" + kGivenBack,
            second.err);
  EXPECT_EQ(kSmallFile, other.dir().read("5176.cfg"));
  EXPECT_EQ(std::vector<std::uint16_t>(128, 0xFFFF), other.eeprom(0));
  EXPECT_EQ(0x00, control_register(other, 0));
  EXPECT_LT(other.pc().now_us(), 500'000u);
}

TEST(ProgramFault, FailedPresenceTestEndsBeforeTheControllerIsIdentified) {
  const struct {
    const char* reads;
    bool passes;
  } cases[] = {{"01", true}, {"11", true}, {"F1", true}, {"00", false}, {"03", false},
               {"09", false}, {"0D", false}, {"FF", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("+0x37 reads ") + c.reads);
    BenchRun bench(bench_with({{.model = "5176", .registers = {{"37", c.reads}}}}));
    bench.dir().write("5176.cfg", kSmallFile);
    bench.pc().log().enable();
    const RunOutcome outcome = bench.run();
    bool identified = false, eeprom_touched = false;
    for (const sim::Access& a : bench.pc().log().entries()) {
      identified |= a.kind == sim::Access::Kind::PortIn && (a.port == 0xE042 || a.port == 0xE043);
      eeprom_touched |= a.port == 0xE050 && a.kind != sim::Access::Kind::Pause;
    }
    if (c.passes) {
      EXPECT_EQ(0, outcome.status);
      EXPECT_TRUE(eeprom_touched);
      continue;
    }
    EXPECT_EQ(kStart + iobase_line(0xE000) + kNoCard, outcome.out);
    EXPECT_EQ(2, outcome.status);
    EXPECT_FALSE(identified);
    EXPECT_FALSE(eeprom_touched);
    EXPECT_EQ(kSmallFile, bench.dir().read("5176.cfg"));
  }
}

}  // namespace
}  // namespace nvburn::testing
