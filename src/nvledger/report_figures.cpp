// report_figures.cpp: totals, yields, idle times and the pool's rates, from the report's counts.
#include "nvledger/report_figures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "util/text_format.h"
#include "ledger/clock.h"

namespace nvburn::nvledger {

namespace {

using Instant = std::chrono::system_clock::time_point;

constexpr double kSecondsADay = 86'400.0;

// Whole seconds, negative when `to` is the earlier. A text that does not parse gives 0, which a
// caller cannot tell from two equal times.
long long seconds_between(const std::string& from, const std::string& to) {
  const std::optional<Instant> a = ledger::parse_utc(from), b = ledger::parse_utc(to);
  if (!a || !b) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count();
}

// Merges the hourly counts and the last rows under the station's name, so a station found in
// either list gets one entry, and the map's order sorts them by name. A station with only a last
// row keeps zero totals and no yield; one without a last row keeps `last` and `idle` empty.
std::vector<StationFigures> station_figures(const ledger::Report& report) {
  std::map<std::string, StationFigures> stations;
  for (const ledger::StationHour& hour : report.hours) {
    StationFigures& station = stations[hour.station];
    station.station = hour.station;
    station.totals.add(hour.counts);
  }
  for (const ledger::Record& last : report.last_rows) {
    StationFigures& station = stations[last.station];
    station.station = last.station;
    station.last = last;
    // Measured to the window's end, not to the present; a row dated after that end counts as 0 s.
    station.idle = std::max(0LL, seconds_between(last.at, report.window.until));
  }
  std::vector<StationFigures> shown;
  for (auto& [name, station] : stations) {
    station.yield = yield_of(station.totals);
    shown.push_back(std::move(station));
  }
  return shown;
}

// Good and Bad states keep their columns even at zero; the others need a row to appear. With 40
// programmed and 2 moved, the indexes are 0, 1 and 2.
std::vector<std::size_t> states_shown(const ledger::StateCounts& totals) {
  std::vector<std::size_t> shown;
  for (std::size_t n = 0; n < kReportedStates.size(); ++n)
    if (kReportedStates[n].yield != YieldRole::Neither || totals.of(kReportedStates[n].state) != 0) shown.push_back(n);
  return shown;
}

PoolRate rate_of(std::int64_t used, double days, std::int64_t left, const std::string& until) {
  PoolRate rate{.used = used, .days = days, .per_day = ledger::per_day(used, days)};
  rate.days_left = ledger::days_left(left, rate.per_day);
  const std::optional<Instant> end = ledger::parse_utc(until);
  if (rate.days_left && end) rate.runs_out = ledger::day_after(*end, *rate.days_left);
  return rate;
}

void pool_figures(const ledger::Report& report, Figures& figures) {
  if (!report.pool) return;
  const std::int64_t left = report.pool->left;
  const std::int64_t used = std::accumulate(report.pool_hours.begin(), report.pool_hours.end(), std::int64_t{0});
  // Fractional on purpose: a window of 12 hours is 0.5 days.
  const double days = static_cast<double>(seconds_between(report.window.since, report.window.until)) / kSecondsADay;
  figures.window_rate = rate_of(used, days, left, report.window.until);
  figures.week_rate = rate_of(report.pool->last_week, ledger::kRateDays, left, report.window.until);
  std::int64_t later = 0;
  figures.pool_left.assign(report.pool_hours.size(), left);
  // Walks back from the last hour, which ends with `left`; an earlier hour's end adds what the
  // hours after it used. With 100 left and hourly use of 5, 3 and 2, the ends are 105, 102 and
  // 100. An hour's own use joins `later` only after its end is stored, or the figure would be its
  // start.
  for (std::size_t n = report.pool_hours.size(); n-- > 0;) {
    figures.pool_left[n] = left + later;
    later += report.pool_hours[n];
  }
}

}  // namespace

const ReportedState& reported_state(ledger::State state) {
  for (const ReportedState& shown : kReportedStates)
    if (shown.state == state) return shown;
  return kReportedStates.front();
}

// Neither states count on no side: 97 programmed, 3 failed and 10 moved give 0.97. The early
// return keeps a window without written boards from dividing by zero.
std::optional<double> yield_of(const ledger::StateCounts& counts) {
  std::int64_t good = 0, bad = 0;
  for (const ReportedState& shown : kReportedStates) {
    if (shown.yield == YieldRole::Good) good += counts.of(shown.state);
    if (shown.yield == YieldRole::Bad) bad += counts.of(shown.state);
  }
  if (good + bad == 0) return std::nullopt;
  return static_cast<double>(good) / static_cast<double>(good + bad);
}

Figures figures_of(const ledger::Report& report) {
  Figures figures{.stations = station_figures(report)};
  for (const StationFigures& station : figures.stations) figures.totals.add(station.totals);
  figures.yield = yield_of(figures.totals);
  figures.shown_states = states_shown(figures.totals);
  // Cuts the start to its hour, so 08:30:15 becomes 08:00:00. The loop makes one text per entry of
  // `pool_hours`, so that one index means the same hour here and in `pool_left`.
  const std::optional<Instant> first = ledger::parse_utc(report.window.since.substr(0, 13) + ":00:00Z");
  for (std::size_t n = 0; first && n < report.pool_hours.size(); ++n)
    figures.hour_starts.push_back(ledger::utc_text(*first + std::chrono::hours(n)));
  pool_figures(report, figures);
  return figures;
}

// Rounds down to the units shown: 3,599 s is 59 min, and 12,000 s is 3 h 20 min.
std::string duration_text(long long seconds) {
  if (seconds < 60) return format_text("%lld s", seconds);
  if (seconds < 3600) return format_text("%lld min", seconds / 60);
  if (seconds < 86'400) return format_text("%lld h %lld min", seconds / 3600, seconds % 3600 / 60);
  return format_text("%lld d %lld h", seconds / 86'400, seconds % 86'400 / 3600);
}

// To a tenth, but never to 100.0 % with a failure among the boards, nor to
// 0.0 % with a board programmed.
std::string yield_text(const std::optional<double>& yield) {
  if (!yield) return "-";
  // Counts in tenths of a percent: 0.9996 rounds to 1000 and is held at 999, shown as 99.9 %;
  // 0.0004 rounds to 0 and is raised to 1, shown as 0.1 %.
  const double tenths = std::clamp(std::round(*yield * 1000), *yield > 0 ? 1.0 : 0.0, *yield < 1 ? 999.0 : 1000.0);
  return format_text("%.1f %%", tenths / 10);
}

std::string hour_text(const std::string& hour) { return hour.substr(0, 10) + " " + hour.substr(11, 5); }

std::string threshold_text(const ledger::PoolWarning& warning) {
  std::string text;
  if (warning.below) text += grouped_number(*warning.below) + " addresses left";
  if (warning.below && warning.days) text += " or ";
  if (warning.days) text += grouped_number(*warning.days) + " days at the last week's rate";
  return text.empty() ? text : "below " + text;
}

std::string rate_text(double per_day) {
  if (per_day >= 100) return grouped_number(std::llround(per_day));
  return format_text(per_day >= 10 ? "%.1f" : "%.2f", per_day);
}

}  // namespace nvburn::nvledger
