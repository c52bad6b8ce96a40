// arbitrary_bytes_test.cpp: any byte anywhere in a file: the reader moves on and says only its own texts.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "apply_fixture.h"
#include "support/known_texts.h"

namespace nvburn::config {
namespace {

using enum ChipVariant;

using testing::apply_file;
using nvburn::testing::only_known_texts;
using testing::warning;

TEST(ArbitraryBytes, AnyByteLeadingALineCostsThatLineAndNoMore) {
  for (int b = 0; b < 256; ++b) {
    // A line end, a comment and a section are the three bytes that do not make a line unusable.
    if (b == '\n' || b == ';' || b == '[') continue;
    const std::string file =
        std::string(testing::kTemplateNodeLine) + static_cast<char>(b) + " junk\nVID = 12 34\n";
    const testing::Applied a = apply_file(file, Model5170CPci);
    EXPECT_FALSE(a.end) << "byte " << b;
    EXPECT_EQ(warning(2), a.out) << "byte " << b;
    EXPECT_EQ(0x34, a.image.byte(0x02)) << "byte " << b;
    EXPECT_EQ(0x12, a.image.byte(0x03)) << "byte " << b;
  }
}

TEST(ArbitraryBytes, AnyByteInsideAValueRejectsOnlyThatValue) {
  for (int b = 0; b < 256; ++b) {
    if (b == ' ' || b == '\t' || b == '\n' || b == '\\') continue;  // these end or continue the token
    if (std::isxdigit(b)) continue;                                 // these make a good byte
    const std::string file = std::string(testing::kTemplateNodeLine) + "MNGNT = 1" + static_cast<char>(b) +
                             "\nMXLAT = 2" + static_cast<char>(b) + " \nVID = 12 34\n";
    const testing::Applied a = apply_file(file, Model5170CPci);
    EXPECT_FALSE(a.end) << "byte " << b;
    EXPECT_EQ(warning(2) + warning(3), a.out) << "byte " << b;
    EXPECT_EQ(EepromTemplate.byte(0x0A), a.image.byte(0x0A)) << "byte " << b;
    EXPECT_EQ(0x34, a.image.byte(0x02)) << "byte " << b;
  }
}

TEST(ArbitraryBytes, BinaryFilesEndCleanlyWithWarningsOrAMessage) {
  std::mt19937 random(5170);
  const char letters[] = "NODEID=VIDUSEDNOT 0123456789ABCDEF\\;[]\r\n\t\0\x80\xff";
  const std::string alphabet(letters, sizeof letters - 1);
  for (int round = 0; round < 300; ++round) {
    std::string file;
    const std::size_t size = random() % 600;
    const bool raw = round % 2 == 0;  // half pure bytes, half bytes that look like the language
    for (std::size_t i = 0; i < size; ++i)
      file += raw ? static_cast<char>(random() & 0xFF) : alphabet[random() % alphabet.size()];
    const testing::Applied a = apply_file(file, VariantTable[round % VariantTable.size()].variant);
    if (a.end) {
      EXPECT_TRUE(a.end->code == MessageCode::DuplicatedCommand || a.end->code == MessageCode::NodeIdMissing)
          << "round " << round;
    }
    EXPECT_TRUE(only_known_texts(a.out)) << "round " << round;
    EXPECT_EQ(EepromTemplate.word(0), a.image.word(0)) << "no keyword names bytes 0x00-0x01";
  }
}

}  // namespace
}  // namespace nvburn::config
