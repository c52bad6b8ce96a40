// eeprom_protocol_test.cpp: whole EEPROM reads and writes, checked at the simulated part's pins.
#include "hw/eeprom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/text_format.h"
#include "support/expected_image.h"
#include "support/pin_trace.h"
#include "support/platform_tap.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

using Op = Instruction::Op;

// The port at which the pins are driven and DO is read: PinTrace decodes its accesses, and the
// taps use it to tell looks at DO from other reads.
constexpr std::uint16_t kIoBase = 0xE000, kControlPort = kIoBase + 0x50;

/// The two parts, as their data sheet and the controller's wiring define them.
struct Part {
  const char* name;
  unsigned words;
  unsigned address_bits;
  unsigned leading_zeros;  ///< the command forms pad every instruction to 10 or 16 clocks
};
// Padding, start bit, two opcode bits and address add up to 1 + 3 + 6 = 10 clocks for the small
// part and 5 + 3 + 8 = 16 for the large one. The large form carries eight address bits although
// 128 words need seven.
constexpr Part kSmall{"93C46", 64, 6, 1}, kLarge{"93C56", 128, 8, 5};


// Every byte differs from its neighbours and from the erased 0xFF, and byte 1
// has bit 7 set while byte 0 has it clear, so a swapped byte order shows.
EepromBuffer patterned_image() {
  EepromBuffer image;
  for (std::size_t i = 0; i < kImageBytes; ++i) image.bytes[i] = static_cast<std::uint8_t>(i * 37 + 0x2B);
  // The formula alone would give 0x2B and 0x50, both with bit 7 clear. With these two bytes word 0
  // is 0xB412, which starts with a 1 on the wire, while the swapped 0x12B4 would start with a 0.
  image.bytes[0] = 0x12;
  image.bytes[1] = 0xB4;
  return image;
}

// Turning instructions into text lets a test compare a whole sequence at once and print it
// readably on failure. Padding, extra clocks and pauses are not in the expected strings, so tests
// check those on the Instruction itself.
std::vector<std::string> described(const std::vector<Instruction>& instructions) {
  std::vector<std::string> text;
  for (const Instruction& in : instructions) text.push_back(describe(in));
  return text;
}

// A test calls open() before anything else, since the accessors go through the bench it makes. A
// later open() replaces that bench with a new part, clock and log, so references from pc() or
// part() must not be kept across it.
class ProtocolTest : public ::testing::TestWithParam<Part> {
 protected:
  void open(const char* fault = "", nlohmann::ordered_json registers = nullptr, std::uint64_t cycle_us = 0) {
    nlohmann::ordered_json doc =
        bench_with({{.model = "5176", .words = GetParam().words, .fault = fault, .registers = registers}});
    // Zero leaves the bench's own cycle time in place. The change has to come before make_bench,
    // which builds the part from the document.
    if (cycle_us != 0) doc["functions"][0]["eeprom"]["cycle_us"] = cycle_us;
    bench_ = make_bench(doc);
    ASSERT_TRUE(bench_);
    // Logging starts once the bench stands, so a trace begins with the driver's first access.
    pc().log().enable();
  }
  sim::SimPlatform& pc() { return bench_->sim(); }
  sim::SimEeprom& part() { return pc().function(0).controller().eeprom(); }
  std::uint8_t control_register() { return pc().function(0).controller().control_register(); }
  // Decodes the log as it is at the moment of the call, so it is taken after the operation. The
  // address width decides where an instruction's address ends, so it must match the form the
  // driver sent.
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
  // Ends the helper on an empty trace, before front() and back() would be called on an empty
  // vector.
  ASSERT_FALSE(trace.writes.empty());
  EXPECT_EQ(0x80, trace.writes.front().value) << "programming mode with the part deselected first";
  EXPECT_EQ(0x00, trace.writes.back().value) << "normal operation last";
  // The last write is left out, because it returns the controller to normal operation and owes the
  // pins no pause.
  for (std::size_t i = 0; i + 1 < trace.writes.size(); ++i)
    ASSERT_GE(trace.writes[i].pause_after, 10u) << "write " << i << " (" << int(trace.writes[i].value)
                                                << ") is not followed by a pause of ten port 0x61 reads";
  EXPECT_EQ(0u, trace.reads_without_pause);
  EXPECT_EQ(0u, trace.reads_while_deselected) << "DO floats while CS is low";
}

