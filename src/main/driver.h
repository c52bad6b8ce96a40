// driver.h: the run driver: start-up, the pass over each adapter, and the end of the run.
#pragma once

#include <string>
#include <vector>

#include "util/console.h"
#include "core/platform.h"
#include "main/ledger_run.h"
#include "main/outcome.h"
#include "main/stop_request.h"

namespace nvburn {

/// One whole run over the PC that `hw` reaches, with the command line after
/// the program name. Returns the exit status: 0 when an adapter was written
/// and verified or a dump saved (or /a finished, or /?, --help or --version
/// was asked), 1 when the passes ran out without either, 2 when a message
/// ended the run.
int run(const std::vector<std::string>& args, Platform& hw, Console& con);

/// The same, stopping as `stop` asks: after the adapter in hand at the first
/// signal, at the next EEPROM word at the second; the status is then 128 plus
/// the signal's number. A standard output that cannot be written ends the
/// run the same way after the adapter in hand, with status 2.
int run(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop);

/// The same, keeping the production ledger that `ledger` names: each
/// adapter of a series gets its address reserved there before its first word
/// and recorded once it is verified, and /w and /c runs are recorded.
int run(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
        const LedgerSetting& ledger);

/// The same, telling `report` how far the run got: its mode is the
/// caller's, the counts and each adapter's pass the run's.
int run(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
        const LedgerSetting& ledger, RunReport& report);

/// The process entry: picks the simulated or the real PC and runs; with
/// NVBURN_OUTCOME set, writes the outcome file as the process ends.
int main_entry(int argc, char** argv);

}  // namespace nvburn
