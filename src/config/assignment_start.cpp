// assignment_start.cpp: keyword and "=", and the once-per-file guard.
#include "config/assignment_start.h"

#include "util/text_format.h"

namespace nvburn::config {

bool mark_seen(KeywordFlags& SeenFlags, std::uint8_t id) {
  if (!is_guarded(id)) return true;
  if (SeenFlags.test(id)) return false;
  SeenFlags.set(id);
  return true;
}

namespace {

// `read_separator` returns '\0' at the end of the file, which has no character to quote.
std::string separator_fault(std::string_view keyword, char found) {
  if (found == '\0') return "no '=' after " + std::string(keyword) + " before the end of the file";
  return format_text("'%c' where '=' should follow %.*s", found, static_cast<int>(keyword.size()), keyword.data());
}

}  // namespace

AssignmentStart begin_assignment(ConfigReader& reader) {
  using Kind = AssignmentStart::Kind;
  const std::optional<std::string_view> token = reader.read_keyword();
  if (!token) return {Kind::EndOfFile, {}};
  // An abbreviation becomes its table name here: "tw1" selects TW1_PARM, the last row it begins,
  // and later messages show that name.
  const std::optional<KeywordEntry> entry = lookup_keyword(*token);
  if (!entry) {
    reader.reject_line("unknown keyword '" + std::string(*token) + "'");
    return {Kind::Rejected, {}};
  }
  reader.set_keyword(entry->name);
  // The search for "=" crosses line ends and comments, so the line rejected below is the one
  // holding the character found, possibly after the keyword's own.
  if (const char separator = reader.read_separator(); separator != '=') {
    reader.reject_line(separator_fault(entry->name, separator));  // the unexpected character stays consumed
    return {Kind::Rejected, {}};
  }
  return {Kind::Keyword, *entry};
}

}  // namespace nvburn::config
