// json_file.cpp: JSON file input and the write-beside-and-rename output.
#include "platform/sim/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/folder.h"
#include "util/replace_file.h"
#include "util/text_format.h"

namespace nvburn::sim {

namespace {

// Loads a JSON document from a file and writes one back through replace_file. Loading opens the
// file, checks its kind and size, reads the text, takes the file's identity, closes the descriptor
// and only then parses. The caller hands that identity back when replacing, which ties the new
// content to the file that was read. system_error takes its reason from errno, so it has to run
// before another call can change it.
std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

/// Thrown by the parser's callback, caught by parse_json_text only.
struct TooDeep {};

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string parse_fault(const char* what) {
  std::string text = what;
  // A message without the tag keeps its whole text, even when "] " occurs somewhere in it.
  if (const std::size_t end = text.find("] ");
      text.rfind("[json.exception", 0) == 0 && end != std::string::npos)
    text.erase(0, end + 2);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // This test needs the tag gone, as it looks at the start of the text. A number such as 1e999 is
  // well-formed JSON, hence a verdict other than the syntax one.
  if (text.rfind("number overflow", 0) == 0) return "not a bench file: " + text + ", beyond what a number of the "
                                                    "bench can hold";
  return "not valid JSON: " + text;
}

// A directory, a FIFO or a device is refused before a read could block on it
// or run on for ever.
Expected<Done> check_file(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Failure{system_error("cannot look at the file")};
  if (!S_ISREG(status.st_mode)) return Failure{std::string("not a bench file: it is ") + file_kind(status.st_mode)};
  if (status.st_size > static_cast<off_t>(kMaxBenchBytes))
    return Failure{format_text("not a bench file: %lld bytes, more than a bench's %zu",
                               static_cast<long long>(status.st_size), kMaxBenchBytes)};
  return Done{};
}

Expected<std::string> read_text(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{system_error("cannot read the file")};
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxBenchBytes)
      return Failure{format_text("not a bench file: more than a bench's %zu bytes", kMaxBenchBytes)};
  }
}

// Read and looked at through the one descriptor, so the identity is that of the file read.
Expected<std::string> read_bench_text(int fd, FileIdentity& identity) {
  if (const Expected<Done> checked = check_file(fd); !checked) return checked.error();
  Expected<std::string> text = read_text(fd);
  struct stat status {};
  if (!text) return text;
  if (::fstat(fd, &status) != 0) return Failure{system_error("cannot look at the file")};
  identity = {status.st_dev, status.st_ino, static_cast<mode_t>(status.st_mode & S_IFMT)};
  return text;
}

}  // namespace

// The depth is checked as the parser goes, so a document nested deeper is
// refused before any of it is built.
Expected<nlohmann::ordered_json> parse_json_text(const std::string& text) {
  const auto bounded = [](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
    const bool opens = event == nlohmann::ordered_json::parse_event_t::object_start ||
                       event == nlohmann::ordered_json::parse_event_t::array_start;
    if (opens && depth >= kMaxBenchDepth) throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(text, bounded);
  } catch (const TooDeep&) {
    return Failure{format_text("not a bench file: arrays and objects nested more than %d deep", kMaxBenchDepth)};
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number no double holds
    return Failure{parse_fault(e.what())};
  }
}

Expected<JsonFile> read_json_file(const Folder& folder, const std::string& name) {
  const int fd = folder.open_file(name, O_RDONLY | O_NONBLOCK, 0, FollowLink::Never);
  if (fd < 0)
    return Failure{errno == ELOOP ? "it is a symbolic link in place of the file named at the start, so it is not read"
                                  : system_error("cannot open the file")};
  JsonFile file;
  const Expected<std::string> text = read_bench_text(fd, file.identity);
  ::close(fd);
  if (!text) return text.error();
  Expected<nlohmann::ordered_json> doc = parse_json_text(*text);
  if (!doc) return doc.error();
  file.doc = std::move(*doc);
  return file;
}

Expected<Done> replace_json_file(const Folder& folder, const std::string& name, const FileIdentity& identity,
                                 const nlohmann::ordered_json& doc) {
  const Expected<Done, ReplaceFailure> replaced = replace_file(folder, name, doc.dump(2) + "\n", identity);
  if (!replaced) return Failure{replaced.error().why};
  return Done{};
}

}  // namespace nvburn::sim
