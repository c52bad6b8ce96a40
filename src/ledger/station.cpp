// station.cpp: the station's name and the run's id.
#include "ledger/station.h"

#include <unistd.h>

#include <array>

#include "ledger/clock.h"

namespace nvburn::ledger {

// Picks the first non-empty name from the environment value, the host name and "unnamed", so the
// result is never empty; callers can pass it on to run_id.
std::string station_name(const char* from_environment) {
  if (from_environment != nullptr && *from_environment != '\0') return from_environment;
  std::array<char, 256> host{};
  // The last byte of the zero-filled array is held back, so even a truncated host name ends in a
  // null.
  if (gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') return "unnamed";
  return host.data();
}

std::string run_id(std::string_view station, long process, std::chrono::system_clock::time_point start) {
  // The process number separates simultaneous runs on one PC; the start time separates later runs
  // that reuse a number.
  return std::string(station) + "/" + std::to_string(process) + "/" + utc_text(start);
}

}  // namespace nvburn::ledger
