// eeprom_protocol_test.cpp: whole EEPROM reads and writes, checked at the simulated part's pins.
#include "hw/eeprom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "support/expected_image.h"
#include "support/pin_trace.h"
#include "support/platform_tap.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

using Op = Instruction::Op;

constexpr std::uint16_t kIoBase = 0xE000, kControlPort = kIoBase + 0x50;

/// The two parts, as their data sheet and the controller's wiring define them.
struct Part {
  const char* name;
  unsigned words;
  unsigned address_bits;
  unsigned leading_zeros;  ///< the command forms pad every instruction to 10 or 16 clocks
};
constexpr Part kSmall{"93C46", 64, 6, 1}, kLarge{"93C56", 128, 8, 5};


// Every byte differs from its neighbours and from the erased 0xFF, and byte 1
// has bit 7 set while byte 0 has it clear, so a swapped byte order shows.
EepromBuffer patterned_image() {
  EepromBuffer image;
  for (std::size_t i = 0; i < kImageBytes; ++i) image.bytes[i] = static_cast<std::uint8_t>(i * 37 + 0x2B);
  image.bytes[0] = 0x12;
  image.bytes[1] = 0xB4;
  return image;
}

std::vector<std::string> described(const std::vector<Instruction>& instructions) {
  std::vector<std::string> text;
  for (const Instruction& in : instructions) text.push_back(describe(in));
  return text;
}

class ProtocolTest : public ::testing::TestWithParam<Part> {
 protected:
  void open(const char* fault = "", nlohmann::ordered_json registers = nullptr) {
    bench_ = make_bench(
        bench_with({{.model = "5176", .words = GetParam().words, .fault = fault, .registers = registers}}));
    ASSERT_TRUE(bench_);
    pc().log().enable();
  }
  sim::SimPlatform& pc() { return bench_->sim(); }
  sim::SimEeprom& part() { return pc().function(0).controller().eeprom(); }
  std::uint8_t control_register() { return pc().function(0).controller().control_register(); }
  PinTrace trace() { return PinTrace(pc().log().entries(), kControlPort, GetParam().address_bits); }
  /// Loads the part with words that tell their address and are none of the image's.
  void number_the_part() {
    for (unsigned n = 0; n < part().words(); ++n) part().set_word(n, static_cast<std::uint16_t>(0xC300 + n));
  }

  std::unique_ptr<sim::Bench> bench_;
};

// What every whole operation owes the controller: it enters programming mode
// deselected, lets the pins settle after every write but its last, reads DO
// only after they settled, and leaves the controller in normal operation.
void expect_clean_session(const PinTrace& trace) {
  ASSERT_FALSE(trace.writes.empty());
  EXPECT_EQ(0x80, trace.writes.front().value) << "programming mode with the part deselected first";
  EXPECT_EQ(0x00, trace.writes.back().value) << "normal operation last";
  for (std::size_t i = 0; i + 1 < trace.writes.size(); ++i)
    ASSERT_GE(trace.writes[i].pause_after, 10u) << "write " << i << " (" << int(trace.writes[i].value)
                                                << ") is not followed by a pause of ten port 0x61 reads";
  EXPECT_EQ(0u, trace.reads_without_pause);
  EXPECT_EQ(0u, trace.reads_while_deselected) << "DO floats while CS is low";
}

TEST_P(ProtocolTest, WriteErasesAndWritesEveryWordInsideItsOwnEnableBracket) {
  open();
  number_the_part();
  const EepromBuffer image = patterned_image();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), image);
  EXPECT_TRUE(report.complete);

  const PinTrace t = trace();
  std::vector<std::string> expected;
  for (unsigned n = 0; n < GetParam().words; ++n) {
    expected.push_back("EWEN");
    expected.push_back(format_text("ERASE %02X", n));
    expected.push_back("STATUS ready");
    expected.push_back(format_text("WRITE %02X %04X", n, word_at(image, n)));
    expected.push_back("STATUS ready");
    expected.push_back("EWDS");
  }
  EXPECT_EQ(expected, described(t.instructions));
  for (const Instruction& in : t.instructions) {
    if (in.op == Op::Status) continue;
    EXPECT_EQ(GetParam().leading_zeros, in.leading_zeros) << describe(in);
    EXPECT_EQ(0u, in.extra_clocks) << describe(in);
    if (in.op == Op::Ewen || in.op == Op::Ewds) {
      EXPECT_GE(in.cycle.pause_after_last_clock, 20u) << describe(in) << " is followed by a second pause";
    }
  }
  expect_clean_session(t);

  for (unsigned n = 0; n < GetParam().words; ++n) ASSERT_EQ(word_at(image, n), part().word(n)) << "word " << n;
  EXPECT_FALSE(part().write_enabled()) << "the part is left write-disabled";
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, FirstDataBitOnTheWireIsBitSevenOfByteOne) {
  open();
  const EepromBuffer image = patterned_image();
  hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), image);
  const PinTrace t = trace();
  ASSERT_GE(t.instructions.size(), 4u);
  const Instruction& write0 = t.instructions[3];
  ASSERT_EQ(Op::Write, write0.op) << describe(write0);
  const std::size_t first_data = write0.leading_zeros + 3 + GetParam().address_bits;
  EXPECT_EQ(bool(image.bytes[1] & 0x80), bool(write0.cycle.bits.at(first_data)));
  EXPECT_EQ(bool(image.bytes[0] & 0x01), bool(write0.cycle.bits.back())) << "and bit 0 of byte 0 is the last";
}

