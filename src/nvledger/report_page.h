// report_page.h: the report as one self-contained HTML page: its charts inline as SVG, a table of the same
// numbers beneath each, nothing fetched and no script, laid out for a screen and for A4 paper.
#pragma once

#include <string>
#include <string_view>

#include "ledger/report.h"
#include "nvledger/report_figures.h"

namespace nvburn::nvledger {

/// What the head of every page this command writes holds: only a file that
/// holds it near its start is taken for a page, and replaced by a new one.
inline constexpr std::string_view kPageMark = "<meta name=\"generator\" content=\"nvledger report\">";

/// The page; `refresh` seconds, when not 0, has a browser load it again that
/// often, as a screen on the line showing a page that is rewritten does.
std::string report_page(const ledger::Report& report, const Figures& figures, int refresh);

}  // namespace nvburn::nvledger
