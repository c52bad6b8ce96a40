// cli.cpp: nvledger's help, its choice of command and ledger, and its exit statuses.
#include "nvledger/cli.h"

#include <cstdlib>
#include <iostream>

#include "base/secrets.h"
#include "base/standard_streams.h"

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
    "                        model, address and state\n"
    "  find ADDRESS          everything on record for one station address\n"
    "  reserved              addresses held for adapters not yet programmed, with\n"
    "                        their state: reserved (no word written: a later run\n"
    "                        takes it over) or writing (the part may hold it)\n"
    "  release ADDRESS       free a reserved or writing address once its run has\n"
    "                        ended and its board has been read; a programmed one,\n"
    "                        and one whose run may still be running, are refused\n"
    "  pool [FIRST LAST]     give the line one range of addresses, or show it\n"
    "  init                  create the ledger, or migrate it to this version\n"
    "  log                   keep the run log on standard input as this station's\n"
    "                        (NVBURN_STATION), for a station with no disk of its own\n"
    "  logs [STATION]        the run logs kept, oldest first, or one station's\n"
    "\n"
    "  -l, --ledger=LOCATION the ledger, in place of NVBURN_LEDGER: sqlite:PATH or\n"
    "                        a postgresql:// connection URI (a password there shows\n"
    "                        in ps: keep it in ~/.pgpass or in NVBURN_LEDGER)\n"
    "      --csv, --json     print the rows of list, find and reserved as CSV or JSON\n"
    "  -h, --help            print this help and exit\n"
    "  -V, --version         print the version and exit\n"
    "\n"
    "An ADDRESS is written 00:d5:2a:70:00:35, or as a NODEID line's values,\n"
    "\"00 D5 2A 70 00 35\".\n"
    "\n"
    "Whether a run may still be running: on the PC where it ran, its process is\n"
    "looked up; a run of another PC counts as running for 24 hours after its row\n"
    "reached its state.\n"
    "\n"
    "Exit status: 0 when the command did its work, 1 when the ledger failed or\n"
    "refused, or nothing was found, 2 for a command-line error.\n";

int run_command(const Options& options, const Environment& env, Output& output) {
  if (options.operands.empty()) return usage_error(output, "missing COMMAND; the commands: " + command_names());
  const Command* command = find_command(options.operands[0]);
  if (command == nullptr)
    return usage_error(output, "unknown command '" + without_secrets(options.operands[0]) + "'; the commands: " + command_names());
  const std::vector<std::string> args(options.operands.begin() + 1, options.operands.end());
  if (args.size() < command->least_args)
    return usage_error(output, std::string(command->name) + ": missing ADDRESS");
  if (args.size() > command->most_args)
    return usage_error(output, std::string(command->name) + ": extra operand '" + without_secrets(args[command->most_args]) + "'");
  if (options.form_given && !command->prints_rows)
    return usage_error(output, "--csv and --json go with list, find and reserved");
  const std::optional<std::string> ledger = options.ledger ? options.ledger : env.ledger;
  if (!ledger || ledger->empty()) return usage_error(output, "no ledger named: set NVBURN_LEDGER or give --ledger");
  return command->run(Invocation{.ledger = *ledger, .open = env.open, .form = options.form, .args = args,
                                 .output = output, .input = env.input});
}

}  // namespace

int run(const std::vector<std::string>& args, const Environment& env, Output& output) {
  std::string error;
  const std::optional<Options> options = parse_options(args, error);
  if (!options) return usage_error(output, error);
  if (options->help || options->version) {
    output.out = options->help ? kHelp : "nvledger (nvburn) " NVBURN_VERSION "\n";
    return kExitOk;
  }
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
                  .open = {.station = ledger::station_name(std::getenv("NVBURN_STATION"))},
                  .input = &std::cin};
  Output output;
  const int status = run(args, env, output);
  return write_command_output("nvledger", output, status, kExitFailure);
}

}  // namespace nvburn::nvledger