// The instructions of a whole write that went through, word by word.
std::vector<std::string> complete_write(const EepromBuffer& image, unsigned words) {
  // Six entries per word, so WRITE of word n stands at index 6n + 3 and a 64-word part gives 384
  // entries. The two STATUS entries are the waits for the erase's and the write's cycles.
  std::vector<std::string> expected;
  for (unsigned n = 0; n < words; ++n) {
    expected.push_back("EWEN");
    expected.push_back(format_text("ERASE %02X", n));
    expected.push_back("STATUS ready");
    expected.push_back(format_text("WRITE %02X %04X", n, word_at(image, n)));
    expected.push_back("STATUS ready");
    expected.push_back("EWDS");
  }
  return expected;
}

TEST_P(ProtocolTest, WriteErasesAndWritesEveryWordInsideItsOwnEnableBracket) {
  open();
  // Starting from words unlike the image makes sure that a word found right at the end was put
  // there by this write.
  number_the_part();
  const EepromBuffer image = patterned_image();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), image);
  EXPECT_TRUE(report.complete);

  const PinTrace t = trace();
  EXPECT_EQ(complete_write(image, GetParam().words), described(t.instructions));
  for (const Instruction& in : t.instructions) {
    // A STATUS entry is a wait on DO, not an instruction sent, so it has no padding or clock count
    // to check.
    if (in.op == Op::Status) continue;
    EXPECT_EQ(GetParam().leading_zeros, in.leading_zeros) << describe(in);
    EXPECT_EQ(0u, in.extra_clocks) << describe(in);
    if (in.op == Op::Ewen || in.op == Op::Ewds) {
      // Twenty reads are two pauses of ten: the usual one after a pin change and one more after
      // the enable or disable instruction.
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
  // Index 3 follows EWEN, ERASE 00 and its STATUS, so it is the WRITE of word 0. The size check
  // above keeps the index in range.
  const Instruction& write0 = t.instructions[3];
  ASSERT_EQ(Op::Write, write0.op) << describe(write0);
  // Positions count from zero and include the padding: 1 + 3 + 6 = 10 on the small part and 5 + 3
  // + 8 = 16 on the large one, each the first bit after the address.
  const std::size_t first_data = write0.leading_zeros + 3 + GetParam().address_bits;
  EXPECT_EQ(bool(image.bytes[1] & 0x80), bool(write0.cycle.bits.at(first_data)));
  EXPECT_EQ(bool(image.bytes[0] & 0x01), bool(write0.cycle.bits.back())) << "and bit 0 of byte 0 is the last";
}

TEST_P(ProtocolTest, ReadTakesEveryWordAfterItsDummyZeroAndLeavesTheRestOfTheBuffer) {
  open();
  number_the_part();
  // The buffer starts out holding the pattern, not zeros, so words the read must leave alone can
  // be told from words it cleared.
  EepromBuffer buffer = patterned_image();
  const EepromBuffer before = buffer;
  const hw::EepromReport report = hw::eeprom_read_all(hw::Adapter(pc(), kIoBase), buffer);
  EXPECT_TRUE(report.complete);

  for (unsigned n = 0; n < kImageWords; ++n) {
    // On the 64-word part word 5 must come back as 0xC305, while word 64 must still be what the
    // buffer held before.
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
    // The recorded bits end with the sixteen data clocks. On the small part 26 - 16 = 10, so the
    // dummy bit is looked at after 10 bits and the last data bit after 26.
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
  // The whole buffer is compared, so even a partial word stored before the failure was noticed
  // would show.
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
    // Bit 3 of the control register is CS, and a selection is its change from 0 to 1. Later writes
    // with CS still high belong to the same selection and are not counted again.
    if (port == kControlPort && (value & 0x08) && !(last & 0x08)) ++selections;
    // The remembered value is updated after the comparison; done earlier, no rising edge would
    // ever be seen.
    if (port == kControlPort) last = value;
  };
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    // Bit 0 is DO. A read selects the part once per word, so the seventh selection is word 6:
    // words 0 to 5 arrive whole, and word 6 fails at its dummy bit.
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
  // Real time is measured beside virtual time, because the driver's wait must run on the
  // platform's clock. A wait that slept on the host would still pass the virtual limits but take
  // real time here.
  const auto real_start = std::chrono::steady_clock::now();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), patterned_image());
  const auto real = std::chrono::steady_clock::now() - real_start;
  const std::uint64_t virtual_us = pc().now_us() - start_us;

  EXPECT_FALSE(report.complete);
  EXPECT_EQ(0u, report.word);
  const PinTrace t = trace();
  // The erase's cycle was never seen to end, so no WRITE 00 may follow it.
  EXPECT_EQ((std::vector<std::string>{"EWEN", "ERASE 00", "STATUS never ready", "EWDS"}), described(t.instructions))
      << "nothing but the EWDS is sent once the part gave up";
  expect_clean_session(t);
  EXPECT_EQ(0x00, control_register());
  EXPECT_GE(virtual_us, hw::kCycleEndLimitUs) << "the cycle had its whole allowance to end before the EWDS";
  EXPECT_LT(virtual_us, hw::kCycleEndLimitUs + 5'000) << "and not much more";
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
    // Bit 0 is cleared on its way to the driver, while the part behind the tap works on and ends
    // its cycles normally.
    return port == kControlPort && pc().now_us() >= broken_from ? static_cast<std::uint8_t>(value & ~0x01) : value;
  };
  const EepromBuffer image = patterned_image();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(tap, kIoBase), image);
  ASSERT_FALSE(report.complete);
  const unsigned stopped = report.word;
  EXPECT_GT(stopped, 1u);
  // Two 4 ms cycles make at least 8 ms a word, so word 4 cannot start before 32 ms or finish
  // before 40 ms. A break at 35 ms is therefore met at word 4 at the latest.
  EXPECT_LT(stopped, 5u) << "each word takes two 4 ms cycles and a few hundred port accesses";
  for (unsigned n = 0; n < stopped; ++n) EXPECT_EQ(word_at(image, n), part().word(n)) << "word " << n;
  // The word at which the write stopped is left unchecked: it may be erased or already written,
  // depending on which of its two waits failed.
  for (unsigned n = stopped + 1; n < part().words(); ++n) ASSERT_EQ(0xC300 + n, part().word(n)) << "word " << n;
  const PinTrace t = trace();
  ASSERT_GE(t.instructions.size(), 3u);
  // The log holds what the part drove, not what the broken line let through.
  EXPECT_EQ("EWDS", describe(t.instructions.back())) << "the write ends with the part told EWDS, nothing else";
  EXPECT_EQ(Op::Status, t.instructions[t.instructions.size() - 2].op);
  const std::string last = describe(t.instructions[t.instructions.size() - 3]);
  // The break may fall into the wait after the erase or after the write, so either is accepted.
  // WRITE is matched by its beginning, because its text goes on with the data.
  EXPECT_TRUE(last == format_text("ERASE %02X", stopped) || last.rfind(format_text("WRITE %02X", stopped), 0) == 0)
      << last;
  expect_clean_session(t);
  EXPECT_EQ(0x00, control_register());
  EXPECT_FALSE(part().write_enabled()) << "its cycle ended, so it took the EWDS";
}

