// report.cpp: the report's statements: each grouped or bounded by the engine, through the indexes of the rows' times and stations.
#include "ledger/report.h"

#include <algorithm>
#include <map>

#include "ledger/clock.h"
#include "ledger/rows.h"

namespace nvburn::ledger {

namespace {

using Instant = std::chrono::system_clock::time_point;

// "2026-12-24T08", the hour of a row's time: its first 13 characters.
constexpr std::size_t kHourLength = 13;
const std::string kHourEnd = ":00:00Z";

std::string hour_of(const std::string& at) { return at.substr(0, kHourLength) + kHourEnd; }

/// " AND station = $N" with the station as parameter N, where the window has one.
std::string station_test(const ReportWindow& window, Params& params) {
  if (!window.station) return {};
  params.emplace_back(*window.station);
  return " AND station = $" + std::to_string(params.size());
}

/// The rows of `read_hours` as they come: station, hour, state, whether in the pool, count.
class HourTally {
 public:
  HourTally(const ReportWindow& window, Report& report) : window_(window), report_(report) {
    first_ = parse_utc(hour_of(window.since));
    report.pool_hours.assign(hours_between(window.since, window.until), 0);
  }
  /// False for a row that is not what the statement gives.
  bool take(const Row& row) {
    const std::optional<State> state = row.size() == 5 && row[2] ? state_of_name(*row[2]) : std::nullopt;
    const std::optional<std::int64_t> count = state ? number_column(row[4]) : std::nullopt;
    const std::optional<Instant> hour = count && row[0] && row[1] ? parse_utc(*row[1] + kHourEnd) : std::nullopt;
    if (!hour || !first_ || *hour < *first_) return false;
    if (!window_.station || row[0] == window_.station) counted_[{*row[0], *row[1] + kHourEnd}].add(*state, *count);
    const auto index = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::hours>(*hour - *first_).count());
    if (row[3] == "1" && holds_address(*state) && index < report_.pool_hours.size()) report_.pool_hours[index] += *count;
    return true;
  }
  /// Puts the counts into the report, by station, then hour.
  void end() {
    for (auto& [key, counts] : counted_)
      report_.hours.push_back({.station = key.first, .hour = key.second, .counts = std::move(counts)});
  }

 private:
  const ReportWindow& window_;
  Report& report_;
  std::optional<Instant> first_;
  std::map<std::pair<std::string, std::string>, StateCounts> counted_;
};

// The window's rows counted by station, hour, state and whether their
// address lies in the pool, in one pass over the index of their times.
Result<Done> read_hours(Database& db, const ReportWindow& window, const std::optional<Pool>& pool, Report& report) {
  const Statement hours = hours_statement(window, pool);
  HourTally tally(window, report);
  bool unreadable = false;
  Result<Done> done = db.query_each(hours.sql, hours.params,
                                    [&](const Row& row) { return tally.take(row) || (unreadable = true, false); });
  if (!done) return done;
  if (unreadable) return unreadable_row(db.name());
  tally.end();
  return Done{};
}

Result<std::vector<Record>> read_last_rows(Database& db, const ReportWindow& window) {
  const Statement last = last_rows_statement(window);
  if (window.station) return read_rows(db.query(last.sql, last.params), db.name(), record_of_row);
  const Result<Rows> ids = db.query(last.sql, last.params);
  if (!ids) return ids.error();
  std::vector<Record> rows;
  for (const Row& id : *ids) {
    if (!id.front()) continue;  // a station whose rows all come later
    Result<std::vector<Record>> row =
        read_rows(db.query("SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE id = $1",
                           {number_column(id.front()).value_or(-1)}),
                  db.name(), record_of_row);
    if (!row) return row.error();
    rows.insert(rows.end(), row->begin(), row->end());
  }
  return rows;
}

// Through the partial index of the failed rows, by their times; the most
// frequent causes are kept, and the failures of the others counted.
Result<Done> read_causes(Database& db, const ReportWindow& window, Report& report) {
  const Statement causes = causes_statement(window);
  bool unreadable = false;
  Result<Done> done = db.query_each(causes.sql, causes.params, [&](const Row& row) {
    const std::optional<std::int64_t> count = row.size() == 4 ? number_column(row[2]) : std::nullopt;
    if (!count) return unreadable = true, false;
    if (report.causes.size() < kMostCauses)
      report.causes.push_back({.message = row[0].value_or(""), .reason = row[1].value_or(""), .count = *count,
                               .last = row[3].value_or("")});
    else report.other_failures += *count;
    return true;
  });
  if (!done) return done;
  if (unreadable) return unreadable_row(db.name());
  return Done{};
}

// Through the partial index of the open rows; the first kMostOpen are kept.
Result<Done> read_open(Database& db, const ReportWindow& window, Report& report) {
  const Statement open = open_statement(window);
  return each_record(db, open.sql, open.params, [&report](const Record& row) {
    if (report.open.size() < kMostOpen) report.open.push_back(row);
    ++report.open_count;
    return true;
  });
}

}  // namespace

