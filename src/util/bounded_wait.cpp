// bounded_wait.cpp: poll on a descriptor and on the stop signals' wake pipe, within a deadline.
#include "util/bounded_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "util/text_format.h"

namespace nvburn {

WaitLimit::WaitLimit(std::chrono::milliseconds bound, const StopSignals* stop)
    : bound_(bound), deadline_(Clock::now() + bound), stop_(stop) {}

void WaitLimit::tell_after(std::chrono::milliseconds after, std::function<void()> tell) {
  tell_ = std::move(tell);
  tell_at_ = Clock::now() + after;
}

Waited WaitLimit::state() {
  if (tell_ && Clock::now() >= tell_at_ && Clock::now() < deadline_) std::exchange(tell_, nullptr)();
  if (stop_ != nullptr && stop_->count > 1) return Waited::Stopped;
  if (stop_ != nullptr && stop_->count > 0 && !stop_seen_) {
    stop_seen_ = true;
    deadline_ = std::min(deadline_, Clock::now() + kStopGrace);
  }
  if (Clock::now() < deadline_) return Waited::Waiting;
  return stop_seen_ ? Waited::Stopped : Waited::TimedOut;
}

// After the first stop signal the pipe stays readable: the wait then wakes
// in slices to see a second one.
int WaitLimit::poll_timeout_ms() {
  const Clock::time_point wake = tell_ ? std::min(deadline_, tell_at_) : deadline_;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
  const long long ms = std::max<long long>(0, left.count());
  return static_cast<int>(std::min<long long>(ms, stop_seen_ ? 50 : 60'000));
}

int WaitLimit::wake_fd() const { return stop_ != nullptr && !stop_seen_ ? stop_->wake_fd : -1; }

Waited wait_for_descriptor(int fd, short events, WaitLimit& limit) {
  for (Waited now = limit.state(); now == Waited::Waiting; now = limit.state()) {
    pollfd fds[2] = {{fd, events, 0}, {limit.wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, limit.poll_timeout_ms());
    if (ready < 0 && errno != EINTR) return Waited::Failed;
    if (ready > 0 && fds[0].revents != 0) return Waited::Ready;
  }
  return limit.state();
}

Waited sleep_within(std::chrono::milliseconds duration, WaitLimit& limit) {
  WaitLimit slice(duration, nullptr);
  for (Waited now = limit.state(); now == Waited::Waiting; now = limit.state()) {
    if (slice.state() != Waited::Waiting) return Waited::Ready;
    pollfd wake = {limit.wake_fd(), POLLIN, 0};
    ::poll(&wake, 1, std::min(slice.poll_timeout_ms(), limit.poll_timeout_ms()));
  }
  return limit.state();
}

std::string wait_end_text(Waited waited, const WaitLimit& limit) {
  if (waited == Waited::Stopped && limit.stop() != nullptr)
    return "was stopped by " + signal_name(limit.stop()->last);
  if (waited == Waited::TimedOut)
    return format_text("did not answer within %g s", static_cast<double>(limit.bound().count()) / 1000.0);
  return "could not be waited for";
}

}  // namespace nvburn