TEST_P(ProtocolTest, ReadTakesEveryWordAfterItsDummyZeroAndLeavesTheRestOfTheBuffer) {
  open();
  number_the_part();
  EepromBuffer buffer = patterned_image();
  const EepromBuffer before = buffer;
  const hw::EepromReport report = hw::eeprom_read_all(hw::Adapter(pc(), kIoBase), buffer);
  EXPECT_TRUE(report.complete);

  for (unsigned n = 0; n < kImageWords; ++n) {
    const unsigned expected = n < GetParam().words ? 0xC300 + n : word_at(before, n);
    ASSERT_EQ(expected, word_at(buffer, n)) << "word " << n;
  }
  const PinTrace t = trace();
  ASSERT_EQ(GetParam().words, t.instructions.size());
  for (unsigned n = 0; n < GetParam().words; ++n) {
    const Instruction& in = t.instructions[n];
    ASSERT_EQ(format_text("READ %02X", n), describe(in));
    EXPECT_EQ(GetParam().leading_zeros, in.leading_zeros);
    EXPECT_EQ(16u, in.extra_clocks) << "sixteen data clocks, no more: the part would go on with the next word";
    // The dummy bit is looked at before the first data clock, each data bit after its clock.
    ASSERT_EQ(17u, in.cycle.reads.size()) << describe(in);
    const std::size_t address_end = in.cycle.bits.size() - 16;
    for (std::size_t r = 0; r < 17; ++r) {
      EXPECT_EQ(address_end + r, in.cycle.reads[r].after_bits) << describe(in) << " read " << r;
      EXPECT_EQ(1u, in.cycle.reads[r].count) << describe(in) << " read " << r;
    }
    EXPECT_FALSE(in.cycle.reads[0].level) << "dummy bit";
  }
  expect_clean_session(t);
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, DeadPartStopsTheReadAtWordZeroLeavingTheBufferAsItWas) {
  open("dead");
  EepromBuffer buffer = patterned_image();
  const hw::EepromReport report = hw::eeprom_read_all(hw::Adapter(pc(), kIoBase), buffer);
  EXPECT_FALSE(report.complete);
  EXPECT_EQ(0u, report.word);
  EXPECT_EQ(patterned_image(), buffer);
  const PinTrace t = trace();
  ASSERT_EQ(1u, t.instructions.size());
  EXPECT_EQ("READ 00", describe(t.instructions[0]));
  EXPECT_EQ(0u, t.instructions[0].extra_clocks) << "no data clocked after a dummy bit of 1";
  expect_clean_session(t);
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, DataOutStuckHighFromAWordOnStopsTheReadThere) {
  open();
  number_the_part();
  PlatformTap tap(pc());
  // DO breaks and reads 1 from the part's seventh selection on.
  unsigned selections = 0;
  std::uint8_t last = 0;
  tap.on_write = [&](std::uint16_t port, std::uint8_t value) {
    if (port == kControlPort && (value & 0x08) && !(last & 0x08)) ++selections;
    if (port == kControlPort) last = value;
  };
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    return port == kControlPort && selections >= 7 ? static_cast<std::uint8_t>(value | 0x01) : value;
  };
  EepromBuffer buffer = patterned_image();
  const hw::EepromReport report = hw::eeprom_read_all(hw::Adapter(tap, kIoBase), buffer);
  EXPECT_FALSE(report.complete);
  EXPECT_EQ(6u, report.word);
  for (unsigned n = 0; n < kImageWords; ++n) {
    const unsigned expected = n < 6 ? 0xC300 + n : word_at(patterned_image(), n);
    ASSERT_EQ(expected, word_at(buffer, n)) << "word " << n;
  }
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, NeverReadyPartStopsTheWholeWriteAtOnceWithinTheLimit) {
  open("never_ready");
  number_the_part();
  const std::uint64_t start_us = pc().now_us();
  const auto real_start = std::chrono::steady_clock::now();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), patterned_image());
  const auto real = std::chrono::steady_clock::now() - real_start;
  const std::uint64_t virtual_us = pc().now_us() - start_us;

  EXPECT_FALSE(report.complete);
  EXPECT_EQ(0u, report.word);
  const PinTrace t = trace();
  EXPECT_EQ((std::vector<std::string>{"EWEN", "ERASE 00", "STATUS never ready"}), described(t.instructions))
      << "nothing more is sent once the part gave up";
  expect_clean_session(t);
  EXPECT_EQ(0x00, control_register());
  EXPECT_GE(virtual_us, hw::kReadyLimitUs) << "the part had its whole allowance";
  EXPECT_LT(virtual_us, hw::kReadyLimitUs + 5'000) << "and not much more";
  EXPECT_LT(real, std::chrono::milliseconds(250));
  for (unsigned n = 0; n < part().words(); ++n) ASSERT_EQ(0xC300 + n, part().word(n)) << "word " << n;
}

