// text_format.h: printf-style formatting into a std::string.
#pragma once

#include <string>

namespace nvburn {

/// Formats like std::snprintf and returns the whole result, however long.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* fmt, ...);

}  // namespace nvburn