// Every station is read: the pool's hours are the line's.
Statement hours_statement(const ReportWindow& window, const std::optional<Pool>& pool) {
  const Pool range = pool ? *pool : Pool{.first = StationAddress(1), .last = StationAddress(0)};  // none: no address lies in it
  return {"SELECT station, substr(state_at, 1, 13), state, CASE WHEN address BETWEEN $3 AND $4 THEN 1 ELSE 0 END,"
          " COUNT(*) FROM adapters WHERE state_at >= $1 AND state_at < $2 GROUP BY 1, 2, 3, 4",
          {window.since, window.until, number(range.first), number(range.last)}};
}

// The stations are found by skipping from one to the next along the index
// of stations, a lookup each, and each one's latest row (its id) through the
// same index: a few lookups per station, whatever the rows.
Statement last_rows_statement(const ReportWindow& window) {
  if (window.station)
    return {"SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE station = $2 AND state_at < $1"
            " ORDER BY state_at DESC, id DESC LIMIT 1",
            {window.until, *window.station}};
  return {"WITH RECURSIVE stations (station) AS (SELECT MIN(station) FROM adapters UNION ALL"
          " SELECT (SELECT MIN(a.station) FROM adapters a WHERE a.station > s.station) FROM stations s"
          " WHERE s.station IS NOT NULL)"
          " SELECT (SELECT a.id FROM adapters a WHERE a.station = s.station AND a.state_at < $1"
          " ORDER BY a.state_at DESC, a.id DESC LIMIT 1) FROM stations s WHERE s.station IS NOT NULL",
          {window.until}};
}

// The state a word of the statement: only then may the engine take the
// partial index of the failed rows.
Statement causes_statement(const ReportWindow& window) {
  Params params{window.since, window.until};
  const std::string sql = "SELECT COALESCE(failure_message, ''), COALESCE(failure_reason, ''), COUNT(*), MAX(state_at)"
                          " FROM adapters WHERE " + state_predicate({State::Failed}) + " AND state_at >= $1 AND state_at < $2" +
                          station_test(window, params) + " GROUP BY 1, 2 ORDER BY 3 DESC, 4 DESC, 1, 2";
  return {sql, params};
}

// The words of the partial index of the open rows, adapters_open.
Statement open_statement(const ReportWindow& window) {
  Params params;
  const std::string sql = "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + open_predicate() +
                          station_test(window, params) + " ORDER BY state_at, id";
  return {sql, params};
}

StateCounts::StateCounts() : counts_(state_names().size(), 0) {}

void StateCounts::add(const StateCounts& other) {
  for (std::size_t n = 0; n < counts_.size(); ++n) counts_[n] += other.counts_[n];
}

std::size_t hours_between(const std::string& since, const std::string& until) {
  const std::optional<Instant> first = parse_utc(hour_of(since)), end = parse_utc(until);
  if (!first || !end || *end <= *first) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*end - *first).count();
  return static_cast<std::size_t>((seconds + 3599) / 3600);
}

Result<Report> read_report(Database& db, const ReportWindow& window, Instant now) {
  Report report{.ledger = db.name(), .window = window, .made_at = utc_text(now)};
  const std::optional<Instant> until = parse_utc(window.until);
  if (!until || !parse_utc(window.since) || window.since >= window.until)
    return Error{"ledger " + db.name() + ": a report's window must begin before it ends"};
  Result<std::optional<PoolOutlook>> pool = pool_outlook(db, *until);
  if (!pool) return pool.error();
  report.pool = *pool;
  if (Result<Done> hours = read_hours(db, window, *pool ? std::optional((*pool)->pool) : std::nullopt, report); !hours)
    return hours.error();
  Result<std::vector<Record>> last = read_last_rows(db, window);
  if (!last) return last.error();
  report.last_rows = std::move(*last);
  std::sort(report.last_rows.begin(), report.last_rows.end(),
            [](const Record& a, const Record& b) { return a.station < b.station; });
  if (Result<Done> causes = read_causes(db, window, report); !causes) return causes.error();
  if (Result<Done> open = read_open(db, window, report); !open) return open.error();
  return report;
}

}  // namespace nvburn::ledger
