// series_lock.cpp: flock on each configuration file of a series, and who holds it.
#include "main/series_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/text_format.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

std::string process_name(const std::string& pid) {
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// /proc/locks names a flock by the holder's pid and the file's device and inode.
std::string holder_in_locks(dev_t device, ino_t inode) {
  const std::string file = format_text("%02x:%02x:%llu", major(device), minor(device),
                                       static_cast<unsigned long long>(inode));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    if (!(fields >> number >> kind >> advisory >> mode >> pid >> where)) continue;
    if (kind == "FLOCK" && where == file && pid != "-1") {
      const std::string name = process_name(pid);
      return "process " + pid + (name.empty() ? "" : " (" + name + ")");
    }
  }
  return {};
}

// A run that ends between a refused lock and the look at /proc/locks is
// found holding nothing: then the lock is tried once more, and the file is
// in use only when it is refused again.
bool take_file_lock(int fd, const struct stat& status, std::string& holder) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  holder = holder_in_locks(status.st_dev, status.st_ino);
  if (!holder.empty()) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  holder = holder_in_locks(status.st_dev, status.st_ino);
  return false;
}

}  // namespace

std::string lock_holder(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return holder_in_locks(status.st_dev, status.st_ino);
}

SeriesLock::~SeriesLock() {
  for (int fd : fds_) ::close(fd);
}

SeriesLock SeriesLock::take(const Options& options) {
  SeriesLock lock;
  const bool advances = !options.SkipNodeIdRewrite() && options.first == FirstSwitch::None;
  if (!advances) return lock;
  std::vector<std::string> names(options.config_file_names.begin(), options.config_file_names.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    // Read-only and non-blocking: a FIFO in the file's place must not hang the run here.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      continue;
    }
    std::string holder;
    if (!take_file_lock(fd, status, holder)) {
      ::close(fd);
      throw RunStopped{2, name + " is in use by another run" + (holder.empty() ? "" : ", " + holder) +
                              "; nothing was done, so that no two adapters get the same station address"};
    }
    lock.fds_.push_back(fd);
  }
  return lock;
}

}  // namespace nvburn
