// outbox.cpp: the outbox's lines, and its file read, rewritten and removed through the station's folder under a lock.
#include "ledger/outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "util/bounded_wait.h"
#include "util/replace_file.h"
#include "util/text_format.h"
#include "ledger/clock.h"
#include "ledger/station.h"

namespace nvburn::ledger {

namespace {

// Kept as a std::string because the system calls need a terminated name and the messages
// concatenate it.
const std::string kName(kOutboxName);

// An outbox holds a few records; anything far larger is no outbox of ours.
constexpr off_t kMostBytes = 4 << 20;
// Another run of the folder holds the lock for one read and rewrite.
constexpr std::chrono::milliseconds kLockBound{5000}, kLockLook{10};

// Each line starts with '#', which contents_of skips and text_of writes anew, so the heading does
// not pile up over rewrites.
constexpr std::string_view kHeading =
    "# nvburn: boards written and verified whose record the ledger could not take, one a line; the next\n"
    "# run of nvburn in this folder with that ledger delivers them, and removes the file once none is left.\n";

/// A field's value with its tabs, line ends, control characters and backslashes escaped.
std::string escaped(std::string_view value) {
  std::string text;
  for (char c : value) {
    // Unsigned, so that UTF-8 bytes are not taken for control characters. A tab inside a value
    // becomes \x09, which leaves raw tabs free to separate fields and raw line ends to separate
    // records.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') text += "\\\\";
    else if (byte < 0x20 || byte == 0x7F) text += format_text("\\x%02X", byte);
    else text += c;
  }
  return text;
}

// An empty text passes; callers that need digits must check for emptiness or length themselves.
bool is_hex(std::string_view text) { return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos; }

// Reverses `escaped`, and gives none for a backslash that starts neither "\\" nor "\x" with two
// hex digits, so a damaged line is not half understood.
std::optional<std::string> unescaped(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      value += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      value += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && is_hex(text.substr(i + 2, 2))) {
      unsigned byte = 0;
      std::from_chars(text.data() + i + 2, text.data() + i + 4, byte, 16);
      value += static_cast<char>(byte);
      // Skips the x and both digits; the loop's own step passes the backslash. In a\x09b the
      // backslash is at index 1, i becomes 4, and the next character read is b at 5.
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return value;
}

using TextField = std::string OutboxRecord::*;
// Both the writer and the parser walk this table, so a text field added here is written and read
// back alike. Its order is the order in the line. `row` and `address` are handled apart because
// they are not strings.
constexpr std::array<std::pair<std::string_view, TextField>, 9> kTextFields{{
    {"kind", &OutboxRecord::kind},
    {"ledger", &OutboxRecord::ledger},
    {"run", &OutboxRecord::run},
    {"station", &OutboxRecord::station},
    {"location", &OutboxRecord::location},
    {"model", &OutboxRecord::model},
    {"image_sha256", &OutboxRecord::image_sha256},
    {"at", &OutboxRecord::at},
    {"token", &OutboxRecord::token},
}};

// False means the value is malformed, which makes the parser refuse the whole line. A key given
// twice keeps its last value.
bool take_field(OutboxRecord& record, std::string_view key, const std::string& value) {
  if (key == "row") {
    // Digits only, so a sign is refused. Eighteen digits always fit a signed 64-bit number, whose
    // largest value has nineteen.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18) return false;
    return std::from_chars(value.data(), value.data() + value.size(), record.row).ec == std::errc{};
  }
  if (key == "address") {
    const std::optional<StationAddress> address = StationAddress::parse(value);
    if (address) record.address = *address;
    return address.has_value();
  }
  for (const auto& [name, field] : kTextFields)
    if (key == name) {
      record.*field = value;
      return true;
    }
  return true;  // a key of a later version is passed over
}

// Reads errno, so it must be called before anything else can change it.
Error file_error(const std::string& what) { return Error{kName + ": " + what + ": " + std::strerror(errno)}; }

// Type and size are checked on the open descriptor, so they describe the very file that is read,
// and the size is bounded before memory is taken for it.
Result<std::string> read_bytes(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return file_error("cannot be looked at");
  if (!S_ISREG(status.st_mode)) return Error{kName + ": it is " + file_kind(status.st_mode) + ", not the outbox"};
  if (status.st_size > kMostBytes) return Error{kName + ": it holds more than 4 MiB, so it is no outbox"};
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error("cannot be read");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // If the file shrank after fstat, reading ended early; this cuts the unread zero bytes off.
  bytes.resize(done);
  return bytes;
}

OutboxContents contents_of(std::string_view bytes) {
  OutboxContents contents{.exists = true};
  for (std::size_t at = 0; at < bytes.size();) {
    // A last line without a line end runs to the end of the text, and `at` then passes the size
    // and ends the loop.
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // A line the parser refuses is kept word for word, so a rewrite puts it back.
    if (std::optional<OutboxRecord> record = parse_outbox_line(line)) contents.records.push_back(std::move(*record));
    else contents.other_lines.emplace_back(line);
  }
  return contents;
}

std::string text_of(const OutboxContents& contents) {
  std::string text(kHeading);
  for (const std::string& line : contents.other_lines) text += line + "\n";
  for (const OutboxRecord& record : contents.records) text += outbox_line(record) + "\n";
  return text;
}

// A name that no longer stands for the file read is left as it is.
Result<Done> remove_outbox(const Folder& folder, const std::optional<FileIdentity>& read) {
  if (folder.identity(kName) != read) return Error{kName + ": it was replaced meanwhile, and is left as it is"};
  if (::unlinkat(folder.fd(), kName.c_str(), 0) != 0) return file_error("cannot be removed");
  // The removal is an entry of the folder, so the folder is synced to make it survive a power
  // loss.
  if (::fsync(folder.fd()) != 0) return file_error("its removal cannot be synced");
  return Done{};
}

// Other lines alone are enough to keep the file. `read` is the identity of the file the contents
// came from.
Result<Done> write_outbox(const Folder& folder, const OutboxContents& contents, const std::optional<FileIdentity>& read) {
  if (contents.records.empty() && contents.other_lines.empty()) return remove_outbox(folder, read);
  const auto replaced = replace_file(folder, kName, text_of(contents), read);
  if (!replaced) return Error{kName + ": " + replaced.error().why};
  return Done{};
}

}  // namespace

std::string outbox_line(const OutboxRecord& record) {
  std::string line = format_text("row=%lld\taddress=%s", static_cast<long long>(record.row),
                                 record.address.colon_text().c_str());
  for (const auto& [name, field] : kTextFields) line.append("\t").append(name).append("=").append(escaped(record.*field));
  return line;
}

// Any malformed field refuses the whole line. Fields may come in any order.
std::optional<OutboxRecord> parse_outbox_line(std::string_view line) {
  OutboxRecord record;
  bool row = false, address = false;
  // The comparison includes the size so that an empty field after a trailing tab is still seen,
  // and refused for its missing '='.
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find('\t', at), line.size());
    const std::string_view field = line.substr(at, end - at);
    at = end + 1;
    // Only the first '=' splits the field, so a value may hold more of them unescaped, as a
    // connection URI can.
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::optional<std::string> value = unescaped(field.substr(equals + 1));
    if (!value || !take_field(record, field.substr(0, equals), *value)) return std::nullopt;
    // Presence is tracked apart, because a missing row would otherwise look like row 0.
    row = row || field.substr(0, equals) == "row";
    address = address || field.substr(0, equals) == "address";
  }
  // A line without a kind counts as programmed, the record's default.
  const bool programmed = record.kind == kProgrammed;
  if (!programmed && record.kind != kUnwritten) return std::nullopt;
  // Station, location and model may be empty. The image hash may be empty only for an unwritten
  // record.
  if (!row || !address || record.ledger.empty() || record.run.empty() || !is_run_token(record.token) ||
      !parse_utc(record.at) ||
      !is_hex(record.image_sha256) || (programmed && record.image_sha256.empty()))
    return std::nullopt;
  return record;
}

