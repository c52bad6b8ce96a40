// cli.h: the nvledger command: the production ledger listed, searched, released and set up.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "util/command_output.h"
#include "util/stop_signals.h"
#include "ledger/open_ledger.h"

namespace nvburn::nvledger {

/// What a run of nvledger prints, kept until it ends: rows, the help and
/// what a command did on standard output, "nvledger: ..." lines on standard error.
using Output = CommandOutput;

/// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  ///< the ledger failed or refused, or nothing was found
inline constexpr int kExitUsage = 2;    ///< a command line that cannot be used
/// An import that a stop signal stopped ends with 128 + the signal's number.

/// What nvledger takes from its surroundings.
struct Environment {
  std::optional<std::string> ledger;  ///< NVBURN_LEDGER, when set
  ledger::OpenOptions open;           ///< the station, the clock, the file-system probe
  std::istream* input = nullptr;      ///< standard input, for the log that `log` keeps
  /// Makes the stop signals ask a command to stop instead of ending the
  /// process; unset, nothing catches them.
  const StopSignals& (*catch_stop_signals)() = nullptr;
};

/// nvledger with the arguments after the program name; returns its exit status.
int run(const std::vector<std::string>& args, const Environment& env, Output& output);

/// The process entry: reads the environment, runs, then writes standard output and standard error.
int main_entry(int argc, char** argv);

}  // namespace nvburn::nvledger
