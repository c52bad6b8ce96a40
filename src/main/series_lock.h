// series_lock.h: one run at a time on the configuration files of a series, and what the run left in each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "config/text_stream.h"
#include "image/station_address.h"
#include "main/options.h"

namespace nvburn {

/// Exclusive locks on the configuration files a run may hand station
/// addresses out of, held until the run ends. A lock belongs to a file, not
/// to a name, and to its own open file, so neither a second name of the same
/// file nor another open or close of it drops the lock or refuses the run.
class SeriesLock {
 public:
  SeriesLock() = default;
  ~SeriesLock();
  SeriesLock(SeriesLock&& other) noexcept : files_(std::move(other.files_)), active_(other.active_) {}
  SeriesLock& operator=(SeriesLock&& other) noexcept {
    files_.swap(other.files_);  // what this held is released with `other`
    std::swap(active_, other.active_);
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

  /// Before the file `name`, open as `file` with its address lines `lines`,
  /// gives an adapter its address: why it must not, when the file at that
  /// name is no longer the file the run locked (replaced while the run was on
  /// its way), when another run holds it, or when its address lines no longer
  /// hold what this run left in them; none when it may. A file that did not
  /// exist when the run began is locked now.
  std::optional<std::string> check(const std::string& name, const config::TextStream& file,
                                   const image::NodeIdLines& lines);
  /// The run has left `addresses`, one for each address line, in `file`.
  void left(const config::TextStream& file, std::vector<StationAddress> addresses);

 private:
  struct Locked {
    config::FileIdentity identity;
    int fd = -1;
    std::vector<std::string> names;
    std::optional<std::vector<StationAddress>> left;  ///< what this run last wrote into its address lines
  };
  Locked* find(const config::FileIdentity& identity);
  Locked* find(const std::string& name);
  /// Locks the open file `fd` named `name`; when another run holds it, closes
  /// `fd` and says so.
  std::optional<std::string> lock(int fd, const std::string& name, const config::FileIdentity& identity);

  std::vector<Locked> files_;
  bool active_ = false;  ///< the run advances station addresses
};

/// "process 1234 (nvburn)" for the process that holds a lock on the file at
/// `path`, or "" when the system does not tell.
std::string lock_holder(const std::string& path);

}  // namespace nvburn
