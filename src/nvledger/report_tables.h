// report_tables.h: the page's tables, each with the numbers of the chart above it, or of a section of its own.
#pragma once

#include <string>

#include "ledger/report.h"
#include "nvledger/report_figures.h"

namespace nvburn::nvledger {

/// Each station's hours of the window with rows, and their counts by state.
std::string hours_table(const ledger::Report& report, const Figures& figures);
/// Each station's totals and yield, and the whole line's.
std::string yield_table(const Figures& figures);
/// The window's failures by cause.
std::string causes_table(const ledger::Report& report);
/// The pool's size, use and rates, and its addresses left hour by hour.
std::string pool_table(const ledger::Report& report, const Figures& figures);
/// Each station's latest row and how long it stands idle.
std::string last_rows_table(const Figures& figures);
/// The reservations still open and how old they are.
std::string open_table(const ledger::Report& report);

}  // namespace nvburn::nvledger
