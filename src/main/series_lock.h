// series_lock.h: one run at a time on the configuration files of a series.
#pragma once

#include <string>
#include <vector>

#include "main/options.h"

namespace nvburn {

/// Exclusive locks on the configuration files a run may hand station
/// addresses out of, held until the run ends. A lock belongs to its own
/// open file, so no other open or close of the same file drops it.
class SeriesLock {
 public:
  SeriesLock() = default;
  ~SeriesLock();
  SeriesLock(SeriesLock&& other) noexcept : fds_(std::move(other.fds_)) {}
  SeriesLock& operator=(SeriesLock&& other) noexcept {
    fds_.swap(other.fds_);  // what this held is released with `other`
    return *this;
  }
  SeriesLock(const SeriesLock&) = delete;
  SeriesLock& operator=(const SeriesLock&) = delete;

  /// Locks every configuration file of `options` that exists in the current
  /// directory, when the run advances station addresses (not /w, /r, /c,
  /// /a or /?).
  /// Ends the run with `RunStopped`, status 2, naming the file and where
  /// the system tells it the process that holds it, when one is locked.
  static SeriesLock take(const Options& options);

 private:
  std::vector<int> fds_;
};

/// "process 1234 (nvburn)" for the process that holds a lock on the file at
/// `path`, or "" when the system does not tell.
std::string lock_holder(const std::string& path);

}  // namespace nvburn
