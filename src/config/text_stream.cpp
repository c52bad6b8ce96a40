// text_stream.cpp: DOS text over a binary file, with positions that stay exact byte offsets.
#include "config/text_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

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

std::optional<TextStream> TextStream::open(const std::string& path, OpenMode mode) {
  // Binary underneath: the line-end pairing is done here, the same on every
  // system, so positions never depend on a C library's text translation.
  std::FILE* file = std::fopen(path.c_str(), fopen_mode(mode));
  if (file == nullptr) return std::nullopt;
  // Only reading opens a directory, which would then read as an empty file.
  struct stat status {};
  if (mode == OpenMode::Read && ::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;  // what the caller reports
    return std::nullopt;
  }
  return TextStream(file);
}

int TextStream::get_byte() {
  const int c = std::getc(file_.get());
  if (c == EOF) {
    at_end_ = true;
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
    at_end_ = true;  // the lone CR is the last character; the end comes next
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
  if (!file_ || position < 0 || std::fseek(file_.get(), position, SEEK_SET) != 0) return false;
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
  const bool placed = seek(at + static_cast<long>(text.size()));
  return written && placed;
}

bool TextStream::flush() {
  if (!file_ || std::fflush(file_.get()) != 0) return false;
  return ::fsync(::fileno(file_.get())) == 0;
}

bool TextStream::close() {
  if (!file_) return false;
  return std::fclose(file_.release()) == 0;
}

}  // namespace nvburn::config
