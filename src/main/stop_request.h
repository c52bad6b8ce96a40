// stop_request.h: what asks a run from outside to stop: the operator's Ctrl-C, a SIGTERM, a SIGHUP.
#pragma once

#include <string>

#include "util/stop_signals.h"

namespace nvburn {

/// The run's view of the stop signals: asked between the steps of a pass.
class StopRequest {
 public:
  /// A request that never comes: runs that no signal can reach.
  StopRequest() = default;
  explicit StopRequest(const StopSignals& signals) : signals_(&signals) {}

  /// A first signal came: the adapter in hand is finished, no other is begun.
  bool wanted() const { return signals_ != nullptr && signals_->count > 0; }
  /// A second signal came: the EEPROM work stops at the next word.
  bool at_once() const { return signals_ != nullptr && signals_->count > 1; }
  /// The number of the last signal, 0 when none came.
  int signal() const { return signals_ != nullptr ? signals_->last : 0; }

 private:
  const StopSignals* signals_ = nullptr;
};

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

/// Makes SIGINT, SIGTERM and SIGHUP count into the process's one
/// `StopSignals` (`process_stop_signals`, which the ledger's waits watch too)
/// instead of ending the process, without restarting the call they
/// interrupt, and ignores SIGPIPE, so a closed standard output shows as a
/// write error. Called once, by the process entry.
StopRequest install_stop_handlers();

}  // namespace nvburn
