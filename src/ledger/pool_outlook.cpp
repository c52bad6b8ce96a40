// pool_outlook.cpp: the pool's addresses left and its rate, counted by the engine through the index of the rows' times.
#include "ledger/pool_outlook.h"

#include <cmath>

#include "util/text_format.h"
#include "ledger/clock.h"
#include "ledger/ledger.h"
#include "ledger/pool_free.h"
#include "ledger/rows.h"
#include "ledger/states.h"

namespace nvburn::ledger {

namespace {

using Instant = std::chrono::system_clock::time_point;

constexpr double kSecondsADay = 86'400.0;

Result<std::int64_t> one_number(Database& db, const std::string& sql, const Params& params) {
  const Result<Rows> rows = db.query(sql, params);
  if (!rows) return rows.error();
  const std::optional<std::int64_t> value =
      rows->size() == 1 && rows->front().size() == 1 ? number_column(rows->front().front()) : std::nullopt;
  if (!value) return unreadable_row(db.name());
  return *value;
}

}  // namespace

// The unary plus keeps SQLite, which has no statistics, off the index of
// held addresses: over a pool as large as the ledger it would read every
// row of the pool, where the index of the times reads those of the days asked.
Statement pool_use_statement(const Pool& pool, const std::string& from, const std::string& to) {
  Statement count{"SELECT COUNT(*) FROM adapters WHERE state_at >= $1 AND +address BETWEEN $2 AND $3 AND " + held_predicate(),
                  {from, number(pool.first), number(pool.last)}};
  if (!to.empty()) {
    count.sql += " AND state_at < $4";
    count.params.emplace_back(to);
  }
  return count;
}

Result<std::int64_t> pool_use_between(Database& db, const Pool& pool, const std::string& from, const std::string& to) {
  const Statement count = pool_use_statement(pool, from, to);
  return one_number(db, count.sql, count.params);
}

namespace {

/// The pool and its thresholds, with nothing counted yet.
Result<std::optional<PoolOutlook>> pool_row(Database& db, Instant at) {
  const Result<std::optional<Pool>> pool = read_pool(db);
  if (!pool) return pool.error();
  if (!*pool) return std::optional<PoolOutlook>();
  const Result<Rows> warning = db.query("SELECT warn_below, warn_days FROM pool WHERE id = 1", {});
  if (!warning) return warning.error();
  PoolOutlook outlook{.pool = **pool, .at = utc_text(at),
                      .size = static_cast<std::int64_t>((*pool)->last.value() - (*pool)->first.value() + 1)};
  if (!warning->empty() && warning->front().size() == 2)
    outlook.warning = {.below = number_column(warning->front()[0]), .days = number_column(warning->front()[1])};
  return std::optional<PoolOutlook>(outlook);
}

// Rows of a later time hold addresses that were still free at `at`.
Result<Done> count_left(Database& db, Instant at, PoolOutlook& outlook) {
  const Result<std::int64_t> free = one_number(db, "SELECT COALESCE(SUM(last_address - first_address + 1), 0) FROM pool_free", {});
  if (!free) return free.error();
  const Result<std::int64_t> after = pool_use_between(db, outlook.pool, utc_text(at), "");
  if (!after) return after.error();
  outlook.left = *free + *after;
  return Done{};
}

Result<Done> count_last_week(Database& db, Instant at, PoolOutlook& outlook) {
  const Result<std::int64_t> week =
      pool_use_between(db, outlook.pool, utc_text(at - std::chrono::hours(24 * kRateDays)), utc_text(at));
  if (!week) return week.error();
  outlook.last_week = *week;
  return Done{};
}

}  // namespace

Result<std::optional<PoolOutlook>> pool_outlook(Database& db, Instant at) {
  Result<std::optional<PoolOutlook>> outlook = pool_row(db, at);
  if (!outlook || !*outlook) return outlook;
  if (Result<Done> left = count_left(db, at, **outlook); !left) return left.error();
  if (Result<Done> week = count_last_week(db, at, **outlook); !week) return week.error();
  return outlook;
}

// The last week's rows are counted only where a threshold asks for them: a
// warning's days, or its text once the pool is under the addresses left.
Result<std::optional<PoolOutlook>> pool_warning(Database& db, Instant at) {
  Result<std::optional<PoolOutlook>> outlook = pool_row(db, at);
  if (!outlook || !*outlook) return outlook;
  const PoolWarning warning = (*outlook)->warning;
  if (!warning.below && !warning.days) return std::optional<PoolOutlook>();
  if (Result<Done> left = count_left(db, at, **outlook); !left) return left.error();
  if (!warning.days && (*outlook)->left >= *warning.below) return std::optional<PoolOutlook>();
  if (Result<Done> week = count_last_week(db, at, **outlook); !week) return week.error();
  if (!under_warning(**outlook)) return std::optional<PoolOutlook>();
  return outlook;
}

Result<Done> set_pool_warning(Database& db, const PoolWarning& warning) {
  const auto value = [](const std::optional<std::int64_t>& n) { return n ? Param{*n} : Param{}; };
  Result<std::vector<Rows>> done = db.write_step(
      {{"UPDATE pool SET warn_below = $1, warn_days = $2 WHERE id = 1 RETURNING id", {value(warning.below), value(warning.days)}}});
  if (!done) return done.error();
  if (done->front().empty()) return Error{"ledger " + db.name() + ": the ledger has no pool to warn of"};
  return Done{};
}

double per_day(std::int64_t used, double days) { return days > 0 ? static_cast<double>(used) / days : 0.0; }

std::optional<double> days_left(std::int64_t left, double rate) {
  if (rate <= 0) return std::nullopt;
  return static_cast<double>(left) / rate;
}

std::string day_after(Instant from, double days) {
  const auto later = from + std::chrono::seconds(static_cast<long long>(std::floor(days * kSecondsADay)));
  return utc_text(later).substr(0, 10);
}

bool under_warning(const PoolOutlook& outlook) {
  const PoolWarning& warn = outlook.warning;
  if (warn.below && outlook.left < *warn.below) return true;
  const std::optional<double> days = days_left(outlook.left, per_day(outlook.last_week, kRateDays));
  return warn.days && days && *days < static_cast<double>(*warn.days);
}

std::string warning_text(const PoolOutlook& outlook) {
  if (outlook.left <= 0) return "the pool has no address left";
  const std::string left = "the pool has " + grouped_number(outlook.left) + (outlook.left == 1 ? " address" : " addresses") +
                           " left";
  const std::optional<double> days = days_left(outlook.left, per_day(outlook.last_week, kRateDays));
  if (!days) return left + "; none was drawn in the last week";
  if (*days < 1) return left + ", less than a day at the last week's rate";
  const long long whole = std::llround(*days);
  return left + format_text(", about %lld day%s at the last week's rate", whole, whole == 1 ? "" : "s");
}

// Rows carry their times to the second: those of this second count as drawn
// before the next one.
Result<std::optional<PoolOutlook>> Ledger::pool_outlook() {
  return ledger::pool_outlook(*db_, clock_() + std::chrono::seconds(1));
}

Result<std::optional<PoolOutlook>> Ledger::pool_warning() {
  return ledger::pool_warning(*db_, clock_() + std::chrono::seconds(1));
}

Result<Done> Ledger::set_pool_warning(const PoolWarning& warning) { return ledger::set_pool_warning(*db_, warning); }

}  // namespace nvburn::ledger
