// eeprom_batch_test.cpp: several adapters' parts written at once, each word only where it differs, seen at their pins.
#include "hw/eeprom_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/platform_forward.h"
#include "support/batch_bench.h"
#include "support/expected_image.h"
#include "support/platform_tap.h"

namespace nvburn::testing {
namespace {

/// A part whose words by thirds already hold the image's, read FFFF, or hold something else.
void load_thirds(sim::SimEeprom& part, const EepromBuffer& image) {
  for (unsigned n = 0; n < part.words(); ++n) {
    const std::uint16_t kinds[] = {image.word(n), 0xFFFF, static_cast<std::uint16_t>(0xC300 + n)};
    part.set_word(n, kinds[n % 3]);
  }
}

class BatchPartTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(BatchPartTest, AWordIsErasedAndWrittenOnlyWhereThePartNeedsIt) {
  BatchBench b({{.model = "5176", .words = GetParam()}});
  ASSERT_TRUE(b.bench);
  const EepromBuffer image = patterned_buffer();
  load_thirds(b.part(0), image);
  const std::vector<std::uint16_t> before = b.words(0);
  unsigned read = 0, written = 0, verified = 0;
  std::vector<hw::BatchEntry> entries = b.entries({image});
  entries[0].progress = {.read = [&](unsigned done, unsigned) { read = done; },
                         .written = [&](unsigned done, unsigned) { written = done; },
                         .verified = [&](unsigned done, unsigned) { verified = done; }};

  const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(entries);

  ASSERT_EQ(1u, reports.size());
  const hw::BatchReport& r = reports[0];
  EXPECT_TRUE(r.before.complete);
  EXPECT_TRUE(r.write.complete);
  EXPECT_FALSE(r.stopped);
  EXPECT_TRUE(r.read.complete);
  EXPECT_EQ(GetParam() - (GetParam() + 2) / 3, r.words_written) << "two words in three take a WRITE";
  const PinTrace t = b.trace(0);
  EXPECT_EQ(batch_instructions(before, image), described(t.instructions));
  expect_paced(t, b.part(0).address_bits());
  for (unsigned n = 0; n < GetParam(); ++n) {
    ASSERT_EQ(before[n], r.contents.word(n)) << "word " << n;
    ASSERT_EQ(image.word(n), b.part(0).word(n)) << "word " << n;
    ASSERT_EQ(image.word(n), r.readback.word(n)) << "word " << n;
  }
  EXPECT_EQ((std::vector<unsigned>{GetParam(), GetParam(), GetParam()}), (std::vector<unsigned>{read, written, verified}));
  EXPECT_FALSE(b.part(0).write_enabled());
  EXPECT_EQ(0x00, b.control_register(0));
}

TEST_P(BatchPartTest, APartThatAlreadyHoldsItsImageTakesNoEraseOrWriteAtAll) {
  BatchBench b({{.model = "5176", .words = GetParam()}});
  ASSERT_TRUE(b.bench);
  const EepromBuffer image = patterned_buffer();
  for (unsigned n = 0; n < GetParam(); ++n) b.part(0).set_word(n, image.word(n));
  const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(b.entries({image}));
  EXPECT_TRUE(reports[0].write.complete);
  EXPECT_EQ(0u, reports[0].words_written);
  const std::vector<std::string> reads = read_instructions(GetParam());
  std::vector<std::string> expected = reads;
  expected.insert(expected.end(), reads.begin(), reads.end());
  EXPECT_EQ(expected, described(b.trace(0).instructions));
}

INSTANTIATE_TEST_SUITE_P(BothParts, BatchPartTest, ::testing::Values(64u, 128u),
                         [](const ::testing::TestParamInfo<unsigned>& p) { return p.param == 64 ? "C46" : "C56"; });

/// Four adapters, the parts of two sizes and of three kinds of contents.
struct Four {
  BatchBench b{{{.model = "5176", .words = 64},
                {.model = "5176", .words = 128},
                {.model = "5176", .words = 128},
                {.model = "5176", .words = 64}}};
  std::vector<EepromBuffer> images{patterned_buffer(0x11), patterned_buffer(0x22), patterned_buffer(0x33),
                                   patterned_buffer(0x44)};
  std::vector<std::vector<std::uint16_t>> before;

