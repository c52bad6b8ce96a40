// text_stream.cpp: DOS text over a binary file, with positions that stay exact byte offsets.
#include "config/text_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "util/folder.h"

namespace nvburn::config {

namespace {
const char* fopen_mode(OpenMode mode) {
  switch (mode) {
    case OpenMode::Update: return "r+b";
    case OpenMode::Create: return "w+b";
    case OpenMode::Read: return "rb";
  }
  return "rb";
}

}  // namespace

// A file opened for update is rewritten in place, so it must be a regular
// file that its mode lets someone write: root passes every permission check,
// and a FIFO or a device would block the run or be written in its place. A
// link another user put at its name to a file not theirs is not followed.
Expected<TextStream> TextStream::open_update(const std::string& path) {
  const Expected<Folder> folder = Folder::open(directory_part(path));
  const int fd = folder ? folder->open_file(name_part(path), O_RDWR | O_NONBLOCK) : -1;
  if (fd < 0)
    return Failure{errno == ELOOP ? "it is a symbolic link that another user made to a file that is not theirs, which "
                                    "is never written through"
                                  : std::strerror(errno)};
  struct stat status {};
  std::string refusal;
  if (::fstat(fd, &status) != 0) refusal = std::strerror(errno);
  else if (!S_ISREG(status.st_mode)) refusal = std::string("it is ") + file_kind(status.st_mode);
  else if ((status.st_mode & 0222) == 0) refusal = "it is read-only (no write permission in its mode)";
  std::FILE* file = refusal.empty() ? ::fdopen(fd, "r+b") : nullptr;
  if (file == nullptr) {
    const Failure failure{refusal.empty() ? std::strerror(errno) : refusal};
    ::close(fd);
    return failure;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return TextStream(file);
}

Expected<TextStream> TextStream::open(const std::string& path, OpenMode mode) {
  if (mode == OpenMode::Update) return open_update(path);
  // Binary underneath: the line-end pairing is done here, the same on every
  // system, so positions never depend on a C library's text translation.
  std::FILE* file = std::fopen(path.c_str(), fopen_mode(mode));
  if (file == nullptr) return Failure{std::strerror(errno)};
  // Only reading opens a directory, which would then read as an empty file.
  struct stat status {};
  if (mode == OpenMode::Read && ::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    return Failure{std::strerror(EISDIR)};
  }
  return TextStream(file);
}

// A read error ends the characters as the end of the file does, but says so.
void TextStream::met_end() {
  at_end_ = true;
  if (!std::ferror(file_.get())) return;
  read_failed_ = true;
  error_ = errno;
}

int TextStream::get_byte() {
  const int c = std::getc(file_.get());
  if (c == EOF) {
    met_end();
    return kEndOfFile;
  }
  ++position_;
  return c;
}

int TextStream::get() {
  if (pushed_ != kEndOfFile) {
    const int c = pushed_;
    pushed_ = kEndOfFile;
    last_start_ = pushed_at_;
    return c;
  }
  if (!file_ || at_end_) return kEndOfFile;
  last_start_ = position_;
  const int c = get_byte();
  if (c != '\r') return c;
  const int next = std::getc(file_.get());
  if (next == '\n') {
    ++position_;
    return '\n';
  }
  if (next == EOF)
    met_end();  // the lone CR is the last character; the end comes next
  else
    std::ungetc(next, file_.get());
  return '\r';
}

void TextStream::unget(int c) {
  assert(pushed_ == kEndOfFile && c != kEndOfFile);
  if (c == kEndOfFile) return;
  pushed_ = c;
  pushed_at_ = last_start_;
}

long TextStream::tell() const { return pushed_ != kEndOfFile ? pushed_at_ : position_; }

bool TextStream::seek(long position) {
  pushed_ = kEndOfFile;
  at_end_ = false;
  if (!file_ || position < 0) {
    error_ = EINVAL;
    return false;
  }
  if (std::fseek(file_.get(), position, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  position_ = last_start_ = position;
  return true;
}

bool TextStream::rewind() { return seek(0); }

bool TextStream::write(std::string_view text) {
  // An update stream must be repositioned between reading and writing, and
  // again before reading on; both moves are made here.
  const long at = tell();
  if (!seek(at)) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size();
  if (!written) error_ = errno;
  const bool placed = seek(at + static_cast<long>(text.size()));
  return written && placed;
}

bool TextStream::flush() {
  if (!file_) return false;
  if (std::fflush(file_.get()) == 0 && ::fsync(::fileno(file_.get())) == 0) return true;
  error_ = errno;
  return false;
}

std::string TextStream::failure() const { return error_ != 0 ? std::strerror(error_) : ""; }

std::optional<FileIdentity> TextStream::identity() const {
  struct stat status {};
  if (!file_ || ::fstat(::fileno(file_.get()), &status) != 0) return std::nullopt;
  return FileIdentity{.device = status.st_dev, .inode = status.st_ino};
}

namespace {

std::string shown_name(const std::string& name) { return name.empty() ? "the configuration file" : "'" + name + "'"; }

}  // namespace

Expected<Done, MessageEnd> rewind_to_start(TextStream& file, const std::string& name) {
  if (file.rewind()) return Done{};
  return MessageEnd{.code = MessageCode::FileOperationError,
                    .hint = "cannot go back to the start of " + shown_name(name) + ": " + file.failure()};
}

Expected<Done, MessageEnd> read_completed(const TextStream& file, const std::string& name) {
  if (!file.read_failed()) return Done{};
  return MessageEnd{.code = MessageCode::FileOperationError,
                    .hint = "cannot read " + shown_name(name) + ": " + file.failure() + "; nothing was written from it"};
}

bool TextStream::close() {
  if (!file_) return false;
  return std::fclose(file_.release()) == 0;
}

}  // namespace nvburn::config
