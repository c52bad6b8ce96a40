// import_lines.cpp: a file's lines read from its start again, or kept; comma-separated fields read into rows.
#include "nvledger/import_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "ledger/clock.h"
#include "nvledger/forms.h"

namespace nvburn::nvledger {

namespace {

using ledger::Done;
using ledger::Error;
using ledger::Result;

// A line longer than this is no line of a record: a file without line ends
// must not fill the memory.
constexpr std::size_t kLongestLine = 64 * 1024;
// What standard input may hold, since it is kept whole between the readings.
constexpr std::size_t kMostKept = std::size_t{512} << 20;

// The order is that of Field, because field_of_name turns an index here into the enumerator; it is
// also the order of ShownRow's members. A change in one needs the same change in the other.
constexpr std::array<std::string_view, 9> kFieldNames{"time", "station", "location", "model", "address",
                                                     "state", "run", "image_sha256", "detail"};

// Takes off blanks and tabs alone. The result is a view into the caller's text and lives no longer
// than that.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// The comma-separated values of a line, a value in double quotes as CSV
/// writes it ("" for a quote); none for a quote left open.
std::optional<std::vector<std::string>> csv_values(std::string_view line) {
  std::vector<std::string> values;
  std::size_t at = 0;
  // Each pass reads one value and ends on its comma or at the line's end. An empty line gives one
  // empty value, and "a," gives two, the second empty.
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string value;
    if (at < line.size() && line[at] == '"') {
      for (++at;; ++at) {
        // The line ended inside the quotes. Values cannot run over a line end, since lines are cut
        // before they get here.
        if (at >= line.size()) return std::nullopt;
        // A quote followed by another is a quote within the value; any other closes it. So "a""b"
        // in quotes reads as a"b.
        if (line[at] == '"' && (at + 1 >= line.size() || line[at + 1] != '"')) break;
        value += line[at];
        // Steps over the second quote of a pair, the first having just been added.
        if (line[at] == '"') ++at;
      }
      const std::size_t comma = std::min(line.find(',', at), line.size());
      // Between the closing quote and the next comma blanks alone may stand; "a"b is turned down
      // like an open quote.
      if (!trimmed(line.substr(at + 1, comma - at - 1)).empty()) return std::nullopt;
      at = comma;
    } else {
      const std::size_t comma = std::min(line.find(',', at), line.size());
      // Blanks around a bare value are dropped, while those inside quotes were kept above.
      value = trimmed(line.substr(at, comma - at));
      at = comma;
    }
    values.push_back(std::move(value));
    // `at` is on a comma or at the end. The test comes before the step, so a comma at the very end
    // still leads to one more, empty value.
    if (at >= line.size()) return values;
    ++at;
  }
}

// Letter case does not matter: "Address" and "ADDRESS" both name the address.
std::optional<Field> field_of_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (kFieldNames[i] == lower) return static_cast<Field>(i);
  return std::nullopt;
}

// Accepts 64 hexadecimal digits and turns them to lower case in place, so that one image is stored
// in one spelling.
bool sha256_text(std::string& text) {
  if (text.size() != 64) return false;
  for (char& c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return true;
}

/// Puts one value into `row`; what is wrong with it, or empty.
std::string take_value(Field field, std::string value, ledger::ImportRow& row) {
  // Reads `value` by reference, so it must be called before the value is moved into the row.
  const auto quoted = [&value] { return "'" + value + "'"; };
  // An empty value leaves what read_line put into the row, such as the default time or station.
  // The address has no default, so an empty one goes on to be parsed and refused.
  if (value.empty() && field != Field::Address) return {};
  switch (field) {
    case Field::Address: {
      const std::optional<StationAddress> address = StationAddress::parse(value);
      if (!address) return quoted() + " is not a station address; write it 00:d5:2a:70:00:35";
      row.address = *address;
      return {};
    }
    case Field::Time: {
      std::optional<std::string> at = ledger::parse_utc_text(value);
      if (!at) return quoted() + " is not a UTC time; write it 2026-12-24T08:00:00Z";
      row.at = std::move(*at);
      return {};
    }
    case Field::State:
      // Accepted without being stored: the check is all that the column is for.
      if (value == "programmed") return {};
      return "a row in state " + quoted() + ": only programmed rows are imported "
             "('nvledger list --csv --state programmed' lists those alone)";
    case Field::ImageSha256:
      if (!sha256_text(value)) return quoted() + " is not the SHA-256 of an image (64 hexadecimal digits)";
      row.image_sha256 = std::move(value);
      return {};
    case Field::Station: row.station = std::move(value); return {};
    case Field::Location: row.location = std::move(value); return {};
    case Field::Model: row.model = std::move(value); return {};
    case Field::Run: row.run = std::move(value); return {};
    // Accepted and dropped, so that a listing's CSV can be read with all its columns.
    case Field::Detail: return {};
  }
  return {};
}

}  // namespace

