// clock.cpp: the ledger's time stamps.
#include "ledger/clock.h"

#include <ctime>

#include "base/text_format.h"

namespace nvburn::ledger {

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

}  // namespace nvburn::ledger
