// decoded_lines_test.cpp: the lines decoded from small maps, word for word.
#include <gtest/gtest.h>

#include <algorithm>

#include "util/text_format.h"
#include "config/apply_fixture.h"
#include "decode/decode.h"
#include "decode_fixture.h"

namespace nvburn::decode::testing {
namespace {

using nvburn::testing::edited;
using enum ChipVariant;
using Changes = std::vector<std::pair<std::size_t, int>>;

// One small map and a choice of the lines it must decode to. The map is the template with a few
// bytes changed, so a row names just the bytes that matter to it.
struct LinesCase {
  const char* what;
  // Decides where a keyword is read from. With 5A at 0x0C and 40 at 0x15 the 5170 gives FUDUP as
  // USED, from bit 6 of byte 0x15, while 5170C-pci reads bit 0 of byte 0x0C, which is clear in 5A,
  // and gives NOTUSED.
  ChipVariant variant;
  Changes changes;  ///< bytes of the template changed for the map
  // The words stand as in the file, so "12 34" for VID is the high byte from 0x03 and then the low
  // byte from 0x02. An empty value demands that the keyword is not assigned, as for BOOTROM when
  // its three bits are 111.
  std::vector<std::pair<const char*, const char*>> values;  ///< keyword, value words; "" for no line
};

// Bits worked out by hand: 5A is 0101 1010, A5 is 1010 0101, C0 is 1100 0000,
// 37 is 0011 0111.
const LinesCase kLines[] = {
    {"GEP and the bits of byte 0x0C", Model5170CPci, {{0x0C, 0x5A}},
     {{"GEP", "5A"}, {"FUDUP", "NOTUSED"}, {"DisNwayFlowControl", "USED"}, {"MDupActiveState", "NOTUSED"},
      {"MLinkActiveState", "USED"}, {"ANE", "USED"}, {"SPD", "NOTUSED"}, {"RXFCE", "USED"}, {"TXFCE", "NOTUSED"}}},
    {"the 5170 takes FUDUP from word 0x14 bit 14", Model5170, {{0x0C, 0x5A}, {0x15, 0x40}},
     {{"GEP", "5A"}, {"FUDUP", "USED"}, {"LEDS0", "USED"}, {"ANE", "USED"}}},
    {"the 5170: bit 0 of byte 0x0C only in GEP", Model5170, {{0x0C, 0x01}, {0x15, 0x00}},
     {{"GEP", "01"}, {"FUDUP", "NOTUSED"}, {"LEDS0", "NOTUSED"}}},
    {"CTL and the bits of byte 0x0D", Model5170CPci, {{0x0D, 0xA5}},
     {{"CTL", "A5"}, {"FBtBEn", "USED"}, {"FuncReg_En", "NOTUSED"}, {"MIIAUI", "NOTUSED"}, {"CLKRUN_En", "USED"},
      {"CardB_En", "NOTUSED"}, {"LinkUp", "NOTUSED"}, {"Magic", "USED"}, {"PARM_En", "NOTUSED"}, {"GNTSel", "USED"}}},
    {"the 5176 takes Medium0 and Medium1 from word 0x0C", Model5176, {{0x0D, 0xA5}, {0x1F, 0xC0}},
     {{"Medium0", "USED"}, {"Medium1", "NOTUSED"}, {"CLKRUN_En", "USED"}, {"CardB_En", "NOTUSED"}, {"DELAY", "C0"}}},
    {"other models take Medium0 and Medium1 from byte 0x1F", Model5170CPci, {{0x0D, 0xA5}, {0x1F, 0x40}},
     {{"Medium0", "USED"}, {"Medium1", "NOTUSED"}, {"CLKRUN_En", "USED"}, {"DELAY", "40"}}},
    {"DELAY: bit 3 of byte 0x1F has no keyword of its own", Model5170CPci, {{0x1F, 0x08}},
     {{"DELAY", "08"}, {"PME_STS", "NOTUSED"}, {"LANWake", "NOTUSED"}, {"LDPS", "NOTUSED"}, {"DAC", "NOTUSED"},
      {"MultiFun", "NOTUSED"}, {"Medium0", "NOTUSED"}, {"Medium1", "NOTUSED"}}},
    {"DELAY and the bits of byte 0x1F", Model5140, {{0x1F, 0x37}},
     {{"DELAY", "37"}, {"PME_STS", "USED"}, {"LANWake", "USED"}, {"LDPS", "USED"}, {"DAC", "USED"},
      {"MultiFun", "USED"}, {"Medium0", "NOTUSED"}}},
    {"BOOTROM DISABLE", Model5170CPci, {{0x14, 0x80}}, {{"BOOTROM", "DISABLE"}, {"CONNECTOR", "AUTOPCS"}}},
    {"BOOTROM 8K", Model5170CPci, {{0x14, 0x81}}, {{"BOOTROM", "8K"}}},
    {"BOOTROM 16K", Model5170CPci, {{0x14, 0x82}}, {{"BOOTROM", "16K"}}},
    {"BOOTROM 32K", Model5170CPci, {{0x14, 0x83}}, {{"BOOTROM", "32K"}}},
    {"BOOTROM 64K", Model5170CPci, {{0x14, 0x84}}, {{"BOOTROM", "64K"}}},
    {"BOOTROM 128K", Model5170CPci, {{0x14, 0x85}}, {{"BOOTROM", "128K"}}},
    {"BOOTROM 256K", Model5170CPci, {{0x14, 0x86}}, {{"BOOTROM", "256K"}}},
    {"BOOTROM 7 has no value", Model5170CPci, {{0x14, 0x87}}, {{"BOOTROM", ""}, {"CONNECTOR", "AUTOPCS"}}},
    {"CONNECTOR MII, whatever the ROM size", Model5170CPci, {{0x14, 0x13}}, {{"CONNECTOR", "MII"}, {"BOOTROM", "32K"}}},
    {"CONNECTOR 10010 has no value", Model5170CPci, {{0x14, 0x90}}, {{"CONNECTOR", ""}, {"BOOTROM", "DISABLE"}}},
    {"CONNECTOR 00000 has no value", Model5170CPci, {{0x14, 0x00}}, {{"CONNECTOR", ""}}},
    {"CONNECTOR 00001 has no value", Model5170CPci, {{0x14, 0x08}}, {{"CONNECTOR", ""}}},
    {"WOL LOW is LWACT USED", Model5170CPci, {{0x15, 0x10}}, {{"WOL", "LOW"}, {"LWACT", "USED"}, {"PMEN", "NOTUSED"}}},
    {"WOL HIGH is LWACT NOTUSED", Model5170CPci, {{0x15, 0x00}}, {{"WOL", "HIGH"}, {"LWACT", "NOTUSED"}}},
    {"LEDS1 and PCIWAIT share bit 15", Model5170CPci, {{0x15, 0x80}}, {{"LEDS1", "USED"}, {"PCIWAIT", "USED"}}},
    {"Rd_Aux and PBWakeup share bit 0 of byte 0x19", Model5170CPci, {{0x19, 0x01}},
     {{"Rd_Aux", "USED"}, {"PBWakeup", "USED"}, {"RxFIFOAutoClr", "NOTUSED"}}},
    {"words high byte first, the address in order", Model5170CPci,
     {{0x02, 0x34}, {0x03, 0x12}, {0x0E, 0x00}, {0x0F, 0x11}, {0x10, 0x22}, {0x11, 0x33}, {0x12, 0x44}, {0x13, 0x55}},
     {{"VID", "12 34"}, {"NODEID", "00 11 22 33 44 55"}, {"ENDID", ""}, {"Version", ""}}},
    {"byte strings that share bytes", Model5170,
     {{0x20, 0x01}, {0x21, 0x02}, {0x22, 0x03}, {0x23, 0x04}, {0x30, 0xAA}, {0x31, 0xBB}, {0x32, 0xCC}, {0x3F, 0x5A}},
     {{"TW1_1", "01 02 03 04"}, {"TW1_PARM", "01 02 03 04"}, {"CISPointer", "AA BB"}, {"TW2_1", "AA BB CC 00"},
      {"PXE", "5A"}, {"ROMconfig", "5A"}}},
};

// Checks the keywords a row lists and leaves the other lines alone. One byte often feeds several
// keywords: 0x13 at byte 0x14 is 00010 011, so the upper five bits give CONNECTOR MII and the
// lower three give BOOTROM 32K. Rows for shared bits expect both keywords to agree, as LEDS1 and
// PCIWAIT do on bit 15.
TEST(DecodedLines, ValuesWordForWord) {
  for (const LinesCase& c : kLines) {
    const std::string text = decode_map(edited(EepromTemplate, c.changes), c.variant, "card.map");
    for (const auto& [keyword, value] : c.values) {
      // assignment() returns an empty list when no line assigns the keyword, so an empty value is
      // turned into the same empty list. Otherwise the expectation is split into words like the
      // decoded line, for example VID, =, 12, 34, and the width of the columns does not matter.
      const std::vector<std::string> expected =
          *value == '\0' ? std::vector<std::string>{} : words_of(std::string(keyword) + " = " + value);
      EXPECT_EQ(expected, assignment(text, keyword)) << c.what << ": " << keyword;
    }
  }
}

// The expected comment includes its leading ';', since comment_of() returns the line from the
// first ';' to its end. Later semicolons, as in "; its bits also one by one below", thus belong to
// the compared text.
struct CommentCase {
  ChipVariant variant;
  const char* keyword;
  const char* comment;
};

// The map is the same template throughout, so differences between rows come from the keyword and
// the model. A bit of a word is also given as a bit of its byte when it lies in the high one: bit
// 14 of word 0x14 is bit 14 - 8 = 6 of byte 0x15.
TEST(DecodedLines, CommentsNameTheBytesAndWhatSharesThem) {
  // Sharing is stated from both sides, FUDUP naming LEDS0 and LEDS0 naming FUDUP, because two
  // lines that set the same bit must be edited together. TW2_1 covers 0x30-0x33, so it overlaps
  // CISPointer on both models, but the remark about the checksum belongs to the model that has
  // one.
  const CommentCase cases[] = {
      {Model5170CPci, "NODEID", "; bytes 0x0E-0x13, the station address: nvburn advances it after each adapter"},
      {Model5170CPci, "VID", "; bytes 0x02-0x03"},
      {Model5170CPci, "GEP", "; byte 0x0C (word 0x0C bits 0-7); its bits also one by one below"},
      {Model5170CPci, "CTL", "; byte 0x0D (word 0x0C bits 8-15); its bits also one by one below"},
      {Model5170CPci, "FUDUP", "; word 0x0C bit 0"},
      {Model5170, "FUDUP", "; word 0x14 bit 14 (byte 0x15 bit 6); also LEDS0"},
      {Model5170, "LEDS0", "; word 0x14 bit 14 (byte 0x15 bit 6); also FUDUP"},
      {Model5176, "Medium0", "; word 0x0C bit 10 (byte 0x0D bit 2); also CLKRUN_En"},
      {Model5176, "Medium1", "; word 0x0C bit 11 (byte 0x0D bit 3); also CardB_En"},
      {Model5170CPci, "Medium0", "; byte 0x1F bit 6"},
      {Model5170CPci, "FuncReg_En", "; word 0x0C bit 9 (byte 0x0D bit 1); also MIIAUI"},
      {Model5170CPci, "BOOTROM", "; word 0x14 bits 0-2"},
      {Model5170CPci, "CONNECTOR", "; word 0x14 bits 3-7"},
      {Model5170CPci, "DELAY", "; byte 0x1F; its bits also one by one below"},
      {Model5170CPci, "TW2_1", "; bytes 0x30-0x33; overlaps CISPointer; 0x32-0x33 become the checksum"},
      {Model5170, "TW2_1", "; bytes 0x30-0x33; overlaps CISPointer"},
      {Model5170CPci, "TW3_PARM", "; bytes 0x28-0x2B; overlaps TW1_2"},
      {Model5170CPci, "PXE", "; byte 0x3F; also ROMconfig"},
  };
  // The source name "m" is arbitrary: it goes into the header and not into the comments compared
  // here.
  for (const CommentCase& c : cases)
    EXPECT_EQ(c.comment, comment_of(decode_map(EepromTemplate, c.variant, "m"), c.keyword))
        << c.keyword << " on variant " << static_cast<int>(c.variant);
}

// Unlike LinesCase, which picks some keywords, a row here lists the complete set of notes, so a
// new note in the decoder has to be added to each row it touches.
struct NotesCase {
  const char* what;
  ChipVariant variant;
  // Empty for a map that is the plain template.
  Changes changes;
  std::vector<std::string> notes;  ///< every "; no keyword: " and "; checksum: " line, in order
};

// The template's words 0 to 31 sum to 5C51, so its checksum word is A3AF:
// AF at 0x32, A3 at 0x33. Without the signature and with 01 at 0x3E they sum
// to 0B02, whose checksum word is F4FE.
const NotesCase kNotes[] = {
    {"the template on the 5170", Model5170, {},
     {"; no keyword: bytes 0x00-0x01 = 50 51, the signature word",
      "; checksum: not used by the 5170; bytes 0x32-0x33 go to the EEPROM as the keywords give them",
      "; no keyword: bytes 0x34-0x37 = 00 00 00 00", "; no keyword: bytes 0x3A-0x3B = 00 00",
      "; no keyword: byte 0x3E = 00"}},
    {"the template on the 5170C on PCI", Model5170CPci, {},
     {"; no keyword: bytes 0x00-0x01 = 50 51, the signature word",
      "; checksum: wrong: the map's other bytes need AF A3",
      "; no keyword: bytes 0x32-0x33 = 00 00, the checksum word, which nvburn computes; "
      "from this file nvburn writes AF A3",
      "; no keyword: bytes 0x34-0x37 = 00 00 00 00", "; no keyword: bytes 0x3A-0x3B = 00 00",
      "; no keyword: byte 0x3E = 00"}},
    {"a correct checksum, and bytes no keyword names", Model5170CPlusPci,
     {{0x00, 0x00}, {0x01, 0x00}, {0x32, 0xFE}, {0x33, 0xF4}, {0x3E, 0x01}},
     {"; no keyword: bytes 0x00-0x01 = 00 00, the signature word; from this file nvburn writes 50 51",
      "; checksum: correct",
      "; no keyword: bytes 0x32-0x33 = FE F4, the checksum word, which nvburn computes; "
      "from this file nvburn writes AF A3",
      "; no keyword: bytes 0x34-0x37 = 00 00 00 00", "; no keyword: bytes 0x3A-0x3B = 00 00",
      "; no keyword: byte 0x3E = 01; from this file nvburn writes 00"}},
    {"a ROM size of 7 and a connector of 00011", Model5170A, {{0x14, 0x1F}},
     {"; no keyword: bytes 0x00-0x01 = 50 51, the signature word",
      "; no keyword: byte 0x14 bits 0-2 = 111, which no value of BOOTROM gives; from this file nvburn writes 000",
      "; no keyword: byte 0x14 bits 3-7 = 00011, which no value of CONNECTOR gives; "
      "from this file nvburn writes 00010",
      "; checksum: not used by the 5170A; bytes 0x32-0x33 go to the EEPROM as the keywords give them",
      "; no keyword: bytes 0x34-0x37 = 00 00 00 00", "; no keyword: bytes 0x3A-0x3B = 00 00",
      "; no keyword: byte 0x3E = 00"}},
};

// The checksum line judges the map as it was dumped, while "from this file nvburn writes" tells
// what a rebuild from the decoded text gives. The two can differ. In the third row FE F4 is
// correct for the map's own sum of 0B02, yet a rebuild restores the signature 50 51 and 00 at
// 0x3E, the sum is 5C51 again, and AF A3 is written. In the last row 0x1F is 00011 111: neither
// half has a value, so both are noted, and the rebuilt byte is 00010 000, or 0x10.
TEST(DecodedLines, NotesForWhatNoKeywordSaysAndForTheChecksum) {
  for (const NotesCase& c : kNotes) {
    const std::string text = decode_map(edited(EepromTemplate, c.changes), c.variant, "card.map");
    std::vector<std::string> notes;
    // Both kinds of line are gathered in one pass, because their order relative to each other is
    // part of the expectation; two calls of lines_beginning() would lose it. The header and the
    // comments behind assignments match neither prefix.
    for (const std::string& line : lines_of(text))
      if (line.rfind("; no keyword: ", 0) == 0 || line.rfind("; checksum: ", 0) == 0) notes.push_back(line);
    // Comparing whole lists catches a missing note, an extra one and a wrong order alike.
    EXPECT_EQ(c.notes, notes) << c.what;
  }
}

TEST(DecodedLines, HeaderNamesTheSourceTheModelAndItsFile) {
  const std::vector<std::string> lines = lines_of(decode_map(EepromTemplate, Model5170BCardBus, "card.map"));
  // lines[0] below may not be read from an empty vector, so the test ends here if nothing was
  // decoded.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("; card.map decoded for the 5170B-cardbus by nvdecode; nvburn reads it as 5170CB.cfg.", lines[0]);
  // With false as the last argument the header drops the form from the model's name, 5170C+
  // instead of 5170C+-pci, and gives the configuration file's name for each bus, as a 5170C+ reads
  // a different one on PCI and on CardBus. The call above leaves the argument out and gets one
  // form with one name.
  EXPECT_EQ("; card.map decoded for the 5170C+ by nvdecode; nvburn reads it as 5170CP.cfg on PCI, 5170CPCB.cfg on "
            "CardBus.",
            lines_of(decode_map(EepromTemplate, Model5170CPlusPci, "card.map", false))[0]);
  EXPECT_EQ("; card.map decoded for the 5176 by nvdecode; nvburn reads it as 5176.cfg.",
            lines_of(decode_map(EepromTemplate, Model5176, "card.map", false))[0])
      << "a model of one form has one name";
}

// 64 bytes do not fit on a line: sixteen to a line, joined with "\", each
// line naming its own bytes.
TEST(DecodedLines, LongByteStringsGoOnOverLinesThatNameTheirBytes) {
  // A copy, so that the template shared by the other tests keeps its bytes.
  EepromBuffer map = EepromTemplate;
  // Each byte holds its own address, so a byte that is skipped, repeated or put on the wrong line
  // shows in the printed values.
  for (std::size_t b = 0x40; b < 0x80; ++b) map.set_byte(b, static_cast<std::uint8_t>(b));
  const std::vector<std::string> lines = lines_of(decode_map(map, Model5170CPci, "m"));
  const auto first =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("E_VPDDATA", 0) == 0; });
  // If no line begins with E_VPDDATA, first equals end() and the distance is 0. Stopping here
  // keeps first[n] below within the vector.
  ASSERT_GE(lines.end() - first, 4);
  for (int n = 0; n < 4; ++n) {
    const std::string& line = first[n];
    std::vector<std::string> expected;
    if (n == 0) expected = {"E_VPDDATA", "="};
    // Line n starts at byte 0x40 + 16 * n, so the sixth value of the third line is 0x40 + 32 + 5 =
    // 0x65. The keyword and its '=' stand on the first line alone.
    for (int b = 0; b < 16; ++b) expected.push_back(format_text("%02X", 0x40 + 16 * n + b));
    // The backslash says that another line follows, so the last of the four must not have one: it
    // would draw the next keyword's line into this value.
    if (n < 3) expected.push_back("\\");
    // The comment is cut off first. The backslash stands before the ';', so it is still among the
    // words compared.
    EXPECT_EQ(expected, words_of(line.substr(0, line.find(';')))) << line;
    // The range is that of the line and not of the whole string: the second line says 0x50-0x5F,
    // the fourth 0x70-0x7F.
    EXPECT_EQ(format_text("; bytes 0x%02X-0x%02X", 0x40 + 16 * n, 0x4F + 16 * n), line.substr(line.find(';')));
  }
}

}  // namespace
}  // namespace nvburn::decode::testing