InputLines::InputLines(int fd, bool owned, bool keep, std::string shown)
    : fd_(fd), owned_(owned), keep_(keep), shown_(std::move(shown)) {}

// The source gives up the descriptor, so that it is closed once, by the object that now holds it.
InputLines::InputLines(InputLines&& other) noexcept
    : fd_(other.fd_), owned_(other.owned_), keep_(other.keep_), read_(other.read_), kept_(std::move(other.kept_)),
      shown_(std::move(other.shown_)) {
  other.owned_ = false;
}

// Standard input is not owned and stays open.
InputLines::~InputLines() {
  if (owned_) ::close(fd_);
}

Result<InputLines> InputLines::open(const std::string& file) {
  const bool standard_input = file == "-";
  const std::string shown = standard_input ? "standard input" : file;
  // Without O_NONBLOCK a FIFO that nobody writes would hold the open for ever.
  const int fd = standard_input ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return Error{"cannot open '" + shown + "': " + std::strerror(errno)};
  // Made before the directory test, so that its destructor closes the descriptor on that return.
  // What is no regular file, such as a pipe, cannot be read from its start again and is kept in
  // memory; standard input redirected from a regular file is not.
  InputLines lines(fd, !standard_input, !S_ISREG(status.st_mode), shown);
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(status.st_mode)) return Error{"cannot read '" + shown + "': " + std::strerror(EISDIR)};
  // The flag was wanted for the open alone. With it left on, a read from a FIFO whose writer is
  // slow would fail with EAGAIN instead of waiting.
  if (!standard_input) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return lines;
}

// Gives the lines from the first on at each call: from the file the first time, later from the
// kept text or after a seek to the start. If `each` ends the first reading of kept input early,
// later readings have the lines up to there and no more.
Result<Done> InputLines::each_line(const std::function<bool(std::size_t, std::string_view)>& each) {
  if (keep_ && read_) return kept_lines(each);
  if (read_ && ::lseek(fd_, 0, SEEK_SET) != 0) return Error{"cannot read '" + shown_ + "' again: " + std::strerror(errno)};
  read_ = true;
  return read_lines(each);
}

Result<Done> InputLines::read_lines(const std::function<bool(std::size_t, std::string_view)>& each) {
  std::array<char, 64 * 1024> buffer{};
  std::string line;
  std::size_t number = 0;
  bool going = true;
  // Ends the line gathered so far: numbers it, drops a carriage return before the line end, keeps
  // it if needed and hands it on. The view that `each` gets is valid during the call only, as
  // `line` is cleared after it.
  const auto give = [&] {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (keep_) kept_.append(line).push_back('\n');
    going = each(number, line) && kept_.size() <= kMostKept;
    line.clear();
  };
  for (ssize_t got = 0; going && (got = ::read(fd_, buffer.data(), buffer.size())) != 0;) {
    // A signal may interrupt a read that has got nothing yet; the loop then reads again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{"cannot read '" + shown_ + "': " + std::strerror(errno)};
    for (const char *c = buffer.data(), *end = buffer.data() + got; going && c < end;) {
      const char* newline = static_cast<const char*>(std::memchr(c, '\n', static_cast<std::size_t>(end - c)));
      const char* stop = newline != nullptr ? newline : end;
      // Tested before the piece is added, so `line` never grows past the limit: 65,536 bytes pass,
      // one more is refused. `number` counts finished lines, hence the + 1.
      if (line.size() + static_cast<std::size_t>(stop - c) > kLongestLine)
        return Error{shown_ + ":" + std::to_string(number + 1) + ": a line longer than " +
                     std::to_string(kLongestLine) + " bytes: this is no record of addresses"};
      // A line may be spread over several buffers; its pieces gather here until a line end comes.
      line.append(c, stop);
      c = stop;
      if (newline != nullptr) {
        give();
        ++c;
      }
    }
  }
  // A last line without a line end still counts. After a final line end `line` is empty, and no
  // further line is made up.
  if (going && !line.empty()) give();
  // Too much kept text also ended the loop above; here it becomes an error, where a stop asked for
  // by `each` does not.
  if (kept_.size() > kMostKept)
    return Error{shown_ + ": more than " + std::to_string(kMostKept >> 20) + " MiB; import it from a file instead"};
  return Done{};
}

