// text_stream.h: one open file read as DOS text, with exact byte positions and one character of push-back.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "core/messages.h"

namespace nvburn::config {

/// What `TextStream::get` returns past the last character; never a character.
inline constexpr int kEndOfFile = EOF;

/// A file itself, whatever names it: the device and inode of the system.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// How a `TextStream` opens its file.
enum class OpenMode {
  Update,  ///< an existing regular file with a write permission bit, for reading and writing in place ("r+")
  Create,  ///< created, or emptied when it exists, for writing and reading back ("w+")
  Read,    ///< an existing file, only read; never a directory ("r")
};

/// An open file read one character at a time as DOS text: a carriage return
/// directly followed by a line feed reads as one '\n'; every other byte, a
/// lone carriage return, NUL and bytes above 127 included, reads as itself
/// (0 to 255). Positions are byte offsets in the file, whatever was read.
///
/// The stream owns one character of push-back, so every reader of the stream
/// sees it: the next `get` returns it, and while it is pushed back `tell`
/// reports the byte position at which that character stands in the file.
class TextStream {
 public:
  /// Opens `path`; when the file cannot be opened in that mode, the
  /// failure says why in a few words ("No such file or directory").
  static Expected<TextStream> open(const std::string& path, OpenMode mode);

  TextStream(TextStream&&) noexcept = default;
  TextStream& operator=(TextStream&&) noexcept = default;
  ~TextStream() = default;  // closes the file, if still open

  /// The next character, 0 to 255, or `kEndOfFile`. Once the end has been
  /// met, every further `get` returns it at once until the stream is moved.
  int get();
  /// Pushes back `c`, the character the last `get` returned; at most one
  /// character can be pushed back at a time.
  void unget(int c);
  /// The byte position of the next character `get` returns.
  long tell() const;
  /// Moves to byte position `position`, dropping any push-back.
  bool seek(long position);
  /// Moves to the start of the file; false when the file cannot be positioned.
  bool rewind();
  /// Writes `text` at `tell()`, over what stood there, and leaves the
  /// position just behind it, ready for reading on.
  bool write(std::string_view text);
  /// Hands everything written to the operating system and waits until it
  /// has reached the disk.
  bool flush();
  /// Closes the file; false when the last writes could not be completed.
  /// The stream cannot be used afterwards.
  bool close();

  /// Whether the end that `get` met was a read the system refused rather
  /// than the end of the file: what was read may be only its start.
  bool read_failed() const { return read_failed_; }
  /// The system's reason for the last read, seek, write or flush that
  /// failed ("Input/output error"), or "" when none did.
  std::string failure() const;
  /// The open file itself; none when the system does not tell.
  std::optional<FileIdentity> identity() const;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  explicit TextStream(std::FILE* file) : file_(file) {}
  static Expected<TextStream> open_update(const std::string& path);
  int get_byte();
  void met_end();

  std::unique_ptr<std::FILE, Closer> file_;
  long position_ = 0;       ///< byte offset of the next byte the file delivers
  long last_start_ = 0;     ///< byte offset at which the last character began
  int pushed_ = kEndOfFile;  ///< the pushed-back character, or none
  long pushed_at_ = 0;
  bool at_end_ = false;
  bool read_failed_ = false;
  int error_ = 0;  ///< errno of the last operation that failed
};

/// Moves `file` back to its start; or, when it cannot be positioned, the
/// end of the run with `MessageCode::FileOperationError`, its hint naming the
/// file `name` and the system's reason.
Expected<Done, MessageEnd> rewind_to_start(TextStream& file, const std::string& name);

/// Whether the reads of `file` met its end rather than a read the system
/// refused; for one it refused, the end of the run with
/// `MessageCode::FileOperationError`, its hint naming the file `name` ("" for
/// a configuration file not named) and the system's reason.
Expected<Done, MessageEnd> read_completed(const TextStream& file, const std::string& name);

}  // namespace nvburn::config
