// cli.cpp: nvledger's help, its choice of command and ledger, and its exit statuses.
#include "nvledger/cli.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "util/secrets.h"
#include "util/standard_streams.h"
#include "ledger/clock.h"
#include "ledger/station.h"
#include "nvledger/commands.h"

namespace nvburn::nvledger {

namespace {

constexpr const char* kHelp =
    "Usage: nvledger [--ledger=LOCATION] COMMAND [ARGUMENTS]\n"
    "Show and tend the production ledger that nvburn reserves and records\n"
    "station addresses in, so that no address is programmed twice on a line.\n"
    "\n"
    "Commands:\n"
    "  list [--csv|--json]   every adapter on record: time, station, PCI location,\n"
    "                        model, address and state, in the order the rows\n"
    "                        reached their state; streamed, for any size\n"
    "  find ADDRESS          everything on record for one station address\n"
    "  reserved              addresses held for adapters not yet programmed, with\n"
    "                        their state: reserved (no word written: a later run\n"
    "                        takes it over) or writing (the part may hold it, and\n"
    "                        its record may wait in its station's outbox until a\n"
    "                        run of that station finds the outbox empty)\n"
    "  release ADDRESS       free a reserved or writing address once its run has\n"
    "                        ended and its board has been read; a programmed one,\n"
    "                        and one whose run may still be running, are refused;\n"
    "                        standard error says what the release was judged on\n"
    "  pool [FIRST LAST]     give the line one range of addresses, or show it: its\n"
    "                        addresses left, the last week's rate and the day it\n"
    "                        runs out\n"
    "  init                  create the ledger, or migrate it to this version\n"
    "  log                   keep the run log on standard input as this station's\n"
    "                        (NVBURN_STATION), for a station with no disk of its own\n"
    "  logs [STATION]        the run logs kept, oldest first, or one station's\n"
    "  import FILE           add an earlier record's addresses as programmed rows,\n"
    "                        all or none; FILE - is standard input. A line is\n"
    "                        ADDRESS[,STATION[,LOCATION[,MODEL[,TIME]]]], or CSV\n"
    "                        as list --csv writes it, with its heading line\n"
    "  report                what the ledger knows of a window of time (the last\n"
    "                        24 hours unless --since or --until say otherwise):\n"
    "                        boards per station and hour, yield, failures by\n"
    "                        cause, the stations' last rows, reservations still\n"
    "                        open, and the pool's rate and the day it runs out\n"
    "\n"
    "  -l, --ledger=LOCATION the ledger, in place of NVBURN_LEDGER: sqlite:PATH or\n"
    "                        a postgresql:// connection URI (a password there shows\n"
    "                        in ps: keep it in ~/.pgpass or in NVBURN_LEDGER)\n"
    "      --csv, --json     print the rows of list, find and reserved as CSV or\n"
    "                        JSON; report --json prints one JSON object\n"
    "      --since TIME      list, report: the rows that reached their state at\n"
    "                        TIME or later, in UTC: 2026-12-24T06:00:00Z,\n"
    "                        2026-12-24T06:00Z or 2026-12-24\n"
    "      --until TIME      report: the end of its window (default: now)\n"
    "      --station NAME    list, report: the rows of one station\n"
    "      --state STATE     list: the rows in one state (reserved, programmed, ...)\n"
    "      --html FILE       report: write it as one self-contained page, replacing\n"
    "                        only an earlier page of the report\n"
    "      --watch SECONDS   report --html: write the page again that often, until\n"
    "                        a stop signal\n"
    "      --warn-below N    pool: every run warns once fewer than N addresses\n"
    "                        are left (0: never)\n"
    "      --warn-days D     pool: every run warns once the pool lasts fewer than\n"
    "                        D days at the last week's rate (0: never)\n"
    "      --skip-held       import: leave out the addresses that the ledger holds,\n"
    "                        instead of refusing the file\n"
    "  -h, --help            print this help and exit\n"
    "  -V, --version         print the version and exit\n"
    "\n"
    "An ADDRESS is written 00:d5:2a:70:00:35, or as a NODEID line's values,\n"
    "\"00 D5 2A 70 00 35\".\n"
    "\n"
    "Whether a run may still be running: on the PC where it ran, its process is\n"
    "looked up (one that /proc hides, or whose start was counted in another time\n"
    "namespace, counts as running); a run of another PC, or of a PC cloned from\n"
    "this one, counts as running for 24 hours after its row reached its state, on\n"
    "the ledger's clock (the server's for PostgreSQL).\n"
    "\n"
    "Exit status: 0 when the command did its work, 1 when the ledger failed or\n"
    "refused, nothing was found or standard output could not be written (a closed\n"
    "pipe included), 2 for a command-line error, 128 + N for an import that\n"
    "signal N stopped (and took back).\n";

/// The states, "reserved, programmed, failed, released", for a usage error.
std::string state_names() {
  // The separator goes in front of every name but the first, so the list has no trailing comma.
  std::string names;
  for (std::string_view name : ledger::state_names()) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

/// A time of the command line in `utc_text`'s form; a usage error says what is wrong.
std::optional<std::string> time_option(const char* option, const std::string& given, Output& output, int& status) {
  std::optional<std::string> at = ledger::parse_utc_text(given);
  if (!at)
    status = usage_error(output, std::string(option) + ": '" + given +
                                     "' is no UTC time; write it 2026-12-24T06:00:00Z, 2026-12-24T06:00Z or 2026-12-24");
  return at;
}

/// The filters of list from the command line; a usage error says what is wrong.
std::optional<ledger::RowFilter> row_filter(const Options& options, Output& output, int& status) {
  ledger::RowFilter filter{.since = std::nullopt, .station = options.station, .state = std::nullopt};
  if (options.since && !(filter.since = time_option("--since", *options.since, output, status))) return std::nullopt;
  if (options.state && !(filter.state = ledger::state_of_name(*options.state))) {
    status = usage_error(output, "--state: '" + *options.state + "' is no state; the states: " + state_names());
    return std::nullopt;
  }
  return filter;
}

/// Which commands take an option, and what a usage error says when another is given it.
struct OptionUse {
  bool (*given)(const Options&);
  unsigned commands;  ///< of CommandOptions
  const char* goes_with;
};

constexpr std::array<OptionUse, 10> kOptionUses{{
    {[](const Options& o) { return o.csv; }, kRowForms, "--csv goes with list, find and reserved"},
    {[](const Options& o) { return o.json; }, kRowForms | kJsonForm, "--json goes with list, find, reserved and report"},
    {[](const Options& o) { return o.since.has_value(); }, kFilters | kWindow, "--since goes with list and report"},
    {[](const Options& o) { return o.station.has_value(); }, kFilters | kWindow, "--station goes with list and report"},
    {[](const Options& o) { return o.state.has_value(); }, kFilters, "--state goes with list"},
    {[](const Options& o) { return o.until.has_value(); }, kWindow, "--until goes with report"},
    {[](const Options& o) { return o.html.has_value(); }, kPage, "--html goes with report"},
    {[](const Options& o) { return o.watch.has_value(); }, kPage, "--watch goes with report --html"},
    {[](const Options& o) { return o.skip_held; }, kSkipHeld, "--skip-held goes with import"},
    {[](const Options& o) { return o.warn_below || o.warn_days; }, kWarnings, "--warn-below and --warn-days go with pool"},
}};

/// Why the options do not go with `command`, or empty.
std::string misplaced_option(const Options& options, const Command& command) {
  if (options.csv && options.json) return "--csv and --json exclude each other: give one of them";
  for (const OptionUse& use : kOptionUses)
    if (use.given(options) && (command.options & use.commands) == 0) return use.goes_with;
  return {};
}

int run_command(const Options& options, const Environment& env, Output& output) {
  if (options.operands.empty()) return usage_error(output, "missing COMMAND; the commands: " + command_names());
  const Command* command = find_command(options.operands[0]);
  if (command == nullptr)
    return usage_error(output, "unknown command '" + without_secrets(options.operands[0]) + "'; the commands: " + command_names());
  const std::vector<std::string> args(options.operands.begin() + 1, options.operands.end());
  if (args.size() < command->least_args)
    return usage_error(output, std::string(command->name) + ": missing " + std::string(command->operand));
  if (args.size() > command->most_args)
    return usage_error(output, std::string(command->name) + ": extra operand '" + without_secrets(args[command->most_args]) + "'");
  if (const std::string misplaced = misplaced_option(options, *command); !misplaced.empty())
    return usage_error(output, misplaced);
  int status = kExitUsage;
  const std::optional<ledger::RowFilter> filter = row_filter(options, output, status);
  if (!filter) return status;
  std::optional<std::string> until;
  if (options.until && !(until = time_option("--until", *options.until, output, status))) return status;
  const std::optional<std::string> ledger = options.ledger ? options.ledger : env.ledger;
  if (!ledger || ledger->empty()) return usage_error(output, "no ledger named: set NVBURN_LEDGER or give --ledger");
  return command->run(Invocation{.ledger = *ledger, .env = env, .form = options.form, .filter = *filter,
                                 .skip_held = options.skip_held, .args = args, .output = output, .input = env.input,
                                 .options = &options, .until = until});
}

}  // namespace

int run(const std::vector<std::string>& args, const Environment& env, Output& output) {
  std::string error;
  const std::optional<Options> options = parse_options(args, error);
  if (!options) return usage_error(output, error);
  // Answered before a command or a ledger is asked for, so both work on a PC with no ledger set
  // up. With both options given, the help wins.
  if (options->help || options->version) {
    output.out = options->help ? kHelp : "nvledger (nvburn) " NVBURN_VERSION "\n";
    return kExitOk;
  }
  // Only a warning: the run goes on with the location given. A location from the environment is
  // not tested here.
  if (options->ledger && Secrets(*options->ledger).any())
    output.err += "nvledger: warning: the password in --ledger shows in the command line, which every user of this "
                  "PC can read (ps); keep it in a password file (PGPASSFILE, ~/.pgpass) or give the location in "
                  "NVBURN_LEDGER\n";
  return run_command(*options, env, output);
}

int main_entry(int argc, char** argv) {
  if (!keep_standard_descriptors()) return kExitUsage;  // before anything is opened
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (int i = 1; i < argc; ++i) mask_in_place(argv[i]);  // read: ps shows it no more
  const char* ledger = std::getenv("NVBURN_LEDGER");
  Environment env{.ledger = ledger != nullptr ? std::optional<std::string>(ledger) : std::nullopt,
                  .open = {.station = ledger::station_name(std::getenv("NVBURN_STATION")), .engine_clock = true},
                  .input = &std::cin,
                  .catch_stop_signals = catch_stop_signals};
  // A closed standard output (a pager quit, `| head`) shows as a write
  // error, and the listing stops; SIGPIPE would end the process unnoticed.
  // The stop signals are caught only by an import, which must take its rows
  // back; any other command ends at once.
  std::signal(SIGPIPE, SIG_IGN);
  Output output;
  output.streamed = true;
  const int status = run(args, env, output);
  return write_command_output("nvledger", output, status, kExitFailure);
}

}  // namespace nvburn::nvledger