// Each kept line ends with a line end, so the search always finds one. Blank lines were kept too,
// which gives the lines the same numbers as in the first reading.
Result<Done> InputLines::kept_lines(const std::function<bool(std::size_t, std::string_view)>& each) const {
  std::size_t number = 0;
  for (std::size_t at = 0; at < kept_.size();) {
    const std::size_t end = kept_.find('\n', at);
    if (!each(++number, std::string_view(kept_).substr(at, end - at))) break;
    at = end + 1;
  }
  return Done{};
}

// Returns a layout if all names are known, none comes twice and the address is among them. One
// unknown name, as in "address,serial", makes the line no heading, and check_lines then reads it
// as a row.
std::optional<Layout> heading_layout(std::string_view line) {
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  const std::optional<std::vector<std::string>> names = csv_values(line);
  if (!names) return std::nullopt;
  Layout layout{.fields = {}, .headed = true};
  for (const std::string& name : *names) {
    const std::optional<Field> field = field_of_name(name);
    if (!field || std::count(layout.fields.begin(), layout.fields.end(), *field) != 0) return std::nullopt;
    layout.fields.push_back(*field);
  }
  if (std::count(layout.fields.begin(), layout.fields.end(), Field::Address) == 0) return std::nullopt;
  return layout;
}

LineReading read_line(std::string_view line, std::size_t number, const Layout& layout, const RowDefaults& defaults) {
  // A byte order mark can stand at the start of the file alone, so later lines keep these bytes.
  if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  std::optional<std::vector<std::string>> values = csv_values(line);
  if (!values) return std::string("a double quote is left open");
  // Under a heading the number of values must match exactly; without one, values may be missing at
  // the end, and their fields keep the defaults.
  if (values->size() > layout.fields.size() || (layout.headed && values->size() != layout.fields.size()))
    return std::to_string(values->size()) + " values, where " +
           (layout.headed ? "the heading names " + std::to_string(layout.fields.size())
                          : std::string("at most 5 stand: address, station, location, model and time"));
  // The defaults go in first and the line's values over them, so an empty or absent value needs no
  // further handling.
  ledger::ImportRow row{.line = number, .address = {}, .at = defaults.at, .station = defaults.station,
                        .run = defaults.run, .location = {}, .model = {}, .image_sha256 = {}};
  // A file with a heading is CSV as a listing writes it, whose fields
  // carry a quote in front against a spreadsheet's formulas.
  for (std::size_t i = 0; i < values->size(); ++i) {
    std::string value = layout.headed ? csv_value_as_stored(std::move((*values)[i])) : std::move((*values)[i]);
    // The first wrong value ends the line, so a line gets one message even if several values are
    // wrong.
    if (std::string wrong = take_value(layout.fields[i], std::move(value), row); !wrong.empty()) return wrong;
  }
  return row;
}

// A line holding nothing but the byte order mark counts as blank, so that it does not use up the
// chance of a heading below it.
bool blank_line(std::string_view line) { return trimmed(line).empty() || line == "\xEF\xBB\xBF"; }

}  // namespace nvburn::nvledger
