// pool_mark.cpp: finding and adding the pool mark of a configuration file.
#include "image/pool_mark.h"

#include <vector>

namespace nvburn::image {

namespace {

constexpr std::string_view kPoolMarkEnd = "; without that ledger nvburn does not use this file";

/// The lines of the file as `get` reads them, and how its last line ends.
struct Lines {
  std::vector<std::string> text;
  bool crlf = false;         ///< the file ends its lines with CR LF
  bool ends_in_line = true;  ///< the last line has its line end (or the file is empty)
};

Lines read_lines(config::TextStream& file) {
  Lines lines;
  if (!file.rewind()) return lines;
  std::string line;
  long at = file.tell();
  for (int c = file.get(); c != config::kEndOfFile; c = file.get()) {
    if (c != '\n') {
      line += static_cast<char>(c);
      at = file.tell();
      continue;
    }
    lines.crlf = lines.crlf || file.tell() - at == 2;
    lines.text.push_back(std::move(line));
    line.clear();
    at = file.tell();
  }
  lines.ends_in_line = line.empty();
  if (!line.empty()) lines.text.push_back(std::move(line));
  return lines;
}

std::optional<std::string> ledger_of(const std::string& line) {
  if (line.compare(0, kPoolMarkStart.size(), kPoolMarkStart) != 0) return std::nullopt;
  const std::size_t end = line.rfind(kPoolMarkEnd);
  if (end == std::string::npos || end < kPoolMarkStart.size()) return std::nullopt;
  return line.substr(kPoolMarkStart.size(), end - kPoolMarkStart.size());
}

// A value continued with "\" would take the next line as its own.
bool continues(const std::string& line) {
  const std::size_t last = line.find_last_not_of(" \t");
  return last != std::string::npos && line[last] == '\\';
}

}  // namespace

std::optional<PoolMark> find_pool_mark(config::TextStream& file) {
  const Lines lines = read_lines(file);
  for (std::size_t n = 0; n < lines.text.size(); ++n)
    if (const std::optional<std::string> ledger = ledger_of(lines.text[n]))
      return PoolMark{.ledger = *ledger, .line = static_cast<int>(n + 1)};
  return std::nullopt;
}

std::string pool_mark_line(const std::string& ledger) {
  return std::string(kPoolMarkStart) + ledger + std::string(kPoolMarkEnd);
}

bool append_pool_mark(config::TextStream& file, const std::string& ledger) {
  const Lines lines = read_lines(file);
  if (file.read_failed()) return false;
  const std::string end = lines.crlf ? "\r\n" : "\n";
  std::string text;
  if (!lines.ends_in_line) text += end;
  if (!lines.text.empty() && continues(lines.text.back())) text += end;
  text += pool_mark_line(ledger) + end;
  return file.write(text) && file.flush();
}

}  // namespace nvburn::image