std::string record_text(const OutboxRecord& record) {
  return record.address.colon_text() + " (row " + std::to_string(record.row) + " of run " + record.run + ")";
}

// The lock is the folder's own: the outbox is replaced by a rename, which
// a lock on the file would not survive.
OutboxLock::OutboxLock(const Folder& folder) : fd_(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  WaitLimit limit(kLockBound, nullptr);
  while (fd_ >= 0 && !held_) {
    // Tries without blocking, every 10 ms for up to 5 s, so a stuck holder cannot hang this run.
    // Any error other than the lock being taken ends the attempts with held() false.
    held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if (!held_ && (errno != EWOULDBLOCK || sleep_within(kLockLook, limit) != Waited::Ready)) break;
  }
}

OutboxLock::~OutboxLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

Result<OutboxContents> read_outbox(const Folder& folder) {
  const int fd = folder.open_file(kName, O_RDONLY, 0, FollowLink::Never);
  // No file is an ordinary state: the contents are empty and `exists` stays false.
  if (fd < 0 && errno == ENOENT) return OutboxContents{};
  if (fd < 0 && errno == ELOOP) return Error{kName + ": it is a symbolic link, which is not followed"};
  if (fd < 0) return file_error("cannot be opened");
  Result<std::string> bytes = read_bytes(fd);
  ::close(fd);
  if (!bytes) return bytes.error();
  OutboxContents contents = contents_of(*bytes);
  // Only parsed records count towards the limit, not the other lines.
  if (contents.records.size() > kMostOutboxRecords)
    return Error{format_text("%s: it holds %zu records, more than runs of nvburn leave in an outbox (at most %zu), so "
                             "none of them is delivered; a person must read it",
                             kName.c_str(), contents.records.size(), kMostOutboxRecords)};
  return contents;
}

Result<Done> add_to_outbox(const Folder& folder, const OutboxRecord& record) {
  const OutboxLock lock(folder);
  if (!lock.held()) return Error{kName + ": another run of this folder holds it"};
  // Taken before the read, so a file swapped in between no longer matches when the rewrite
  // compares. Taken afterwards, the new file's identity would vouch for the old file's contents.
  const std::optional<FileIdentity> read = folder.identity(kName);
  Result<OutboxContents> contents = read_outbox(folder);
  if (!contents) return contents.error();
  contents->records.push_back(record);
  return write_outbox(folder, *contents, read);
}

Result<Done> take_from_outbox(const Folder& folder, const std::vector<OutboxRecord>& delivered) {
  const OutboxLock lock(folder);
  if (!lock.held()) return Error{kName + ": another run of this folder holds it"};
  const std::optional<FileIdentity> read = folder.identity(kName);
  Result<OutboxContents> contents = read_outbox(folder);
  if (!contents) return contents.error();
  // Without this, empty contents would lead write_outbox to remove a file that is not there, and
  // fail.
  if (!contents->exists) return Done{};
  // Records match on all their fields, so one that differs only in its token stays. Reading again
  // under the lock keeps records that another run added since the caller's own read.
  std::erase_if(contents->records, [&](const OutboxRecord& record) {
    return std::find(delivered.begin(), delivered.end(), record) != delivered.end();
  });
  return write_outbox(folder, *contents, read);
}

}  // namespace nvburn::ledger
