// stop_signals.h: what asks a command from outside to stop: the operator's Ctrl-C, a SIGTERM, a SIGHUP.
#pragma once

#include <csignal>
#include <string>

namespace nvburn {

/// What the signal handlers leave for the run: how many stop signals came,
/// and the last one. Nothing else is shared with a handler.
struct StopSignals {
  volatile std::sig_atomic_t count = 0;
  volatile std::sig_atomic_t last = 0;
};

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

/// The name of a stop signal ("SIGINT"), or "signal N".
std::string signal_name(int signal);

/// Makes SIGINT, SIGTERM and SIGHUP count into the process's one
/// `StopSignals` instead of ending the process, without restarting the call
/// they interrupt, and ignores SIGPIPE, so a closed standard output shows as
/// a write error. Called once, by the process entry of nvburn, or by a
/// command of nvledger that must end what it began.
StopRequest install_stop_handlers();

}  // namespace nvburn
