// checksum_test.cpp: change test, checksum word, verification and the success report.
#include "image/checksum.h"

#include <gtest/gtest.h>

#include "core/texts.h"
#include "core/variant_table.h"

namespace nvburn::image {
namespace {

// Words 0 to 31 are bytes 0x00 to 0x3F, so 0x3F is the last byte that counts and 0x40, the low
// byte of word 32, is the first that does not.
TEST(ChangeTest, LooksAtWordsZeroToThirtyOneOnly) {
  EXPECT_FALSE(differs_from_template(EepromTemplate));
  const struct {
    std::size_t offset;
    bool counts;
  } cases[] = {{0x00, true}, {0x13, true}, {0x3F, true}, {0x40, false}, {0x80, false}, {0xFF, false}};
  for (const auto& c : cases) {
    EepromBuffer image = EepromTemplate;
    // Flipping one bit changes the byte whatever value the template holds there.
    image.set_byte(c.offset, static_cast<std::uint8_t>(image.byte(c.offset) ^ 0x01));
    EXPECT_EQ(c.counts, differs_from_template(image)) << "byte " << c.offset;
  }
}

TEST(Checksum, SumOfWordsWithByte3FAsZeroComesToZero) {
  EepromBuffer image = EepromTemplate;
  image.set_byte(0x1F, 0x20);
  image.set_byte(0x32, 0xAB);  // what TW2_1 may have left there is replaced
  image.set_byte(0x33, 0xCD);
  // The same image is used for each value, so from the second pass on the checksum is worked out
  // over an image that already holds one.
  for (std::uint8_t pxe : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
    image.set_byte(0x3F, pxe);
    compute_checksum(image);
    EXPECT_EQ(0, checksum_sum(image)) << "byte 0x3F = " << int(pxe);
    EXPECT_EQ(pxe, image.byte(0x3F)) << "byte 0x3F is put back";
  }
}

TEST(Checksum, TemplateValueAndIndependenceFromByte3F) {
  // The template's words 0-31 add up to 0x5C51 (worked out apart from this code, from the
  // defaults), so its checksum word is 0x10000 - 0x5C51 = 0xA3AF.
  EepromBuffer image = EepromTemplate;
  compute_checksum(image);
  EXPECT_EQ(0xA3AF, image.word(0x32 / 2));
  EXPECT_EQ(0xAF, image.byte(0x32)) << "low byte first";
  // Only byte 0x3F differs here. It is the high byte of word 31, so counting it would shift the
  // sum by 0x5A00 and change the checksum word.
  EepromBuffer patched = EepromTemplate;
  patched.set_byte(0x3F, 0x5A);
  compute_checksum(patched);
  EXPECT_EQ(image.word(0x32 / 2), patched.word(0x32 / 2));
}

TEST(Verify, FirstMismatchInWordsZeroToThirtyOne) {
  EepromBuffer written = EepromTemplate, read = EepromTemplate;
  EXPECT_EQ(std::nullopt, first_mismatch(written, read));
  read.set_byte(0x40, 0x99);  // word 32: written but never verified
  EXPECT_EQ(std::nullopt, first_mismatch(written, read));
  // Byte 0x3E lies in word 31 and byte 0x07 in word 3. Both differ now, and the lower word index
  // must be reported, whichever byte was changed first.
  read.set_byte(0x3E, 0x01);
  read.set_byte(0x07, 0x01);
  EXPECT_EQ(3u, first_mismatch(written, read));
}

// The address line comes from bytes 0x0E to 0x13 of the image read back. The title follows from
// the variant and the multi-function flag together: Model5140 is titled 5140 without the flag and
// 5142 with it, and Model5170 has no title.
TEST(SuccessReport, StationAddressAndTitleByVariant) {
  EepromBuffer read = EepromTemplate;
  const std::string head = "Programming EEPROM is successful!!!\nNodeID =  00 D5 2A 70 00 35\n";
  const struct {
    ChipVariant variant;
    bool multi_function;
    const char* title;
  } cases[] = {
      {ChipVariant::Model5170, false, ""},
      {ChipVariant::Model5170A, false, "** 5170A  EEPROM map ** \n"},
      {ChipVariant::Model5170BCardBus, false, "** 5170B (Card Bus) EEPROM map ** \n"},
      {ChipVariant::Model5170CPlusCardBus, true, "** 5170C+ (Card Bus) EEPROM map ** \n"},
      {ChipVariant::Model5140, false, "** 5140 EEPROM map ** \n"},
      {ChipVariant::Model5140, true, "** 5142 EEPROM map ** \n"},
      {ChipVariant::Model5141, true, "** 5141 EEPROM map ** \n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(head + c.title, texts::success_report(read, map_title(c.variant, c.multi_function)))
        << "variant " << static_cast<int>(c.variant);
  // Byte 0x13 is the last of the address, so its new value ends the NodeID line.
  read.set_byte(0x13, 0xAB);
  EXPECT_NE(std::string::npos, texts::success_report(read, "").find(" 00 AB\n")) << "upper-case digits";
}

}  // namespace
}  // namespace nvburn::image
