// report_json.h: the report as one JSON object, every count of every state that a row ends in.
#pragma once

#include <string>

#include "ledger/report.h"
#include "nvledger/report_figures.h"

namespace nvburn::nvledger {

/// The report as JSON, indented as the listings are; times in UTC as the rows hold them.
std::string report_json(const ledger::Report& report, const Figures& figures);

}  // namespace nvburn::nvledger
