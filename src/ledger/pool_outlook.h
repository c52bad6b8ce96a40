// pool_outlook.h: how the line's pool stands at a time: its addresses left, the last week's rate, the day it runs out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ledger/database.h"
#include "ledger/pool.h"

namespace nvburn::ledger {

/// The days before which the pool's rate is judged: the last week's.
inline constexpr int kRateDays = 7;

/// When the pool warns: fewer addresses left than `below`, or fewer days
/// than `days` at the last week's rate. None: that warning is off.
struct PoolWarning {
  std::optional<std::int64_t> below{};
  std::optional<std::int64_t> days{};
  friend bool operator==(const PoolWarning&, const PoolWarning&) = default;
};

/// The pool as it stood at one time.
struct PoolOutlook {
  Pool pool;                   ///< the range
  std::string at;              ///< the time it is judged at (`utc_text`'s form)
  std::int64_t size = 0;       ///< addresses in the range
  std::int64_t left = 0;       ///< of them held by no row at `at`
  std::int64_t last_week = 0;  ///< that rows came to hold in the kRateDays days before `at`, and hold still
  PoolWarning warning{};       ///< the thresholds the line set
};

/// The line's pool at `at` (the addresses rows came to hold after it count
/// as left); none without a pool. The rows counted are those that hold an
/// address of the pool now, by the time they reached their state.
Result<std::optional<PoolOutlook>> pool_outlook(Database& db, std::chrono::system_clock::time_point at);

/// The same, only where the pool is under a threshold its line set: none
/// without a pool, without thresholds (then nothing is counted) or above them.
Result<std::optional<PoolOutlook>> pool_warning(Database& db, std::chrono::system_clock::time_point at);
/// Sets the pool's thresholds in place of the earlier ones; fails without a pool.
Result<Done> set_pool_warning(Database& db, const PoolWarning& warning);

/// The rows that hold an address of `pool` and reached their state at
/// `from` or later and before `to` (`utc_text`'s form; an empty `to` for no
/// end), read through the index of their times.
Result<std::int64_t> pool_use_between(Database& db, const Pool& pool, const std::string& from, const std::string& to);
/// Its statement.
Statement pool_use_statement(const Pool& pool, const std::string& from, const std::string& to);

/// Addresses a day, `used` over `days` days.
double per_day(std::int64_t used, double days);
/// How many days `left` addresses last at `rate` a day; none at no rate.
std::optional<double> days_left(std::int64_t left, double rate);
/// The day, "2027-01-03" (UTC), that `days` after `from` falls on.
std::string day_after(std::chrono::system_clock::time_point from, double days);

/// Whether the pool is under a threshold its line set.
bool under_warning(const PoolOutlook& outlook);
/// "the pool has 1,200 addresses left, about 2 days at the last week's rate".
std::string warning_text(const PoolOutlook& outlook);

}  // namespace nvburn::ledger