TEST_P(ProtocolTest, WriteProtectedPartTakesTheWholeSequenceAndKeepsItsContents) {
  open("write_protect");
  number_the_part();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), patterned_image());
  // Complete means that each cycle was seen to run and end, not that the words were stored.
  // Contents have to be checked by reading them back.
  EXPECT_TRUE(report.complete) << "its cycles run and end";
  EXPECT_EQ(6 * GetParam().words, trace().instructions.size());
  for (unsigned n = 0; n < part().words(); ++n) ASSERT_EQ(0xC300 + n, part().word(n)) << "word " << n;
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, SizeIsTakenFromTheControllerAtEveryWholeOperation) {
  // The controller reports the other size: the instructions take that size's form.
  const bool small = GetParam().words == 64;
  // Bit 6 of this register tells the size: 0x40 reports the large part, 0x00 the small one. The
  // part on the bench keeps its real size, so its contents are not checked here.
  open("", {{"44", small ? "40" : "00"}});
  hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), patterned_image());
  const Part& reported = small ? kLarge : kSmall;
  // trace() would decode with the width of the real part, while the driver sends the form of the
  // reported one. The trace is therefore built here with the reported width.
  const PinTrace t(pc().log().entries(), kControlPort, reported.address_bits);
  ASSERT_FALSE(t.instructions.empty());
  EXPECT_EQ("EWEN", describe(t.instructions[0]));
  EXPECT_EQ(reported.leading_zeros, t.instructions[0].leading_zeros);
  EXPECT_EQ(0x00, control_register());
}

