// forms.cpp: one table of columns, printed as aligned text, CSV or JSON.
#include "nvledger/forms.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nvburn::nvledger {

namespace {

struct Column {
  std::string_view heading;
  std::string ShownRow::*field;
  bool in_text;  ///< the text form keeps to the columns a person reads
};

constexpr std::array<Column, 9> kColumns{{
    {"time", &ShownRow::time, true},
    {"station", &ShownRow::station, true},
    {"location", &ShownRow::location, true},
    {"model", &ShownRow::model, true},
    {"address", &ShownRow::address, true},
    {"state", &ShownRow::state, true},
    {"run", &ShownRow::run, false},
    {"image_sha256", &ShownRow::image_sha256, false},
    {"detail", &ShownRow::detail, false},
}};

std::string upper(std::string_view text) {
  std::string up(text);
  std::transform(up.begin(), up.end(), up.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return up;
}

/// One character of UTF-8 text: its code point, or none for a byte that
/// begins no well-formed character; `length` is how many bytes it takes.
std::optional<char32_t> next_character(std::string_view text, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  length = 1;
  if (first < 0x80) return first;
  std::size_t n = 0;
  if (first >= 0xC2 && first <= 0xDF) n = 2;
  else if (first >= 0xE0 && first <= 0xEF) n = 3;
  else if (first >= 0xF0 && first <= 0xF4) n = 4;
  if (n == 0 || text.size() < n) return std::nullopt;
  char32_t code = first & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (byte(i) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  length = n;
  return code;
}

// A terminal runs control characters (a line end forges a row, ESC starts a
// sequence): they are shown escaped, as bytes that are no UTF-8 are.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

/// The columns a character takes on a terminal: 0 for a combining mark, 2
/// for the wide characters of East Asian scripts and for emoji, else 1.
int columns_of(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

/// The text form's cells of a row, or of the heading.
std::vector<TextCell> text_cells(const ShownRow* row) {
  std::vector<TextCell> cells;
  for (const Column& column : kColumns)
    if (column.in_text) cells.push_back(shown_cell(row != nullptr ? row->*column.field : upper(column.heading)));
  return cells;
}

// A spreadsheet runs a field that begins with one of these as a formula
// (=HYPERLINK(...)); a quote in front makes it text, as spreadsheets' own
// guidance for exported data says. A value whose quotes in front come
// before one of them gets one more quote too, so that the first quote of
// every such field is the one added, which an import takes away again.
bool reads_as_formula(std::string_view value) {
  const std::size_t lead = value.find_first_not_of('\'');
  return lead != std::string_view::npos && std::string_view("=+-@\t\r").find(value[lead]) != std::string_view::npos;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

TextCell shown_cell(std::string_view stored) {
  TextCell cell;
  for (std::size_t at = 0, length = 1; at < stored.size(); at += length) {
    const std::optional<char32_t> c = next_character(stored.substr(at), length);
    if (c && !is_control(*c)) {
      cell.text.append(stored.substr(at, length));
      cell.width += static_cast<std::size_t>(columns_of(*c));
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(stored[at + i]));
      cell.text += escaped;
      cell.width += 4;
    }
  }
  return cell;
}

// A blank at either end goes in double quotes, since a reader of CSV may
// trim an unquoted field's blanks (an import does).
std::string csv_field(const std::string& raw) {
  const std::string value = reads_as_formula(raw) ? "'" + raw : raw;
  const bool blank_end = !value.empty() && (blank(value.front()) || blank(value.back()));
  if (!blank_end && value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"') quoted += c;
  }
  return quoted + "\"";
}

std::string csv_value_as_stored(std::string value) {
  if (!value.empty() && value.front() == '\'' && reads_as_formula(value)) value.erase(0, 1);
  return value;
}

namespace {

std::string csv_line(const ShownRow* row) {
  std::string text;
  for (const Column& column : kColumns)
    text += (row != nullptr ? csv_field(row->*column.field) : std::string(column.heading)) +
            (&column == &kColumns.back() ? "\n" : ",");
  return text;
}

/// One object of the JSON array, as a dump of the whole array indents it.
std::string json_object(const ShownRow& row) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Column& column : kColumns) object[std::string(column.heading)] = row.*column.field;
  // A station named in another encoding than UTF-8 must not end the command.
  const std::string text = object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string indented = "  ";
  for (char c : text) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  return indented;
}

}  // namespace

ShownRow shown_row(const ledger::Record& record) {
  return {.time = record.at, .station = record.station, .location = record.location, .model = record.model,
          .address = record.address.colon_text(), .state = std::string(ledger::state_name(record.state)),
          .run = record.run, .image_sha256 = record.image_sha256,
          .detail = ledger::cause_text({.message = record.failure_message, .reason = record.failure_reason})};
}

ShownRow shown_row(const ledger::ServiceRecord& service) {
  const ledger::ServiceEvent& event = service.event;
  return {.time = service.at, .station = service.station, .location = event.location, .model = event.model,
          .address = event.address ? event.address->colon_text() : std::string(),
          .state = "service " + std::string(ledger::service_switch(event.kind)), .run = event.run,
          .image_sha256 = event.image_sha256, .detail = event.detail};
}

std::vector<ShownRow> shown_rows(const std::vector<ledger::Record>& records) {
  std::vector<ShownRow> rows;
  for (const ledger::Record& record : records) rows.push_back(shown_row(record));
  return rows;
}

std::vector<ShownRow> shown_rows(const ledger::Findings& findings) {
  std::vector<ShownRow> rows = shown_rows(findings.adapters);
  for (const ledger::ServiceRecord& service : findings.services) rows.push_back(shown_row(service));
  std::stable_sort(rows.begin(), rows.end(), [](const ShownRow& a, const ShownRow& b) { return a.time < b.time; });
  return rows;
}

void RowPrinter::add(const ShownRow& row, std::string& out) {
  ++rows_;
  switch (form_) {
    case Form::Text:
      if (!widths_.empty()) return put_line(text_cells(&row), out);
      first_.push_back(text_cells(&row));
      if (first_.size() == kWidthRows) put_text_block(out);
      return;
    case Form::Csv: out += (rows_ == 1 ? csv_line(nullptr) : std::string()) + csv_line(&row); return;
    case Form::Json: out += (rows_ == 1 ? "[\n" : ",\n") + json_object(row); return;
  }
}

void RowPrinter::end(std::string& out) {
  switch (form_) {
    case Form::Text:
      if (widths_.empty() && !first_.empty()) put_text_block(out);
      return;
    case Form::Csv: out += rows_ == 0 ? csv_line(nullptr) : std::string(); return;
    case Form::Json: out += rows_ == 0 ? "[]\n" : "\n]\n"; return;
  }
}

void RowPrinter::put_text_block(std::string& out) {
  const std::vector<TextCell> heading = text_cells(nullptr);
  widths_.assign(heading.size(), 0);
  const auto widen = [this](const std::vector<TextCell>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) widths_[c] = std::max(widths_[c], cells[c].width);
  };
  widen(heading);
  for (const std::vector<TextCell>& line : first_) widen(line);
  put_line(heading, out);
  for (const std::vector<TextCell>& line : first_) put_line(line, out);
  first_.clear();
  first_.shrink_to_fit();
}

void RowPrinter::put_line(const std::vector<TextCell>& cells, std::string& out) const {
  for (std::size_t c = 0; c + 1 < cells.size(); ++c)
    out += cells[c].text + std::string(std::max(widths_[c], cells[c].width) - cells[c].width + 2, ' ');
  out += cells.back().text + "\n";
}

std::string print_rows(const std::vector<ShownRow>& rows, Form form) {
  RowPrinter printer(form);
  std::string text;
  for (const ShownRow& row : rows) printer.add(row, text);
  printer.end(text);
  return text;
}

}  // namespace nvburn::nvledger
