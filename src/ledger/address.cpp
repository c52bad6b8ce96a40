// address.cpp: station addresses between the image, the ledger's numbers and their two written forms.
#include "ledger/address.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "util/text_format.h"

namespace nvburn::ledger {

namespace {

// Converts a station address between six image bytes, one 48-bit number and text. Image bytes and
// parsed text are packed the same way, first byte most significant, so 00:d5:2a:70:00:35 becomes
// 0x00D52A700035 by either route. Text is first split into pieces, then each piece is checked, and
// one bad piece refuses the whole address. The pool check compares the packed numbers and answers
// with a reason in words.
constexpr std::size_t kAddressBytes = 6;
constexpr std::uint64_t kPrefixShift = 24;  // bytes 0x0E-0x10 stand above the 24-bit counter

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return static_cast<unsigned>(lower - 'a' + 10);
  return std::nullopt;
}

/// A byte written as exactly two hexadecimal digits.
std::optional<unsigned> byte_of(std::string_view pair) {
  if (pair.size() != 2) return std::nullopt;
  const auto high = hex_digit(pair[0]), low = hex_digit(pair[1]);
  if (!high || !low) return std::nullopt;
  return *high << 4 | *low;
}

/// The pieces of `text` between separators; for blanks, runs of spaces and
/// tabs separate and may lead or trail.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators, bool runs) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  // The test admits `at` equal to the size, so a trailing separator still yields a last, empty
  // piece. With `runs` false, six bytes followed by a colon therefore make seven pieces, and the
  // address is refused; with `runs` true, empty pieces are dropped.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    if (!runs || end > at) found.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return found;
}

std::optional<Address> address_of_pieces(const std::vector<std::string_view>& bytes) {
  if (bytes.size() != kAddressBytes) return std::nullopt;
  std::uint64_t value = 0;
  for (std::string_view pair : bytes) {
    const std::optional<unsigned> byte = byte_of(pair);
    if (!byte) return std::nullopt;
    value = value << 8 | *byte;
  }
  return Address{value};
}

}  // namespace

Address address_of_image(const EepromBuffer& image) {
  std::uint64_t value = 0;
  for (std::size_t n = 0; n < kAddressBytes; ++n) value = value << 8 | image.byte(kNodeIdOffset + n);
  return {value};
}

std::string address_text(Address address) {
  const std::uint64_t v = address.value;
  return format_text("%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(v >> 40 & 0xFF),
                     static_cast<unsigned>(v >> 32 & 0xFF), static_cast<unsigned>(v >> 24 & 0xFF),
                     static_cast<unsigned>(v >> 16 & 0xFF), static_cast<unsigned>(v >> 8 & 0xFF),
                     static_cast<unsigned>(v & 0xFF));
}

std::optional<Address> parse_address(std::string_view text) {
  // One colon anywhere selects the colon form. Mixed separators then fail, because a piece such as
  // "d5 2a" is not two characters long.
  if (text.find(':') != std::string_view::npos) return address_of_pieces(pieces(text, ":", false));
  return address_of_pieces(pieces(text, " \t", true));
}

std::string pool_problem(Pool pool) {
  if (pool.first > pool.last)
    return "the pool's first address " + address_text(pool.first) + " lies above its last " + address_text(pool.last);
  // Order alone is not enough: 00:d5:2a:ff:ff:ff to 00:d5:2b:00:00:00 ascends, but the shifted
  // values 0x00D52A and 0x00D52B differ.
  if (pool.first.value >> kPrefixShift != pool.last.value >> kPrefixShift)
    return "the pool's ends " + address_text(pool.first) + " and " + address_text(pool.last) +
           " differ in their first three bytes, which a series never advances";
  return {};
}

}  // namespace nvburn::ledger
