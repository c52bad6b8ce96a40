// import_lines.h: the lines of a file to import, read twice, and each line read into a ledger row.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ledger/ledger.h"

namespace nvburn::nvledger {

/// A file's lines, which an import reads twice: once to check them all,
/// then to add them. A regular file is read again from its start; standard
/// input, or a pipe, is kept from the first reading.
class InputLines {
 public:
  /// Opens FILE, or standard input for "-"; an error says why not.
  static ledger::Result<InputLines> open(const std::string& file);
  InputLines(InputLines&& other) noexcept;
  InputLines& operator=(InputLines&&) = delete;
  ~InputLines();

  /// "old-line.csv", or "standard input", as messages name it.
  const std::string& shown() const { return shown_; }
  /// Hands `each` every line, numbered from 1, without its line end (LF or
  /// CR LF); a false from `each` stops. An error names the file and line
  /// where the file could not be read, or where a line runs too long.
  ledger::Result<ledger::Done> each_line(const std::function<bool(std::size_t, std::string_view)>& each);

 private:
  InputLines(int fd, bool owned, bool keep, std::string shown);
  ledger::Result<ledger::Done> read_lines(const std::function<bool(std::size_t, std::string_view)>& each);
  ledger::Result<ledger::Done> kept_lines(const std::function<bool(std::size_t, std::string_view)>& each) const;

  int fd_;
  bool owned_;  ///< the descriptor is the file's, not standard input's
  bool keep_;   ///< the lines cannot be read twice from the file, so the first reading keeps them
  bool read_ = false;
  std::string kept_;  ///< the lines kept, each ended by LF
  std::string shown_;
};

/// The fields a line can give, named as `nvledger list --csv` heads them.
enum class Field { Time, Station, Location, Model, Address, State, Run, ImageSha256, Detail };

/// Which field each comma-separated value of a line gives: the short form
/// "ADDRESS[,STATION[,LOCATION[,MODEL[,TIME]]]]", or the order of a heading line.
struct Layout {
  std::vector<Field> fields{Field::Address, Field::Station, Field::Location, Field::Model, Field::Time};
  bool headed = false;  ///< from a heading line: every line has each field
};

/// The layout of a heading line, such as `nvledger list --csv` writes first;
/// none for a line that is no heading.
std::optional<Layout> heading_layout(std::string_view line);

/// What a row takes where its line leaves a field out or empty.
struct RowDefaults {
  std::string at;       ///< the time of the import
  std::string station;  ///< the station that imports
  std::string run;      ///< the import, as a run
};

/// A line read into a row, or what is wrong with it, for "FILE:LINE: ...".
using LineReading = std::variant<ledger::ImportRow, std::string>;
LineReading read_line(std::string_view line, std::size_t number, const Layout& layout, const RowDefaults& defaults);

/// Whether a line holds nothing but blanks, and is passed over.
bool blank_line(std::string_view line);

}  // namespace nvburn::nvledger