TEST_P(ProtocolTest, PartsUpToTheirDataSheetsSlowestProgramAndSlowerOnesAreStoppedWriteDisabled) {
  const struct {
    std::uint64_t cycle_us;
    bool programs;
    const char* what;
  } cases[] = {
      {.cycle_us = 4000, .programs = true, .what = "the bench's usual part"},
      {.cycle_us = 10000, .programs = true, .what = "the slowest part of the data sheets"},
      {.cycle_us = 14000, .programs = true, .what = "a slow part, still inside the bound"},
      {.cycle_us = 16000, .programs = false, .what = "a part past the bound"},
      {.cycle_us = 20000, .programs = false, .what = "the slowest part a bench can have"},
      {.cycle_us = 1, .programs = false, .what = "a cycle over before the first look: no cycle seen at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open("", nullptr, c.cycle_us);
    number_the_part();
    const EepromBuffer image = patterned_image();
    const std::uint64_t start_us = pc().now_us();
    const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(pc(), kIoBase), image);
    const std::uint64_t virtual_us = pc().now_us() - start_us;
    const PinTrace t = trace();
    expect_clean_session(t);
    EXPECT_FALSE(part().write_enabled()) << "the part is left write-disabled";
    EXPECT_EQ(0x00, control_register());
    if (c.programs) {
      EXPECT_TRUE(report.complete);
      EXPECT_EQ(complete_write(image, GetParam().words), described(t.instructions));
      for (unsigned n = 0; n < GetParam().words; ++n) ASSERT_EQ(word_at(image, n), part().word(n)) << "word " << n;
      // Each word takes two cycles, one to erase and one to write: 2 * 4000 * 64 = 512000 us at
      // least for the usual small part.
      EXPECT_GE(virtual_us, 2 * c.cycle_us * GetParam().words) << "every cycle was waited for";
      continue;
    }
    EXPECT_FALSE(report.complete);
    EXPECT_EQ(0u, report.word);
    // STATUS shows ready because the driver, though it has given up on the word, waits for the
    // cycle to end before sending EWDS; a part still busy would not take it.
    EXPECT_EQ((std::vector<std::string>{"EWEN", "ERASE 00", "STATUS ready", "EWDS"}), described(t.instructions))
        << "the part is told EWDS once its cycle has ended, and nothing is written";
    EXPECT_LT(virtual_us, c.cycle_us + 5'000) << "the EWDS follows the end of the cycle";
    // The check starts at word 1, since word 0's erase was launched before the write stopped.
    for (unsigned n = 1; n < part().words(); ++n) ASSERT_EQ(0xC300 + n, part().word(n)) << "word " << n;
  }
}

TEST_P(ProtocolTest, ReadyFoundLateByAProcessThatSleptPastTheBoundIsAccepted) {
  open();
  number_the_part();
  PlatformTap tap(pc());
  // The process is stopped for 150 ms right after the second look at DO of
  // the first erase, which still showed busy: the clock then reads past the bound.
  unsigned reads = 0;
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    if (port == kControlPort && ++reads == 2) {
      // The level passed in was read before the stall, so the driver still sees busy here and has
      // its proof that a cycle ran.
      EXPECT_EQ(0, value & 0x01) << "busy";
      pc().stall(150'000);
    }
    return value;
  };
  const EepromBuffer image = patterned_image();
  const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(tap, kIoBase), image);
  EXPECT_TRUE(report.complete);
  const PinTrace t = trace();
  EXPECT_EQ(complete_write(image, GetParam().words), described(t.instructions));
  ASSERT_GE(t.instructions.size(), 3u);
  // Index 2 is the STATUS after EWEN and ERASE 00. Successive looks at the same level are kept as
  // one entry with a count, so two busy looks and one ready look make two entries.
  const std::vector<CsCycle::DoRead>& looks = t.instructions[2].cycle.reads;
  ASSERT_EQ(2u, looks.size()) << "busy twice, then the one look after the deadline";
  EXPECT_FALSE(looks[0].level);
  EXPECT_EQ(2u, looks[0].count);
  EXPECT_TRUE(looks[1].level);
  EXPECT_EQ(1u, looks[1].count);
  for (unsigned n = 0; n < GetParam().words; ++n) ASSERT_EQ(word_at(image, n), part().word(n)) << "word " << n;
  EXPECT_FALSE(part().write_enabled());
}

