// value_forms.cpp: hex bytes, words, addresses, byte strings and the word forms.
#include "config/value_forms.h"

#include <charconv>
#include <climits>

#include "util/ascii.h"
#include "util/text_format.h"

namespace nvburn::config {

namespace {

// Turns the value tokens a ConfigReader hands out into bytes, words, addresses, flags and word
// indices. The numeric readers share read_hex_bytes, which passes each token through
// hex_byte_token to parse_hex_byte; the word forms share read_word_of and map the index it
// returns. When a token is refused, both helpers hand a reason to reject_line, which skips the
// rest of the line, so a caller that gets none must store nothing and go on with the next line.
// The reasons quote reader.keyword(), so the keyword has to be set before a value is read.
// read_byte_string and read_text_value reject nothing.
constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Appended rather than added to a literal, which GCC 12 at -O3 mistakes for
// an overlapping copy (-Wrestrict).
std::string quoted(std::string_view text) { return std::string(1, '\'').append(text).append(1, '\''); }

std::string no_value(std::string_view keyword) { return "no value for " + std::string(keyword); }

template <std::size_t N>
std::string word_fault(std::string_view keyword, std::optional<std::string_view> token,
                       const std::array<std::string_view, N>& words) {
  // An ended line gives an empty token and the end of the file gives none; both count as a missing
  // value.
  if (!token || token->empty()) return no_value(keyword);
  std::string list;
  for (std::string_view word : words) list += (list.empty() ? "" : ", ") + std::string(word);
  return "value " + quoted(*token) + " is none of " + list + " for " + std::string(keyword);
}

// `index` is the position of the failing token, which is also how many values were accepted before
// it: a line ending after four of six bytes gives "needs 6 values, the line holds 4".
std::string byte_fault(std::string_view keyword, std::optional<std::string_view> token, std::size_t index,
                       std::size_t count) {
  if (!token || token->empty())
    return count == 1 ? no_value(keyword)
                      : format_text("%.*s needs %zu values, the line holds %zu", static_cast<int>(keyword.size()),
                                    keyword.data(), count, index);
  return "value " + quoted(*token) + " of " + std::string(keyword) + " is no two-digit hexadecimal byte";
}

// The words of one form, in the order tested; the result is the word's index.
template <std::size_t N>
std::optional<std::size_t> read_word_of(ConfigReader& reader, const std::array<std::string_view, N>& words) {
  const std::optional<std::string_view> token = reader.read_value();
  // Only the start of the token is compared, so "USEDX" is taken as "USED" and gives index 1.
  if (token)
    for (std::size_t i = 0; i < N; ++i)
      if (begins_with_folded(*token, words[i])) return i;
  reader.reject_line(word_fault(reader.keyword(), token, words));
  return std::nullopt;
}

// Reads `count` hex byte tokens into `out`, stopping at the first bad one,
// whose line is then rejected.
bool read_hex_bytes(ConfigReader& reader, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> token = reader.read_value();
    const std::optional<std::uint8_t> byte = hex_byte_token(token);
    if (!byte) {
      // The reason copies the token's text, because the token is only a view into the reader's
      // buffer. Bytes before `i` are already in `out`, so callers drop the whole buffer on false.
      reader.reject_line(byte_fault(reader.keyword(), token, i, count));
      return false;
    }
    out[i] = *byte;
  }
  return true;
}

}  // namespace

// Follows strtol's reading of base 16 but demands that the whole token be used, then keeps the low
// 8 bits: "1FF" gives 0xFF and "-2" gives 0xFE. A bare sign, "0x" without digits and a second sign
// all fail.
std::optional<std::uint8_t> parse_hex_byte(std::string_view token) {
  const bool negative = !token.empty() && token.front() == '-';
  if (!token.empty() && (token.front() == '+' || negative)) token.remove_prefix(1);
  // As in strtol, "0x" is a prefix only when a hex digit follows it.
  if (token.size() > 2 && token[0] == '0' && ascii_lower(token[1]) == 'x' && is_hex_digit(token[2])) token.remove_prefix(2);
  if (token.empty()) return std::nullopt;
  // from_chars stops quietly at the first character that is no digit; checking them all beforehand
  // is why `end` needs no test.
  for (char c : token)
    if (!is_hex_digit(c)) return std::nullopt;
  long magnitude = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), magnitude, 16);
  long number = negative ? -magnitude : magnitude;
  // On overflow from_chars leaves `magnitude` at 0, so the number is clamped as strtol does; the
  // low byte is then 0xFF for a positive token and 0x00 for a negative one.
  if (error == std::errc::result_out_of_range) number = negative ? LONG_MIN : LONG_MAX;
  if (number == -1) return std::nullopt;
  return static_cast<std::uint8_t>(static_cast<unsigned long>(number) & 0xFFu);
}

std::optional<std::uint8_t> hex_byte_token(std::optional<std::string_view> token) {
  // The length counts a sign too: "5" and "005" fail, while "+5" gives 0x05 and "-5" gives 0xFB.
  if (!token || token->size() != 2) return std::nullopt;
  return parse_hex_byte(*token);
}

std::optional<std::uint8_t> read_byte_value(ConfigReader& reader) {
  std::uint8_t byte = 0;
  if (!read_hex_bytes(reader, &byte, 1)) return std::nullopt;
  return byte;
}

std::optional<std::uint16_t> read_word_value(ConfigReader& reader) {
  std::array<std::uint8_t, 2> bytes{};
  if (!read_hex_bytes(reader, bytes.data(), bytes.size())) return std::nullopt;
  // Tokens "12" and "34" give 0x1234.
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::optional<StationAddress> read_address_value(ConfigReader& reader) {
  StationAddress::Bytes bytes{};
  if (!read_hex_bytes(reader, bytes.data(), bytes.size())) return std::nullopt;
  return StationAddress(bytes);
}

std::optional<bool> read_on_off(ConfigReader& reader) {
  const auto index = read_word_of(reader, kOnOffWords);
  if (!index) return std::nullopt;
  return *index == 1;
}

std::optional<bool> read_level(ConfigReader& reader) {
  const auto index = read_word_of(reader, kLevelWords);
  if (!index) return std::nullopt;
  // True stands for "LOW", index 1 in kLevelWords, not for a high level.
  return *index == 1;
}

std::optional<std::uint8_t> read_rom_size(ConfigReader& reader) {
  const auto index = read_word_of(reader, kRomSizeWords);
  if (!index) return std::nullopt;
  return static_cast<std::uint8_t>(*index);
}

std::optional<Connector> read_connector(ConfigReader& reader) {
  const auto index = read_word_of(reader, kConnectorWords);
  if (!index) return std::nullopt;
  return *index == 0 ? Connector::AutoPcs : Connector::Mii;
}

void read_byte_string(ConfigReader& reader, EepromBuffer& EepromImage, std::size_t first, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Every pass uses up one position whether or not its token converts: with `first` 16, the
    // tokens "AA ZZ BB" set bytes 16 and 18 and leave 17 as it was. A line that ends early leaves
    // the remaining bytes alone.
    const std::optional<std::uint8_t> byte = hex_byte_token(reader.read_value());
    if (byte && first + i < kImageBytes) EepromImage.set_byte(first + i, *byte);
  }
}

// An empty value still counts as read, since only the end of the file gives no token.
bool read_text_value(ConfigReader& reader) { return reader.read_value().has_value(); }

}  // namespace nvburn::config
