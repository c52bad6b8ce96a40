// report.h: what the ledger knows of a window of time, for the line's supervisor: boards per station and
// hour, failures by cause, the stations' last rows, the reservations still open and the pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/database.h"
#include "ledger/pool_outlook.h"
#include "ledger/records.h"
#include "ledger/states.h"

namespace nvburn::ledger {

/// The time a report covers, and whose rows.
struct ReportWindow {
  std::string since;                     ///< its first second (`utc_text`'s form)
  std::string until;                     ///< the first second after it
  std::optional<std::string> station{};  ///< one station's rows only; the pool stays the line's
};

/// How many rows reached each state: one count per state of the ledger, so
/// that a state added to the ledger is counted with no change here.
class StateCounts {
 public:
  StateCounts();
  std::int64_t of(State state) const { return counts_[static_cast<std::size_t>(state)]; }
  void add(State state, std::int64_t count) { counts_[static_cast<std::size_t>(state)] += count; }
  void add(const StateCounts& other);

 private:
  std::vector<std::int64_t> counts_;
};

/// One station's rows that reached their state in one hour of the window.
struct StationHour {
  std::string station;
  std::string hour;  ///< its first second (`utc_text`'s form)
  StateCounts counts;
};

/// The failures of one cause, as the runs recorded it.
struct CauseCount {
  std::string message;  ///< the run's closing message; empty where the rows record none
  std::string reason;   ///< the run's line on standard error that said why
  std::int64_t count = 0;
  std::string last;  ///< when the latest of them failed
};

/// At most so many causes and open rows are read; the rest are counted.
inline constexpr std::size_t kMostCauses = 50;
inline constexpr std::size_t kMostOpen = 200;

/// What a report shows, read in a few statements that the engine answers
/// through its indexes, grouped there: what it holds grows with the
/// stations and hours of the window, never with the rows.
struct Report {
  std::string ledger;                    ///< as messages name it
  ReportWindow window;
  std::string made_at;                   ///< when it was read
  std::vector<StationHour> hours{};      ///< by station, then hour; the hours with rows only
  std::vector<std::int64_t> pool_hours{};  ///< every hour of the window, from the hour of `since`: the addresses
                                         ///< of the pool that rows came to hold then, on every station
  std::vector<Record> last_rows{};       ///< each station's latest row before `until`, by station
  std::vector<CauseCount> causes{};    ///< the window's failures, the most frequent cause first
  std::int64_t other_failures = 0;       ///< the failures of the causes left out, beyond kMostCauses
  std::vector<Record> open{};            ///< the rows reserved or writing when it was read, oldest first
  std::int64_t open_count = 0;           ///< all of them, beyond kMostOpen too
  std::optional<PoolOutlook> pool{};     ///< the line's pool at `until`
};

/// Reads the report of `window` at `now`.
Result<Report> read_report(Database& db, const ReportWindow& window, std::chrono::system_clock::time_point now);

/// The report's statements, each read through an index: the window's rows
/// by station, hour, state and pool (adapters_state_at); each station's last
/// row (adapters_station); the failures (adapters_failed); the open rows
/// (adapters_open).
Statement hours_statement(const ReportWindow& window, const std::optional<Pool>& pool);
Statement last_rows_statement(const ReportWindow& window);
Statement causes_statement(const ReportWindow& window);
Statement open_statement(const ReportWindow& window);

/// The hours from the hour of `since` to the hour that holds the last second before `until`.
std::size_t hours_between(const std::string& since, const std::string& until);

}  // namespace nvburn::ledger