// Counts the polling of a write at the control register: the only reads a
// write makes. A poll begins with a read that follows a write; poll 2n + 1
// waits for word n's erase, poll 2n + 2 for its write.
struct PollCounter {
  unsigned polls = 0, looks = 0;
  // True from the start, so a first read with no write before it still opens a poll.
  bool after_write = true;

  // The flag stays set until the next look at DO, however many writes come between, so a whole
  // instruction clocked out opens one poll.
  void wrote(std::uint16_t port) { after_write = after_write || port == kControlPort; }
  void read(std::uint16_t port) {
    // Reads of other ports, such as the 0x61 reads that make pauses, neither open a poll nor count
    // as looks.
    if (port != kControlPort) return;
    if (after_write) {
      // A write followed by two looks, then another write and one look, gives polls = 2 and looks
      // = 1: looks belongs to the current poll.
      ++polls;
      looks = 0;
    }
    after_write = false;
    ++looks;
  }
};

TEST_P(ProtocolTest, ReadyAtTheFirstLookAfterALaunchIsAFailedWrite) {
  const struct {
    const char* fault;
    unsigned forced_from_word;  ///< a sound part's DO reads high while polling from this word's erase on
    unsigned stops_at;
    const char* what;
  } cases[] = {
      {.fault = "dead", .forced_from_word = 999, .stops_at = 0, .what = "DO stuck high: every look shows ready"},
      {.fault = "", .forced_from_word = 0, .stops_at = 0, .what = "a line that shows ready before the cycle runs"},
      {.fault = "", .forced_from_word = 5, .stops_at = 5, .what = "the same fault from word 5 on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.fault);
    number_the_part();
    PlatformTap tap(pc());
    PollCounter counter;
    tap.on_write = [&](std::uint16_t port, std::uint8_t) { counter.wrote(port); };
    tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
      // The look is counted before the comparison below, so the first look of a poll already has
      // that poll's number.
      counter.read(port);
      // From word 5 on means from poll 11, the first above 2 * 5 = 10; for word 0 the first poll
      // is already forced.
      const bool forced = port == kControlPort && counter.polls > 2 * c.forced_from_word;
      return forced ? static_cast<std::uint8_t>(value | 0x01) : value;
    };
    const EepromBuffer image = patterned_image();
    const hw::EepromReport report = hw::eeprom_write_all(hw::Adapter(tap, kIoBase), image);
    EXPECT_FALSE(report.complete);
    EXPECT_EQ(c.stops_at, report.word);
    // Two polls for each finished word and one for the failed erase: stopping at word 5 makes 2 *
    // 5 + 1 = 11.
    EXPECT_EQ(2 * c.stops_at + 1, counter.polls) << "no poll after the one that failed";
    EXPECT_EQ(1u, counter.looks) << "one look, then the way out";
    const PinTrace t = trace();
    ASSERT_GE(t.instructions.size(), 4u);
    const std::vector<std::string> all = described(t.instructions);
    // The log holds what the part drove, not what the line showed the host.
    const std::vector<std::string> tail(all.end() - 4, all.end());
    EXPECT_EQ("EWEN", tail[0]);
    EXPECT_EQ(format_text("ERASE %02X", c.stops_at), tail[1]);
    EXPECT_EQ("EWDS", tail[3]) << "deselected, then told EWDS";
    // Just the kind of entry is checked, since its text tells what the part drove and that differs
    // between a dead part and a sound one.
    EXPECT_EQ(Op::Status, t.instructions[t.instructions.size() - 2].op);
    expect_clean_session(t);
    EXPECT_EQ(0x00, control_register());
    for (unsigned n = 0; n < c.stops_at; ++n) EXPECT_EQ(word_at(image, n), part().word(n)) << "word " << n;
    // The word at which it stopped is skipped in both loops: its erase was launched, so a sound
    // part may have lost the old contents.
    for (unsigned n = c.stops_at + 1; n < part().words(); ++n) ASSERT_EQ(0xC300 + n, part().word(n)) << "word " << n;
  }
}

