// pool_mark.h: the comment line by which a configuration file says that a ledger's pool gives its addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/text_stream.h"

namespace nvburn::image {

/// The text every pool mark begins with; the ledger's name follows it.
inline constexpr std::string_view kPoolMarkStart = "; nvburn: the station addresses of this file come from the pool of the ledger ";

/// A pool mark found in a file.
struct PoolMark {
  std::string ledger;  ///< the ledger's name as messages show it, never with a password
  int line = 0;        ///< the line that holds the mark, from 1
};

/// The mark of the file, read from its start; none when it has none. The
/// configuration language takes the mark for a comment, as it is.
std::optional<PoolMark> find_pool_mark(config::TextStream& file);

/// The mark's line for the ledger `ledger`, without its line end.
std::string pool_mark_line(const std::string& ledger);

/// Adds the mark for `ledger` as a line of its own at the end of the file,
/// in the file's own line ends, and puts the file on the disk; every byte
/// before it is kept where it stands. False when that failed.
bool append_pool_mark(config::TextStream& file, const std::string& ledger);

}  // namespace nvburn::image
