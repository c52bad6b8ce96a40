// assignments_test.cpp: whole files applied to the image: station and end address, Version, messages and line numbers.
#include "config/assignments.h"

#include <gtest/gtest.h>

#include "core/texts.h"

#include <string>

#include "apply_fixture.h"

namespace nvburn::config {
namespace {

using enum ChipVariant;

using testing::apply_file;
using testing::edited;
using testing::differences;
using testing::dos;
using testing::warning;

// A complete production file; FUDUP, Medium0 and Medium1 land differently
// on the 5170 (0) and the 5176 (4) than on every other model.
const std::string kProductionFile = dos(R"(; Adapter configuration, 5170 family
; production line 3, series starting at 00 D5 2A 70 10 00

VID  = 1D 7A
DID  = 51 70
SVID = 1D 7A
SMID = 51 71
MNGNT = 14
MXLAT = 28
NODEID = 00 D5 2A 70 10 00
ENDID  = 00 D5 2A 70 1F FF   ; last address of the series

; word 0x14
BOOTROM   = 32K
CONNECTOR = AUTOPCS
PMEN    = USED
VPD     = NOTUSED
IOMAP   = USED
MEMMAP  = USED
DRVLOAD = NOTUSED
LEDS0   = NOTUSED
LEDS1   = USED
WOL     = LOW

; link and duplex
FUDUP = USED
ANE   = USED
SPD   = USED
RXFCE = NOTUSED
TXFCE = USED
Magic  = USED
LinkUp = USED
CLKRUN_En = NOTUSED
CardB_En  = NOTUSED

; power management
PMCX  = 01 C2
PMCSR = 00
RxFIFOAutoClr = USED
LWPME    = USED
Rd_Aux   = NOTUSED
PBWakeup = USED
PHY1_PARM = 1F 00 E1 05
PHY2_PARM = 03
DELAY   = 04
LDPS    = USED
PME_STS = USED
DAC     = NOTUSED
Medium0 = USED
Medium1 = NOTUSED

TW1_PARM = 80 80 3C 00
TW2_PARM = 01 02 03 04
TW3_PARM = 11 22 33 44
TW1_3    = 55 66
ROMconfig = 5A
Version = 1.02
E_VPDDATA = 82 0E 00 35 31 37 30 \
            20 41 64 61 70 74 65 72

[Notes]
built for line 3; keep NODEID as six values
)");

// The bytes every model gets from the file above, worked out by hand from
// the template; the three variant-dependent bytes are added per case.
EepromBuffer production_image(int fudup_0C, int word0C_high, int byte15, int byte1F) {
  // VID, DID, SVID and the first four address bytes are absent because the template already holds
  // the file's values. SMID goes low byte first (51 71 puts 71 at 0x08 and 51 at 0x09), while the
  // parameter lists keep the order of the file (PHY1_PARM = 1F 00 E1 05 fills 0x1A to 0x1D). The
  // fifteen E_VPDDATA values, joined across the backslash, fill 0x40 to 0x4E.
  return edited(EepromTemplate,
              {{0x08, 0x71}, {0x09, 0x51}, {0x0A, 0x14}, {0x0B, 0x28}, {0x0C, fudup_0C}, {0x0D, word0C_high},
               {0x12, 0x10}, {0x13, 0x00}, {0x14, 0x83}, {0x15, byte15}, {0x16, 0x01}, {0x17, 0xC2},
               {0x18, 0x00}, {0x19, 0x91}, {0x1A, 0x1F}, {0x1B, 0x00}, {0x1C, 0xE1}, {0x1D, 0x05},
               {0x1E, 0x03}, {0x1F, byte1F}, {0x20, 0x80}, {0x21, 0x80}, {0x22, 0x3C}, {0x23, 0x00},
               {0x24, 0x01}, {0x25, 0x02}, {0x26, 0x03}, {0x27, 0x04}, {0x28, 0x11}, {0x29, 0x22},
               {0x2A, 0x33}, {0x2B, 0x44}, {0x2C, 0x55}, {0x2D, 0x66}, {0x3F, 0x5A},
               {0x40, 0x82}, {0x41, 0x0E}, {0x42, 0x00}, {0x43, 0x35}, {0x44, 0x31}, {0x45, 0x37},
               {0x46, 0x30}, {0x47, 0x20}, {0x48, 0x41}, {0x49, 0x64}, {0x4A, 0x61}, {0x4B, 0x70},
               {0x4C, 0x74}, {0x4D, 0x65}, {0x4E, 0x72}});
}

TEST(ApplyConfiguration, ProductionFileGivesTheImageOfEachModel) {
  const struct {
    ChipVariant variant;
    EepromBuffer expected;
  } cases[] = {
      {Model5170, production_image(0xB0, 0xF1, 0xDD, 0x45)},  // FUDUP in word 0x14 bit 14
      {Model5176, production_image(0xB1, 0xF5, 0x9D, 0x05)},  // Medium0/1 in word 0x0C bits 10/11
      {Model5170CPci, production_image(0xB1, 0xF1, 0x9D, 0x45)},
      {Model5140, production_image(0xB1, 0xF1, 0x9D, 0x45)},
  };
  for (const auto& c : cases) {
    const testing::Applied a = apply_file(kProductionFile, c.variant);
    EXPECT_FALSE(a.end);
    EXPECT_EQ("\n", a.out) << "only the Version line prints";
    EXPECT_EQ(c.expected, a.image) << "ChipVariant " << static_cast<int>(c.variant) << ":" << differences(c.expected, a.image);
    EXPECT_TRUE(a.flags.EndIdGiven());
    EXPECT_TRUE(a.flags.EndIdInBound);
    EXPECT_EQ((std::array<std::uint8_t, 6>{0x00, 0xD5, 0x2A, 0x70, 0x1F, 0xFF}), a.flags.EndID.bytes());
  }
}

// Lower-case digits count as hexadecimal too. The template's address ends in 70 00 35, so 70 10 00
// changes just the last two bytes, at 0x12 and 0x13.
TEST(ApplyConfiguration, FileWithOnlyNodeIdChangesOnlyTheStationAddress) {
  const testing::Applied a = apply_file("NODEID = 00 d5 2a 70 10 00\n", Model5170CPci);
  EXPECT_FALSE(a.end);
  const EepromBuffer expected = edited(EepromTemplate, {{0x12, 0x10}, {0x13, 0x00}});
  EXPECT_EQ(expected, a.image) << differences(expected, a.image);
  EXPECT_FALSE(a.flags.EndIdGiven());
  EXPECT_FALSE(a.flags.EndIdInBound);
}

TEST(ApplyConfiguration, WordGoesLowByteFirst) {
  const testing::Applied a = apply_file(std::string(testing::kTemplateNodeLine) + "VID = 12 34\n", Model5170CPci);
  EXPECT_EQ(0x34, a.image.byte(0x02));
  EXPECT_EQ(0x12, a.image.byte(0x03));
}

TEST(ApplyConfiguration, FileWithoutNodeIdEndsTheRunAfterReadingItAll) {
  const testing::Applied a = apply_file("VID = 12 34\nFOO = 1\nMNGNT = 0A\n", Model5170CPci);
  ASSERT_TRUE(a.end);
  EXPECT_EQ(MessageCode::NodeIdMissing, a.end->code);
  EXPECT_EQ("\a\a\a'NodeID' command must be specified  !", texts::message_text(a.end->code, a.end->value));
  EXPECT_EQ(warning(2), a.out) << "the whole file was read first";
  EXPECT_EQ("nvburn: test.cfg:2: unknown keyword 'FOO', line ignored\n"
            "nvburn: test.cfg: no NODEID line gave the station address: the file has none, and nothing is written "
            "from a file without one\n",
            a.err);
  // Values go into the caller's buffer as the lines are read, and the missing NODEID is found out
  // at the end. After a RunEnd the buffer is therefore already changed and must not be taken for
  // the starting image.
  EXPECT_EQ(0x0A, a.image.byte(0x0A));
}

// Behind the six values of NODEID a comment or the line's end may follow; a
// seventh value refuses the line, and then the address was never given.
TEST(ApplyConfiguration, NodeIdTakesSixValuesAndNoSeventh) {
  const struct {
    const char* file;
    bool accepted;
  } cases[] = {
      {"NODEID = 00 D5 2A 76 00 01\nMNGNT = 0A\n", true},
      {"NODEID = 00 D5 2A 76 00 01 ; the first board\nMNGNT = 0A\n", true},
      {"NODEID = 00 D5 2A 76 00 01\t \r\nMNGNT = 0A\r\n", true},
      {"MNGNT = 0A\nNODEID = 00 D5 2A 76 00 01", true},
      {"NODEID = 00 D5 2A 76 00 01 00\nMNGNT = 0A\n", false},
      {"NODEID = 00 D5 2A 76 00 01 00 ; a byte too many\nMNGNT = 0A\n", false},
      {"NODEID = 00 D5 2A 76 00 01\tXX\nMNGNT = 0A\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const testing::Applied a = apply_file(c.file, Model5170CPci);
    // NodeIdAccepted is separate from having been given: a refused line leaves it false, yet still
    // keeps the run from ending with NodeIdMissing.
    EXPECT_EQ(c.accepted, a.flags.NodeIdAccepted);
    EXPECT_FALSE(a.end) << "given, so no message 6 here";
    // Byte 0x13 holds the last address byte. A refused line leaves the template's 35 there
    // although its first six values were good, so the end of the line has to be checked before the
    // address is stored.
    EXPECT_EQ(c.accepted ? 0x01 : EepromTemplate.byte(0x13), a.image.byte(0x13));
    EXPECT_EQ(0x0A, a.image.byte(0x0A)) << "the next line is read as its own";
    if (c.accepted) {
      EXPECT_EQ("", a.out);
      EXPECT_EQ("", a.err);
    } else {
      EXPECT_NE(std::string::npos, a.out.find("Unrecognized command format at line")) << a.out;
      EXPECT_NE(std::string::npos, a.err.find("NODEID needs 6 values, the line holds more: '")) << a.err;
    }
  }
}

// Three values instead of six cost a warning, not the run: NodeIdMissing is for files in which the
// keyword never came. A caller that needs a new address must look at NodeIdAccepted.
TEST(ApplyConfiguration, RejectedNodeIdStillCountsAsGiven) {
  const testing::Applied a = apply_file("NODEID = 00 11 22\nMNGNT = 0A\n", Model5170CPci);
  EXPECT_FALSE(a.end);
  EXPECT_EQ(warning(1), a.out);
  EXPECT_EQ(EepromTemplate.byte(0x13), a.image.byte(0x13)) << "the image keeps its address";
  EXPECT_EQ(0x0A, a.image.byte(0x0A));
}

TEST(ApplyConfiguration, EndIdBoundIsInclusiveAndTheFirstDifferingByteDecides) {
  const struct {
    const char* file;
    bool in_bound;
  } cases[] = {
      {"NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 10 00\n", true},
      {"NODEID = 00 D5 2A 70 10 05\nENDID = 00 D5 2A 70 10 04\n", false},
      {"NODEID = 00 D5 2A 01 05 00\nENDID = 00 D5 2A 02 03 00\n", true},
      {"NODEID = 00 D5 2A 02 03 00\nENDID = 00 D5 2A 01 05 00\n", false},
      {"NODEID = 00 D5 2A 70 10 00\nENDID = FF FF FF 70 10 00\n", true},
      {"NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 6F FF FF\n", false},
      {"NODEID = 00 D5 2A 70 10 FF\nENDID = 00 00 00 70 11 00\n", true},
      // Before NODEID, the file's own address is compared all the same, never the template's 70 00 35.
      {"ENDID = 00 D5 2A 70 00 34\nNODEID = 00 D5 2A 70 00 30\n", true},
      {"ENDID = 00 D5 2A 70 00 35\nNODEID = 00 D5 2A 70 00 40\n", false},
      // A NODEID line the reader ignored gives the file no address of its own: the run refuses it for that.
      {"NODEID = 00:D5:2A:70:00:40\nENDID = 00 D5 2A 70 00 30\n", true},
  };
  for (const auto& c : cases) {
    const testing::Applied a = apply_file(c.file, Model5170CPci);
    EXPECT_FALSE(a.end) << c.file;
    EXPECT_TRUE(a.flags.EndIdGiven()) << c.file;
    EXPECT_EQ(c.in_bound, a.flags.EndIdInBound) << c.file;
  }
}

// Five values are refused with a warning, but the keyword has been seen. Code that relies on the
// series limit must therefore test EndIdInBound and not just EndIdGiven.
TEST(ApplyConfiguration, RejectedEndIdIsGivenButNotInBound) {
  const testing::Applied a = apply_file("NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 1F\n", Model5170CPci);
  EXPECT_FALSE(a.end);
  EXPECT_EQ(warning(2), a.out);
  EXPECT_TRUE(a.flags.EndIdGiven());
  EXPECT_FALSE(a.flags.EndIdInBound);
}

// An empty value still prints its newline when a line end follows, but at the end of the file
// there is nothing to print for. A value continued after a backslash counts once, and
// "anything;at=all" gives one newline as well. Version is unguarded, so three of them in a file
// are no duplicate.
TEST(ApplyConfiguration, VersionPrintsOneNewlinePerTokenAndStoresNothing) {
  const struct {
    std::string lines;
    const char* out;
  } cases[] = {
      {"Version = 1.02\n", "\n"},
      {"Version = 1.02\nVersion =\nVersion = anything;at=all\n", "\n\n\n"},
      {"Version = \\\n  6.00\n", "\n"},
      {"Version =", ""},
  };
  for (const auto& c : cases) {
    const testing::Applied a = apply_file(testing::kTemplateNodeLine + c.lines, Model5170CPci);
    EXPECT_FALSE(a.end) << c.lines;
    EXPECT_EQ(c.out, a.out) << c.lines;
    // The leading NODEID line writes the template's own address, so a whole-image comparison with
    // the template holds.
    EXPECT_EQ(EepromTemplate, a.image) << c.lines;
  }
}

TEST(ApplyConfiguration, WarningsAndDuplicateNameTheLineAnEditorShows) {
  const std::string body =
      "; header\n"                         // 1
      "NODEID = 00 D5 2A 70 00 35\n"       // 2
      "E_VPDDATA = 01 \\\n"                // 3
      "   02 \\\n"                         // 4
      "   03\n"                            // 5
      "\n"                                 // 6
      "ANE = USED ; comment\n"             // 7
      "FOO = 1\n"                          // 8
      "SPD = maybe\n"                      // 9
      "PHY1_PARM = 01 \\\n"                // 10
      "  02 3 04\n"                        // 11
      "LinkUp =\n"                         // 12
      "ANE\n"                              // 13
      "\n"                                 // 14
      "  = NOTUSED\n";                     // 15: the second "=" of ANE
  // Both kinds of line end must give the same numbers, so a CR LF pair may not count as two lines.
  for (const std::string& file : {body, dos(body)}) {
    const testing::Applied a = apply_file(file, Model5170CPci);
    ASSERT_TRUE(a.end);
    EXPECT_EQ(MessageCode::DuplicatedCommand, a.end->code);
    EXPECT_EQ("\a\a\a Duplicated Command at line 15 !", texts::message_text(a.end->code, a.end->value));
    EXPECT_EQ(warning(8) + warning(9) + warning(12), a.out);
  }
}

// The guard is set by the keyword, whatever becomes of its value, so "ANE = maybe" uses up the one
// ANE a file may hold. NODE and NODEID share one flag because the abbreviation resolves to the
// same table entry. Other keywords in between, like PCIWAIT between the two LEDS1 lines, do not
// reset it.
TEST(ApplyConfiguration, DuplicateCountsRejectedLinesAndAbbreviations) {
  const struct {
    const char* file;
    int line;
    std::string out;
  } cases[] = {
      {"ANE = maybe\nANE = USED\n", 2, warning(1)},
      {"NODE = 00 11 22 33 44 55\nNODEID = 00 11 22 33 44 55\n", 2, ""},
      {"ENDID = 1\nNODEID = 00 11 22 33 44 55\nENDID = 00 11 22 33 44 55\n", 3, warning(1)},
      {"LEDS1 = USED\nPCIWAIT = NOTUSED\nLEDS1 = NOTUSED\n", 3, ""},
  };
  for (const auto& c : cases) {
    const testing::Applied a = apply_file(c.file, Model5170CPci);
    ASSERT_TRUE(a.end) << c.file;
    EXPECT_EQ(MessageCode::DuplicatedCommand, a.end->code) << c.file;
    EXPECT_EQ(c.line, a.end->value) << c.file;
    // The duplicate itself adds nothing to standard output here; it travels in the RunEnd alone.
    EXPECT_EQ(c.out, a.out) << c.file;
  }
}

// A line with no name before the "=" is accepted without a warning and sets bit 5 of byte 0x1F.
TEST(ApplyConfiguration, LineLeadingWithEqualsSetsMultiFun) {
  const testing::Applied a = apply_file(std::string(testing::kTemplateNodeLine) + "= USED\n", Model5170CPci);
  EXPECT_FALSE(a.end);
  EXPECT_EQ("", a.out);
  EXPECT_TRUE(a.image.bit(0x1F, 5));
}

TEST(ApplyConfiguration, SecondPassOverTheRewoundFileCountsLinesAfresh) {
  testing::OpenConfig config(dos("; c\nNODEID = 00 D5 2A 70 10 00\nFOO\n = 1\nANE = USED\n"));
  EepromBuffer image = EepromTemplate;
  const Expected<PerFileFlags, MessageEnd> first = apply_configuration(*config.reader, image, Model5170CPci);
  ASSERT_TRUE(first);
  const std::string warnings = warning(3) + warning(4);  // FOO, then "= 1" as MultiFun
  EXPECT_EQ(warnings, config.console.out());
  EXPECT_TRUE(first->NodeIdGiven());
  ASSERT_TRUE(config.reader->rewind());
  EXPECT_TRUE(apply_configuration(*config.reader, image, Model5170CPci)) << "the guard holds per file";
  EXPECT_EQ(warnings + warnings, config.console.out());
}

// Standard output keeps the file's own warning; standard error says what was wrong.
TEST(ApplyConfiguration, EachIgnoredLineIsNamedWithItsReasonOnStandardError) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"SDP = USED", "unknown keyword 'SDP'"},
      {"ANE USED", "'U' where '=' should follow ANE"},
      {"ANE", "no '=' after ANE before the end of the file"},
      {"SPD = USDE", "value 'USDE' is none of NOTUSED, USED for SPD"},
      {"SPD =", "no value for SPD"},
      {"WOL = MIDDLE", "value 'MIDDLE' is none of HIGH, LOW for WOL"},
      {"BOOTROM = 4K", "value '4K' is none of DISABLE, 8K, 16K, 32K, 64K, 128K, 256K for BOOTROM"},
      {"CONNECTOR = BNC", "value 'BNC' is none of AUTOPCS, MII for CONNECTOR"},
      {"VID = 12 3", "value '3' of VID is no two-digit hexadecimal byte"},
      {"VID = 12", "VID needs 2 values, the line holds 1"},
      {"MNGNT = ", "no value for MNGNT"},
      {"MXLAT = G0", "value 'G0' of MXLAT is no two-digit hexadecimal byte"},
      {"ENDID = 00 D5 2A 70 1F", "ENDID needs 6 values, the line holds 5"},
  };
  for (const auto& c : cases) {
    // The case line comes second and has no line end, so the reader also meets the end of the file
    // right behind it. That is why a lone ANE is reported as lacking "=" before the end of the
    // file.
    const testing::Applied a = apply_file(std::string(testing::kTemplateNodeLine) + c.line, Model5170CPci);
    EXPECT_EQ(warning(2), a.out) << c.line;
    // The whole string is compared, so a second reason for the same line would fail the test too.
    EXPECT_EQ(std::string("nvburn: test.cfg:2: ") + c.reason + ", line ignored\n", a.err) << c.line;
  }
  EXPECT_EQ("", apply_file(testing::kTemplateNodeLine, Model5170CPci).err) << "a good file says nothing";
}

TEST(ApplyConfiguration, EachFileStartsWithNoFlagsSet) {
  const testing::Applied bounded =
      apply_file("NODEID = 00 D5 2A 70 10 00\nENDID = 00 D5 2A 70 1F FF\nANE = USED\n", Model5170CPci);
  ASSERT_TRUE(bounded.flags.EndIdGiven());
  // The second file starts from the image the first one left, as when several files follow one
  // another, so the image carries over while the flags must not.
  const testing::Applied next = apply_file("NODEID = 00 D5 2A 70 10 00\nANE = USED\n", Model5170CPci, bounded.image);
  EXPECT_FALSE(next.end) << "ANE again in the next file is no duplicate";
  EXPECT_FALSE(next.flags.EndIdGiven());
  EXPECT_FALSE(next.flags.EndIdInBound);
  // The 70 1F FF of the first file must be gone: without an ENDID line the address stays all
  // zeros.
  EXPECT_EQ(StationAddress{}, next.flags.EndID);
}

}  // namespace
}  // namespace nvburn::config
