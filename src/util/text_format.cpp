// text_format.cpp: printf-style formatting into a std::string.
#include "util/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace nvburn {

std::string format_text(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

std::string grouped_number(long long value) {
  const std::string digits = format_text("%lld", value);
  const std::size_t lead = value < 0 ? 1 : 0;
  std::string text = digits.substr(0, lead);
  for (std::size_t at = lead; at < digits.size(); ++at) {
    if (at > lead && (digits.size() - at) % 3 == 0) text += ',';
    text += digits[at];
  }
  return text;
}

}  // namespace nvburn