TEST_P(ProtocolTest, AnUnwindInTheMiddleOfAWriteStillEndsWriteDisabledInNormalOperation) {
  open();
  number_the_part();
  PlatformTap tap(pc());
  // Something throws out of the platform at the third look at DO after word 2's erase.
  PollCounter counter;
  bool thrown = false;
  tap.on_write = [&](std::uint16_t port, std::uint8_t) { counter.wrote(port); };
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    counter.read(port);
    // Poll 5 is 2 * 2 + 1, the wait for word 2's erase. The flag keeps the throw to one, because
    // the driver reads DO again while unwinding and a second exception there would end the
    // process.
    if (port == kControlPort && counter.polls == 5 && counter.looks == 3 && !thrown) {
      thrown = true;
      throw std::runtime_error("interrupted");
    }
    return value;
  };
  EXPECT_THROW(hw::eeprom_write_all(hw::Adapter(tap, kIoBase), patterned_image()), std::runtime_error);
  EXPECT_TRUE(thrown);
  const PinTrace t = trace();
  ASSERT_FALSE(t.instructions.empty());
  // The trace was taken after the exception had left the driver, so this EWDS was sent during the
  // unwind itself.
  EXPECT_EQ("EWDS", describe(t.instructions.back()));
  EXPECT_EQ(0x00, t.writes.back().value);
  EXPECT_FALSE(part().write_enabled()) << "the erase's cycle ended, then the part took the EWDS";
  EXPECT_EQ(0x00, control_register());
}

// Each test runs once per part. The name drops its first two characters, so 93C46 appears as C46
// in the test's name.
INSTANTIATE_TEST_SUITE_P(BothParts, ProtocolTest, ::testing::Values(kSmall, kLarge),
                         [](const ::testing::TestParamInfo<Part>& param) { return std::string(param.param.name).substr(2); });

}  // namespace
}  // namespace nvburn::testing
