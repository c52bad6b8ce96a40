// ledger_record.h: a line's earlier record of many boards, as nvledger import reads it, for ledgers at scale.
#pragma once

#include <cstdint>
#include <string>

#include "core/station_address.h"

namespace nvburn::testing {

/// `count` lines of the short form, one station for every 1000 boards, with
/// addresses counting up from `first`; with `holes`, every holes-th address
/// is left out (one the line never used, or gave back), so that a pool over
/// these addresses has free ones among the held.
inline std::string record_of(int count, std::uint64_t first = 0x00D52A000000, int holes = 0) {
  std::string text;
  for (int n = 0, at = 0; n < count; ++at) {
    if (holes > 0 && at % holes == holes - 1) continue;
    text += StationAddress{first + static_cast<std::uint64_t>(at)}.colon_text() + ",line-" + std::to_string(n / 1000) +
            ",0000:03:00.0,5176,2026-12-24T08:00:00Z\n";
    ++n;
  }
  return text;
}

}  // namespace nvburn::testing
