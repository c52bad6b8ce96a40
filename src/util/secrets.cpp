// secrets.cpp: finding the passwords of connection URIs and keyword/value strings, and hiding them.
#include "util/secrets.h"

#include <algorithm>

#include "util/ascii.h"

namespace nvburn {

namespace {

using Span = std::pair<std::size_t, std::size_t>;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool names_a_password(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  return lower.find("password") != std::string::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_keyword_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

/// A value already hidden ends with its asterisks, so that a message hidden
/// twice reads as after the first time.
/// Only asterisks that end the value count: a password may begin with them.
bool hidden_already(std::string_view text, std::size_t at, std::string_view ends) {
  const std::size_t end = at + kHiddenSecret.size();
  return text.substr(at, kHiddenSecret.size()) == kHiddenSecret &&
         (end == text.size() || ends.find(text[end]) != std::string_view::npos);
}

// The user part of a URI ends at its '@'; a password may hold '@', '/' or
// '?' itself, so every character up to the last '@' may be the password's.
void user_part_secrets(std::string_view text, std::vector<Span>& spans) {
  for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3, at = text.rfind('@');
    if (at == std::string_view::npos || at < start) continue;
    const std::size_t colon = text.find(':', start);
    if (colon < at) spans.emplace_back(colon + 1, at);
  }
}

// A URI's parameters follow '?' and '&', their names (letters, digits, '_')
// percent-encoded; each value runs to the next '&'.
void query_secrets(std::string_view text, std::vector<Span>& spans) {
  if (text.find("://") == std::string_view::npos) return;
  for (std::size_t at = text.find_first_of("?&"); at != std::string_view::npos; at = text.find_first_of("?&", at + 1)) {
    const std::size_t equals = text.find('=', at + 1);
    if (equals == std::string_view::npos) return;
    const std::string_view name = text.substr(at + 1, equals - at - 1);
    const bool a_name = std::all_of(name.begin(), name.end(), [](char c) { return is_keyword_character(c) || c == '%'; });
    if (!a_name || !names_a_password(percent_decoded(name))) continue;
    const std::size_t end = hidden_already(text, equals + 1, "&") ? equals + 1 + kHiddenSecret.size()
                                                              : std::min(text.find('&', equals + 1), text.size());
    spans.emplace_back(equals + 1, end);
  }
}

/// Where a keyword/value string's value that begins at `at` ends: a quoted
/// one at its closing quote, else at a blank; in both a backslash escapes
/// the next character, as libpq reads them.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (hidden_already(text, at, " \t\n\r\f\v")) return at + kHiddenSecret.size();
  if (at < text.size() && text[at] == '\'') {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '\'') return i + 1;
    }
    return text.size();
  }
  std::size_t end = at;
  while (end < text.size() && !is_blank(text[end])) end += text[end] == '\\' ? 2 : 1;  // "a\ b" is one value
  return std::min(end, text.size());
}

// keyword = value pairs, blanks around '=' allowed; a keyword is a word of
// letters, digits and '_' (in a message it may stand in quotes). One behind
// '?' or '&' is a URI's parameter, whose value ends at the next '&' (above).
void keyword_secrets(std::string_view text, std::vector<Span>& spans) {
  for (std::size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
    std::size_t name_end = equals;
    while (name_end > 0 && is_blank(text[name_end - 1])) --name_end;
    std::size_t name_start = name_end;
    while (name_start > 0 && is_keyword_character(text[name_start - 1])) --name_start;
    const bool uri_parameter = name_start > 0 && (text[name_start - 1] == '?' || text[name_start - 1] == '&');
    if (uri_parameter || !names_a_password(text.substr(name_start, name_end - name_start))) continue;
    std::size_t value = equals + 1;
    while (value < text.size() && is_blank(text[value])) ++value;
    spans.emplace_back(value, value_end(text, value));
  }
}

std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (s.first >= s.second) continue;
    if (!out.empty() && s.first <= out.back().second) out.back().second = std::max(out.back().second, s.second);
    else out.push_back(s);
  }
  return out;
}

bool is_word_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) > 127;
}

/// The pieces of a secret a message could quote: the whole of it and each
/// run between the characters that separate the parts of a connection string.
void add_pieces(const std::string& secret, std::vector<std::string>& pieces) {
  pieces.push_back(secret);
  std::string piece;
  for (char c : secret + ":") {
    if (std::string_view(":/@?&=#,;'\"\\ \t").find(c) == std::string_view::npos) {
      piece += c;
    } else if (!piece.empty()) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
}

void hide_word(std::string& message, const std::string& piece) {
  for (std::size_t at = message.find(piece); at != std::string::npos; at = message.find(piece, at + 1)) {
    const bool starts = at == 0 || !is_word_character(message[at - 1]) || !is_word_character(piece.front());
    const std::size_t end = at + piece.size();
    const bool ends = end == message.size() || !is_word_character(message[end]) || !is_word_character(piece.back());
    if (!starts || !ends) continue;
    message.replace(at, piece.size(), kHiddenSecret);
    at += kHiddenSecret.size() - 1;
  }
}

}  // namespace

Secrets::Secrets(std::string_view text) : text_(text) {
  std::vector<Span> spans;
  user_part_secrets(text, spans);
  query_secrets(text, spans);
  keyword_secrets(text, spans);
  spans_ = merged(std::move(spans));
}

std::string Secrets::shown() const {
  std::string shown;
  std::size_t from = 0;
  for (const auto& [first, last] : spans_) {
    shown.append(text_, from, first - from);
    shown += kHiddenSecret;
    from = last;
  }
  return shown + text_.substr(from);
}

std::string Secrets::hide(std::string_view message) const {
  std::vector<std::string> pieces;
  for (const auto& [first, last] : spans_) {
    const std::string secret = text_.substr(first, last - first);
    add_pieces(secret, pieces);
    add_pieces(percent_decoded(secret), pieces);
  }
  // The longest first, so a piece inside a longer one does not split it.
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string hidden(message);
  for (const std::string& piece : pieces)
    if (!piece.empty() && piece != kHiddenSecret) hide_word(hidden, piece);
  return hidden;
}

std::string without_secrets(std::string_view text) { return Secrets(text).shown(); }

std::string without_secrets_per_line(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    shown += without_secrets(text.substr(at, end - at));
    if (end < text.size()) shown += '\n';
    at = end + 1;
  }
  return shown;
}

void mask_in_place(char* text) {
  const Secrets secrets(text);
  for (const auto& [first, last] : secrets.spans())
    for (std::size_t i = first; i < last; ++i) text[i] = '*';
}

}  // namespace nvburn
