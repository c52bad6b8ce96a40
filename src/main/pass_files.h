// pass_files.h: the files a run's passes will open, looked at before its first EEPROM word.
#pragma once

#include <string>
#include <vector>

#include "util/console.h"
#include "config/text_stream.h"
#include "hw/adapter.h"
#include "main/ledger_run.h"
#include "main/options.h"
#include "main/run_state.h"

namespace nvburn {

/// Before the first EEPROM word of a run: every configuration file that the
/// passes over the adapters `later` will open (each one's model's file; for
/// a model made in both forms, while the bus is not known yet, one of its
/// two files) must open as that pass will open it, and must not be a file of
/// a pool the run does not draw from. Otherwise ends the run as that pass
/// would, with nothing written and a hint naming the adapter that needs it.
void check_files_ahead(const std::vector<hw::Adapter>& later, const Options& options, const RunState& run,
                       Console& con);

/// Ends the run with `RunStopped`, status 2, when `file` (named `name`) says
/// that a ledger's pool gives its addresses and the run draws from no pool
/// and keeps no ledger of that name: the file's NODEID may then name addresses
/// that boards hold. `then` ends the line.
void refuse_pool_file(const RunLedger& ledger, config::TextStream& file, const std::string& name,
                      const std::string& then);

}  // namespace nvburn
