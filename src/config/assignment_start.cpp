// assignment_start.cpp: keyword and "=", and the once-per-file guard.
#include "config/assignment_start.h"

#include "base/messages.h"

namespace nvburn::config {

void mark_seen(KeywordFlags& SeenFlags, std::uint8_t id, int line) {
  if (!is_guarded(id)) return;
  if (SeenFlags.test(id)) report_and_exit(MessageCode::DuplicatedCommand, line);
  SeenFlags.set(id);
}

AssignmentStart begin_assignment(ConfigReader& reader) {
  using Kind = AssignmentStart::Kind;
  const std::optional<std::string_view> token = reader.read_keyword();
  if (!token) return {Kind::EndOfFile, {}};
  const std::optional<KeywordEntry> entry = lookup_keyword(*token);
  if (!entry) {
    reader.reject_line();
    return {Kind::Rejected, {}};
  }
  if (reader.read_separator() != '=') {
    reader.reject_line();  // the unexpected character stays consumed
    return {Kind::Rejected, {}};
  }
  return {Kind::Keyword, *entry};
}

}  // namespace nvburn::config
