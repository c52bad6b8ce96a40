// forms.h: the ledger's rows as nvledger prints them: aligned text, CSV and JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"
#include "nvledger/options.h"

namespace nvburn::nvledger {

/// A row as printed: an adapter's, or a service event's.
struct ShownRow {
  std::string time, station, location, model, address, state;  ///< the text form's columns
  std::string run, image_sha256, detail;                       ///< added in CSV and JSON
};

/// An adapter's row; the time is that of its state.
ShownRow shown_row(const ledger::Record& record);
/// A service event; its state is "service /w" or "service /c".
ShownRow shown_row(const ledger::ServiceRecord& service);
/// Every adapter row, then every service event, in order of time.
std::vector<ShownRow> shown_rows(const ledger::Findings& findings);
/// Every adapter row in its order.
std::vector<ShownRow> shown_rows(const std::vector<ledger::Record>& records);

/// A cell of the text form: the text as a terminal may show it (a control
/// character or a byte that is no UTF-8 written \xHH), and the columns it takes there.
struct TextCell {
  std::string text;
  std::size_t width = 0;
};

/// A stored text as a terminal may show it, and the columns it takes there.
TextCell shown_cell(std::string_view stored);

/// How many rows the text form reads before it prints any: their widths,
/// and the heading's, are the widths of its columns.
inline constexpr std::size_t kWidthRows = 1000;

/// Prints rows in `form` as they come, holding none but the text form's
/// first rows: text is a heading and aligned columns (nothing without rows),
/// CSV a heading and a line a row, JSON an array of objects. The text form
/// takes its widths from its first kWidthRows rows and the heading; a longer
/// cell of a later row moves the rest of its line only, two blanks on.
class RowPrinter {
 public:
  explicit RowPrinter(Form form) : form_(form) {}
  /// Adds one row; the text that is ready goes onto `out`.
  void add(const ShownRow& row, std::string& out);
  /// Ends the rows; the rest of the text goes onto `out`.
  void end(std::string& out);
  /// How many rows were added.
  std::size_t rows() const { return rows_; }

 private:
  void put_line(const std::vector<TextCell>& cells, std::string& out) const;
  void put_text_block(std::string& out);

  Form form_;
  std::size_t rows_ = 0;
  std::vector<std::vector<TextCell>> first_;  ///< the text form's rows before its widths are known
  std::vector<std::size_t> widths_;              ///< the text form's widths, once known
};

/// A value as a field of the CSV form: in double quotes where it holds a
/// comma, a double quote or a line end, or begins or ends with a blank; with
/// a quote in front where a spreadsheet would run it as a formula (it begins
/// with =, +, -, @, a tab or a carriage return, after any quotes).
std::string csv_field(const std::string& raw);
/// The value that csv_field wrote as `field` (once its double quotes are
/// read): the quote put in front against a formula taken away, and only that.
std::string csv_value_as_stored(std::string field);

/// The rows in `form`, as a RowPrinter prints them.
std::string print_rows(const std::vector<ShownRow>& rows, Form form);

}  // namespace nvburn::nvledger