  Four() {
    load_thirds(b.part(1), images[1]);
    for (unsigned n = 0; n < 64; ++n) b.part(3).set_word(n, static_cast<std::uint16_t>(0xC300 + n));
    for (std::size_t n = 0; n < 4; ++n) before.push_back(b.words(n));
  }
};

// Each part sees the sequence it would see alone, in its own size's form and
// at its own pace: the others' accesses take nothing from its pauses.
TEST(EepromBatch, EveryPartOfSeveralTakesItsOwnImageAtItsOwnPace) {
  Four four;
  ASSERT_TRUE(four.b.bench);
  const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(four.b.entries(four.images));
  ASSERT_EQ(4u, reports.size());
  for (std::size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("adapter " + std::to_string(n));
    EXPECT_TRUE(reports[n].write.complete && reports[n].read.complete);
    const PinTrace t = four.b.trace(n);
    EXPECT_EQ(batch_instructions(four.before[n], four.images[n]), described(t.instructions));
    expect_paced(t, four.b.part(n).address_bits());
    EXPECT_EQ(words_of(four.images[n].bytes, four.b.part(n).words()), four.b.words(n));
    EXPECT_FALSE(four.b.part(n).write_enabled());
    EXPECT_EQ(0x00, four.b.control_register(n));
  }
}

// While one part runs its cycle the others are clocked: four parts' cycles
// take less time together than the cycles of any two of them one after the other.
TEST(EepromBatch, TheCyclesOfSeveralPartsRunAtOnce) {
  BatchBench b({{.model = "5176"}, {.model = "5176"}, {.model = "5176"}, {.model = "5176"}});
  ASSERT_TRUE(b.bench);
  const std::uint64_t start_us = b.pc().now_us();
  hw::eeprom_write_batch(b.entries({patterned_buffer(1), patterned_buffer(2), patterned_buffer(3), patterned_buffer(4)}));
  const std::uint64_t cycles_of_one_us = 64 * sim::kWriteCycleUs;  // erased parts: one WRITE per word
  EXPECT_LT(b.pc().now_us() - start_us, 2 * cycles_of_one_us);
  for (std::size_t n = 0; n < 4; ++n)
    EXPECT_EQ(words_of(patterned_buffer(static_cast<unsigned>(n + 1)).bytes, 64), b.words(n));
}

/// A PC on which nothing says what an access to an adapter is worth against a read of port 0x61.
class UnknownAccessWorth final : public PlatformForward {
 public:
  using PlatformForward::PlatformForward;
  unsigned pause_reads_per_access() const override { return 0; }
};

// Where an access's worth is unknown, as on a real PC, every pause a part is
// owed is made of port 0x61 reads alone, one pause shared by all the parts.
TEST(EepromBatch, WhereAnAccessIsWorthNothingEveryPauseIsMadeOfPortReads) {
  Four four;
  ASSERT_TRUE(four.b.bench);
  UnknownAccessWorth pc(four.b.pc());
  const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(four.b.entries(four.images, &pc));
  for (std::size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("adapter " + std::to_string(n));
    EXPECT_TRUE(reports[n].write.complete && reports[n].read.complete);
    const PinTrace t = four.b.trace(n);
    EXPECT_EQ(batch_instructions(four.before[n], four.images[n]), described(t.instructions));
    for (std::size_t i = 0; i + 1 < t.writes.size(); ++i) {
      if (t.writes[i].value == 0x00) continue;  // normal operation: nothing follows on the pins
      ASSERT_GE(t.writes[i].pause_after, 10u) << "write " << i;
    }
    EXPECT_EQ(0u, t.reads_with_fewer_pause_reads_than(10));
    for (const Instruction& in : t.instructions) {
      if (in.op == Instruction::Op::Ewen || in.op == Instruction::Op::Ewds) {
        ASSERT_GE(in.cycle.pause_after_last_clock, 20u) << describe(in);
      }
    }
    EXPECT_EQ(words_of(four.images[n].bytes, four.b.part(n).words()), four.b.words(n));
  }
}

// The size is read at each whole operation, as the sequential ones read it:
// a part that read as the other size at the first read is written whole at
// the write, every word erased, since that read said nothing of the words
// now addressed.
TEST(EepromBatch, ASizeThatChangedSinceTheFirstReadLeavesNoWordUnwritten) {
  BatchBench b({{.model = "5176", .words = 64}});
  ASSERT_TRUE(b.bench);
  const EepromBuffer image = patterned_buffer();
  for (unsigned n = 0; n < 64; ++n) b.part(0).set_word(n, n % 2 ? image.word(n) : 0xFFFF);
  PlatformTap tap(b.pc());
  unsigned size_reads = 0;
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    if (port != io_base_of(0) + 0x44) return value;
    return ++size_reads == 1 ? static_cast<std::uint8_t>(value | 0x40) : value;  // Large at the first read
  };
  const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(b.entries({image}, &tap));
  EXPECT_EQ(3u, size_reads);
  EXPECT_TRUE(reports[0].write.complete);
  EXPECT_TRUE(reports[0].read.complete);
  EXPECT_EQ(64u, reports[0].words_written) << "every word of the size it then had";
  const std::vector<std::string> all = described(b.trace(0).instructions);
  EXPECT_EQ(64, std::count_if(all.begin(), all.end(), [](const std::string& in) { return in.rfind("ERASE", 0) == 0; }));
  EXPECT_EQ(words_of(image.bytes, 64), b.words(0));
}

TEST(EepromBatch, ABatchTakesEachAdapterOnceAndOnlyThoseOfOnePc) {
  BatchBench b({{.model = "5176"}, {.model = "5176"}});
  ASSERT_TRUE(b.bench);
  BatchBench other({{.model = "5176"}});
  ASSERT_TRUE(other.bench);
  const EepromBuffer image = patterned_buffer();
  std::vector<hw::BatchEntry> twice = b.entries({image, image});
  twice[1].adapter = hw::Adapter(b.pc(), io_base_of(0));
  EXPECT_THROW(hw::eeprom_write_batch(twice), std::invalid_argument);
  std::vector<hw::BatchEntry> two_pcs = b.entries({image, image});
  two_pcs[1].adapter = hw::Adapter(other.pc(), io_base_of(1));
  EXPECT_THROW(hw::eeprom_write_batch(two_pcs), std::invalid_argument);
  EXPECT_TRUE(b.pc().log().entries().empty()) << "refused before any access";
  EXPECT_TRUE(other.pc().log().entries().empty());
  EXPECT_TRUE(hw::eeprom_write_batch({}).empty());
}

}  // namespace
}  // namespace nvburn::testing
