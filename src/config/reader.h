// reader.h: the configuration file reader: keyword, separator and value tokens, and the line counter.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/console.h"
#include "config/text_stream.h"

namespace nvburn::config {

/// The token buffer: a token of at most 99 characters and its closing NUL.
inline constexpr std::size_t kTokenBufferSize = 100;
inline constexpr std::size_t kMaxTokenLength = kTokenBufferSize - 1;

/// Reads one open configuration file as keywords, "=" and value tokens,
/// skipping blanks, empty lines, comments and sections, and keeps the line
/// counter that every message about the file quotes.
///
/// A token longer than 99 characters is read to its end and cut short to its
/// first 99 characters: the rest of it never turns up as a token of its own.
/// Token views point into the one token buffer and are valid until the next
/// read of a keyword or value.
///
/// A read that the system refuses ends the file where it stands, as its end
/// does; nothing more is said about the file then, and `read_failed` tells
/// it: read only in part, a file would still look whole to its keywords (a
/// missing line may hold ENDID, or a NODEID given twice).
class ConfigReader {
 public:
  /// Starts at line 1; `stream` is expected to stand at the start of the file.
  /// `name` is how the file is named to a person in the reasons on standard error.
  ConfigReader(TextStream& stream, Console& console, std::string name = {})
      : stream_(stream), console_(console), name_(std::move(name)) {}

  /// The next keyword token, possibly empty; none at the end of the file.
  std::optional<std::string_view> read_keyword();
  /// The next value token of the current line, empty when the line has ended;
  /// none at the end of the file.
  std::optional<std::string_view> read_value();
  /// The next character that is not a blank, a line end or inside a comment,
  /// consumed; '\0' at the end of the file.
  char read_separator();
  /// Warns about the current line and skips the rest of it, its line end
  /// included. The warning on standard output is the file's own; `why`, when
  /// given, goes to standard error with the file's name and the line. Once a
  /// read has failed, warns about nothing.
  void reject_line(std::string_view why = {});
  /// Whether the end that the reads met was a read the system refused.
  bool read_failed() const { return stream_.read_failed(); }
  /// The keyword whose value is being read, for the reasons of `reject_line`.
  void set_keyword(std::string_view name) { keyword_ = name; }
  std::string_view keyword() const { return keyword_; }

  /// The line counter: the line of the next character to be read, from 1.
  int line() const { return line_; }
  /// Rewinds the stream to the start of the file and the line counter to 1;
  /// false when the stream cannot be rewound.
  bool rewind();

  /// A character read through the reader, so that a line end is counted.
  int read_char();
  /// Pushes back `c`, the last character `read_char` returned.
  void unread_char(int c);

  /// The stream read, for users that read, seek and write it themselves;
  /// their reads are not counted as lines.
  TextStream& stream() { return stream_; }
  /// Where warnings, and the newline of a `Version` line, are printed.
  Console& console() { return console_; }
  /// The file's name as the reasons give it; empty when it has none.
  const std::string& name() const { return name_; }
  /// The file as the reasons name it: its name, or "the configuration file".
  std::string shown_name() const { return name_.empty() ? "the configuration file" : name_; }

 private:
  int skip_blanks();
  bool skip_through_newline();
  void skip_section_header();
  void skip_section_body();
  void skip_section_item(int c);
  std::string_view read_keyword_token(int c);
  void clear_token() { length_ = 0; }
  void append(int c);
  std::string_view token();

  TextStream& stream_;
  Console& console_;
  std::string name_;
  std::string_view keyword_;
  std::array<char, kTokenBufferSize> token_{};
  std::size_t length_ = 0;
  int line_ = 1;
};

}  // namespace nvburn::config
