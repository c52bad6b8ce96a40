// folder.h: a directory held open from the start of a run, and the files of it opened without following another user's link.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "util/expected.h"

namespace nvburn {

/// Which file a name stood for: the same device and inode is the same file,
/// whatever it is called now.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t type = 0;  ///< S_IFREG, S_IFLNK (the identity is then the link's own) ...: an inode number used again
                    ///< for another kind of file is another file
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// Whether a file of a folder may be opened through a symbolic link at its name.
enum class FollowLink {
  Never,    ///< a link is refused: the bench and its journal, whose names were settled at the start
  Trusted,  ///< only a link `trusted_link` trusts, to the file it names when it is judged
};

/// A directory opened once. Every file of it that the tool opens, creates or
/// replaces is reached through this descriptor, so a folder renamed, or a
/// link put in the place of one of its parents, after the start changes
/// nothing of what the tool reads and writes.
class Folder {
 public:
  /// The directory at `path`, or why it cannot be opened, in one line.
  static Expected<Folder> open(const std::string& path);
  /// The current directory, where the configuration files and the map are.
  static Expected<Folder> current() { return open("."); }

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  int fd() const { return fd_; }
  /// The path it was opened by, for messages.
  const std::string& path() const { return path_; }

  /// What `name` stands for in the folder now, a link not followed; none
  /// when nothing has that name.
  std::optional<FileIdentity> identity(const std::string& name) const;

  /// Opens `name` with `flags` (O_CREAT and O_EXCL included, `mode` for a new
  /// file), through a symbolic link only as `follow` allows. The descriptor,
  /// or -1 with errno set (ELOOP for a link refused).
  int open_file(const std::string& name, int flags, mode_t mode = 0, FollowLink follow = FollowLink::Trusted) const;

 private:
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

/// Whether a process of this user may follow the symbolic link `name` of the
/// directory `directory` (a descriptor, or AT_FDCWD) to the file it names:
/// only when the link is this user's own, or the link and its target have
/// the same owner. A link that another user planted to a file that user
/// does not own would have this process write that file in the user's place.
bool trusted_link(int directory, const std::string& name);

/// What a file of mode `mode` that is no regular file is, for a message:
/// "a directory", "a FIFO", "a device", a socket too.
const char* file_kind(mode_t mode);

/// The directory part of `path` ("." for a bare name) and its last part.
std::string directory_part(const std::string& path);
std::string name_part(const std::string& path);

}  // namespace nvburn
