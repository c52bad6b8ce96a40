// run_state.h: what a run keeps from one adapter to the next, and where it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/image.h"
#include "main/ledger_run.h"
#include "main/outcome.h"
#include "main/series_lock.h"

namespace nvburn {

/// Where a series stands: the configuration file and the address its
/// NODEID line now holds for the next adapter.
struct SeriesMark {
  std::string file;
  StationAddress next{};
};

/// The counts of a run that its messages and its progress line read.
struct RunTally {
  /// Adapters this run has finished: programmed, or dumped.
  int AdaptersDone = 0;
  /// The passes the run means to make: one per adapter found, or one for /#n.
  int PassesPlanned = 0;
};

/// The values that live for the whole run; everything else a pass needs is
/// handed from step to step.
struct RunState {
  /// Copied from the template once, at start-up: never refilled between adapters.
  EepromBuffer EepromImage = EepromTemplate;
  /// An adapter has been written and verified in this run; never cleared.
  bool ProgramSucceeded = false;
  /// Some adapter's image of this run differed from the template in words
  /// 0 to 31; never cleared.
  bool ImageChanged = false;
  /// A /r dump has been saved into the map file; never cleared.
  bool MapSaved = false;
  /// A pass has worked from the file that /f names in place of 5170C.cfg.
  bool ReplacedFileUsed = false;
  RunTally Tally;
  /// The series' file as the last adapter left it, once one has been reserved.
  std::optional<SeriesMark> Series;
  /// The production ledger, when NVBURN_LEDGER names one, and the adapter in hand's reservation.
  RunLedger ledger;
  /// The locks on the series' files, and what the run left in each.
  SeriesLock lock;
  /// Each adapter of the run as far as its pass got, for the outcome.
  PassRecords Passes;
};

/// The line that says where a run that stops now leaves its series:
/// "2 adapters finished; 5176.cfg holds ... for the next one". The driver
/// alone writes it; the steps below it give back why they stopped.
std::string where_stopped(const RunState& run);
/// The same for a run that a message ends before its last adapter:
/// "the run ended with 2 of 4 adapters finished; ...".
std::string where_ended(const RunState& run);

/// Ends the run with `RunStopped`, status 2, before anything is written to
/// the adapter at `io_base`: `why`, that nothing was written to it, and where
/// the run stands.
[[noreturn]] void stop_unwritten(const RunState& run, std::uint16_t io_base, const std::string& why);

}  // namespace nvburn
