// stop_signals.cpp: the process's stop signals and the pipe that wakes a wait when one comes.
#include "util/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "util/text_format.h"

namespace nvburn {

namespace {

// The write end of the wake pipe, for the handler.
volatile std::sig_atomic_t wake_write = -1;

extern "C" void on_stop_signal(int signal) { count_stop_signal(signal); }

StopSignals& make_process_signals() {
  static StopSignals signals;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    signals.wake_fd = pipe_fds[0];
    wake_write = pipe_fds[1];
  }
  return signals;
}

}  // namespace

StopSignals& process_stop_signals() {
  static StopSignals& signals = make_process_signals();
  return signals;
}

// The pipe is never read: once readable it stays so, as a stop stays asked.
void count_stop_signal(int signal) {
  StopSignals& signals = process_stop_signals();
  signals.last = signal;
  signals.count = signals.count + 1;
  if (wake_write >= 0) {
    const char byte = 0;
    const ssize_t ignored = ::write(wake_write, &byte, 1);
    (void)ignored;
  }
}

const StopSignals& catch_stop_signals() {
  StopSignals& signals = process_stop_signals();  // its wake pipe made before any handler can run
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;  // no SA_RESTART: a wait for the operator's key ends
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return format_text("signal %d", signal);
  }
}

}  // namespace nvburn
