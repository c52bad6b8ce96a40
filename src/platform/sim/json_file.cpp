// json_file.cpp: JSON file input and the write-beside-and-rename output.
#include "platform/sim/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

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

bool write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A new file gets the old one's permissions, so the rename changes only the contents.
void keep_mode(int fd, const std::string& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
}

}  // namespace

bool read_json_file(const std::string& path, nlohmann::ordered_json& doc, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = system_error("cannot open the file");
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    error = system_error("cannot read the file");
    return false;
  }
  try {
    doc = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    error = parse_fault(e.what());
    return false;
  }
  return true;
}

bool replace_json_file(const std::string& path, const nlohmann::ordered_json& doc, std::string& error) {
  std::vector<char> temp(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with its terminating 0
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = system_error("cannot create a new file beside it");
    return false;
  }
  keep_mode(fd, path);
  bool ok = write_all(fd, doc.dump(2) + "\n") && ::fsync(fd) == 0;
  if (!ok) error = system_error("cannot write the new file");
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = system_error("cannot write the new file");
  }
  if (ok && ::rename(temp.data(), path.c_str()) != 0) {
    ok = false;
    error = system_error("cannot rename the new file over it");
  }
  if (!ok) ::unlink(temp.data());
  return ok;
}

}  // namespace nvburn::sim
