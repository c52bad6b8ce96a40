// keywords.cpp: selecting a keyword row by a token, abbreviations included.
#include "config/keywords.h"

#include "util/ascii.h"

namespace nvburn::config {

std::optional<KeywordEntry> lookup_keyword(std::string_view token) {
  std::optional<KeywordEntry> found;
  for (const KeywordEntry& entry : KeywordTable)
    if (begins_with_folded(entry.name, token)) found = entry;  // the last match wins
  return found;
}

}  // namespace nvburn::config
