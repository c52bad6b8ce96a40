// bounded_wait.h: every wait for something outside the process (a server, a lock), bounded in time and ended by a stop signal.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "util/stop_signals.h"

namespace nvburn {

/// How long a wait goes on after the first stop signal, so that an answer
/// already on its way (a record the server is committing) still arrives; a
/// second stop signal ends the wait at once.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

/// How a bounded wait ended, or stands.
enum class Waited {
  Ready,     ///< what was waited for came
  Waiting,   ///< neither the bound nor a stop has ended it yet
  TimedOut,  ///< the bound passed first
  Stopped,   ///< a stop signal ended it
  Failed,    ///< the system refused the wait itself
};

/// The limit of one wait: a bound in time, and the stop signals that end it
/// sooner (none: only the bound).
class WaitLimit {
 public:
  WaitLimit(std::chrono::milliseconds bound, const StopSignals* stop);

  /// Waiting, TimedOut once the bound has passed, or Stopped once a second
  /// stop signal came, or the first came `kStopGrace` ago.
  Waited state();
  /// How long a poll may sleep before `state` can change, in milliseconds.
  int poll_timeout_ms();
  /// The descriptor that a stop signal makes readable, while one would
  /// change `state` (-1 when none: nothing then to poll for it).
  int wake_fd() const;
  /// The bound, for messages ("15 s").
  std::chrono::milliseconds bound() const { return bound_; }
  /// The stop signals, for messages.
  const StopSignals* stop() const { return stop_; }
  /// Has `state` call `tell` once, when the wait has gone on for `after`:
  /// a person is told what the station waits for.
  void tell_after(std::chrono::milliseconds after, std::function<void()> tell);

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds bound_;
  Clock::time_point deadline_;
  const StopSignals* stop_;
  bool stop_seen_ = false;
  std::function<void()> tell_;
  Clock::time_point tell_at_;
};

/// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or the limit
/// ends the wait.
Waited wait_for_descriptor(int fd, short events, WaitLimit& limit);

/// Sleeps for `duration`, or until the limit ends the wait; Ready when the
/// whole duration passed.
Waited sleep_within(std::chrono::milliseconds duration, WaitLimit& limit);

/// "did not answer within 15 s" or "was stopped by SIGINT": the end of a
/// sentence that says why `what` ended without its answer.
std::string wait_end_text(Waited waited, const WaitLimit& limit);

}  // namespace nvburn
