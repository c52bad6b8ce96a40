// run_state.h: what a run keeps from one adapter to the next.
#pragma once

#include "base/image.h"

namespace nvburn {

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
};

}  // namespace nvburn
