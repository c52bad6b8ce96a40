// eeprom_batch_faults_test.cpp: a batch write meeting faulty parts, a stop and an unwind: nothing lost, nothing left enabled.
#include "hw/eeprom_batch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/checksum.h"
#include "support/batch_bench.h"
#include "support/expected_image.h"
#include "support/platform_tap.h"

namespace nvburn::testing {
namespace {

void number(sim::SimEeprom& part) {
  for (unsigned n = 0; n < part.words(); ++n) part.set_word(n, static_cast<std::uint16_t>(0xC300 + n));
}

std::uint16_t control_port(std::size_t n) { return static_cast<std::uint16_t>(io_base_of(n) + 0x50); }

// The verification of the run compares the read-back with the image: a part
// that ignores its writes, or that reads what it does not hold, fails it,
// whatever the first read told the mode to leave alone.
TEST(EepromBatchFaults, APartThatMisreportsStillFailsItsVerification) {
  const struct {
    const char* what;
    const char* fault = "";
    bool lies_before = false;  ///< DO reads 0 throughout the first read only
    hw::EepromReport before{}, write{}, read{};
    unsigned mismatch = 0;
  } cases[] = {
      {.what = "a write-protected part", .fault = "write_protect", .before = {}, .write = {}, .read = {},
       .mismatch = 0},
      {.what = "no part, DO pulled low", .fault = "do_low", .before = {.all_zero = true},
       .write = {.complete = false, .word = 0}, .read = {.all_zero = true}, .mismatch = 0},
      {.what = "no part, DO high", .fault = "dead", .before = {.complete = false, .word = 0},
       .write = {.complete = false, .word = 0}, .read = {.complete = false, .word = 0}, .mismatch = 0},
      {.what = "a part read as zeros before the write only", .lies_before = true, .before = {.all_zero = true},
       .write = {}, .read = {}, .mismatch = 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchBench b(std::vector<Card>{{.model = "5176", .fault = c.fault}});
    ASSERT_TRUE(b.bench);
    number(b.part(0));
    PlatformTap tap(b.pc());
    bool first_read = true;  // until the first read's 0x00
    tap.on_write = [&](std::uint16_t port, std::uint8_t value) {
      if (port == control_port(0) && value == 0x00) first_read = false;
    };
    tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
      const bool lie = c.lies_before && first_read && port == control_port(0);
      return lie ? static_cast<std::uint8_t>(value & ~0x01) : value;
    };
    // The template's words from 13 on are 0000, which the lying part claims to hold.
    const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(b.entries({EepromTemplate}, &tap));
    const hw::BatchReport& r = reports[0];
    const std::pair<hw::EepromReport, hw::EepromReport> compared[] = {
        {r.before, c.before}, {r.write, c.write}, {r.read, c.read}};
    for (const auto& [got, want] : compared) {
      EXPECT_EQ(want.complete, got.complete);
      EXPECT_EQ(want.word, got.word);
      EXPECT_EQ(want.all_zero, got.all_zero);
    }
    EXPECT_EQ(c.mismatch, image::first_mismatch(EepromTemplate, r.readback));
    expect_paced(b.trace(0), 6);
    EXPECT_FALSE(b.part(0).write_enabled());
    EXPECT_EQ(0x00, b.control_register(0));
  }
}

// A part that never reports ready stops its own write at its first word and
// is told EWDS; the others are written and read back in full meanwhile.
TEST(EepromBatchFaults, AFailingPartAmongFourIsKnownWhileTheOthersFinish) {
  for (const std::size_t failing : {0u, 1u, 3u}) {
    SCOPED_TRACE("the failing part is adapter " + std::to_string(failing));
    std::vector<Card> cards(4, {.model = "5176"});
    cards[failing].fault = "never_ready";
    BatchBench b(cards);
    ASSERT_TRUE(b.bench);
    const std::vector<EepromBuffer> images{patterned_buffer(1), patterned_buffer(2), patterned_buffer(3),
                                           patterned_buffer(4)};
    const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(b.entries(images));
    for (std::size_t n = 0; n < 4; ++n) {
      SCOPED_TRACE("adapter " + std::to_string(n));
      const PinTrace t = b.trace(n);
      expect_paced(t, 6);
      EXPECT_EQ(0x00, b.control_register(n));
      EXPECT_TRUE(reports[n].read.complete);
      if (n != failing) {
        EXPECT_TRUE(reports[n].write.complete);
        EXPECT_EQ(words_of(images[n].bytes, 64), b.words(n));
        EXPECT_FALSE(b.part(n).write_enabled());
        continue;
      }
      EXPECT_FALSE(reports[n].write.complete);
      EXPECT_EQ(0u, reports[n].write.word);
      std::vector<std::string> expected = read_instructions(64);
      expected.insert(expected.end(),
                      {"EWEN", format_text("WRITE 00 %04X", images[n].word(0)), "STATUS never ready", "EWDS"});
      const std::vector<std::string> back = read_instructions(64);
      expected.insert(expected.end(), back.begin(), back.end());
      EXPECT_EQ(expected, described(t.instructions));
    }
  }
}

TEST(EepromBatchFaults, PartsUpToTheirDataSheetsSlowestProgramAndSlowerOnesStopWriteDisabled) {
  const struct {
    std::uint64_t cycle_us;
    bool programs;
    const char* what;
  } cases[] = {
      {.cycle_us = 10000, .programs = true, .what = "the slowest part of the data sheets"},
      {.cycle_us = 14000, .programs = true, .what = "a slow part, still inside the bound"},
      {.cycle_us = 16000, .programs = false, .what = "a part past the bound"},
      {.cycle_us = 1, .programs = false, .what = "a cycle over before the first look: no cycle seen at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchBench b({{.model = "5176"}, {.model = "5176"}},
                 [&](nlohmann::ordered_json& doc) { doc["functions"][1]["eeprom"]["cycle_us"] = c.cycle_us; });
    ASSERT_TRUE(b.bench);
    const EepromBuffer image = patterned_buffer();
    const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(b.entries({image, image}));
    EXPECT_TRUE(reports[0].write.complete) << "the usual part beside it";
    EXPECT_EQ(words_of(image.bytes, 64), b.words(0));
    EXPECT_EQ(c.programs, reports[1].write.complete);
    EXPECT_FALSE(b.part(1).write_enabled());
    EXPECT_EQ(0x00, b.control_register(1));
    expect_paced(b.trace(1), 6);
    if (c.programs) {
      EXPECT_EQ(words_of(image.bytes, 64), b.words(1));
      continue;
    }
    EXPECT_EQ(0u, reports[1].write.word);
    const std::vector<std::string> all = described(b.trace(1).instructions);
    const std::vector<std::string> write(all.begin() + 64, all.end() - 64);
    EXPECT_EQ((std::vector<std::string>{"EWEN", format_text("WRITE 00 %04X", image.word(0)), "STATUS ready", "EWDS"}),
              write)
        << "the part is told EWDS once its cycle has ended, and nothing more is written";
    for (unsigned n = 1; n < 64; ++n) ASSERT_EQ(0xFFFF, b.part(1).word(n)) << "word " << n;
  }
}

TEST(EepromBatchFaults, ReadyFoundLateByAProcessThatSleptPastTheBoundIsAccepted) {
  BatchBench b({{.model = "5176"}});
  ASSERT_TRUE(b.bench);
  PlatformTap tap(b.pc());
  bool writing = false, slept = false;
  unsigned looks = 0;
  tap.on_write = [&](std::uint16_t port, std::uint8_t value) {
    if (port == control_port(0) && value == 0x00) writing = !writing;
  };
  // Stopped for 150 ms right after the second look at the first WRITE's cycle.
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    if (writing && port == control_port(0) && ++looks == 2 && !slept) {
      EXPECT_EQ(0, value & 0x01) << "busy";
      slept = true;
      b.pc().stall(150'000);
    }
    return value;
  };
  const EepromBuffer image = patterned_buffer();
  const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(b.entries({image}, &tap));
  EXPECT_TRUE(slept);
  EXPECT_TRUE(reports[0].write.complete);
  EXPECT_EQ(words_of(image.bytes, 64), b.words(0));
}

/// Three parts holding numbered words, and the instant a stop is asked for from.
struct StopCase {
  const char* what;
  std::uint64_t stop_at_us = 0;
  bool first_holds_image = false;  ///< adapter 0 has nothing to write, so it is in its read-back early
};

// A stop ends each adapter at its next word, between two words, where its
// part is write-disabled; what it wrote is its image's, what it did not is as
// it was, and a stopped adapter is not read back. One already in its
// read-back finishes it.
TEST(EepromBatchFaults, AStopEndsEveryAdapterAtItsNextWord) {
  const StopCase cases[] = {
      {.what = "a stop in the write", .stop_at_us = 120'000},
      {.what = "a stop in the first read", .stop_at_us = 20'000},
      {.what = "a stop while one adapter reads back", .stop_at_us = 70'000, .first_holds_image = true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    BatchBench b({{.model = "5176"}, {.model = "5176"}, {.model = "5176"}});
    ASSERT_TRUE(b.bench);
    const std::vector<EepromBuffer> images{patterned_buffer(1), patterned_buffer(2), patterned_buffer(3)};
    for (std::size_t n = 0; n < 3; ++n) number(b.part(n));
    if (c.first_holds_image) b.part(0).load(images[0].bytes);
    const std::vector<std::vector<std::uint16_t>> before{b.words(0), b.words(1), b.words(2)};
    const std::uint64_t stop_at = b.pc().now_us() + c.stop_at_us;
    const std::vector<hw::BatchReport> reports =
        hw::eeprom_write_batch(b.entries(images), [&] { return b.pc().now_us() >= stop_at; });
    for (std::size_t n = 0; n < 3; ++n) {
      SCOPED_TRACE("adapter " + std::to_string(n));
      EXPECT_FALSE(b.part(n).write_enabled());
      EXPECT_EQ(0x00, b.control_register(n));
      const PinTrace t = b.trace(n);
      expect_paced(t, 6);
      if (c.first_holds_image && n == 0) {
        EXPECT_FALSE(reports[n].stopped);
        EXPECT_TRUE(reports[n].read.complete) << "its read-back went on to its end";
        continue;
      }
      const hw::BatchReport& r = reports[n];
      EXPECT_TRUE(r.stopped);
      ASSERT_FALSE(r.write.complete);
      const unsigned stopped_at = r.write.word;
      if (std::string(c.what) == "a stop in the first read") {
        EXPECT_EQ(0u, stopped_at);
        EXPECT_FALSE(r.before.complete);
        EXPECT_EQ(read_instructions(r.before.word), described(t.instructions)) << "nothing but the reads";
      } else {
        EXPECT_GT(stopped_at, 0u);
        EXPECT_LT(stopped_at, 64u);
        std::vector<std::string> expected = read_instructions(64);
        for (unsigned w = 0; w < stopped_at; ++w) {
          const std::vector<std::string> word = word_instructions(w, before[n][w], images[n].word(w));
          expected.insert(expected.end(), word.begin(), word.end());
        }
        EXPECT_EQ(expected, described(t.instructions)) << "no word after the stop, and no read-back";
      }
      for (unsigned w = 0; w < 64; ++w)
        ASSERT_EQ(w < stopped_at ? images[n].word(w) : before[n][w], b.part(n).word(w)) << "word " << w;
    }
  }
}

// Something throws out of the platform while every part is in the middle of
// a word: each is brought out of it as a sequential write is, its cycle
// first given its end, then EWDS, then the register at 0x00.
TEST(EepromBatchFaults, AnUnwindLeavesEveryPartWriteDisabledAndEveryRegisterAtZero) {
  BatchBench b({{.model = "5176"}, {.model = "5176", .words = 128}, {.model = "5176"}});
  ASSERT_TRUE(b.bench);
  for (std::size_t n = 0; n < 3; ++n) number(b.part(n));
  PlatformTap tap(b.pc());
  const std::uint64_t throw_from = b.pc().now_us() + 150'000;
  bool thrown = false;
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    if (port == control_port(1) && b.pc().now_us() >= throw_from && !thrown) {
      thrown = true;
      throw std::runtime_error("interrupted");
    }
    return value;
  };
  const std::vector<EepromBuffer> images{patterned_buffer(1), patterned_buffer(2), patterned_buffer(3)};
  EXPECT_THROW(hw::eeprom_write_batch(b.entries(images, &tap)), std::runtime_error);
  ASSERT_TRUE(thrown);
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE("adapter " + std::to_string(n));
    EXPECT_FALSE(b.part(n).write_enabled());
    EXPECT_EQ(0x00, b.control_register(n));
    const PinTrace t = b.trace(n);
    ASSERT_FALSE(t.instructions.empty());
    EXPECT_EQ("EWDS", describe(t.instructions.back()));
    EXPECT_EQ(0x00, t.writes.back().value);
  }
}

// The write's last data bit is in when the platform throws at the deselect
// that would launch it: the way out launches it all the same, as CS must
// fall, and tells the part EWDS only once that cycle has ended.
TEST(EepromBatchFaults, AnUnwindRightAfterAWritesLastBitWaitsForTheCycleItStarts) {
  BatchBench b({{.model = "5176"}});
  ASSERT_TRUE(b.bench);
  const EepromBuffer image = patterned_buffer();
  for (unsigned n = 0; n < 64; ++n) b.part(0).set_word(n, n == 5 ? 0xFFFF : image.word(n));
  PlatformTap tap(b.pc());
  bool writing = false, thrown = false;
  unsigned deselects = 0;
  // In the write: programming mode (1), EWEN's deselect (2), the launch of WRITE 05 (3).
  tap.on_write = [&](std::uint16_t port, std::uint8_t value) {
    if (port != control_port(0) || thrown) return;
    if (value == 0x00) writing = true;
    if (writing && value == 0x80 && ++deselects == 3) {
      thrown = true;
      throw std::runtime_error("interrupted");
    }
  };
  EXPECT_THROW(hw::eeprom_write_batch(b.entries({image}, &tap)), std::runtime_error);
  ASSERT_TRUE(thrown);
  EXPECT_FALSE(b.part(0).write_enabled()) << "the EWDS came once the part was no longer busy";
  EXPECT_EQ(image.word(5), b.part(0).word(5));
  EXPECT_EQ(0x00, b.control_register(0));
  const std::vector<std::string> all = described(b.trace(0).instructions);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{"EWEN", format_text("WRITE 05 %04X", image.word(5)), "STATUS ready", "EWDS"}),
            std::vector<std::string>(all.end() - 4, all.end()));
}

}  // namespace
}  // namespace nvburn::testing
