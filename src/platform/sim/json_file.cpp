// json_file.cpp: JSON file input and the write-beside-and-rename output.
#include "platform/sim/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/replace_file.h"
#include "base/text_format.h"

namespace nvburn::sim {

namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string parse_fault(const char* what) {
  std::string text = what;
  if (const std::size_t end = text.find("] ");
      text.rfind("[json.exception", 0) == 0 && end != std::string::npos)
    text.erase(0, end + 2);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return "not valid JSON: " + text;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A directory, a FIFO or a device is refused before a read could block on it
// or run on for ever.
bool check_file(int fd, std::string& error) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = system_error("cannot look at the file");
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = std::string("not a bench file: it is ") + kind_of(status.st_mode);
    return false;
  }
  if (status.st_size > static_cast<off_t>(kMaxBenchBytes)) {
    error = format_text("not a bench file: %lld bytes, more than a bench's %zu", static_cast<long long>(status.st_size),
                        kMaxBenchBytes);
    return false;
  }
  return true;
}

bool read_text(int fd, std::string& text, std::string& error) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = system_error("cannot read the file");
      return false;
    }
    if (n == 0) return true;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxBenchBytes) {
      error = format_text("not a bench file: more than a bench's %zu bytes", kMaxBenchBytes);
      return false;
    }
  }
}

}  // namespace

bool read_json_file(const std::string& path, nlohmann::ordered_json& doc, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = system_error("cannot open the file");
    return false;
  }
  std::string text;
  const bool read = check_file(fd, error) && read_text(fd, text, error);
  ::close(fd);
  if (!read) return false;
  try {
    doc = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    error = parse_fault(e.what());
    return false;
  }
  return true;
}

bool replace_json_file(const std::string& path, const nlohmann::ordered_json& doc, std::string& error) {
  return replace_file(path, doc.dump(2) + "\n", AtSymlink::Follow, error) == Replaced::Done;
}

}  // namespace nvburn::sim
