// stop_signals.cpp: the process's stop signal handlers.
#include "base/stop_signals.h"

#include <signal.h>

#include "base/text_format.h"

namespace nvburn {

namespace {

// The one piece of state a signal handler may reach.
StopSignals process_signals;

extern "C" void count_stop_signal(int signal) {
  process_signals.last = signal;
  process_signals.count = process_signals.count + 1;
}

}  // namespace

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return format_text("signal %d", signal);
  }
}

StopRequest install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = count_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;  // no SA_RESTART: a wait for the operator's key ends
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return StopRequest(process_signals);
}

}  // namespace nvburn
