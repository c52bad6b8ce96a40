// value_forms_test.cpp: the value tokens each form accepts, and what a bad one does.
#include "config/value_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "config_fixture.h"

namespace nvburn::config {
namespace {

using testing::OpenConfig;
using testing::warning;

// -1 stands for a failure in the tables below.
std::optional<int> as_int(int expected) { return expected < 0 ? std::nullopt : std::optional<int>(expected); }

// Accepted values are cut to their low eight bits: "1FF" gives FF, and "-F" is -15, which gives
// F1. A token that converts to -1 is refused however it is spelled, while "-2" still gives FE. The
// long run of F's is out of strtol's range and clamps to the largest long, whose low byte is FF.
TEST(ParseHexByte, ReadsBase16AsStrtolWouldAndRefusesMinusOne) {
  // The whole token has to convert, so a blank before or after the digits, or a bare "0x", is
  // refused. The last case passes its length because a plain literal would end at the NUL and look
  // like a good "1".
  const std::pair<std::string_view, int> cases[] = {
      {"00", 0x00},  {"ff", 0xFF},  {"FF", 0xFF},   {"0a", 0x0A},  {"0A", 0x0A},  {"7f", 0x7F},
      {"+F", 0x0F},  {"-F", 0xF1},  {"-0", 0x00},   {"-2", 0xFE},  {"5", 0x05},   {"0x1F", 0x1F},
      {"0X1f", 0x1F}, {"1FF", 0xFF}, {"-0x2", 0xFE}, {"FFFFFFFFFFFFFFFFFFFFFF", 0xFF},
      {"-1", -1},    {"-01", -1},   {"-0x1", -1},   {"G0", -1},    {"0G", -1},    {"0x", -1},
      {"x1", -1},    {" 1", -1},    {"1 ", -1},     {"\r1", -1},   {"", -1},      {"+", -1},
      {"-", -1},     {"+-1", -1},   {"0xG", -1},    {std::string_view("1\0", 2), -1},
  };
  for (auto [token, expected] : cases) {
    const std::optional<std::uint8_t> got = parse_hex_byte(token);
    // The byte is widened to int so that both sides are the same optional type and a refusal
    // compares equal to a refusal.
    EXPECT_EQ(as_int(expected), got ? std::optional<int>(*got) : std::nullopt) << "token '" << token << "'";
  }
}

TEST(HexByteToken, IsExactlyTwoCharactersThatConvert) {
  // A sign counts as one of the two characters: "+a" is 0A, and "-a" is -10, which gives F6. "-1"
  // has the right length but is refused for its value, and "0x1F" converts but is too long. No
  // token in gives no byte out.
  const std::pair<std::optional<std::string_view>, int> cases[] = {
      {"12", 0x12}, {"0a", 0x0A}, {"+a", 0x0A}, {"-a", 0xF6}, {"-1", -1},   {"A", -1},
      {"ABC", -1},  {"0x1F", -1}, {"", -1},     {"zz", -1},   {std::nullopt, -1},
  };
  for (auto [token, expected] : cases) {
    const std::optional<std::uint8_t> got = hex_byte_token(token);
    EXPECT_EQ(as_int(expected), got ? std::optional<int>(*got) : std::nullopt)
        << (token ? std::string(*token) : "none");
  }
}

// What one form reader made of the value of "X = <value>", the console
// output, and the keyword the reader meets next.
template <class Reader>
auto read_form(const std::string& value, Reader read) {
  // The value may hold "\" and a newline, so the text can cover more lines than two; NEXT then
  // stands on the line after the continued value.
  OpenConfig config("X = " + value + "\nNEXT\n");
  // The keyword and the separator have to be consumed first, because a form reader starts at the
  // value.
  EXPECT_TRUE(config.reader->read_keyword());
  EXPECT_EQ('=', config.reader->read_separator());
  const auto result = read(*config.reader);
  const auto next = config.reader->read_keyword();
  // The console is read after the next keyword, so a warning from that step would show as well.
  // The keyword is copied into a string because `config` ends with this function.
  return std::make_tuple(result, config.console.out(), next ? std::string(*next) : "none");
}

// A table case: the value text and the result, or none for a rejection; a
// rejection warns about line 1 and skips to NEXT, a good value warns nothing
// and leaves `next` to be read.
template <class T>
struct FormCase {
  std::string value;
  std::optional<T> expected;
  // The default also fits a good value that uses up its line. Only a value with tokens left over
  // names another word: after "12 34" a one-byte reader leaves "34".
  std::string next = "NEXT";
};

// Callers name T themselves, since it cannot be deduced from a braced list; Reader is deduced from
// the function passed.
template <class T, class Reader>
void check_form(const std::vector<FormCase<T>>& cases, Reader read) {
  for (const auto& c : cases) {
    const auto [result, out, next] = read_form(c.value, read);
    EXPECT_EQ(c.expected, result) << "value '" << c.value << "'";
    EXPECT_EQ(c.expected ? "" : warning(1), out) << "value '" << c.value << "'";
    EXPECT_EQ(c.next, next) << "value '" << c.value << "'";
  }
}

TEST(ReadByteValue, OneHexByteToken) {
  // These tokens go through the two-character rule, so "1", "123" and "0x1" are rejected although
  // they are hexadecimal. A comment behind the value is not left over as a keyword.
  check_form<std::uint8_t>({{"12", 0x12}, {"0a", 0x0A}, {"0A", 0x0A}, {"+F", 0x0F}, {"ff ; comment", 0xFF},
                            {"12 34", 0x12, "34"}, {"1", {}}, {"123", {}}, {"", {}}, {"zz", {}}, {"-1", {}},
                            {"0x1", {}}},
                           read_byte_value);
}

TEST(ReadWordValue, TwoHexByteTokensHighByteFirst) {
  // "1234" is one token of four characters, not two bytes. "12" alone is rejected with NEXT still
  // to be read, so the second byte is not taken from the following line unless a "\" joins the
  // two.
  check_form<std::uint16_t>({{"12 34", 0x1234}, {"1d 7a", 0x1D7A}, {"12 \\\n 34", 0x1234}, {"12 34 56", 0x1234, "56"},
                             {"1234", {}}, {"12", {}}, {"12 3", {}}, {"1 23", {}}, {"", {}}, {"12 -1", {}}},
                            read_word_value);
}

TEST(ReadAddressValue, SixHexByteTokensInOrder) {
  using A = StationAddress;
  check_form<A>({{"00 D5 2A 70 00 35", A({0x00, 0xD5, 0x2A, 0x70, 0x00, 0x35})},
                 {"00 d5 2a \\\n70 00 35", A({0x00, 0xD5, 0x2A, 0x70, 0x00, 0x35})},
                 {"00\t11\t22\t33\t44\t55", A({0x00, 0x11, 0x22, 0x33, 0x44, 0x55})},
                 {"00 D5 2A 70 00", {}}, {"00 D5 2A 70 00 3G", {}}, {"00 D5 2A 70 0 35", {}}, {"00D52A700035", {}}},
                read_address_value);
}

TEST(ReadAddressValue, BadTokenOnAContinuedLineWarnsAboutThatLine) {
  // The bad token "4" stands on the second line of the file, so the warning has to say 2, not the
  // line where the keyword began. The rest of the continued line, "55", is skipped too.
  OpenConfig config("X = 00 11 22 \\\n 33 4 55\nNEXT\n");
  config.reader->read_keyword();
  config.reader->read_separator();
  EXPECT_FALSE(read_address_value(*config.reader));
  EXPECT_EQ(warning(2), config.console.out());
  EXPECT_EQ("NEXT", std::string(config.reader->read_keyword().value_or("none")));
}

TEST(ReadOnOff, NotusedThenUsedAtTheStartOfTheToken) {
  // The match ignores case and whatever follows the word, so "USEDX" counts as USED. It is tied to
  // the start of the token: "UNUSED" contains USED but is rejected.
  check_form<bool>({{"USED", true}, {"used", true}, {"Used", true}, {"USEDX", true}, {"NOTUSED", false},
                    {"notused", false}, {"NotUsed_really", false}, {"USED NOTUSED", true, "NOTUSED"},
                    {"USE", {}}, {"NOTUSE", {}}, {"UNUSED", {}}, {"yes", {}}, {"1", {}}, {"", {}}},
                   read_on_off);
}

TEST(ReadLevel, HighIsZeroLowIsOne) {
  // The bool is the bit's value, not a yes or no: LOW gives true, HIGH gives false.
  check_form<bool>({{"HIGH", false}, {"high", false}, {"LOW", true}, {"lowest", true}, {"HI", {}}, {"ON", {}},
                    {"", {}}},
                   read_level);
}

TEST(ReadRomSize, DisableAndTheSixSizes) {
  // Code n from 1 to 6 means 8K doubled n-1 times, so 256K is 8K doubled five times, code 6. The K
  // is part of the word: "8KB" matches, "8" does not.
  check_form<std::uint8_t>({{"DISABLE", 0}, {"disabled", 0}, {"8K", 1}, {"16k", 2}, {"32K", 3}, {"64K", 4},
                            {"128K", 5}, {"256K", 6}, {"8KB", 1}, {"8", {}}, {"512K", {}}, {"0", {}}, {"", {}}},
                           read_rom_size);
}

TEST(ReadConnector, AutopcsOrMii) {
  check_form<Connector>({{"AUTOPCS", Connector::AutoPcs}, {"autopcs", Connector::AutoPcs}, {"MII", Connector::Mii},
                         {"miix", Connector::Mii}, {"MI", {}}, {"AUTO", {}}, {"", {}}},
                        read_connector);
}

TEST(FormReaders, RejectAtTheEndOfTheFile) {
  const auto rejects_at_end = [](auto read) {
    // The text has no newline behind the '=', so the reader meets the end of the file where a
    // value should be.
    OpenConfig config("X =");
    config.reader->read_keyword();
    config.reader->read_separator();
    const bool rejected = !read(*config.reader).has_value();
    return rejected && config.console.out() == warning(1) && !config.reader->read_keyword();
  };
  EXPECT_TRUE(rejects_at_end(read_byte_value));
  EXPECT_TRUE(rejects_at_end(read_word_value));
  EXPECT_TRUE(rejects_at_end(read_address_value));
  EXPECT_TRUE(rejects_at_end(read_on_off));
  EXPECT_TRUE(rejects_at_end(read_level));
  EXPECT_TRUE(rejects_at_end(read_rom_size));
  EXPECT_TRUE(rejects_at_end(read_connector));
}

TEST(ReadTextValue, AnyTokenEvenAnEmptyOneOnlyTheEndIsNone) {
  // An empty rest of a line still counts as a token, even when a "\" leads to an empty line.
  // Without the newline the file ends there and the result is false.
  const std::pair<std::string, bool> cases[] = {{"X = 1.02\n", true}, {"X = \n", true}, {"X = \\\n\n", true},
                                                {"X =", false},       {"X = \\", false}};
  for (const auto& [file, expected] : cases) {
    OpenConfig config(file);
    config.reader->read_keyword();
    config.reader->read_separator();
    EXPECT_EQ(expected, read_text_value(*config.reader)) << file;
    EXPECT_EQ("", config.console.out());
  }
}

TEST(ReadByteString, StoresEveryGoodTokenAndSkipsBadOnesSilently) {
  // A bad token uses up its place: in "01 zz 3 04" the 04 still lands at 0x23. In the last case
  // "0203" is the second token, so 04 is the third and lands at 0x22.
  const struct {
    std::string value;
    std::array<std::uint8_t, 5> bytes;  // image bytes 0x20-0x24 afterwards
    std::string next;
  } cases[] = {
      {"01 02 03 04", {0x01, 0x02, 0x03, 0x04, 0xEE}, "NEXT"},
      {"01 zz 3 04", {0x01, 0xEE, 0xEE, 0x04, 0xEE}, "NEXT"},
      {"01 02", {0x01, 0x02, 0xEE, 0xEE, 0xEE}, "NEXT"},
      {"", {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, "NEXT"},
      {"01 02 03 04 05", {0x01, 0x02, 0x03, 0x04, 0xEE}, "05"},
      {"01 \\\n 02\\\n03 04", {0x01, 0xEE, 0x04, 0xEE, 0xEE}, "NEXT"},  // 02 glued to 03 is no byte
  };
  for (const auto& c : cases) {
    OpenConfig config("X = " + c.value + "\nNEXT\n");
    config.reader->read_keyword();
    config.reader->read_separator();
    EepromBuffer image;
    // The filler EE is no value in the table, so a byte that was not written shows. The fifth
    // byte, 0x24, lies just behind the string and has to keep it.
    image.bytes.fill(0xEE);
    read_byte_string(*config.reader, image, 0x20, 4);
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(c.bytes[i], image.byte(0x20 + i)) << "value '" << c.value << "' byte " << i;
    EXPECT_EQ("", config.console.out()) << "a byte string never warns";
    EXPECT_EQ(c.next, std::string(config.reader->read_keyword().value_or("none")));
  }
}

TEST(ReadByteString, NeverWritesBeyondTheImage) {
  OpenConfig config("X = 01 02 03 04\n");
  config.reader->read_keyword();
  config.reader->read_separator();
  EepromBuffer image;
  // Four bytes from 0xFE would run to 0x101, two past the last image byte 0xFF.
  read_byte_string(*config.reader, image, 0xFE, 4);
  EXPECT_EQ(0x01, image.byte(0xFE));
  EXPECT_EQ(0x02, image.byte(0xFF));
}

}  // namespace
}  // namespace nvburn::config
