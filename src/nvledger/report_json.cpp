// report_json.cpp: the report's sections as JSON arrays and objects.
#include "nvledger/report_json.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "ledger/clock.h"

namespace nvburn::nvledger {

namespace {

using Json = nlohmann::ordered_json;

// A missing value is written as null, so its key stays in the output and a reader finds the same
// keys in every report.
Json or_null(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }
Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Adds one key per reported state to the caller's object, zeros included, where the tables may
// drop a state without rows. The ordered JSON type keeps keys as inserted, so the counts follow
// whatever the caller put in before.
void put_counts(Json& object, const ledger::StateCounts& counts) {
  for (const ReportedState& shown : kReportedStates)
    object[std::string(ledger::state_name(shown.state))] = counts.of(shown.state);
}

Json hours(const ledger::Report& report) {
  // Made an array at once: a default value is null, and a report without rows would then show null
  // instead of an empty list.
  Json rows = Json::array();
  for (const ledger::StationHour& hour : report.hours) {
    Json row{{"station", hour.station}, {"hour", hour.hour}};
    put_counts(row, hour.counts);
    rows.push_back(row);
  }
  return rows;
}

Json stations(const Figures& figures) {
  Json rows = Json::array();
  for (const StationFigures& station : figures.stations) {
    Json row{{"station", station.station}};
    put_counts(row, station.totals);
    row["yield"] = or_null(station.yield);
    // A station known only by its hourly counts has no last row, so this key and the next two are
    // null together.
    row["last_row"] = station.last ? Json(station.last->at) : Json(nullptr);
    row["last_run"] = station.last ? Json(station.last->run) : Json(nullptr);
    row["idle_seconds"] = station.idle ? Json(*station.idle) : Json(nullptr);
    rows.push_back(row);
  }
  return rows;
}

Json causes(const ledger::Report& report) {
  Json rows = Json::array();
  for (const ledger::CauseCount& cause : report.causes)
    rows.push_back({{"message", cause.message}, {"reason", cause.reason}, {"count", cause.count}, {"last", cause.last}});
  return rows;
}

Json open_rows(const ledger::Report& report) {
  Json rows = Json::array();
  // Ages run to the moment the report was made, not to the window's end, so a window in the past
  // still shows how old a reservation is at the report's making.
  const std::optional<std::chrono::system_clock::time_point> now = ledger::parse_utc(report.made_at);
  for (const ledger::Record& row : report.open) {
    const auto since = ledger::parse_utc(row.reserved_at);
    // A time that does not parse gives an age of 0 rather than dropping the row.
    const long long age = now && since ? std::chrono::duration_cast<std::chrono::seconds>(*now - *since).count() : 0;
    rows.push_back({{"address", row.address.colon_text()}, {"state", ledger::state_name(row.state)},
                    {"station", row.station}, {"run", row.run}, {"location", row.location}, {"model", row.model},
                    {"reserved_at", row.reserved_at}, {"at", row.at}, {"age_seconds", age}});
  }
  return rows;
}

Json rate(const PoolRate& rate) {
  return {{"used", rate.used}, {"days", rate.days}, {"per_day", rate.per_day}, {"days_left", or_null(rate.days_left)},
          {"runs_out_on", or_null(rate.runs_out)}};
}

// `figures` must come from this same report: both rates are dereferenced unchecked, which holds
// because `figures_of` sets them whenever the report has a pool. Without a pool the whole section
// is null.
Json pool(const ledger::Report& report, const Figures& figures) {
  if (!report.pool) return nullptr;
  const ledger::PoolOutlook& outlook = *report.pool;
  Json left = Json::array();
  for (std::size_t n = 0; n < figures.pool_left.size(); ++n)
    left.push_back({{"hour", figures.hour_starts[n]}, {"left_at_its_end", figures.pool_left[n]}});
  // This `used` is all of the pool that is gone, so a size of 1,000 with 400 left gives 600; the
  // `used` inside each rate covers only that rate's stretch of days.
  return {{"first", outlook.pool.first.colon_text()}, {"last", outlook.pool.last.colon_text()},
          {"size", outlook.size}, {"used", outlook.size - outlook.left}, {"left", outlook.left},
          {"window", rate(*figures.window_rate)}, {"last_7_days", rate(*figures.week_rate)},
          {"warn_below", outlook.warning.below ? Json(*outlook.warning.below) : Json(nullptr)},
          {"warn_days", outlook.warning.days ? Json(*outlook.warning.days) : Json(nullptr)},
          {"under_warning", ledger::under_warning(outlook)}, {"left_by_hour", left}};
}

}  // namespace

std::string report_json(const ledger::Report& report, const Figures& figures) {
  const ledger::ReportWindow& window = report.window;
  // Keys come out in the order they are added here and below, so moving a line changes the
  // output's layout.
  Json all{{"ledger", report.ledger}, {"since", window.since}, {"until", window.until},
           {"station", or_null(window.station)}, {"made_at", report.made_at}};
  all["hours"] = hours(report);
  all["stations"] = stations(figures);
  Json totals = Json::object();
  // The same state keys and `yield` as a station's row, so a reader can treat the sum like one
  // more station.
  put_counts(totals, figures.totals);
  totals["yield"] = or_null(figures.yield);
  all["all_stations"] = totals;
  all["failures"] = causes(report);
  all["failures_of_other_causes"] = report.other_failures;
  all["open"] = open_rows(report);
  all["open_count"] = report.open_count;
  all["pool"] = pool(report, figures);
  // A station named in another encoding than UTF-8 must not end the command.
  return all.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace nvburn::nvledger
