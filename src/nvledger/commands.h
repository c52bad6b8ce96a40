// commands.h: nvledger's commands, each on an open ledger or on its name.
#pragma once

#include <memory>
#include <iosfwd>
#include <string>
#include <vector>

#include "nvledger/cli.h"
#include "nvledger/options.h"

namespace nvburn::nvledger {

/// What one command is given: the ledger's name, how to open it, the form
/// of its rows, its arguments, and where its words go.
struct Invocation {
  std::string ledger;               ///< NVBURN_LEDGER or --ledger
  const Environment& env;           ///< the station, the clock, the file-system probe, the stop signals
  Form form;                        ///< how rows are printed
  ledger::RowFilter filter;         ///< which rows list prints
  bool skip_held;                   ///< import leaves out held addresses
  std::vector<std::string> args;    ///< after the command's name
  Output& output;                   ///< where its words go
  std::istream* input = nullptr;    ///< standard input, where a command reads one
  const Options* options = nullptr;  ///< the whole command line, for a command's own options
  std::optional<std::string> until{};  ///< --until, read into `utc_text`'s form
};

/// The options a command takes beyond --ledger.
enum CommandOptions : unsigned {
  kNoOptions = 0,
  kRowForms = 1,  ///< --csv, --json
  kFilters = 2,   ///< --since, --station, --state
  kSkipHeld = 4,  ///< --skip-held
  kJsonForm = 8,  ///< --json alone
  kWindow = 16,   ///< --since, --until, --station
  kPage = 32,     ///< --html, --watch
  kWarnings = 64,  ///< --warn-below, --warn-days
};

/// A command nvledger knows.
struct Command {
  std::string_view name;              ///< as typed
  std::size_t least_args, most_args;  ///< how many arguments it takes
  std::string_view operand;           ///< what its first argument is called, for "missing ..."
  unsigned options;                   ///< of CommandOptions
  int (*run)(const Invocation&);      ///< does it; returns the exit status
};

/// The address `text` names; none, with a usage error in `status`, when it names none.
std::optional<StationAddress> address_argument(const Invocation& call, const std::string& text, int& status);

/// Opens the ledger, reporting why not on standard error; null then.
std::unique_ptr<ledger::Ledger> open_for(const Invocation& call);

/// "nvledger: TEXT" on standard error; returns kExitFailure.
int failure(Output& output, const std::string& text);
/// "nvledger: TEXT" and the pointer to --help on standard error; returns kExitUsage.
int usage_error(Output& output, const std::string& text);

/// The command named `name`, or null.
const Command* find_command(std::string_view name);

/// The longest run log that `log` keeps, in bytes.
inline constexpr std::size_t kLongestLog = 1 << 20;

/// A run log as the ledger keeps it: every byte but a printable ASCII
/// character, a tab or a line end written as \xHH, so that any engine takes it.
std::string stored_log_text(std::string_view raw);

/// "list, find, reserved, release, pool, init, log, logs, import", for a usage error.
std::string command_names();

}  // namespace nvburn::nvledger
