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

#include "util/text_format.h"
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
bool take_file_lock(int fd, const config::FileIdentity& file, std::string& holder) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  holder = holder_in_locks(file.device, file.inode);
  if (!holder.empty()) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  holder = holder_in_locks(file.device, file.inode);
  return false;
}

}  // namespace

std::string lock_holder(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return holder_in_locks(status.st_dev, status.st_ino);
}

SeriesLock::~SeriesLock() {
  for (const Locked& file : files_) ::close(file.fd);
}

SeriesLock::Locked* SeriesLock::find(const config::FileIdentity& identity) {
  for (Locked& file : files_)
    if (file.identity == identity) return &file;
  return nullptr;
}

SeriesLock::Locked* SeriesLock::find(const std::string& name) {
  for (Locked& file : files_)
    if (std::find(file.names.begin(), file.names.end(), name) != file.names.end()) return &file;
  return nullptr;
}

std::optional<std::string> SeriesLock::lock(int fd, const std::string& name, const config::FileIdentity& identity) {
  std::string holder;
  if (!take_file_lock(fd, identity, holder)) {
    ::close(fd);
    return name + " is in use by another run" + (holder.empty() ? "" : ", " + holder);
  }
  files_.push_back({.identity = identity, .fd = fd, .names = {name}, .left = std::nullopt});
  return std::nullopt;
}

SeriesLock SeriesLock::take(const Options& options) {
  SeriesLock lock;
  lock.active_ = !options.SkipNodeIdRewrite() && options.first == FirstSwitch::None;
  if (!lock.active_) return lock;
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
    const config::FileIdentity identity{.device = status.st_dev, .inode = status.st_ino};
    if (Locked* same = lock.find(identity)) {  // a second name of a file locked already
      same->names.push_back(name);
      ::close(fd);
      continue;
    }
    if (const std::optional<std::string> refused = lock.lock(fd, name, identity))
      throw RunStopped{2, *refused + "; nothing was done, so that no two adapters get the same station address"};
  }
  return lock;
}

namespace {

std::string lines_text(const std::vector<StationAddress>& addresses) {
  std::string text;
  for (const StationAddress& address : addresses) text += (text.empty() ? "" : ", ") + address.node_id_text();
  return text;
}

}  // namespace

std::optional<std::string> SeriesLock::check(const std::string& name, const config::TextStream& file,
                                             const image::NodeIdLines& lines) {
  if (!active_) return std::nullopt;
  const std::optional<config::FileIdentity> identity = file.identity();
  if (!identity) return std::nullopt;
  Locked* locked = find(name);
  if (locked != nullptr && !(locked->identity == *identity))
    return name + " is no longer the file this run locked when it began: it was replaced (another file renamed over "
                  "it, or it was deleted and written again) while the run was on its way, so another run may hand "
                  "out its addresses too";
  if (locked == nullptr) locked = find(*identity);
  if (locked == nullptr) {  // made after the run began
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    if (std::optional<std::string> refused = lock(fd, name, *identity)) return refused;
    locked = &files_.back();
  } else if (find(name) == nullptr) {
    locked->names.push_back(name);
  }
  const std::vector<StationAddress> found = image::line_addresses(lines);
  if (!locked->left || *locked->left == found) return std::nullopt;
  return name + " no longer holds what this run left in it: its NODEID " +
         (found.size() == 1 ? "line holds " : "lines hold ") + lines_text(found) + ", where the run wrote " +
         lines_text(*locked->left) + " (was an older copy saved over it?)";
}

void SeriesLock::left(const config::TextStream& file, std::vector<StationAddress> addresses) {
  const std::optional<config::FileIdentity> identity = file.identity();
  if (!active_ || !identity) return;
  if (Locked* locked = find(*identity)) locked->left = std::move(addresses);
}

}  // namespace nvburn
