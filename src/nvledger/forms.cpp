// forms.cpp: one table of columns, printed as aligned text, CSV or JSON.
#include "nvledger/forms.h"

#include <algorithm>
#include <array>
#include <cctype>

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

/// The text form's cells of a row, or of the heading.
std::vector<std::string> text_cells(const ShownRow* row) {
  std::vector<std::string> cells;
  for (const Column& column : kColumns)
    if (column.in_text) cells.push_back(row != nullptr ? row->*column.field : upper(column.heading));
  return cells;
}

std::string csv_field(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"') quoted += c;
  }
  return quoted + "\"";
}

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
          .address = ledger::address_text(record.address), .state = std::string(ledger::state_name(record.state)),
          .run = record.run, .image_sha256 = record.image_sha256, .detail = {}};
}

ShownRow shown_row(const ledger::ServiceRecord& service) {
  const ledger::ServiceEvent& event = service.event;
  return {.time = service.at, .station = service.station, .location = event.location, .model = event.model,
          .address = event.address ? ledger::address_text(*event.address) : std::string(),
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
  const std::vector<std::string> heading = text_cells(nullptr);
  widths_.assign(heading.size(), 0);
  const auto widen = [this](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) widths_[c] = std::max(widths_[c], cells[c].size());
  };
  widen(heading);
  for (const std::vector<std::string>& line : first_) widen(line);
  put_line(heading, out);
  for (const std::vector<std::string>& line : first_) put_line(line, out);
  first_.clear();
  first_.shrink_to_fit();
}

void RowPrinter::put_line(const std::vector<std::string>& cells, std::string& out) const {
  for (std::size_t c = 0; c + 1 < cells.size(); ++c)
    out += cells[c] + std::string(std::max(widths_[c], cells[c].size()) - cells[c].size() + 2, ' ');
  out += cells.back() + "\n";
}

std::string print_rows(const std::vector<ShownRow>& rows, Form form) {
  RowPrinter printer(form);
  std::string text;
  for (const ShownRow& row : rows) printer.add(row, text);
  printer.end(text);
  return text;
}

}  // namespace nvburn::nvledger
