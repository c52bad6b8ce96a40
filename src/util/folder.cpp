// folder.cpp: the directory descriptor, identities of names in it, and opening without following a foreign link.
#include "util/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace nvburn {

Expected<Folder> Folder::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure{"cannot open the folder " + path + ": " + std::strerror(errno)};
  return Folder(fd, path);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileIdentity> Folder::identity(const std::string& name) const {
  struct stat status {};
  if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, static_cast<mode_t>(status.st_mode & S_IFMT)};
}

// A link is followed only after it was judged trusted, and only to the file
// it named then: a link changed in between is refused like an untrusted one.
int Folder::open_file(const std::string& name, int flags, mode_t mode, FollowLink follow) const {
  const int fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd >= 0 || errno != ELOOP || (flags & O_EXCL) != 0 || follow == FollowLink::Never) return fd;
  struct stat target {};
  if (!trusted_link(fd_, name) || ::fstatat(fd_, name.c_str(), &target, 0) != 0) {
    errno = ELOOP;
    return -1;
  }
  const int followed = ::openat(fd_, name.c_str(), (flags & ~O_CREAT) | O_CLOEXEC | O_NOCTTY);
  struct stat opened {};
  if (followed >= 0 && (::fstat(followed, &opened) != 0 || opened.st_ino != target.st_ino ||
                        opened.st_dev != target.st_dev)) {
    ::close(followed);
    errno = ELOOP;
    return -1;
  }
  return followed;
}

bool trusted_link(int directory, const std::string& name) {
  struct stat own {}, target {};
  if (::fstatat(directory, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(own.st_mode)) return false;
  if (own.st_uid == ::geteuid()) return true;
  return ::fstatat(directory, name.c_str(), &target, 0) == 0 && target.st_uid == own.st_uid;
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string directory_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace nvburn
