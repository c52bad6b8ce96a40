// report_text.h: the report for a terminal: sections of aligned tables, no line wider than 80 columns.
#pragma once

#include <string>

#include "ledger/report.h"
#include "nvledger/report_figures.h"

namespace nvburn::nvledger {

/// The widest line of the text form, in a terminal's columns.
inline constexpr std::size_t kReportColumns = 80;

/// The report as text; a station name or a cause too long for its column is
/// cut short there ("...") or wrapped, and every text from the ledger is
/// shown as a terminal may show it.
std::string report_text(const ledger::Report& report, const Figures& figures);

}  // namespace nvburn::nvledger
