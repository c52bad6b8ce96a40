// forms.h: the ledger's rows as nvledger prints them: aligned text, CSV and JSON.
#pragma once

#include <string>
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

/// The rows in `form`: text is a heading and aligned columns (nothing without
/// rows), CSV a heading and a line a row, JSON an array of objects.
std::string print_rows(const std::vector<ShownRow>& rows, Form form);

}  // namespace nvburn::nvledger
