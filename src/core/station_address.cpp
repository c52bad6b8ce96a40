// station_address.cpp: a station address written and read in its two forms.
#include "core/station_address.h"

#include <algorithm>
#include <vector>

#include "util/ascii.h"
#include "util/text_format.h"

namespace nvburn {

namespace {

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  const char lower = ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return static_cast<unsigned>(lower - 'a' + 10);
  return std::nullopt;
}

/// A byte written as exactly two hexadecimal digits.
std::optional<std::uint8_t> byte_of(std::string_view pair) {
  if (pair.size() != 2) return std::nullopt;
  const auto high = hex_digit(pair[0]), low = hex_digit(pair[1]);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high << 4 | *low);
}

/// The pieces of `text` between separators; for blanks, runs of spaces and
/// tabs separate and may lead or trail.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators, bool runs) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    if (!runs || end > at) found.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return found;
}

std::optional<StationAddress> address_of_pieces(const std::vector<std::string_view>& pairs) {
  if (pairs.size() != kNodeIdBytes) return std::nullopt;
  StationAddress::Bytes bytes{};
  for (std::size_t n = 0; n < kNodeIdBytes; ++n) {
    const std::optional<std::uint8_t> byte = byte_of(pairs[n]);
    if (!byte) return std::nullopt;
    bytes[n] = *byte;
  }
  return StationAddress(bytes);
}

}  // namespace

std::string StationAddress::node_id_text() const {
  std::string text;
  for (std::size_t n = 0; n < kNodeIdBytes; ++n) text += format_text(n == 0 ? "%02X" : " %02X", byte(n));
  return text;
}

std::string StationAddress::colon_text() const {
  std::string text;
  for (std::size_t n = 0; n < kNodeIdBytes; ++n) text += format_text(n == 0 ? "%02x" : ":%02x", byte(n));
  return text;
}

std::optional<StationAddress> StationAddress::parse(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return address_of_pieces(pieces(text, ":", false));
  return address_of_pieces(pieces(text, " \t", true));
}

}  // namespace nvburn
