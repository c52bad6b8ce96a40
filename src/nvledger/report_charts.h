// report_charts.h: the report's charts as SVG written here, each with its title and a description that says
// what it shows in words; colours a colour-blind reader tells apart, with patterns and labels beside them.
#pragma once

#include <string>
#include <string_view>

#include "ledger/report.h"
#include "nvledger/report_figures.h"

namespace nvburn::nvledger {

/// The patterns the charts fill their states with, in an SVG of no size
/// that the page holds once, before the charts.
std::string chart_patterns();

/// Boards per hour and station: one band per station, a bar per hour of
/// the window, its states stacked.
std::string hours_chart(const ledger::Report& report, const Figures& figures);
/// Each station's yield, and the line's, as bars from 0 to 100 %.
std::string yield_chart(const Figures& figures);
/// The window's failures, a bar per cause.
std::string causes_chart(const ledger::Report& report);
/// The pool's addresses left over the window, and on from its end at the last week's rate.
std::string pool_chart(const ledger::Report& report, const Figures& figures);

/// A cause as a label: its message and reason, or what stands for a cause not on record.
std::string cause_label(const ledger::CauseCount& cause);

}  // namespace nvburn::nvledger
