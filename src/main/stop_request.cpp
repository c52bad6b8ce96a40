// stop_request.cpp: the process's stop signal handlers.
#include "main/stop_request.h"

#include <signal.h>

namespace nvburn {

namespace {

extern "C" void on_stop_signal(int signal) { count_stop_signal(signal); }

}  // namespace

void end_stopped(const StopRequest& stop, const std::string& how, const std::string& then) {
  throw RunStopped{128 + stop.signal(), how + signal_name(stop.signal()) + then};
}

StopRequest install_stop_handlers() {
  StopSignals& signals = process_stop_signals();  // its wake pipe made before any handler can run
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;  // no SA_RESTART: a wait for the operator's key ends
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return StopRequest(signals);
}

}  // namespace nvburn
