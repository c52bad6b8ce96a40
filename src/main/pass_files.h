// pass_files.h: the files a run's passes will open, looked at before its first EEPROM word.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/console.h"
#include "config/text_stream.h"
#include "hw/adapter.h"
#include "main/ledger_run.h"
#include "main/options.h"

namespace nvburn {

/// Before the first EEPROM word of a run: every configuration file that the
/// passes over the adapters `later` will open (each one's model's file; for
/// a model made in both forms, while the bus is not known yet from /pci, /cb
/// or the operator's `BusAnswer`, one of its two files) must open as that
/// pass will open it, and must not be a file of a pool the run does not draw
/// from (`ledger`). Otherwise ends the run as that pass would, with nothing
/// written and a hint naming the adapter that needs it.
void check_files_ahead(const std::vector<hw::Adapter>& later, const Options& options, int BusAnswer,
                       const RunLedger& ledger, Console& con);

/// Why the series must not give out the NODEID of `file` (named `name`): the
/// file says that a ledger's pool gives its addresses, and the run draws from
/// no pool and keeps no ledger of that name (`ledger`), so its NODEID may name
/// addresses that boards hold. None when it may.
std::optional<std::string> pool_file_refusal(const RunLedger& ledger, config::TextStream& file,
                                             const std::string& name);

}  // namespace nvburn
