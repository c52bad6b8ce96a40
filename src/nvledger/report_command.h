// report_command.h: nvledger report: a window of the ledger as text, JSON or a page, the page rewritten on a watch.
#pragma once

#include <chrono>

#include "nvledger/commands.h"

namespace nvburn::nvledger {

/// How long a report covers unless --since says otherwise: the last day.
inline constexpr std::chrono::hours kReportHours{24};
/// The longest window a report covers: what it holds grows with its hours.
inline constexpr std::chrono::hours kLongestWindow{24 * 366};
/// The longest wait --watch takes between two pages.
inline constexpr int kLongestWatch = 86'400;

/// Reads the window (--since, --until, --station), then prints the report
/// (text, or --json) or writes its page (--html FILE), again every --watch
/// SECONDS until a stop signal comes.
int report(const Invocation& call);

}  // namespace nvburn::nvledger
