// stop_request.h: how a run ends when a stop signal asked it to.
#pragma once

#include <string>

#include "base/stop_signals.h"

namespace nvburn {

/// How a run ends when it was asked to stop, or could no longer report what
/// it does: a status and one line for standard error. Thrown by the driver
/// between steps, caught only by `run`.
struct RunStopped {
  int status;
  std::string why;
};

/// Ends the run that `stop` stopped: status 128 + the signal's number, and
/// the line `how` + the signal's name + `then` ("stopped by SIGINT with ...").
[[noreturn]] void end_stopped(const StopRequest& stop, const std::string& how, const std::string& then);

}  // namespace nvburn
