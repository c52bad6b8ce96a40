// bench_journal.cpp: the bench's append-only journal of completed EEPROM cycles and reloads, and its fold.
#include "platform/sim/bench_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "util/text_format.h"
#include "platform/sim/hex_text.h"

namespace nvburn::sim {

namespace {

/// A word whose cycle was started and never seen to end.
using Pending = std::map<std::pair<std::size_t, unsigned>, bool>;

// Null for a function number the bench does not have, so apply_record refuses such a record
// instead of indexing past the end.
FunctionSetup* function_of(BenchSetup& setup, std::size_t n) {
  return n < setup.functions.size() ? &setup.functions[n] : nullptr;
}

// Stores the word low byte first: 0x1234 in word 3 puts 0x34 in byte 6 and 0x12 in byte 7. Short
// contents are first filled with 0xFF to two bytes a word. The caller must have checked the word
// against the part's size, since the two stores do not.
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
  StationAddress::Bytes six{};
  std::copy(bytes->begin(), bytes->end(), six.begin());
  f.state.station_address = StationAddress(six);
  return true;
}

bool apply_record(const std::string& line, BenchSetup& setup, Pending& pending) {
  std::istringstream in(line);
  std::string kind;
  std::size_t n = 0;
  if (!(in >> kind >> n) || function_of(setup, n) == nullptr) return false;
  FunctionSetup& f = *function_of(setup, n);
  if (kind == "reload") return apply_reload(in, f);
  if (kind == "card") {
    std::string way;
    if (!(in >> way) || (way != "in" && way != "out")) return false;
    fold_presence(f.presence, way == "in");
    return true;
  }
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

// Reads to the end of the file, retrying when a signal interrupts. The text must come in empty,
// because open() uses the position of its last newline as a file offset when it cuts the journal
// back.
bool read_all(int fd, std::string& text) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}


}  // namespace

Expected<Done> fold_journal(std::string_view text, const std::string& shown, BenchSetup& setup) {
  Pending pending;
  int number = 0;
  for (std::size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
    ++number;
    if (!apply_record(std::string(text.substr(at, end - at)), setup, pending))
      return Failure{format_text("journal %s: line %d is not a record of this bench", shown.c_str(), number)};
  }
  for (const auto& [where, started] : pending) set_word(setup.functions[where.first].eeprom, where.second, 0xFFFF);
  return Done{};
}

BenchJournal::~BenchJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::string BenchJournal::path() const {
  if (folder_ == nullptr) return name_;
  return folder_->path() == "." ? name_ : folder_->path() + "/" + name_;
}

// A record cut short by a power cut is cut off before the next one is
// appended: behind the fragment it would make a line no fold could read.
Expected<std::string> BenchJournal::open(const Folder& folder, const std::string& name, JournalUse use) {
  folder_ = &folder;
  name_ = name;
  use_ = use;
  const int flags = (use == JournalUse::Append ? O_RDWR | O_APPEND : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW;
  fd_ = ::openat(folder.fd(), name.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  const int open_error = errno;
  if (fd_ < 0 && open_error == ENOENT) return std::string();
  const std::string journal = "journal " + path() + ": ";
  if (fd_ < 0 && open_error == ELOOP) return Failure{journal + "it is a symbolic link, which the bench never follows"};
  if (fd_ < 0) return Failure{journal + "cannot open it: " + std::strerror(open_error)};
  struct stat status {};
  std::string text;
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
    return Failure{journal + "it is " + file_kind(status.st_mode) + ", not a journal"};
  if (!read_all(fd_, text)) return Failure{journal + "cannot read it: " + std::strerror(errno)};
  if (use == JournalUse::Append && ::ftruncate(fd_, static_cast<off_t>(text.rfind('\n') + 1)) != 0)
    return Failure{journal + "cannot cut off its last, incomplete record: " + std::strerror(errno)};
  return text;
}

// Keeps the first error, the one that explains the failure.
void BenchJournal::fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

// One write(2) per record, so that no buffer in the process can lose it; a
// record written only in part is finished, or the journal counts as failed.
// The file is made with the first record, so a run that changes nothing
// leaves none.
void BenchJournal::append(const std::string& line) {
  // After a failure nothing more is written, so a fragment stays the last thing in the file, where
  // the fold drops it.
  if (use_ != JournalUse::Append || folder_ == nullptr || failed_) return;
  if (fd_ < 0)
    fd_ = ::openat(folder_->fd(), name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0644);
  if (fd_ < 0) return fail(errno);
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno and would loop forever, so it counts as EIO.
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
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
  if (station) record.append(" ").append(hex_bytes_text(station->bytes()));  // not " " + ...: a -Wrestrict false alarm
  append(record.append("\n"));
}

void BenchJournal::card(std::size_t function, bool in) { append(format_text("card %zu %s\n", function, in ? "in" : "out")); }

void BenchJournal::remove() {
  if (fd_ < 0 || use_ != JournalUse::Append) return;
  struct stat own {};
  // Compared while the descriptor is still open, so the inode number cannot have passed to another
  // file.
  const std::optional<FileIdentity> now = folder_->identity(name_);
  const bool same = ::fstat(fd_, &own) == 0 && now &&
                    *now == FileIdentity{own.st_dev, own.st_ino, static_cast<mode_t>(own.st_mode & S_IFMT)};
  ::close(fd_);
  // Keeps the destructor from closing the descriptor a second time.
  fd_ = -1;
  if (same) ::unlinkat(folder_->fd(), name_.c_str(), 0);
}

}  // namespace nvburn::sim
