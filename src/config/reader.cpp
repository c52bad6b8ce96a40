// reader.cpp: the lexical rules of configuration files.
#include "config/reader.h"

#include "util/text_format.h"
#include "core/texts.h"

namespace nvburn::config {

namespace {

constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }

constexpr bool is_letter_or_digit(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr bool is_keyword_char(int c) { return is_letter_or_digit(c) || c == '_'; }

}  // namespace

int ConfigReader::read_char() {
  const int c = stream_.get();
  if (c == '\n') ++line_;
  return c;
}

void ConfigReader::unread_char(int c) {
  if (c == kEndOfFile) return;  // the end is met again by the next read anyway
  stream_.unget(c);
  if (c == '\n') --line_;
}

bool ConfigReader::rewind() {
  line_ = 1;
  return stream_.rewind();
}

void ConfigReader::append(int c) {
  // Cut short, never overflowing: the token still ends where the file says.
  if (length_ < kMaxTokenLength) token_[length_++] = static_cast<char>(c);
}

std::string_view ConfigReader::token() {
  token_[length_] = '\0';
  return {token_.data(), length_};
}

int ConfigReader::skip_blanks() {
  int c = read_char();
  while (is_blank(c)) c = read_char();
  return c;
}

bool ConfigReader::skip_through_newline() {
  for (int c = read_char(); c != kEndOfFile; c = read_char())
    if (c == '\n') return true;
  return false;
}

std::optional<std::string_view> ConfigReader::read_keyword() {
  for (;;) {
    const int c = read_char();
    if (c == kEndOfFile) return std::nullopt;
    if (is_blank(c) || c == '\n') continue;
    if (c == ';') {
      skip_through_newline();
    } else if (c == '[') {
      skip_section_header();
      skip_section_body();
    } else {
      return read_keyword_token(c);
    }
  }
}

std::string_view ConfigReader::read_keyword_token(int c) {
  clear_token();
  while (is_keyword_char(c)) {
    append(c);
    c = read_char();
  }
  // The character that ended the token (or began none) is read again next.
  unread_char(c);
  return token();
}

void ConfigReader::skip_section_header() {
  for (int c = read_char(); c != kEndOfFile && c != ']';) c = read_char();
}

// The body runs to the next line whose first non-blank character is "[", or
// to the end of the file; everything in it is read and discarded.
void ConfigReader::skip_section_body() {
  for (;;) {
    int c = skip_blanks();
    while (c == '\n') {
      c = skip_blanks();
      if (c == '[') {
        unread_char(c);
        return;
      }
    }
    if (c == kEndOfFile) return;
    skip_section_item(c);
  }
}

// An item is a run of letters and digits; any other character that is not a
// blank, a line end or a comment is discarded with it, so the body always
// moves on.
void ConfigReader::skip_section_item(int c) {
  while (c != kEndOfFile && !is_blank(c) && c != '\n' && c != ';') c = read_char();
  if (c == ';') {
    while (c != kEndOfFile && c != '\n') c = read_char();
  }
  unread_char(c);  // the blank or line end is looked at again by the body
}

std::optional<std::string_view> ConfigReader::read_value() {
  int c = skip_blanks();
  if (c == kEndOfFile) return std::nullopt;
  clear_token();
  for (;;) {
    if (c == '\\') {
      skip_through_newline();  // text behind the "\" is dropped
      c = skip_blanks();
      continue;
    }
    if (c == kEndOfFile) break;
    if (is_blank(c) || c == '\n') {
      unread_char(c);
      break;
    }
    append(c);
    c = read_char();
  }
  // A file that ends behind a "\" before any value character has ended.
  if (c == kEndOfFile && length_ == 0) return std::nullopt;
  return token();
}

char ConfigReader::read_separator() {
  for (;;) {
    const int c = read_char();
    if (c == kEndOfFile) return '\0';
    if (is_blank(c) || c == '\n') continue;
    if (c == ';') {
      skip_through_newline();
      continue;
    }
    return static_cast<char>(c);
  }
}

// Past a read the system refused, the file has no more lines to warn about.
void ConfigReader::reject_line(std::string_view why) {
  if (read_failed()) return;
  console_.out(texts::unrecognized_line(line_));
  if (!why.empty()) {
    const std::string where = name_.empty() ? format_text("line %d", line_) : format_text("%s:%d", name_.c_str(), line_);
    console_.hint(where + ": " + std::string(why) + ", line ignored");
  }
  skip_through_newline();
}

}  // namespace nvburn::config
