// network_fs.h: whether a file lies on a network file system, where SQLite's locks cannot be trusted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nvburn::ledger {

/// What Linux tells of the file system a directory lies on.
struct FileSystemAnswer {
  long type = 0;             ///< statfs's f_type
  std::string fuse_subtype;  ///< for FUSE, the mount's subtype ("sshfs"), where /proc tells it
};

/// Asks the system about `directory`; none when it cannot tell.
using FileSystemProbe = std::function<std::optional<FileSystemAnswer>(const std::string& directory)>;

/// statfs(2) of the directory, and for FUSE the subtype from /proc/self/mountinfo.
std::optional<FileSystemAnswer> probe_file_system(const std::string& directory);

/// The name of the network file system the answer shows ("NFS", "SMB2",
/// "FUSE sshfs" ...), or none for a local one or one the system cannot tell.
std::optional<std::string> network_file_system(const FileSystemAnswer& answer);

}  // namespace nvburn::ledger
