// known_texts.h: whether a reader's console output holds nothing but its own warnings.
#pragma once

#include <cstddef>
#include <string_view>

namespace nvburn::testing {

/// Whether `out` is nothing but reject_line warnings and the newlines of Version lines.
inline bool only_known_texts(std::string_view out) {
  constexpr std::string_view head = "\a\nUnrecognized command format at line ";
  constexpr std::string_view tail = " !!!\n  The line has been ignored!";
  std::size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '\n') {
      ++i;
      continue;
    }
    if (out.compare(i, head.size(), head) != 0) return false;
    i += head.size();
    const std::size_t digits = out.find_first_not_of("0123456789", i);
    if (digits == i || digits == std::string_view::npos || out.compare(digits, tail.size(), tail) != 0) return false;
    i = digits + tail.size();
  }
  return true;
}

}  // namespace nvburn::testing