TEST_P(ProtocolTest, ReadyThatStopsComingMidWayStopsTheWriteAtThatWord) {
  open();
  number_the_part();
  PlatformTap tap(pc());
  // From 35 ms of virtual time on, DO reads 0: the part never says ready again.
  const std::uint64_t broken_from = pc().now_us() + 35'000;
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    return port == kControlPort && pc().now_us() >= broken_from ? static_cast<std::uint8_t>(value & ~0x01) : value;
  };
  const EepromBuffer image = patterned_image();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(tap, kIoBase), image);
  ASSERT_FALSE(report.complete);
  const unsigned stopped = report.word;
  EXPECT_GT(stopped, 1u);
  EXPECT_LT(stopped, 5u) << "each word takes two 4 ms cycles and a few hundred port accesses";
  for (unsigned n = 0; n < stopped; ++n) EXPECT_EQ(word_at(image, n), part().word(n)) << "word " << n;
  for (unsigned n = stopped + 1; n < part().words(); ++n) ASSERT_EQ(0xC300 + n, part().word(n)) << "word " << n;
  const PinTrace t = trace();
  ASSERT_GE(t.instructions.size(), 2u);
  // The log holds what the part drove, not what the broken line let through.
  EXPECT_EQ(Op::Status, t.instructions.back().op) << "the write ends while polling, with nothing sent after it";
  const std::string last = describe(t.instructions[t.instructions.size() - 2]);
  EXPECT_TRUE(last == format_text("ERASE %02X", stopped) || last.rfind(format_text("WRITE %02X", stopped), 0) == 0)
      << last;
  expect_clean_session(t);
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, WriteProtectedPartTakesTheWholeSequenceAndKeepsItsContents) {
  open("write_protect");
  number_the_part();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), patterned_image());
  EXPECT_TRUE(report.complete) << "its cycles run and end";
  EXPECT_EQ(6 * GetParam().words, trace().instructions.size());
  for (unsigned n = 0; n < part().words(); ++n) ASSERT_EQ(0xC300 + n, part().word(n)) << "word " << n;
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, SizeIsTakenFromTheControllerAtEveryWholeOperation) {
  // The controller reports the other size: the instructions take that size's form.
  const bool small = GetParam().words == 64;
  open("", {{"44", small ? "40" : "00"}});
  hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), patterned_image());
  const Part& reported = small ? kLarge : kSmall;
  const PinTrace t(pc().log().entries(), kControlPort, reported.address_bits);
  ASSERT_FALSE(t.instructions.empty());
  EXPECT_EQ("EWEN", describe(t.instructions[0]));
  EXPECT_EQ(reported.leading_zeros, t.instructions[0].leading_zeros);
  EXPECT_EQ(0x00, control_register());
}

INSTANTIATE_TEST_SUITE_P(BothParts, ProtocolTest, ::testing::Values(kSmall, kLarge),
                         [](const ::testing::TestParamInfo<Part>& param) { return std::string(param.param.name).substr(2); });

}  // namespace
}  // namespace nvburn::testing
