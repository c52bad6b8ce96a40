// hex_text.cpp: parsing and writing hexadecimal bench values.
#include "platform/sim/hex_text.h"

#include "util/ascii.h"
#include "util/text_format.h"

namespace nvburn::sim {

namespace {

// Turns hexadecimal text into numbers, byte lists and PCI locations, and back again. The parsers
// share one digit lookup that answers -1 for a character that is no digit, and they give nullopt
// at the first fault, so a caller does not get a half-parsed value. Numbers and location fields go
// through one fixed-width loop, while byte lists have their own because they allow blanks.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::uint32_t> parse_hex_digits(std::string_view text, std::size_t digits) {
  // Eight digits fill 32 bits, so a ninth would shift the first one out. An empty text is refused
  // here too, since parse_hex_u32 passes the text's own size.
  if (text.size() != digits || digits == 0 || digits > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int d = digit_value(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return value;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  // A bare "0x" keeps its prefix and then fails on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  return parse_hex_digits(text, text.size());
}

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t group = 0;  // digits in the current blank-separated group
  int high = 0;
  for (char c : text) {
    if (is_blank(c)) {
      // A blank must not split a pair: "5 0" is refused, while a run of blanks passes because an
      // empty group is even.
      if (group % 2 != 0) return std::nullopt;
      group = 0;
      continue;
    }
    const int d = digit_value(c);
    if (d < 0) return std::nullopt;
    if (group++ % 2 == 0)
      high = d;
    else
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | d));
  }
  if (group % 2 != 0) return std::nullopt;
  // Empty or all-blank text gives an empty list, not nullopt.
  return bytes;
}

std::optional<PciLocation> parse_location(std::string_view text) {
  // The size is tested first, so the fixed positions exist when they are indexed.
  if (text.size() != 7 || text[2] != ':' || text[5] != '.') return std::nullopt;
  const auto bus = parse_hex_digits(text.substr(0, 2), 2);
  const auto device = parse_hex_digits(text.substr(3, 2), 2);
  const auto function = parse_hex_digits(text.substr(6, 1), 1);
  // Two digits reach 0xFF and one reaches 0xF, so device and function need bounds of their own.
  if (!bus || !device || !function || *device > 0x1F || *function > 7) return std::nullopt;
  return PciLocation{.bus = static_cast<std::uint8_t>(*bus),
                         .device = static_cast<std::uint8_t>(*device),
                         .function = static_cast<std::uint8_t>(*function)};
}

std::string hex_byte_text(std::uint8_t value) { return format_text("%02X", value); }

std::string hex_bytes_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += hex_byte_text(b);
  }
  return text;
}

std::string location_text(const PciLocation& at) {
  return format_text("%02X:%02X.%X", at.bus, at.device, at.function);
}

}  // namespace nvburn::sim
