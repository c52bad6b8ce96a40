// bench_journal.cpp: the bench's append-only journal of completed EEPROM cycles and reloads, and its fold.
#include "platform/sim/bench_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/text_format.h"
#include "platform/sim/hex_text.h"

namespace nvburn::sim {

namespace {

/// A word whose cycle was started and never seen to end.
using Pending = std::map<std::pair<std::size_t, unsigned>, bool>;

FunctionSetup* function_of(BenchSetup& setup, std::size_t n) {
  return n < setup.functions.size() ? &setup.functions[n] : nullptr;
}

void set_word(EepromSetup& eeprom, unsigned word, std::uint16_t value) {
  if (eeprom.contents.size() < 2u * eeprom.words) eeprom.contents.resize(2u * eeprom.words, 0xFF);
  eeprom.contents[2u * word] = static_cast<std::uint8_t>(value & 0xFF);
  eeprom.contents[2u * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

bool apply_reload(std::istringstream& in, FunctionSetup& f) {
  unsigned autoloads = 0;
  std::string bytes_text, rest;
  if (!(in >> autoloads)) return false;
  std::getline(in, rest);
  const std::size_t first = rest.find_first_not_of(' ');
  if (first == std::string::npos) {  // no reload has completed yet
    f.state.autoloads = autoloads;
    return true;
  }
  const std::optional<std::vector<std::uint8_t>> bytes = parse_hex_bytes(rest.substr(first));
  if (!bytes || bytes->size() != kNodeIdBytes) return false;
  f.state.autoloads = autoloads;
  f.state.station_address.emplace();
  std::copy(bytes->begin(), bytes->end(), f.state.station_address->begin());
  return true;
}

bool apply_record(const std::string& line, BenchSetup& setup, Pending& pending) {
  std::istringstream in(line);
  std::string kind;
  std::size_t n = 0;
  if (!(in >> kind >> n) || function_of(setup, n) == nullptr) return false;
  FunctionSetup& f = *function_of(setup, n);
  if (kind == "reload") return apply_reload(in, f);
  unsigned word = 0;
  if (!(in >> word) || word >= f.eeprom.words) return false;
  if (kind == "started") {
    pending[{n, word}] = true;
    return true;
  }
  std::string value_text;
  const std::optional<std::uint32_t> value = (in >> value_text) ? parse_hex_digits(value_text, 4) : std::nullopt;
  if (kind != "ended" || !value) return false;
  set_word(f.eeprom, word, static_cast<std::uint16_t>(*value));
  pending.erase({n, word});
  return true;
}

}  // namespace

std::string journal_path(const std::string& bench) {
  char resolved[PATH_MAX];
  const std::string target = ::realpath(bench.c_str(), resolved) != nullptr ? std::string(resolved) : bench;
  return target + ".journal";
}

bool fold_journal(const std::string& path, BenchSetup& setup, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Pending pending;
  int number = 0;
  for (std::size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    ++number;
    if (!apply_record(text.substr(at, end - at), setup, pending)) {
      error = format_text("journal %s: line %d is not a record of this bench", path.c_str(), number);
      return false;
    }
  }
  for (const auto& [where, started] : pending) set_word(setup.functions[where.first].eeprom, where.second, 0xFFFF);
  return true;
}

BenchJournal::~BenchJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void BenchJournal::open(const std::string& path) { path_ = path; }

// One write(2) per record: no buffer in the process can lose it. The file is
// made with the first record, so a run that changes nothing leaves none.
void BenchJournal::append(const std::string& line) {
  if (fd_ < 0 && !failed_) fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    if (!failed_) error_ = errno;
    failed_ = true;
    return;
  }
  for (ssize_t n = -1; n < 0;) {
    n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno != EINTR) {
      failed_ = true;
      error_ = errno;
      return;
    }
  }
}

std::string BenchJournal::failure() const { return error_ != 0 ? std::strerror(error_) : ""; }

void BenchJournal::cycle_started(std::size_t function, unsigned word) {
  append(format_text("started %zu %u\n", function, word));
}

void BenchJournal::cycle_ended(std::size_t function, unsigned word, std::uint16_t value) {
  append(format_text("ended %zu %u %04X\n", function, word, value));
}

void BenchJournal::reloaded(std::size_t function, unsigned autoloads, const std::optional<StationAddress>& station) {
  std::string record = format_text("reload %zu %u", function, autoloads);
  if (station) record.append(" ").append(hex_bytes_text(*station));  // not " " + ...: a -Wrestrict false alarm
  append(record.append("\n"));
}

void BenchJournal::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
}

}  // namespace nvburn::sim
