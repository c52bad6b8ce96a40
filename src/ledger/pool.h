// pool.h: the range of station addresses a whole line draws from.
#pragma once

#include <string>

#include "core/station_address.h"

namespace nvburn::ledger {

/// A range of addresses that a whole line draws from, both ends included.
struct Pool {
  StationAddress first;  ///< the lowest address of the range
  StationAddress last;   ///< the highest
  friend bool operator==(const Pool&, const Pool&) = default;
};

/// Why a pool cannot be used, or empty when it can: the ends must be in order
/// and share the three prefix bytes, which a series never advances.
std::string pool_problem(Pool pool);

}  // namespace nvburn::ledger
