// run_end.h: the one way a message ends a run early: thrown by the driver, caught by `run`.
#pragma once

#include <utility>

#include "util/console.h"
#include "util/expected.h"
#include "core/messages.h"

namespace nvburn {

/// How a message ends a run early: thrown by `report_and_exit`, caught only by `run`.
struct RunEnd {
  MessageCode code;
  /// The line counter for `DuplicatedCommand`, the `ChipVariant` value for
  /// `CannotOpenVariantConfig`, `kUsageAsked` or not for `Usage`.
  int value;
};

/// Ends the run with the message of `code`. Never returns: the run unwinds to
/// `run`, which prints the text and returns the status, closing every file of
/// the pass on the way.
[[noreturn]] void report_and_exit(MessageCode code, int value = 0);

/// Ends the run with the message a lower step gave back, after its hint on `con`.
[[noreturn]] void report_and_exit(const MessageEnd& end, Console& con);

/// The value of a lower step, or the end of the run with the message the
/// step gave back instead.
template <class T>
T value_or_end(Expected<T, MessageEnd> outcome, Console& con) {
  if (!outcome) report_and_exit(outcome.error(), con);
  return std::move(*outcome);
}

}  // namespace nvburn
