// report_file.cpp: a page written aside and renamed, over nothing or over an earlier page only.
#include "nvledger/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/replace_file.h"
#include "nvledger/report_page.h"

namespace nvburn::nvledger {

namespace {

// The mark stands in the head, a few hundred bytes in.
constexpr std::size_t kMarkWithin = 4096;

/// Closes a descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<PageFile> PageFile::open(const std::string& path, std::string& error) {
  const std::string name = name_part(path);
  if (name.empty() || name == "." || name == "..") {
    error = path + ": names a folder; give the page's file";
    return std::nullopt;
  }
  Expected<Folder> folder = Folder::open(directory_part(path));
  if (!folder) {
    error = folder.error().why;
    return std::nullopt;
  }
  return PageFile(std::move(*folder), name, path);
}

// The file is judged by the descriptor it is read through, and replaced only
// while the name still stands for that file: one put in its place meanwhile
// is left alone. A FIFO does not stall the open, and is refused after it.
bool PageFile::write(const std::string& page, std::string& error) const {
  std::optional<FileIdentity> before;
  const Descriptor file{folder_.open_file(name_, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0, FollowLink::Never)};
  if (file.fd < 0 && errno != ENOENT) {
    error = path_ + ": " + (errno == ELOOP ? std::string("a symbolic link stands at the name") : std::strerror(errno)) +
            "; nothing was written";
    return false;
  }
  if (file.fd >= 0) {
    struct stat seen{};
    if (::fstat(file.fd, &seen) != 0 || !S_ISREG(seen.st_mode)) {
      error = path_ + ": " + std::string(file_kind(seen.st_mode)) + " stands at the name; nothing was written";
      return false;
    }
    std::string head(kMarkWithin, '\0');
    const ssize_t got = ::read(file.fd, head.data(), head.size());
    if (got < 0 || head.substr(0, static_cast<std::size_t>(got)).find(kPageMark) == std::string::npos) {
      error = path_ + ": the file there is no page of nvledger report, and is left as it is; nothing was written";
      return false;
    }
    before = FileIdentity{.device = seen.st_dev, .inode = seen.st_ino, .type = S_IFREG};
  }
  const Expected<Done, ReplaceFailure> done = replace_file(folder_, name_, page, before);
  if (done) return true;
  error = path_ + ": " +
          (done.error().kind == ReplaceFailure::Kind::NameChanged ? "another file came to stand at the name meanwhile"
                                                                   : done.error().why) +
          "; nothing was written";
  return false;
}

}  // namespace nvburn::nvledger
