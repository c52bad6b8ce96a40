// commands.cpp: list, find, reserved, release, pool and init.
#include "nvledger/commands.h"

#include <algorithm>
#include <array>
#include <istream>
#include <iterator>
#include <memory>

#include "util/text_format.h"
#include "util/secrets.h"
#include "ledger/pool.h"
#include "ledger/claim.h"
#include "ledger/outbox.h"
#include "nvledger/forms.h"
#include "nvledger/import_file.h"
#include "nvledger/pool_command.h"
#include "nvledger/report_command.h"

namespace nvburn::nvledger {

namespace {

// Carries out the nvledger commands on an opened ledger. The table kCommands ties each name to its
// argument limits, its accepted options and its function; the command line is matched against it
// and the chosen function gets one Invocation. A function checks its arguments or input first,
// then opens the ledger through open_for, and adds results to standard output and messages to
// standard error. Its return value is the exit status, and finding nothing counts as a failure.
int fail(const Invocation& call, const std::string& text) { return failure(call.output, text); }
int usage(const Invocation& call, const std::string& text) { return usage_error(call.output, text); }

std::unique_ptr<ledger::Ledger> open(const Invocation& call) { return open_for(call); }

// An empty result is still passed to print_rows, and then ends with the message in none and exit
// status 1.
int print(const Invocation& call, const ledger::Result<std::vector<ShownRow>>& rows, const std::string& none) {
  if (!rows) return fail(call, rows.error().text);
  call.output.out += print_rows(*rows, call.form);
  if (rows->empty()) return fail(call, none);
  return kExitOk;
}

// Turns a ledger result into printable rows and passes an error through unchanged, so print is the
// one place that reports it.
template <class T>
ledger::Result<std::vector<ShownRow>> shown(const ledger::Result<T>& found) {
  if (!found) return found.error();
  return shown_rows(*found);
}

/// "--since 2026-12-24T06:00:00Z --station line-3", for the filters given.
std::string filters_text(const ledger::RowFilter& filter) {
  std::string text;
  if (filter.since) text += " --since " + *filter.since;
  if (filter.station) text += " --station '" + *filter.station + "'";
  if (filter.state) text += " --state " + std::string(ledger::state_name(*filter.state));
  // Each part starts with a space, and the first one is cut off. The empty text is returned before
  // that, because substr(1) on it would throw.
  return text.empty() ? text : text.substr(1);
}

// The rows go out as the engine gives them, a block at a time, and the
// listing ends early once standard output cannot take them.
int list(const Invocation& call) {
  std::unique_ptr<ledger::Ledger> ledger = open(call);
  // open has already put the reason on standard error, so only the status is left to return; the
  // other commands do the same.
  if (!ledger) return kExitFailure;
  RowPrinter printer(call.form);
  // The engine calls this for each row, and the result of flush_out tells it whether to go on.
  // Rows are not gathered first, so memory does not grow with the ledger.
  const ledger::Result<ledger::Done> listed = ledger->list(call.filter, [&](const ledger::Record& record) {
    printer.add(shown_row(record), call.output.out);
    return flush_out(call.output);
  });
  if (!listed) return fail(call, listed.error().text);
  printer.end(call.output.out);
  // The printer's count is the only trace of how many rows there were, as they are not kept.
  if (printer.rows() != 0) return kExitOk;
  const std::string filters = filters_text(call.filter);
  return fail(call, "no adapter on record" + (filters.empty() ? "" : " matches " + filters));
}

/// The last outbox report of `station`, none where no run made one or it cannot be read.
std::optional<ledger::OutboxReport> report_of(ledger::Ledger& ledger, const std::string& station) {
  const ledger::Result<std::optional<ledger::OutboxReport>> report = ledger.outbox_report(station);
  return report ? *report : std::nullopt;
}

/// What `reserved` says of an open row and its station's outbox, its run
/// judged as the ledger judges the holder of its address; empty for a
/// reserved row and for one whose run still runs.
std::string outbox_detail(ledger::Ledger& ledger, const ledger::Record& row, bool& may_wait) {
  may_wait = false;
  if (row.state != ledger::kKeptRowState) return {};
  const ledger::Result<std::optional<ledger::Held>> held = ledger.holder(row.address);
  const std::optional<ledger::Standing> standing =
      held && *held ? std::optional((*held)->standing) : std::nullopt;
  if (standing && standing->kind == ledger::Standing::Kind::Running) return {};
  const std::optional<ledger::OutboxReport> report = report_of(ledger, row.station);
  may_wait = ledger::may_wait_in_outbox(row, standing, report);
  return "written; " + ledger::outbox_text(row, report) + (may_wait ? "" : ": read the board, then release");
}

int reserved(const Invocation& call) {
  std::unique_ptr<ledger::Ledger> ledger = open(call);
  if (!ledger) return kExitFailure;
  const ledger::Result<std::vector<ledger::Record>> open_rows = ledger->reserved();
  if (!open_rows) return fail(call, open_rows.error().text);
  std::vector<ShownRow> rows = shown_rows(*open_rows);
  std::string stations;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    bool may_wait = false;
    rows[n].detail = outbox_detail(*ledger, (*open_rows)[n], may_wait);
    if (may_wait && stations.find(" " + rows[n].station + ",") == std::string::npos)
      stations += " " + rows[n].station + ",";
  }
  if (!stations.empty())
    call.output.err += "nvledger: a writing row whose run has ended may be a board written and verified while the "
                       "ledger could not take its record, which then waits in " + std::string(ledger::kOutboxName) +
                       " on its station (" + stations.substr(1, stations.size() - 2) + ") until the station's next "
                       "run of nvburn delivers it; release none of those rows before that run\n";
  return print(call, rows, "no address is reserved");
}

/// A command on the address of its one argument: the address is read before the ledger is opened.
int on_address(const Invocation& call, int (*body)(const Invocation&, ledger::Ledger&, StationAddress)) {
  int status = kExitOk;
  const std::optional<StationAddress> address = address_argument(call, call.args[0], status);
  if (!address) return status;
  std::unique_ptr<ledger::Ledger> ledger = open(call);
  return ledger ? body(call, *ledger, *address) : kExitFailure;
}

int find_address(const Invocation& call, ledger::Ledger& ledger, StationAddress address) {
  return print(call, shown(ledger.find(address)), "nothing on record for " + address.colon_text());
}

// Freed under a run that still writes or records its adapter, the address
// could be drawn for a second board.
int refuse_running(const Invocation& call, const ledger::MayBeRunning& running) {
  const ledger::Record& row = running.row;
  const std::string held = row.address.colon_text() + " is " + std::string(ledger::state_name(row.state)) +
                           " for the adapter at " + row.location + " by run " + row.run + " of station " + row.station +
                           " since " + row.at;
  const std::string wait = running.standing.kind == ledger::Standing::Kind::Running
                               ? "wait until that run has ended"
                               : "run 'nvledger release' on station " + row.station +
                                     ", which can tell whether that run has ended, or wait until the row is " +
                                     std::to_string(ledger::kUnseenRunBound.count()) + " hours old";
  return fail(call, held + "; " + ledger::standing_text(running.standing) + "; nothing was released: " + wait);
}

int release_address(const Invocation& call, ledger::Ledger& ledger, StationAddress address) {
  const std::string shown_address = address.colon_text();
  const ledger::ReleaseOutcome outcome = ledger.release(address);
  if (const auto* error = std::get_if<ledger::Error>(&outcome)) return fail(call, error->text);
  if (std::holds_alternative<ledger::NotHeld>(outcome))
    return fail(call, shown_address + " is neither reserved nor programmed: nothing to release");
  if (const auto* shipped = std::get_if<ledger::IsProgrammed>(&outcome))
    return fail(call, shown_address + " is programmed (station " + shipped->row.station + ", " + shipped->row.at +
                          "): a programmed address is never released");
  if (const auto* running = std::get_if<ledger::MayBeRunning>(&outcome)) return refuse_running(call, *running);
  const ledger::Released& released = std::get<ledger::Released>(outcome);
  const ledger::Record& row = released.row;
  call.output.out += "released " + shown_address + ", reserved by " + row.station + " at " + row.reserved_at + "\n";
  std::string judged = ledger::standing_text(released.standing);
  const std::optional<ledger::OutboxReport> report = report_of(ledger, row.station);
  if (const std::string outbox = ledger::outbox_text(released.before, report); !outbox.empty())
    judged += "; " + outbox + (ledger::found_outbox_empty(released.before, report)
                                   ? ""
                                   : ": then the board it names holds the address, so read that board before it ships");
  call.output.err += "nvledger: released on this judgement: " + judged + "\n";
  return kExitOk;
}

int find(const Invocation& call) { return on_address(call, find_address); }
int release(const Invocation& call) { return on_address(call, release_address); }

int init(const Invocation& call) {
  const ledger::Result<ledger::SchemaChange> change = ledger::init_ledger(call.ledger, call.env.open);
  if (!change) return fail(call, change.error().text);
  // Dereferenced without a test, which relies on init_ledger having just accepted the same
  // location.
  const std::string name = ledger::parse_ledger_location(call.ledger)->shown;
  // Version 0 before the call means that there was no ledger yet. A lower version than the new one
  // is a migration, and equal versions mean that nothing had to change.
  if (change->from == 0) call.output.out += format_text("created the ledger %s at schema version %d\n", name.c_str(), change->to);
  else if (change->from < change->to)
    call.output.out += format_text("migrated the ledger %s from schema version %d to %d\n", name.c_str(), change->from,
                                   change->to);
  else call.output.out += format_text("the ledger %s is at schema version %d already\n", name.c_str(), change->to);
  return kExitOk;
}

/// Standard input, up to one byte more than the longest log; none when it cannot be read.
std::optional<std::string> read_input(std::istream* input) {
  if (input == nullptr) return std::nullopt;
  // The one byte beyond the limit lets keep_log tell a log of exactly the longest size, which is
  // kept, from a longer one, without reading the rest.
  std::string text(kLongestLog + 1, '\0');
  input->read(text.data(), static_cast<std::streamsize>(text.size()));
  // Input shorter than the buffer sets the end and fail bits, which is the normal case; only the
  // bad bit means a read error. gcount then gives the true length.
  if (input->bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(input->gcount()));
  return text;
}

int keep_log(const Invocation& call) {
  // The input is read and checked in full before the ledger is opened, so a slow pipe does not
  // hold the ledger open.
  const std::optional<std::string> text = read_input(call.input);
  if (!text) return fail(call, "standard input could not be read; no log was kept");
  if (text->empty()) return fail(call, "standard input is empty: there is no log to keep");
  if (text->size() > kLongestLog)
    return fail(call, "standard input holds more than 1 MiB, more than any run's log; no log was kept");
  std::unique_ptr<ledger::Ledger> ledger = open(call);
  if (!ledger) return kExitFailure;
  // The limit was applied to the raw bytes; the stored text can be longer, as an escaped byte
  // takes four characters.
  if (ledger::Result<ledger::Done> kept = ledger->record_log(stored_log_text(*text)); !kept)
    return fail(call, kept.error().text);
  // A last line without a newline counts too: "a\nb" has one newline and gives 2. back() needs the
  // text not to be empty, which was checked above.
  const auto lines = std::count(text->begin(), text->end(), '\n') + (text->back() == '\n' ? 0 : 1);
  call.output.out += format_text("kept the run log of station %s on the ledger (%lld lines)\n",
                                 ledger->station().c_str(), static_cast<long long>(lines));
  return kExitOk;
}

int show_logs(const Invocation& call) {
  // An empty name asks for the logs of all stations, and the message for an empty result follows
  // the same rule.
  const std::string station = call.args.empty() ? "" : call.args[0];
  std::unique_ptr<ledger::Ledger> ledger = open(call);
  if (!ledger) return kExitFailure;
  const ledger::Result<std::vector<ledger::RunLog>> logs = ledger->logs(station);
  if (!logs) return fail(call, logs.error().text);
  for (const ledger::RunLog& log : *logs) {
    call.output.out += "==== " + log.at + "  station " + log.station + "\n" + log.text;
    // Ends an unfinished last line, so the next log's heading starts on a line of its own.
    if (!log.text.empty() && log.text.back() != '\n') call.output.out += "\n";
  }
  if (logs->empty()) return fail(call, station.empty() ? "no run log on record" : "no run log of station " + station);
  return kExitOk;
}

constexpr std::array<Command, 10> kCommands{{
    {"list", 0, 0, "", kRowForms | kFilters, list},
    {"find", 1, 1, "ADDRESS", kRowForms, find},
    {"reserved", 0, 0, "", kRowForms, reserved},
    {"release", 1, 1, "ADDRESS", kNoOptions, release},
    {"pool", 0, 2, "", kWarnings, pool},
    {"init", 0, 0, "", kNoOptions, init},
    {"log", 0, 0, "", kNoOptions, keep_log},
    {"logs", 0, 1, "", kNoOptions, show_logs},
    {"import", 1, 1, "FILE", kSkipHeld, import_file},
    {"report", 0, 0, "", kJsonForm | kWindow | kPage, report},
}};

}  // namespace

