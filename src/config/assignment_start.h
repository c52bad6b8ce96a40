// assignment_start.h: the start of every assignment, and the guard against a keyword given twice.
#pragma once

#include <bitset>
#include <cstdint>

#include "config/keywords.h"
#include "config/reader.h"

namespace nvburn::config {

/// One flag per keyword id; only the flags of guarded keywords are ever set.
using KeywordFlags = std::bitset<kKeywordCount>;

/// Whether a keyword may appear only once per file.
constexpr bool is_guarded(std::uint8_t id) { return KeywordTable[id].guarded(); }

/// Records that the guarded keyword `id` has had its "=" read; false when it
/// had been met before in this file, which ends the run with
/// `MessageCode::DuplicatedCommand`. Always true for a keyword that is not
/// guarded.
bool mark_seen(KeywordFlags& SeenFlags, std::uint8_t id);

/// How the next assignment of the file begins.
struct AssignmentStart {
  enum class Kind {
    EndOfFile,  ///< the file has no further keyword
    Rejected,   ///< the line has been warned about and skipped
    Keyword,    ///< `entry` names the keyword; its value follows its "="
  };
  Kind kind = Kind::EndOfFile;
  KeywordEntry entry{};
};

/// Reads a keyword and its "=": the keyword must be in the table and be
/// followed by "=", or its line is given to `reject_line`.
AssignmentStart begin_assignment(ConfigReader& reader);

}  // namespace nvburn::config
