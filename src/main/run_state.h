// run_state.h: what a run keeps from one adapter to the next.
#pragma once

#include <optional>
#include <string>

#include "core/image.h"
#include "main/ledger_run.h"
#include "main/series_lock.h"

namespace nvburn {

/// Where a series stands: the configuration file and the address its
/// NODEID line now holds for the next adapter.
struct SeriesMark {
  std::string file;
  StationAddress next{};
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
  /// The operator's key at the bus question; 0 until it has been asked.
  int BusAnswer = 0;
  /// A /r dump has been saved into the map file; never cleared.
  bool MapSaved = false;
  /// Adapters this run has finished: programmed, or dumped.
  int AdaptersDone = 0;
  /// The passes the run means to make: one per adapter found, or one for /#n.
  int PassesPlanned = 0;
  /// A pass has worked from the file that /f names in place of 5170C.cfg.
  bool ReplacedFileUsed = false;
  /// The series' file as the last adapter left it, once one has been reserved.
  std::optional<SeriesMark> Series;
  /// The production ledger, when NVBURN_LEDGER names one, and the adapter in hand's reservation.
  RunLedger ledger;
  /// The locks on the series' files, and what the run left in each.
  SeriesLock lock;
};

}  // namespace nvburn
