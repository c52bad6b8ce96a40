// keyword_landing_test.cpp: every keyword's value lands in its own bits or bytes, on every ChipVariant.
#include <gtest/gtest.h>

#include <string>

#include "apply_fixture.h"
#include "config/keywords.h"

namespace nvburn::config {
namespace {

using testing::apply_file;
using testing::differences;

// Applies one keyword at a time to a blank image and compares the whole image, so a stray bit
// anywhere fails as surely as a missing one. kLandings gives each keyword its place and this enum
// the kind of value it takes; trials turns a row into file lines with their expected images, and
// the first test runs them on variants 0 to 10. The second test uses the same rows to tell
// keywords that may be repeated from those whose second line ends the run.
enum class Lands { Word, Byte, NodeId, EndId, Bytes, OnOff, Level, RomSize, Connector, Text };

struct Bit {
  std::size_t offset;
  unsigned bit;
};
// The fields the keywords address bit by bit; the words are low byte first.
constexpr Bit w0C(unsigned n) { return {0x0C + n / 8, n % 8}; }
// Valid for n from 0 to 15. Bit 14, for example, is bit 14 % 8 = 6 of byte 0x14 + 14 / 8 = 0x15.
constexpr Bit w14(unsigned n) { return {0x14 + n / 8, n % 8}; }
constexpr Bit b19(unsigned n) { return {0x19, n}; }
constexpr Bit b1F(unsigned n) { return {0x1F, n}; }

// Only the fields that its kind of landing needs are set in a row. The default variant of -1
// equals none of the tested variants, so such a row uses `bit` throughout.
struct Landing {
  const char* keyword;
  Lands lands;
  std::size_t first = 0;  ///< the first byte of a word, byte, or byte string
  std::size_t count = 0;  ///< the length of a byte string
  Bit bit{};
  int variant = -1;  ///< the ChipVariant that moves the bit to `there`
  Bit there{};
};

constexpr Landing word(const char* k, std::size_t first) { return {k, Lands::Word, first}; }
constexpr Landing byte(const char* k, std::size_t at) { return {k, Lands::Byte, at}; }
constexpr Landing bytes(const char* k, std::size_t first, std::size_t n) { return {k, Lands::Bytes, first, n}; }
// The last two arguments are for a bit that one variant keeps elsewhere. Medium0 is bit 6 of byte
// 0x1F, but on variant 4 it is bit 10 of word 0x0C, which is bit 2 of byte 0x0D.
constexpr Landing on_off(const char* k, Bit b, int variant = -1, Bit there = {}) {
  return {k, Lands::OnOff, 0, 0, b, variant, there};
}
constexpr Landing just(const char* k, Lands lands) { return {k, lands}; }

// Rows stand in the order of KeywordTable, since the test pairs the two by index; a new keyword
// needs its row at the same place. Different rows may name the same place, as LEDS1 and PCIWAIT
// do, because each trial applies a single keyword.
const Landing kLandings[] = {
    word("VID", 0x02), word("DID", 0x04), word("SVID", 0x06), word("SMID", 0x08),
    byte("MNGNT", 0x0A), byte("MXLAT", 0x0B),
    on_off("FUDUP", w0C(0), 0, w14(14)), on_off("ANE", w0C(4)), on_off("SPD", w0C(5)),
    on_off("RXFCE", w0C(6)), on_off("TXFCE", w0C(7)), just("NODEID", Lands::NodeId),
    just("BOOTROM", Lands::RomSize), on_off("PMEN", w14(8)), on_off("VPD", w14(9)), on_off("IOMAP", w14(10)),
    on_off("MEMMAP", w14(11)), on_off("DRVLOAD", w14(13)), on_off("LEDS0", w14(14)), on_off("LEDS1", w14(15)),
    on_off("PCIWAIT", w14(15)), byte("GEP", 0x0C), byte("CTL", 0x0D), just("CONNECTOR", Lands::Connector),
    bytes("PMCX", 0x16, 2), bytes("PMCSR", 0x18, 1), bytes("PHY1_PARM", 0x1A, 4), bytes("PHY2_PARM", 0x1E, 1),
    bytes("TW1_1", 0x20, 4), bytes("TW1_2", 0x28, 2), bytes("TW1_3", 0x2C, 2), bytes("TW2_1", 0x30, 4),
    bytes("TW2_2", 0x38, 2), bytes("TW2_3", 0x3C, 2), on_off("GNTSel", w0C(15)), on_off("PARM_En", w0C(14)),
    on_off("Magic", w0C(13)), on_off("LinkUp", w0C(12)), on_off("FBtBEn", w0C(8)), bytes("DELAY", 0x1F, 1),
    {"WOL", Lands::Level, 0, 0, w14(12)}, bytes("TW1_PARM", 0x20, 4), bytes("TW2_PARM", 0x24, 4),
    bytes("TW3_PARM", 0x28, 4), bytes("TW4_PARM", 0x2C, 4), on_off("CardB_En", w0C(11)),
    on_off("CLKRUN_En", w0C(10)), on_off("FuncReg_En", w0C(9)), on_off("RxFIFOAutoClr", b19(7)),
    on_off("AnaOff", b19(6)), on_off("LongWF", b19(5)), on_off("LWPME", b19(4)), on_off("MSWFB", b19(3)),
    on_off("LWPTN", b19(2)), on_off("E_PARM_En2", b19(1)), on_off("Rd_Aux", b19(0)),
    on_off("MLinkActiveState", w0C(3)), on_off("MDupActiveState", w0C(2)), on_off("Medium0", b1F(6), 4, w0C(10)),
    on_off("Medium1", b1F(7), 4, w0C(11)), bytes("CISPointer", 0x30, 2), bytes("E_VPDDATA", 0x40, 64),
    bytes("CISDATA", 0x80, 128), on_off("LWACT", w14(12)), on_off("MIIAUI", w0C(9)),
    on_off("DisNwayFlowControl", w0C(1)), bytes("PXE", 0x3F, 1), just("Version", Lands::Text),
    on_off("LDPS", b1F(2)), on_off("LANWake", b1F(1)), on_off("PME_STS", b1F(0)), just("ENDID", Lands::EndId),
    on_off("PBWakeup", b19(0)), bytes("ROMconfig", 0x3F, 1), on_off("DAC", b1F(4)), on_off("MultiFun", b1F(5)),
};

EepromBuffer filled(std::uint8_t value) {
  EepromBuffer b;
  b.bytes.fill(value);
  return b;
}

// One assignment applied to a blank image (all 0x00 or all 0xFF, its station
// address written with the same bytes so that it stays blank).
struct Trial {
  std::uint8_t blank;
  std::string line;
  EepromBuffer expected;
  std::string out;
};

std::string hex_run(std::size_t n) {  // 01 02 03 ..., sixteen to a line
  std::string s;
  // A backslash and line end follow every sixteenth value except the last of the run, so 64 values
  // take four lines and 16 values need no continuation. The values start at 1, so a byte left at
  // 0x00 or shifted by one place shows up.
  for (std::size_t i = 0; i < n; ++i) s += format_text(i % 16 == 15 && i + 1 < n ? "%02zX \\\n  " : "%02zX ", i + 1);
  return s;
}

std::vector<Trial> trials(const Landing& l, int variant) {
  const std::string k = std::string(l.keyword) + " = ";
  EepromBuffer zero = filled(0x00), ones = filled(0xFF);
  // Picks the moved position when this is the row's special variant.
  const Bit b = variant == l.variant ? l.there : l.bit;
  // The image is taken by value and the comma expression returns the changed copy, so `zero` and
  // `ones` stay blank for the other trials.
  auto set = [](EepromBuffer i, Bit at, bool on) { return i.set_bit(at.offset, at.bit, on), i; };
  switch (l.lands) {
    // The first token is the high byte although the word is stored low byte first: 12 34 puts 0x34
    // at `first` and 0x12 behind it.
    case Lands::Word: return {{0x00, k + "12 34", testing::edited(zero, {{l.first, 0x34}, {l.first + 1, 0x12}}), ""}};
    case Lands::Byte: return {{0x00, k + "A5", testing::edited(zero, {{l.first, 0xA5}}), ""}};
    case Lands::NodeId:
      return {{0x00, k + "01 02 03 04 05 06", testing::edited(zero, {{0x0E, 1}, {0x0F, 2}, {0x10, 3}, {0x11, 4}, {0x12, 5}, {0x13, 6}}), ""}};
    // ENDID leaves the image as it was; its value is no part of the image.
    case Lands::EndId: return {{0x00, k + "01 02 03 04 05 06", zero, ""}};
    case Lands::Bytes: {
      EepromBuffer e = zero;
      for (std::size_t i = 0; i < l.count; ++i) e.set_byte(l.first + i, static_cast<std::uint8_t>(i + 1));
      return {{0x00, k + hex_run(l.count), e, ""}};
    }
    // USED is tried on zeros and NOTUSED on ones, because setting a bit that is already set would
    // prove nothing.
    case Lands::OnOff: return {{0x00, k + "USED", set(zero, b, true), ""}, {0xFF, k + "NOTUSED", set(ones, b, false), ""}};
    // The polarity is by level: LOW sets the bit and HIGH clears it.
    case Lands::Level: return {{0x00, k + "LOW", set(zero, b, true), ""}, {0xFF, k + "HIGH", set(ones, b, false), ""}};
    case Lands::RomSize:
      // The size occupies the low three bits of byte 0x14. On all ones DISABLE turns 0xFF into
      // 0xF8, which shows that the upper five bits are kept.
      return {{0x00, k + "256K", testing::edited(zero, {{0x14, 0x06}}), ""}, {0xFF, k + "DISABLE", testing::edited(ones, {{0x14, 0xF8}}), ""}};
    case Lands::Connector:
      // The connector occupies the upper five bits of byte 0x14: MII writes 0x10 and AUTOPCS 0x80.
      // On all ones the low three bits survive, giving 0x10 + 0x07 = 0x17 and 0x80 + 0x07 = 0x87.
      return {{0x00, k + "AUTOPCS", testing::edited(zero, {{0x14, 0x80}}), ""}, {0xFF, k + "MII", testing::edited(ones, {{0x14, 0x17}}), ""},
              {0xFF, k + "AUTOPCS", testing::edited(ones, {{0x14, 0x87}}), ""}};
    // The text leaves the image alone and shows only as one newline on the console.
    case Lands::Text: return {{0x00, k + "1.02", zero, "\n"}};
  }
  return {};
}

std::string node_line(std::uint8_t blank) {
  return blank ? "NODEID = FF FF FF FF FF FF\n" : "NODEID = 00 00 00 00 00 00\n";
}

TEST(KeywordLanding, EveryKeywordChangesExactlyItsOwnPlaceOnEveryVariant) {
  // Equal lengths must be certain before the loop uses one index for both tables.
  ASSERT_EQ(KeywordTable.size(), std::size(kLandings));
  for (std::size_t id = 0; id < std::size(kLandings); ++id) {
    const Landing& l = kLandings[id];
    ASSERT_EQ(KeywordTable[id].name, l.keyword) << "landing table out of id order";
    for (int variant = 0; variant <= 10; ++variant)
      for (const Trial& t : trials(l, variant)) {
        // NODEID gets no address line in front, because its own trial would then be a second
        // NODEID line and end the run.
        const std::string file = (l.lands == Lands::NodeId ? "" : node_line(t.blank)) + t.line + "\n";
        const testing::Applied a = apply_file(file, *variant_of_value(variant), filled(t.blank));
        EXPECT_FALSE(a.end) << file;
        EXPECT_EQ(t.out, a.out) << file;
        EXPECT_EQ(t.expected, a.image) << file << "on ChipVariant " << variant << ":" << differences(t.expected, a.image);
      }
  }
}

TEST(KeywordLanding, EveryGuardedKeywordEndsTheRunAtItsSecondLine) {
  for (const Landing& l : kLandings) {
    // Byte strings and the version text may be given again; all other kinds are guarded.
    const bool repeatable = l.lands == Lands::Bytes || l.lands == Lands::Text;
    // The bytes are no meaningful value for a keyword such as CONNECTOR, yet its second line must
    // still count as a duplicate.
    const std::string line = std::string(l.keyword) + (l.lands == Lands::OnOff ? " = USED\n" : " = 01 02 03 04 05 06\n");
    const std::string file = (l.lands == Lands::NodeId ? "" : testing::kTemplateNodeLine) + line + "; again\n" + line;
    const testing::Applied a = apply_file(file, ChipVariant::Model5170CPci);
    if (repeatable) {
      EXPECT_FALSE(a.end) << file;
      continue;
    }
    ASSERT_TRUE(a.end) << file;
    EXPECT_EQ(MessageCode::DuplicatedCommand, a.end->code) << file;
    EXPECT_EQ(l.lands == Lands::NodeId ? 3 : 4, a.end->value) << file;
  }
}

}  // namespace
}  // namespace nvburn::config
