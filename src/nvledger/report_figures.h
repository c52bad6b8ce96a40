// report_figures.h: the figures every form of the report shows, worked out once from what the ledger gave:
// the states it counts, each station's totals and yield, how long it stands idle, and the pool's rates.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/pool_outlook.h"
#include "ledger/report.h"

namespace nvburn::nvledger {

/// What a row's state says of its board's yield.
enum class YieldRole {
  Good,     ///< a board written and verified
  Bad,      ///< a board whose write or verification failed
  Neither,  ///< neither: its board counts where it is (a moved board's new row), or none was written
};

/// A state the report counts: the states a row ends in. The rows still
/// reserved or writing are the report's open reservations instead.
struct ReportedState {
  ledger::State state;
  YieldRole yield;
  std::string_view colour;   ///< its fill on the page, of a palette that colour-blind readers tell apart
  std::string_view pattern;  ///< and the pattern over it, so that colour is never the only cue: "" for none
};

inline constexpr std::array<ReportedState, 5> kReportedStates{{
    {.state = ledger::State::Programmed, .yield = YieldRole::Good, .colour = "#0072B2", .pattern = ""},
    {.state = ledger::State::Failed, .yield = YieldRole::Bad, .colour = "#D55E00", .pattern = "hatch"},
    {.state = ledger::State::Moved, .yield = YieldRole::Neither, .colour = "#E69F00", .pattern = "dots"},
    {.state = ledger::State::Released, .yield = YieldRole::Neither, .colour = "#56B4E9", .pattern = "lines"},
    {.state = ledger::State::Abandoned, .yield = YieldRole::Neither, .colour = "#CC79A7", .pattern = "cross"},
}};

/// The row of `state` in kReportedStates; it must be one of them.
const ReportedState& reported_state(ledger::State state);

/// The good boards' share of those written (good and bad); none where none was written.
std::optional<double> yield_of(const ledger::StateCounts& counts);

/// One station of the report.
struct StationFigures {
  std::string station;
  ledger::StateCounts totals{};      ///< its rows of the window, by state
  std::optional<double> yield{};     ///< of them
  std::optional<ledger::Record> last{};  ///< its latest row before the window's end
  std::optional<long long> idle{};       ///< seconds from that row to the window's end
};

/// The pool's use over a stretch of time before the window's end, and where it leads.
struct PoolRate {
  std::int64_t used = 0;         ///< addresses the rows of that stretch came to hold
  double days = 0;               ///< its length
  double per_day = 0;            ///< used / days
  std::optional<double> days_left{};     ///< at that rate, from the window's end
  std::optional<std::string> runs_out{};  ///< the day it runs out on
};

/// Every figure of the report.
struct Figures {
  std::vector<StationFigures> stations;  ///< by name: those with rows in the window or before it
  ledger::StateCounts totals{};          ///< of every station shown
  std::optional<double> yield{};
  std::vector<std::size_t> shown_states{};  ///< indexes into kReportedStates of the columns the tables show
  std::vector<std::string> hour_starts{};  ///< the first second of every hour of the window, from the hour of its start
  std::optional<PoolRate> window_rate{}, week_rate{};  ///< with a pool
  std::vector<std::int64_t> pool_left{};  ///< with a pool: its addresses left at the end of each of those hours
};

/// Works the figures out.
Figures figures_of(const ledger::Report& report);

/// "2 s", "5 min", "3 h 20 min", "4 d 2 h": how long, for a person.
std::string duration_text(long long seconds);
/// "97.7 %", or "-" for none.
std::string yield_text(const std::optional<double>& yield);
/// An hour's first second ("2026-12-24T08:00:00Z") as "2026-12-24 08:00".
std::string hour_text(const std::string& hour);
/// "below 5,000 addresses left or 7 days at the last week's rate"; empty where the line set no threshold.
std::string threshold_text(const ledger::PoolWarning& warning);
/// A rate for a person: "1,200", "12.5", "0.3".
std::string rate_text(double per_day);

}  // namespace nvburn::nvledger
