// replace_file.cpp: a new file beside the old one, synced, then renamed over it.
#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nvburn {

namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string target_of(const std::string& path, AtSymlink at_symlink) {
  if (at_symlink == AtSymlink::Replace) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The rename changes only the contents: mode and owner stay those of the old file.
void keep_mode_and_owner(int fd, const std::string& target) {
  struct stat old {};
  if (::lstat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only a privileged process may give a file away; the mode still holds.
  }
  ::fchmod(fd, old.st_mode & 07777);
}

/// A file that exists only while it is open: nothing is left if the process dies.
struct NewFile {
  int fd = -1;
  std::string temp;  ///< its name beside the target once it has one
  bool anonymous = false;
};

std::optional<NewFile> create_beside(const std::string& target) {
  const std::string dir = directory_of(target);
  const int anonymous = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (anonymous >= 0) return NewFile{anonymous, {}, true};
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, 0666 & ~current_umask());
  return NewFile{fd, temp, false};
}

// An anonymous file gets a name beside the target only for the rename.
bool give_name(NewFile& file, const std::string& target) {
  if (!file.anonymous) return true;
  const std::string proc = "/proc/self/fd/" + std::to_string(file.fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file.temp = temp;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

Replaced replace_file(const std::string& path, std::string_view bytes, AtSymlink at_symlink, std::string& error) {
  const std::string target = target_of(path, at_symlink);
  std::optional<NewFile> file = create_beside(target);
  if (!file) {
    error = system_error("cannot create a new file beside it");
    return Replaced::CannotCreate;
  }
  keep_mode_and_owner(file->fd, target);
  bool ok = write_all(file->fd, bytes) && ::fsync(file->fd) == 0;
  if (!ok) error = system_error("cannot write the new file");
  if (ok && !give_name(*file, target)) {
    ok = false;
    error = system_error("cannot name the new file");
  }
  if (::close(file->fd) != 0 && ok) {
    ok = false;
    error = system_error("cannot write the new file");
  }
  if (ok && ::rename(file->temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = system_error("cannot rename the new file over it");
  }
  if (!ok && !file->temp.empty()) ::unlink(file->temp.c_str());
  if (ok) sync_directory(directory_of(target));
  return ok ? Replaced::Done : Replaced::CannotWrite;
}

}  // namespace nvburn
