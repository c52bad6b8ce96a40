// assignment_start.h: the start of every assignment, and the guard against a keyword given twice.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "config/keyword_table.h"
#include "config/reader.h"

namespace nvburn::config {

/// One flag per keyword id; only the flags of guarded keywords are ever set.
using KeywordFlags = std::bitset<kKeywordCount>;

/// The keywords that may be given any number of times in one file: those of
/// the byte-string form and the one of the text form. Every other is guarded.
inline constexpr std::array<std::uint8_t, 21> kUnguardedKeywords{
    keyword_id("PMCX"),      keyword_id("PMCSR"),     keyword_id("PHY1_PARM"),  keyword_id("PHY2_PARM"),
    keyword_id("TW1_1"),     keyword_id("TW1_2"),     keyword_id("TW1_3"),      keyword_id("TW2_1"),
    keyword_id("TW2_2"),     keyword_id("TW2_3"),     keyword_id("DELAY"),      keyword_id("TW1_PARM"),
    keyword_id("TW2_PARM"),  keyword_id("TW3_PARM"),  keyword_id("TW4_PARM"),   keyword_id("CISPointer"),
    keyword_id("E_VPDDATA"), keyword_id("CISDATA"),   keyword_id("PXE"),        keyword_id("Version"),
    keyword_id("ROMconfig")};

/// Whether a keyword may appear only once per file.
constexpr bool is_guarded(std::uint8_t id) {
  for (std::uint8_t unguarded : kUnguardedKeywords)
    if (unguarded == id) return false;
  return true;
}

/// Records that the guarded keyword `id` has had its "=" read; ends the run
/// with MessageCode 3 and `line` when it had been met before in this file.
/// Does nothing for a keyword that is not guarded.
void mark_seen(KeywordFlags& SeenFlags, std::uint8_t id, int line);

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
