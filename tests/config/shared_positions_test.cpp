// shared_positions_test.cpp: where several keywords write the same bits or bytes, the later line decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apply_fixture.h"

namespace nvburn::config {
namespace {

using enum ChipVariant;

using testing::apply_file;
using testing::edited;
using testing::differences;

// Applies two or more assignments that share a byte and expects the image to equal the template
// with only the listed changes. Each pair is mostly tried in both orders, because keywords are
// applied as their lines come: a whole-byte keyword wipes earlier bits, and a later bit keyword
// alters just its own bit. `check` puts the template's own address line in front of the lines,
// compares the complete image and also requires silence on the console. An empty change list
// therefore means that the lines end at the template's values.
struct SharedCase {
  ChipVariant variant;
  const char* lines;
  std::vector<std::pair<std::size_t, int>> changes;  ///< against the template
};

// Every file starts with the template's own station address, so only the
// listed bytes may differ from the template.
void check(const std::vector<SharedCase>& cases) {
  for (const SharedCase& c : cases) {
    // The address line repeats the template's address, so bytes 0x0E to 0x13 don't have to appear
    // in each list.
    const testing::Applied a = apply_file(std::string(testing::kTemplateNodeLine) + c.lines, c.variant);
    const EepromBuffer expected = edited(EepromTemplate, c.changes);
    EXPECT_FALSE(a.end) << c.lines;
    EXPECT_EQ("", a.out) << c.lines;
    EXPECT_EQ(expected, a.image) << c.lines << "on ChipVariant " << static_cast<int>(c.variant) << ":" << differences(expected, a.image);
  }
}

TEST(SharedPositions, Byte0CGepAndTheBitsItHolds) {
  // GEP replaces the whole byte, so it erases an earlier ANE or FUDUP, while a bit keyword behind
  // it changes one bit: 0F with FUDUP cleared gives 0E. MLinkActiveState is bit 3 and TXFCE bit 7,
  // hence 0x08 + 0x80 = 0x88. On Model5170 FUDUP lies in byte 0x15, so GEP and FUDUP don't meet
  // there.
  check({{Model5170CPci, "ANE = NOTUSED\nGEP = 10\n", {{0x0C, 0x10}}},
         {Model5170CPci, "GEP = 00\nANE = USED\n", {{0x0C, 0x10}}},
         {Model5170CPci, "GEP = 0F\nFUDUP = NOTUSED\n", {{0x0C, 0x0E}}},
         {Model5170CPci, "FUDUP = USED\nGEP = 20\n", {{0x0C, 0x20}}},
         {Model5170CPci, "DisNwayFlowControl = USED\nMDupActiveState = USED\nGEP = 00\n", {{0x0C, 0x00}}},
         {Model5170CPci, "GEP = 00\nMLinkActiveState = USED\nTXFCE = USED\n", {{0x0C, 0x88}}},
         {Model5170, "GEP = 00\nFUDUP = USED\n", {{0x0C, 0x00}, {0x15, 0x4E}}}});
}

TEST(SharedPositions, Byte0DCtlAndTheBitsItHolds) {
  // Byte 0x0D holds bits 8 to 15 of word 0x0C. FBtBEn is bit 8 and Magic bit 13, so after CTL = 00
  // they give 0x01 + 0x20 = 0x21. Medium0 and Medium1 share this byte only on Model5176; on
  // Model5170CPci the same Medium1 line sets bit 7 of byte 0x1F.
  check({{Model5170CPci, "CardB_En = NOTUSED\nCTL = FF\n", {{0x0D, 0xFF}}},
         {Model5170CPci, "CTL = 00\nGNTSel = USED\n", {{0x0D, 0x80}}},
         {Model5170CPci, "CTL = 00\nFBtBEn = USED\nMagic = USED\n", {{0x0D, 0x21}}},
         {Model5170CPci, "PARM_En = NOTUSED\nLinkUp = USED\nCTL = 02\n", {{0x0D, 0x02}}},
         {Model5176, "CTL = 00\nMedium1 = USED\n", {{0x0D, 0x08}}},
         {Model5170CPci, "CTL = 00\nMedium1 = USED\n", {{0x0D, 0x00}, {0x1F, 0x80}}},
         {Model5176, "Medium0 = USED\nCTL = 00\n", {{0x0D, 0x00}}}});
}

TEST(SharedPositions, Bit9OfWord0CFuncRegEnAndMiiaui) {
  // Both keywords write the same bit, bit 1 of byte 0x0D, so the last line alone decides between
  // 0xEF and 0xED.
  check({{Model5170CPci, "FuncReg_En = NOTUSED\nMIIAUI = USED\n", {{0x0D, 0xEF}}},
         {Model5170CPci, "MIIAUI = USED\nFuncReg_En = NOTUSED\n", {{0x0D, 0xED}}}});
}

TEST(SharedPositions, Bits10And11OfWord0COnThe5176) {
  // On Model5176 Medium0 shares bit 2 of byte 0x0D with CLKRUN_En, and Medium1 shares bit 3 with
  // CardB_En. The last case shows that on Model5170CPci both lines take effect, each in its own
  // byte.
  check({{Model5176, "Medium0 = USED\nCLKRUN_En = NOTUSED\n", {{0x0D, 0xE9}}},
         {Model5176, "CLKRUN_En = NOTUSED\nMedium0 = USED\n", {{0x0D, 0xED}}},
         {Model5176, "CardB_En = USED\nMedium1 = NOTUSED\n", {{0x0D, 0xE5}}},
         {Model5176, "Medium1 = NOTUSED\nCardB_En = USED\n", {{0x0D, 0xED}}},
         {Model5170CPci, "Medium0 = USED\nCLKRUN_En = NOTUSED\n", {{0x0D, 0xE9}, {0x1F, 0x40}}}});
}

TEST(SharedPositions, Word14WolLwactLeds1PciwaitAndFudupOnThe5170) {
  // Byte 0x15 is 0x0E in the template. WOL = LOW and LWACT = USED both set bit 4, giving 0x1E;
  // LEDS1 and PCIWAIT share bit 7, giving 0x8E. LEDS0 meets FUDUP in bit 6 on Model5170 only,
  // which is why the last case keeps FUDUP in byte 0x0C.
  check({{Model5170CPci, "WOL = LOW\nLWACT = NOTUSED\n", {}},
         {Model5170CPci, "LWACT = NOTUSED\nWOL = LOW\n", {{0x15, 0x1E}}},
         {Model5170CPci, "LWACT = USED\nWOL = HIGH\n", {}},
         {Model5170CPci, "LEDS1 = USED\nPCIWAIT = NOTUSED\n", {}},
         {Model5170CPci, "PCIWAIT = NOTUSED\nLEDS1 = USED\n", {{0x15, 0x8E}}},
         {Model5170, "LEDS0 = NOTUSED\nFUDUP = USED\n", {{0x15, 0x4E}}},
         {Model5170, "FUDUP = USED\nLEDS0 = NOTUSED\n", {}},
         {Model5170CPci, "FUDUP = USED\nLEDS0 = NOTUSED\n", {{0x0C, 0x11}}}});
}

TEST(SharedPositions, Byte14RomSizeAndConnectorKeepEachOthersBits) {
  // Here the order doesn't matter, since the size takes the low three bits and the connector the
  // upper five: 0x06 for 256K and 0x10 for MII make 0x16.
  check({{Model5170CPci, "BOOTROM = 256K\nCONNECTOR = MII\n", {{0x14, 0x16}}},
         {Model5170CPci, "CONNECTOR = AUTOPCS\nBOOTROM = 8K\n", {{0x14, 0x81}}},
         {Model5170CPci, "BOOTROM = 64K\nCONNECTOR = AUTOPCS\n", {{0x14, 0x84}}}});
}

TEST(SharedPositions, Bit0OfByte19RdAuxAndPbwakeup) {
  check({{Model5170CPci, "Rd_Aux = USED\nPBWakeup = NOTUSED\n", {}},
         {Model5170CPci, "PBWakeup = NOTUSED\nRd_Aux = USED\n", {{0x19, 0x81}}}});
}

TEST(SharedPositions, Byte1FDelayAndTheBitsItHolds) {
  // After DELAY = 80 the five bits add 0x01, 0x02, 0x04, 0x10 and 0x20, which makes 0xB7. DELAY
  // may be given twice, and its last value stays.
  check({{Model5170CPci, "PME_STS = USED\nDELAY = 80\n", {{0x1F, 0x80}}},
         {Model5170CPci, "DELAY = 80\nPME_STS = USED\nLANWake = USED\nLDPS = USED\nDAC = USED\nMultiFun = USED\n", {{0x1F, 0xB7}}},
         {Model5170CPci, "DELAY = FF\nMedium0 = NOTUSED\n", {{0x1F, 0xBF}}},
         {Model5176, "DELAY = FF\nMedium0 = NOTUSED\n", {{0x1F, 0xFF}, {0x0D, 0xE9}}},
         {Model5170CPci, "Medium1 = USED\nDELAY = 00\n", {}},
         {Model5170CPci, "DELAY = 10\nDELAY = 20\n", {{0x1F, 0x20}}}});
}

TEST(SharedPositions, TimingBytesAndTheCisPointer) {
  // The four-byte and two-byte strings start at the same address, so a later short one replaces
  // just the front: CISPointer over TW2_1 changes 0x30 and 0x31 and leaves 13 14 behind them. A
  // string shorter than its field writes only the bytes it has.
  check({{Model5170CPci, "TW1_1 = 01 02 03 04\nTW1_PARM = 11 12\n", {{0x20, 0x11}, {0x21, 0x12}, {0x22, 0x03}, {0x23, 0x04}}},
         {Model5170CPci, "TW1_PARM = 11 12 13 14\nTW1_1 = 01\n", {{0x20, 0x01}, {0x21, 0x12}, {0x22, 0x13}, {0x23, 0x14}}},
         {Model5170CPci, "TW3_PARM = 11 12 13 14\nTW1_2 = 01 02\n", {{0x28, 0x01}, {0x29, 0x02}, {0x2A, 0x13}, {0x2B, 0x14}}},
         {Model5170CPci, "TW1_2 = 01 02\nTW3_PARM = 11 12 13 14\n", {{0x28, 0x11}, {0x29, 0x12}, {0x2A, 0x13}, {0x2B, 0x14}}},
         {Model5170CPci, "TW4_PARM = 11 12 13 14\nTW1_3 = 01 02\n", {{0x2C, 0x01}, {0x2D, 0x02}, {0x2E, 0x13}, {0x2F, 0x14}}},
         {Model5170CPci, "TW1_3 = 01 02\nTW4_PARM = 11 12 13 14\n", {{0x2C, 0x11}, {0x2D, 0x12}, {0x2E, 0x13}, {0x2F, 0x14}}},
         {Model5170CPci, "TW2_1 = 11 12 13 14\nCISPointer = 01 02\n", {{0x30, 0x01}, {0x31, 0x02}, {0x32, 0x13}, {0x33, 0x14}}},
         {Model5170CPci, "CISPointer = 01 02\nTW2_1 = 11 12 13 14\n", {{0x30, 0x11}, {0x31, 0x12}, {0x32, 0x13}, {0x33, 0x14}}}});
}

TEST(SharedPositions, Byte3FPxeAndRomconfig) {
  check({{Model5170CPci, "PXE = 01\nROMconfig = 02\n", {{0x3F, 0x02}}},
         {Model5170CPci, "ROMconfig = 02\nPXE = 01\n", {{0x3F, 0x01}}}});
}

TEST(SharedPositions, RepeatedByteStringOverwritesOnlyWhereItsTokensAreGood) {
  // A token that is no hexadecimal byte still uses up its place: zz leaves 01 at 0x16, and 03 goes
  // to 0x17. No warning is printed for it. A shorter repeat leaves the rest of the earlier string
  // standing.
  check({{Model5170CPci, "PMCX = 01 02\nPMCX = zz 03\n", {{0x16, 0x01}, {0x17, 0x03}}},
         {Model5170CPci, "PHY1_PARM = 01 02 03 04\nPHY1_PARM = 11\n", {{0x1A, 0x11}, {0x1B, 0x02}, {0x1C, 0x03}, {0x1D, 0x04}}}});
}

}  // namespace
}  // namespace nvburn::config