std::optional<StationAddress> address_argument(const Invocation& call, const std::string& text, int& status) {
  const std::optional<StationAddress> address = StationAddress::parse(text);
  if (!address)
    status = usage(call, format_text("'%s' is not a station address; write it 00:d5:2a:70:00:35 or \"00 D5 2A 70 00 35\"", without_secrets(text).c_str()));
  return address;
}

// Reports the failure itself and returns null, so callers must test the pointer but not print a
// second message.
std::unique_ptr<ledger::Ledger> open_for(const Invocation& call) {
  ledger::Result<std::unique_ptr<ledger::Ledger>> opened = ledger::open_ledger(call.ledger, call.env.open);
  if (!opened) {
    failure(call.output, opened.error().text);
    return nullptr;
  }
  return std::move(*opened);
}

int failure(Output& output, const std::string& text) {
  // Text is appended, so a warning given earlier, such as the one about a password in --ledger, is
  // kept.
  output.err += "nvledger: " + text + "\n";
  return kExitFailure;
}

int usage_error(Output& output, const std::string& text) {
  output.err += "nvledger: " + text + "\nTry 'nvledger --help' for more information.\n";
  return kExitUsage;
}

std::string stored_log_text(std::string_view raw) {
  std::string text;
  for (const char c : raw) {
    // Where char is signed, byte 0xE9 would be negative and print as FFFFFFE9; as unsigned char it
    // gives \xE9.
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII, newline and tab are kept. Everything else is escaped, carriage return
    // included, so the stored log is plain ASCII and cannot send control sequences to a terminal.
    if ((byte >= 0x20 && byte < 0x7F) || c == '\n' || c == '\t') text += c;
    else text += format_text("\\x%02X", byte);
  }
  return text;
}

const Command* find_command(std::string_view name) {
  // The name must match exactly, letter case included. The pointer leads into the constant table,
  // so it stays valid for the whole run.
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

std::string command_names() {
  std::string names;
  // The names come in table order, so usage errors list a new command as soon as it has a row.
  for (const Command& command : kCommands) names += (names.empty() ? "" : ", ") + std::string(command.name);
  return names;
}

}  // namespace nvburn::nvledger
