// sim_eeprom_test.cpp: the simulated EEPROM against the data sheet, driven through its own pins.
#include "platform/sim/sim_eeprom.h"

#include <gtest/gtest.h>

#include "platform/sim/eeprom_pins.h"

namespace nvburn::sim {
namespace {

using testing::EepromPins;
using testing::kErase;
using testing::kRead;
using testing::kWrite;

// The 64-word part takes six address bits, the 128-word part eight, so tests that loop over both
// cover both instruction lengths.
constexpr unsigned kSizes[] = {64, 128};

// Word n holds 0xA500 + n, so every word differs and reads tell their address.
SimEeprom numbered_part(unsigned words, EepromFault fault = EepromFault::None) {
  SimEeprom part(words, fault);
  // set_word goes around the pins and is not held back by a fault, so even a dead or
  // write-protected part starts with known contents.
  for (unsigned n = 0; n < words; ++n) part.set_word(n, static_cast<std::uint16_t>(0xA500 + n));
  return part;
}

TEST(SimEeprom, ReadGivesDummyZeroThenTheWordMostSignificantBitFirst) {
  const struct {
    unsigned words, address;
  } cases[] = {{64, 0}, {64, 0x2A}, {64, 63}, {128, 0}, {128, 0x55}, {128, 127}};
  for (auto c : cases) {
    SimEeprom part = numbered_part(c.words);
    // With D15 at 1 the dummy 0 is told from the first data bit, and with D0 at 1 a read that ends
    // a bit early is noticed.
    part.set_word(c.address, 0x8001);  // both ends of the word are 1
    EepromPins pins(part);
    pins.select();
    pins.instruction(kRead, c.address);
    EXPECT_FALSE(pins.dout()) << "dummy bit, words " << c.words << " address " << c.address;
    EXPECT_EQ(0x8001, pins.read_word()) << "words " << c.words << " address " << c.address;
  }
}

TEST(SimEeprom, SequentialReadGoesOnWithTheNextWordAndWrapsAtTheLast) {
  const struct { unsigned words, address; } cases[] = {{64, 10}, {64, 62}, {128, 10}, {128, 126}};
  for (auto c : cases) {
    SimEeprom part = numbered_part(c.words);
    EepromPins pins(part);
    pins.select();
    pins.instruction(kRead, c.address);
    // CS stays high for all four words and no dummy bit comes between them. Starting at 62 in the
    // small part, the words are 62, 63, 0 and 1.
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned expected = (c.address + k) % c.words;
      EXPECT_EQ(0xA500 + expected, pins.read_word())
          << "words " << c.words << ", word " << k << " after " << c.address;
    }
  }
}

TEST(SimEeprom, AddressBitA7IsDontCareOnTheLargePart) {
  SimEeprom part = numbered_part(128);
  EepromPins pins(part);
  // The large part has 128 words but takes eight address bits, so the top one is dropped: 0x85
  // reads word 0x05 and 0xFF reads word 0x7F.
  EXPECT_EQ(0xA505, pins.read(0x85));
  EXPECT_EQ(0xA57F, pins.read(0xFF));
}

TEST(SimEeprom, AddressFieldWidthFollowsThePartSize) {
  // The same bit stream means different things to the two parts: after
  // 1 10 the small part takes six address bits, the large one eight.
  const struct {
    unsigned words;
    std::uint16_t expected;
  } cases[] = {{64, 0xA500 + 0b000011}, {128, 0xA500 + 0b00001100}};
  for (auto c : cases) {
    SimEeprom part = numbered_part(c.words);
    EepromPins pins(part);
    pins.select();
    // The start bit is clocked by hand and the fields are sent one by one, so that the width of
    // the address is set here and not by the instruction helper.
    pins.clock(true);
    pins.send(kRead, 2);
    pins.send(0b000011, 6);
    // The large part needs two more bits before it answers, which turns 000011 into 00001100: word
    // 12 instead of word 3.
    if (c.words == 128) pins.send(0b00, 2);
    EXPECT_FALSE(pins.dout()) << "dummy bit, words " << c.words;
    EXPECT_EQ(c.expected, pins.read_word()) << "words " << c.words;
  }
}

TEST(SimEeprom, LeadingZerosBeforeTheStartBitAreIgnored) {
  for (unsigned words : kSizes) {
    SimEeprom part = numbered_part(words);
    EepromPins pins(part);
    pins.select();
    // The five zeros come after CS rises. If they were counted as part of the instruction, the
    // address would be shifted and another word would come out.
    pins.send(0, 5);
    pins.instruction(kRead, 3);
    EXPECT_FALSE(pins.dout());
    EXPECT_EQ(0xA503, pins.read_word()) << "words " << words;
  }
}

TEST(SimEeprom, ClockEdgeInTheSameInstantAsChipSelectRisesIsNotTaken) {
  SimEeprom part = numbered_part(64);
  EepromPins pins(part);
  // If this edge were taken, its 1 would serve as the start bit, and the 1 10 that follows would
  // be read as opcode 11 instead of a read.
  pins.set(true, true, true);  // CS, SK and DI rise together: no setup time for the edge
  pins.set(true, false, false);
  pins.instruction(kRead, 3);
  EXPECT_FALSE(pins.dout());
  EXPECT_EQ(0xA503, pins.read_word());
}

TEST(SimEeprom, DataOutFloatsLowWhileDeselectedEvenInTheMiddleOfARead) {
  SimEeprom part(64);
  // With all ones in the word, a 0 on DO after deselecting can't be a data bit.
  part.set_word(0, 0xFFFF);
  EepromPins pins(part);
  pins.select();
  pins.instruction(kRead, 0);
  EXPECT_TRUE(pins.clock_out());  // D15
  pins.deselect();
  EXPECT_FALSE(pins.dout());
  pins.select();  // a new CS cycle: no read in progress, nothing driven
  EXPECT_FALSE(pins.dout());
}

TEST(SimEeprom, IsWriteDisabledAtPowerUp) {
  for (unsigned words : kSizes) {
    SimEeprom part = numbered_part(words);
    EepromPins pins(part);
    EXPECT_FALSE(part.write_enabled());
    pins.write(1, 0x1234);
    pins.erase(2);
    pins.select();
    pins.special(0b10);  // ERAL
    pins.deselect();
    // Checked before any read, because a part that is busy ignores instructions and the reads
    // below would then fail for another reason.
    EXPECT_FALSE(part.busy(pins.now())) << "no cycle may start, words " << words;
    EXPECT_EQ(0xA501, pins.read(1)) << "words " << words;
    EXPECT_EQ(0xA502, pins.read(2)) << "words " << words;
  }
}

TEST(SimEeprom, EwenEnablesWritesUntilEwds) {
  SimEeprom part(64);
  EepromPins pins(part);
  pins.ewen();
  EXPECT_TRUE(part.write_enabled());
  pins.write(4, 0x1111);
  // The part must be ready before the next write, as one clocked in during a cycle is ignored.
  ASSERT_TRUE(pins.wait_ready());
  pins.write(5, 0x2222);  // EWEN stays in force over separate CS cycles
  ASSERT_TRUE(pins.wait_ready());
  pins.ewds();
  EXPECT_FALSE(part.write_enabled());
  // No cycle starts after EWDS, so the reads can follow at once without waiting.
  pins.write(6, 0x3333);
  EXPECT_EQ(0x1111, pins.read(4));
  EXPECT_EQ(0x2222, pins.read(5));
  EXPECT_EQ(0xFFFF, pins.read(6));
}

// Launches the cycle by dropping CS, selects again and samples DO at a few
// moments of the cycle.
TEST(SimEeprom, SelfTimedCycleShowsBusyThenReadyAfterFourMilliseconds) {
  const struct {
    const char* name;
    unsigned opcode;
    std::uint16_t expected;
  } cases[] = {{"WRITE", kWrite, 0x5AA5}, {"ERASE", kErase, 0xFFFF}};
  for (unsigned words : kSizes) {
    for (auto c : cases) {
      SimEeprom part = numbered_part(words);
      EepromPins pins(part);
      pins.ewen();
      pins.select();
      pins.instruction(c.opcode, words - 1);
      if (c.opcode == kWrite) pins.send(c.expected, 16);
      // Dropping CS takes one microsecond and the cycle starts at that moment, so the launch time
      // is one past the current time.
      const std::uint64_t launch = pins.now() + 1;
      pins.deselect();
      pins.select();
      EXPECT_FALSE(pins.dout()) << c.name << " busy right after launch, words " << words;
      // The wait is worked out from the launch, not from now, because selecting again has already
      // used part of the cycle. It stops one microsecond before the end.
      pins.wait(launch + kWriteCycleUs - 1 - pins.now());
      EXPECT_FALSE(pins.dout()) << c.name << " busy 1 us before the end, words " << words;
      pins.wait(1);
      EXPECT_TRUE(pins.dout()) << c.name << " ready after 4 ms, words " << words;
      // The status is still on DO; dropping CS ends this CS cycle before a read begins.
      pins.deselect();
      EXPECT_EQ(c.expected, pins.read(words - 1)) << c.name << ", words " << words;
    }
  }
}

TEST(SimEeprom, CycleStartsOnlyWhenChipSelectFalls) {
  SimEeprom part(64);
  EepromPins pins(part);
  pins.ewen();
  pins.select();
  pins.instruction(kWrite, 7);
  pins.send(0x0F0F, 16);
  // The wait is longer than a whole write cycle, so a cycle started by the last data bit would
  // have shown by now.
  pins.wait(10000);
  EXPECT_EQ(0xFFFF, part.word(7)) << "nothing happens while CS stays high";
  pins.deselect();
  EXPECT_TRUE(part.busy(pins.now()));
  EXPECT_EQ(0x0F0F, part.word(7));
}

TEST(SimEeprom, InstructionCutShortByChipSelectDoesNothing) {
  SimEeprom part(64);
  EepromPins pins(part);
  pins.ewen();
  pins.select();
  pins.instruction(kWrite, 7);
  // Eight of the sixteen data bits are not a complete instruction, so the fall of CS drops it
  // instead of launching a cycle.
  pins.send(0x0F, 8);  // half the data
  pins.deselect();
  EXPECT_FALSE(part.busy(pins.now()));
  EXPECT_EQ(0xFFFF, part.word(7));
}

TEST(SimEeprom, InstructionClockedInWhileBusyIsIgnored) {
  SimEeprom part(128);
  EepromPins pins(part);
  pins.ewen();
  pins.write(1, 0x1111);
  // The first write's cycle lasts 4 ms and clocking in this one takes far less, so it arrives
  // while the part is busy. Word 2 must stay erased even after the part is ready.
  pins.write(2, 0x2222);  // clocked in at once, while the first write runs
  ASSERT_TRUE(pins.wait_ready());
  EXPECT_EQ(0x1111, pins.read(1));
  EXPECT_EQ(0xFFFF, pins.read(2));
  // A read while busy is ignored too: DO keeps showing busy, not a dummy bit.
  pins.write(3, 0x0000);
  pins.select();
  pins.instruction(kRead, 1);
  EXPECT_FALSE(pins.dout());
  // Word 1 holds 0x1111, so sixteen zeros can only be the busy status, not the data.
  EXPECT_EQ(0x0000, pins.read_word()) << "no data comes out while busy";
}

TEST(SimEeprom, StatusStaysOnDataOutUntilTheNextStartBit) {
  SimEeprom part(64);
  EepromPins pins(part);
  pins.ewen();
  pins.write(0, 0x1234);
  // The part is deselected while the cycle runs out. The ready status is still shown at the next
  // select, although the cycle is already over.
  pins.wait(kWriteCycleUs);
  pins.select();
  EXPECT_TRUE(pins.dout()) << "ready";
  pins.send(0, 3);  // leading zeros: still the status
  EXPECT_TRUE(pins.dout());
  pins.instruction(kRead, 0);
  EXPECT_FALSE(pins.dout()) << "the read's dummy bit replaces the status";
  EXPECT_EQ(0x1234, pins.read_word());
}

TEST(SimEeprom, EraseAllAndWriteAllCoverEveryWord) {
  for (unsigned words : kSizes) {
    // Numbered contents make each word differ from 0xFFFF beforehand, so ERAL has to change all of
    // them.
    SimEeprom part = numbered_part(words);
    EepromPins pins(part);
    pins.ewen();
    pins.select();
    pins.special(0b10);  // ERAL
    pins.deselect();
    ASSERT_TRUE(pins.wait_ready());
    // An assertion stops at the first wrong word, so a failed cycle is not reported once per word.
    for (unsigned n = 0; n < words; ++n) ASSERT_EQ(0xFFFF, part.word(n)) << "ERAL, words " << words;
    pins.select();
    pins.special(0b01);  // WRAL
    // WRAL takes one data word, which goes to all addresses. Unlike ERAL it is incomplete until
    // these sixteen bits are in.
    pins.send(0x6C6C, 16);
    pins.deselect();
    ASSERT_TRUE(pins.wait_ready());
    for (unsigned n = 0; n < words; ++n) ASSERT_EQ(0x6C6C, part.word(n)) << "WRAL, words " << words;
  }
}

TEST(SimEeprom, DeadPartReadsOneOnDataOutAndTakesNothing) {
  SimEeprom part = numbered_part(64, EepromFault::Dead);
  EepromPins pins(part);
  EXPECT_TRUE(pins.dout()) << "deselected";
  pins.select();
  pins.instruction(kRead, 0);
  EXPECT_TRUE(pins.dout()) << "the dummy bit is 1";
  EXPECT_EQ(0xFFFF, pins.read_word());
  pins.deselect();
  pins.ewen();
  pins.write(0, 0x0000);
  pins.wait(kWriteCycleUs);
  // Looked up in the part itself, since a dead part gives 0xFFFF on its pins whatever it holds.
  EXPECT_EQ(0xA500, part.word(0));
}

TEST(SimEeprom, NeverReadyPartStaysBusyForGoodAfterAWrite) {
  const unsigned opcodes[] = {kWrite, kErase};
  for (unsigned opcode : opcodes) {
    SimEeprom part = numbered_part(64, EepromFault::NeverReady);
    EepromPins pins(part);
    EXPECT_EQ(0xA501, pins.read(1)) << "reads work until a cycle starts";
    pins.ewen();
    pins.select();
    pins.instruction(opcode, 1);
    if (opcode == kWrite) pins.send(0x0000, 16);
    pins.deselect();
    // The wait is bounded and must give up, as this part never turns ready.
    EXPECT_FALSE(pins.wait_ready(1'000'000)) << "opcode " << opcode;
    // A healthy part shows the new contents at launch; here the word keeps its old value, because
    // the cycle does not complete.
    EXPECT_EQ(0xA501, part.word(1)) << "the cycle never completes, opcode " << opcode;
    pins.deselect();
    pins.select();
    pins.instruction(kRead, 2);
    // Word 2 holds 0xA502, so zeros show that the busy status survives a new CS cycle and no read
    // took place.
    EXPECT_EQ(0x0000, pins.read_word()) << "busy: the read is ignored, opcode " << opcode;
  }
}

TEST(SimEeprom, WriteProtectedPartReadsAndCyclesButKeepsItsContents) {
  SimEeprom part = numbered_part(128, EepromFault::WriteProtect);
  EepromPins pins(part);
  pins.ewen();
  pins.erase(9);
  // The protected part times its cycles like a healthy one. The status gives no hint that nothing
  // was stored, so a host finds out only by reading back.
  EXPECT_TRUE(part.busy(pins.now()));
  ASSERT_TRUE(pins.wait_ready());
  pins.write(9, 0x0000);
  ASSERT_TRUE(pins.wait_ready());
  pins.select();
  pins.special(0b01);  // WRAL
  pins.send(0x0000, 16);
  pins.deselect();
  ASSERT_TRUE(pins.wait_ready());
  EXPECT_EQ(0xA509, pins.read(9));
  // The last word is read too, since WRAL would have reached it while the single-word erase and
  // write touched just word 9.
  EXPECT_EQ(0xA57F, pins.read(127));
}

TEST(SimEeprom, ContentsAreInImageOrderLowByteFirst) {
  SimEeprom part(64);
  // An odd number of bytes leaves word 1 with a low byte only; its high byte stays 0xFF, which
  // gives 0xFF7A.
  const std::uint8_t bytes[] = {0x50, 0x51, 0x7A};
  part.load(bytes);
  EXPECT_EQ(0x5150, part.word(0));
  EXPECT_EQ(0xFF7A, part.word(1)) << "a missing byte reads 0xFF";
  EXPECT_EQ(0xFFFF, part.word(63));
  const std::vector<std::uint8_t> contents = part.contents();
  // Sixty-four words of two bytes each, whatever length was loaded. Asserted because the bytes are
  // indexed below.
  ASSERT_EQ(128u, contents.size());
  EXPECT_EQ(0x50, contents[0]);
  EXPECT_EQ(0x51, contents[1]);
  EXPECT_EQ(0x7A, contents[2]);
  EXPECT_EQ(0xFF, contents[3]);
}

}  // namespace
}  // namespace nvburn::sim
