// replace_file.cpp: a new file in the same folder, synced, then renamed over the old name.
#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nvburn {

namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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
void keep_mode_and_owner(int fd, const Folder& folder, const std::string& name) {
  struct stat old {};
  if (::fstatat(folder.fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only a privileged process may give a file away; the mode still holds.
  }
  ::fchmod(fd, old.st_mode & 07777);
}

std::string temp_name(const std::string& name, unsigned attempt) {
  return name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

/// A file without a name, written and synced, gets one beside the target:
/// through /proc, or where /proc is not mounted by its descriptor alone.
bool give_name(int fd, const Folder& folder, const std::string& name, std::string& temp) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp = temp_name(name, attempt);
    if (::linkat(AT_FDCWD, proc.c_str(), folder.fd(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == ENOENT && ::linkat(fd, "", folder.fd(), temp.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) break;
  }
  temp.clear();
  return false;
}

bool write_and_sync(int fd, std::string_view bytes) { return write_all(fd, bytes) && ::fsync(fd) == 0; }

using Kind = ReplaceFailure::Kind;

ReplaceFailure system_failure(Kind kind, const char* what) { return {kind, system_error(what)}; }

// An anonymous file first, so that nothing is left if the process dies; a
// named one where the system cannot make or name such a file.
Expected<Done, ReplaceFailure> write_new_file(const Folder& folder, const std::string& name, std::string_view bytes,
                                              std::string& temp) {
  const int anonymous = ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (anonymous >= 0) {
    keep_mode_and_owner(anonymous, folder, name);
    const bool written = write_and_sync(anonymous, bytes);
    const bool named = written && give_name(anonymous, folder, name, temp);
    const bool closed = ::close(anonymous) == 0;
    if (named && closed) return Done{};
    if (named || !written || !closed)  // a named one is removed by the caller
      return system_failure(Kind::CannotWrite, "cannot write the new file");
  }
  int fd = -1;
  for (unsigned attempt = 100; fd < 0 && attempt < 200; ++attempt) {
    temp = temp_name(name, attempt);
    fd = ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temp.clear();
    return system_failure(Kind::CannotCreate, "cannot create a new file beside it");
  }
  keep_mode_and_owner(fd, folder, name);
  const bool written = write_and_sync(fd, bytes);
  if (::close(fd) == 0 && written) return Done{};
  return system_failure(Kind::CannotWrite, "cannot write the new file");
}

}  // namespace

Expected<Done, ReplaceFailure> replace_file(const Folder& folder, const std::string& name, std::string_view bytes,
                                            const std::optional<FileIdentity>& before) {
  if (folder.identity(name) != before)
    return ReplaceFailure{Kind::NameChanged, "its name in " + folder.path() + " stands for another file than it did "
                                             "when the run began (renamed, replaced or made a link meanwhile), so it "
                                             "is left as it is"};
  std::string temp;
  Expected<Done, ReplaceFailure> written = write_new_file(folder, name, bytes, temp);
  if (written && ::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0)
    written = system_failure(Kind::CannotWrite, "cannot rename the new file over it");
  if (!written && !temp.empty()) ::unlinkat(folder.fd(), temp.c_str(), 0);
  if (written) ::fsync(folder.fd());
  return written;
}

}  // namespace nvburn
