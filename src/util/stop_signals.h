// stop_signals.h: the stop signals that came to the process (Ctrl-C, SIGTERM, SIGHUP), as every wait of every layer sees them.
#pragma once

#include <csignal>
#include <string>

namespace nvburn {

/// What the signal handlers leave for the program: how many stop signals
/// came, the last one, and a descriptor that a wait can poll beside the one
/// it waits on. Nothing else is shared with a handler.
struct StopSignals {
  volatile std::sig_atomic_t count = 0;
  volatile std::sig_atomic_t last = 0;
  int wake_fd = -1;  ///< readable from the first stop signal on; -1 where the handlers do not write one
};

/// The process's own, which the handlers fill once they are installed.
StopSignals& process_stop_signals();

/// Counts `signal` into the process's `StopSignals` and makes its wake
/// descriptor readable; all it does is safe in a signal handler.
void count_stop_signal(int signal);

/// Makes SIGINT, SIGTERM and SIGHUP count into the process's `StopSignals`
/// instead of ending the process, without restarting the call they
/// interrupt, and ignores SIGPIPE, so a closed standard output shows as a
/// write error; returns the process's `StopSignals`.
const StopSignals& catch_stop_signals();

/// The name of a stop signal ("SIGINT"), or "signal N".
std::string signal_name(int signal);

}  // namespace nvburn
