// station.cpp: the station's name and the run's id.
#include "ledger/station.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "ledger/clock.h"

namespace nvburn::ledger {

std::string station_name(const char* from_environment) {
  if (from_environment != nullptr && *from_environment != '\0') return from_environment;
  // The array starts zeroed and gethostname gets one byte less than it holds, so a name cut short
  // still ends in a NUL.
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') return "unnamed";
  return host.data();
}

std::string run_id(std::string_view station, long process, std::chrono::system_clock::time_point start) {
  return std::string(station) + "/" + std::to_string(process) + "/" + utc_text(start);
}

std::string run_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may give fewer bytes than asked, so each turn asks for the rest, behind those
    // already there.
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  // The high half comes first: byte 3A adds "3a", and 16 bytes make the 32 lower-case digits that
  // `is_run_token` asks for; it takes no capitals.
  for (unsigned char byte : bytes) token += {kDigits[byte >> 4], kDigits[byte & 0xF]};
  return token;
}

bool is_run_token(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace nvburn::ledger
