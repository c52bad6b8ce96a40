// ascii.h: letters compared without regard to case, the ASCII way, whatever the locale.
#pragma once

#include <string_view>

namespace nvburn {

/// A to Z become a to z; every other byte stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Whether `text` begins with `prefix`, letters in either case. Switches,
/// keywords and value words are all matched this way.
constexpr bool begins_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

/// Whether the two are equal, letters in either case.
constexpr bool equal_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && begins_with_folded(a, b);
}

}  // namespace nvburn
