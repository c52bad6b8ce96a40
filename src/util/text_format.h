// text_format.h: printf-style formatting into a std::string.
#pragma once

#include <string>

namespace nvburn {

/// Formats like std::snprintf and returns the whole result, however long.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* fmt, ...);

/// A whole number with its thousands set apart for a person: "1,200", "-65,536".
std::string grouped_number(long long value);

}  // namespace nvburn
