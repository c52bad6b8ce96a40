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

std::string text_form(const std::vector<ShownRow>& rows) {
  if (rows.empty()) return {};
  std::vector<std::vector<std::string>> cells(1);
  for (const Column& column : kColumns)
    if (column.in_text) cells[0].push_back(upper(column.heading));
  for (const ShownRow& row : rows) {
    cells.emplace_back();
    for (const Column& column : kColumns)
      if (column.in_text) cells.back().push_back(row.*column.field);
  }
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells)
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  std::string text;
  for (const auto& line : cells) {
    for (std::size_t c = 0; c + 1 < line.size(); ++c) text += line[c] + std::string(widths[c] - line[c].size() + 2, ' ');
    text += line.back() + "\n";
  }
  return text;
}

std::string csv_field(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csv_form(const std::vector<ShownRow>& rows) {
  std::string text;
  for (const Column& column : kColumns) text += std::string(column.heading) + (&column == &kColumns.back() ? "\n" : ",");
  for (const ShownRow& row : rows)
    for (const Column& column : kColumns)
      text += csv_field(row.*column.field) + (&column == &kColumns.back() ? "\n" : ",");
  return text;
}

std::string json_form(const std::vector<ShownRow>& rows) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const ShownRow& row : rows) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Column& column : kColumns) object[std::string(column.heading)] = row.*column.field;
    array.push_back(std::move(object));
  }
  // A station named in another encoding than UTF-8 must not end the command.
  return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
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

std::string print_rows(const std::vector<ShownRow>& rows, Form form) {
  switch (form) {
    case Form::Text: return text_form(rows);
    case Form::Csv: return csv_form(rows);
    case Form::Json: return json_form(rows);
  }
  return {};
}

}  // namespace nvburn::nvledger
