// keyword_table.cpp: selecting a keyword row by a token, abbreviations included.
#include "config/keyword_table.h"

namespace nvburn::config {

namespace {

// Only the ASCII letters fold: keyword matching knows nothing of locales.
constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool begins_with(std::string_view name, std::string_view token) {
  if (name.size() < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (fold(name[i]) != fold(token[i])) return false;
  return true;
}

}  // namespace

std::optional<KeywordEntry> lookup_keyword(std::string_view token) {
  std::optional<KeywordEntry> found;
  for (const KeywordEntry& entry : KeywordTable)
    if (begins_with(entry.name, token)) found = entry;  // the last match wins
  return found;
}

}  // namespace nvburn::config
