// clock.cpp: the ledger's time stamps.
#include "ledger/clock.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "util/text_format.h"

namespace nvburn::ledger {

// Supplies the current time and converts between time points and the ledger's UTC text. One parser
// takes a day, a minute or a full second and returns text in the full form, filling the absent
// parts with zero. The other turns the full form back into a time point. All conversions use UTC,
// so the station's time zone has no effect.
Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string utc_text(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return format_text("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

namespace {

/// The value of the digits of `text` at [at, at + count), or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  const char* first = text.data() + at;
  if (at + count > text.size()) return -1;
  for (const char* c = first; c < first + count; ++c)
    if (*c < '0' || *c > '9') return -1;
  // The loop above must come first: `from_chars` would accept a leading minus sign, and would stop
  // quietly at the first character that is not a digit.
  std::from_chars(first, first + count, value);
  return value;
}

int days_in_month(int year, int month) {
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 has none.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::optional<std::string> parse_utc_text(std::string_view text) {
  // Positions of "YYYY-MM-DDTHH:MM:SSZ".
  const bool day = text.size() == 10, minute = text.size() == 17, second = text.size() == 20;
  if (!day && !minute && !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!day && (text[10] != 'T' || text[13] != ':' || text.back() != 'Z' || (second && text[16] != ':')))
    return std::nullopt;
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), date = digits(text, 8, 2);
  const int hour = day ? 0 : digits(text, 11, 2), min = day ? 0 : digits(text, 14, 2);
  const int sec = second ? digits(text, 17, 2) : 0;
  // The month is tested before `days_in_month` runs, since that function uses it as an array
  // index. A -1 from `digits` fails these range tests too, so it needs no check of its own.
  if (year < 0 || month < 1 || month > 12 || date < 1 || date > days_in_month(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59) return std::nullopt;
  return format_text("%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, date, hour, min, sec);
}

std::optional<std::chrono::system_clock::time_point> parse_utc(std::string_view text) {
  std::tm utc{};
  char zone = 0;
  const std::string whole(text);
  if (whole.size() != 20 || std::sscanf(whole.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon,
                                        &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone) != 7 ||
      zone != 'Z')
    return std::nullopt;
  // `tm` counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  const std::time_t seconds = timegm(&utc);
  // `timegm` reports failure as -1, which is also the second before 1970 began, so that one time
  // yields none as well.
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace nvburn::ledger
