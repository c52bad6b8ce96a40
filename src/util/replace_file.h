// replace_file.h: putting new contents in a file's place so that no end of the process leaves it half written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/folder.h"

namespace nvburn {

/// Why a replacement did not take place; the old file is as it was.
struct ReplaceFailure {
  enum class Kind {
    CannotCreate,  ///< no new file could be made beside the old one
    CannotWrite,   ///< the new file could not be written or renamed
    NameChanged,   ///< the name stands for another file than the run found there
  };
  Kind kind;
  std::string why;  ///< in one line
};

/// Writes `bytes` into a new file of `folder`, syncs it, renames it over
/// `name` and syncs the folder. `before` is what the name stood for when the
/// run looked at it (none: nothing had the name); when it stands for anything
/// else now, nothing is written. The new file takes the mode and, where the
/// process may give it, the owner of the regular file it replaces; a link at
/// the name is replaced, never written through. Until the rename the new file
/// has no name where the system allows it (it gets one through /proc, or
/// without /proc through the privilege of root), so a process killed on the
/// way leaves nothing behind.
Expected<Done, ReplaceFailure> replace_file(const Folder& folder, const std::string& name, std::string_view bytes,
                                            const std::optional<FileIdentity>& before);

}  // namespace nvburn
