// station.h: a station that programs the cards in place, waits until they are changed, and programs the next.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/console.h"
#include "core/platform.h"
#include "main/ledger_run.h"
#include "main/outcome.h"
#include "main/stop_request.h"

namespace nvburn {

/// The option that makes a run a station's.
inline constexpr std::string_view kNextCardOption = "--next-card";

/// How long a station looks at its slots between two looks.
inline constexpr std::chrono::milliseconds kCardLook{250};
/// How long a station waits for the cards to be changed before it ends:
/// a line left for a shift does not keep a station waiting for ever.
inline constexpr std::chrono::hours kCardWaitBound{8};

/// The run's arguments when `args` (after the program name) hold the
/// option, without it; none when they do not.
std::optional<std::vector<std::string>> station_arguments(const std::vector<std::string>& args);

/// Why a station's command line cannot make one ("" when it can): a station
/// programs series or maps, so /?, /a, /c, /r and --list are refused.
std::string station_refusal(const std::vector<std::string>& args);

/// What the station does around each run: before its first line (the
/// texts of the run begin), and once it has ended with a status (its
/// outcome file written). `ended` returns the status to go on with; a
/// status other than the run's ends the station.
struct StationHooks {
  std::function<void()> begins = [] {};
  std::function<int(int status, RunReport report)> ended = [](int status, RunReport) { return status; };
};

/// Runs `args` on the PC, again and again: after each run it tells the
/// outcome, waits until none of the run's cards is in
/// its slot any more and a card has come that the run did not have (a card
/// put in during a run waits for the next), and runs again, each run with
/// its own ledger records. A stop signal ends it after the adapter in hand
/// or at once while it waits, with status 128 + the signal; a wait beyond
/// `kCardWaitBound` ends it with the last run's status, and so does a run
/// that failed before it wrote any EEPROM of the cards it found (a missing
/// file, a refused bus answer: changing the cards mends neither).
int run_station(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
                const LedgerSetting& ledger, const std::string& mode, const StationHooks& hooks);

}  // namespace nvburn
