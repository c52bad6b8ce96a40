// virtual_clock.h: the simulated PC's time, advanced by what the tool does, never by waiting.
#pragma once

#include <cstdint>

#include "core/platform.h"

namespace nvburn::sim {

/// Microseconds since the run started. Every access the tool makes moves it on.
class VirtualClock {
 public:
  explicit VirtualClock(std::uint32_t ticks_at_start = 0) : ticks_at_start_(ticks_at_start) {}

  /// The virtual time, in microseconds since the run started.
  std::uint64_t now_us() const { return now_us_; }
  /// Lets `us` microseconds pass.
  void advance(std::uint64_t us) { now_us_ += us; }
  /// The BIOS tick count at the current time, wrapping at midnight as a PC's does.
  std::uint32_t tick_count() const {
    const std::uint64_t ticks = ticks_at_start_ + now_us_ / kTickMicroseconds;
    return static_cast<std::uint32_t>(ticks % kTicksPerDay);
  }

 private:
  std::uint32_t ticks_at_start_;
  std::uint64_t now_us_ = 0;
};

}  // namespace nvburn::sim
