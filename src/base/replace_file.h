// replace_file.h: putting new contents in a file's place so that no end of the process leaves it half written.
#pragma once

#include <string>
#include <string_view>

namespace nvburn {

/// What happens when the name to replace is a symbolic link.
enum class AtSymlink {
  Follow,   ///< the link's target gets the new contents; the link stays
  Replace,  ///< the link itself is replaced by a regular file
};

/// How a replacement ended.
enum class Replaced {
  Done,          ///< the new contents are on the disk under the name
  CannotCreate,  ///< no new file could be made beside the old one; nothing changed
  CannotWrite,   ///< the new file could not be written or renamed; nothing changed
};

/// Writes `bytes` into a new file in the directory of `path` (of its target
/// with `AtSymlink::Follow`), syncs it, renames it over the old name and
/// syncs the directory. The new file takes the mode and, where the process
/// may give it, the owner of the file it replaces. Until the rename the new
/// file has no name where the system allows it, so a process killed on the
/// way leaves nothing behind. On failure `error` says why in one line, and
/// the old file is as it was.
Replaced replace_file(const std::string& path, std::string_view bytes, AtSymlink at_symlink, std::string& error);

}  // namespace nvburn
