// report_command.cpp: the report's window, its reading, and where it goes: standard output or a page, once or on a watch.
#include "nvledger/report_command.h"

#include <poll.h>

#include <charconv>
#include <thread>

#include "ledger/clock.h"
#include "ledger/open_ledger.h"
#include "nvledger/report_file.h"
#include "nvledger/report_json.h"
#include "nvledger/report_page.h"
#include "nvledger/report_text.h"

namespace nvburn::nvledger {

namespace {

using Instant = std::chrono::system_clock::time_point;

/// The window at `now`: --since and --until where given, else the day up to
/// the end; `problem` says why there is none. Rows carry their times to the
/// second, so a window up to now ends with the second after it: the rows of
/// this very second are in.
std::optional<ledger::ReportWindow> window_at(const Invocation& call, Instant now, std::string& problem) {
  const std::string until = call.until ? *call.until : ledger::utc_text(now + std::chrono::seconds(1));
  const std::string since = call.filter.since ? *call.filter.since : ledger::utc_text(*ledger::parse_utc(until) - kReportHours);
  if (since >= until) {
    problem = "--since " + since + " does not come before the end of the window, " + until;
    return std::nullopt;
  }
  if (*ledger::parse_utc(until) - *ledger::parse_utc(since) > kLongestWindow) {
    problem = "a report covers at most 366 days, and " + since + " to " + until + " is longer";
    return std::nullopt;
  }
  return ledger::ReportWindow{.since = since, .until = until, .station = call.filter.station};
}

ledger::Result<ledger::Report> read(const Invocation& call, const ledger::ReportWindow& window, Instant now) {
  ledger::Result<std::unique_ptr<ledger::Database>> db = ledger::open_current_database(call.ledger, call.env.open);
  if (!db) return db.error();
  return ledger::read_report(**db, window, now);
}

/// --watch's seconds; none, with a usage error, for anything but a whole number from 1 to kLongestWatch.
std::optional<int> watch_seconds(const Invocation& call, int& status) {
  const std::string& given = *call.options->watch;
  int seconds = 0;
  const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), seconds);
  if (error == std::errc{} && end == given.data() + given.size() && seconds >= 1 && seconds <= kLongestWatch) return seconds;
  status = usage_error(call.output, "--watch: '" + given + "' is no number of seconds from 1 to " +
                                        std::to_string(kLongestWatch));
  return std::nullopt;
}

int print_report(const Invocation& call, const ledger::ReportWindow& window, Instant now) {
  const ledger::Result<ledger::Report> report = read(call, window, now);
  if (!report) return failure(call.output, report.error().text);
  const Figures figures = figures_of(*report);
  call.output.out += call.form == Form::Json ? report_json(*report, figures) : report_text(*report, figures);
  return kExitOk;
}

/// One page of the window at `now`; the error, or empty.
std::string write_page(const Invocation& call, const PageFile& file, int refresh, Instant now) {
  std::string problem;
  const std::optional<ledger::ReportWindow> window = window_at(call, now, problem);
  if (!window) return problem;
  const ledger::Result<ledger::Report> report = read(call, *window, now);
  if (!report) return report.error().text;
  if (!file.write(report_page(*report, figures_of(*report), refresh), problem)) return problem;
  call.output.out += "wrote " + file.path() + ": the report of " + window->since + " to " + window->until + "\n";
  flush_out(call.output, 0);
  return {};
}

/// Whether a stop signal came within `seconds`.
bool stopped_within(const StopSignals& stop, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (stop.count == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto nap = std::min(left, std::chrono::milliseconds(1000));
    pollfd wake{.fd = stop.wake_fd, .events = POLLIN, .revents = 0};
    if (stop.wake_fd < 0 || ::poll(&wake, 1, static_cast<int>(nap.count())) < 0) std::this_thread::sleep_for(nap);
  }
  return true;
}

// A page that cannot be made at first ends the watch, as a mistyped ledger
// or file should; later, the last page stays up while the ledger cannot be
// read (a server restarted), and the next turn tries again.
int watch(const Invocation& call, const PageFile& file, int seconds) {
  const StopSignals& stop = call.env.catch_stop_signals ? call.env.catch_stop_signals() : process_stop_signals();
  if (const std::string first = write_page(call, file, seconds, call.env.open.clock()); !first.empty())
    return failure(call.output, first);
  while (!stopped_within(stop, seconds)) {
    if (const std::string problem = write_page(call, file, seconds, call.env.open.clock()); !problem.empty()) {
      call.output.err += "nvledger: " + problem + "; " + file.path() + " keeps its last page; trying again in " +
                         std::to_string(seconds) + " s\n";
      flush_err(call.output);
    }
    if (call.output.write_error != 0) return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int report(const Invocation& call) {
  const Options& options = *call.options;
  if (options.html && options.json) return usage_error(call.output, "--html and --json exclude each other: give one of them");
  if (options.watch && !options.html) return usage_error(call.output, "--watch goes with report --html");
  std::string problem;
  const Instant now = call.env.open.clock();
  const std::optional<ledger::ReportWindow> window = window_at(call, now, problem);
  if (!window) return usage_error(call.output, problem);
  int status = kExitUsage;
  const std::optional<int> seconds = options.watch ? watch_seconds(call, status) : std::optional<int>(0);
  if (!seconds) return status;
  if (!options.html) return print_report(call, *window, now);
  std::optional<PageFile> file = PageFile::open(*options.html, problem);
  if (!file) return failure(call.output, problem);
  if (!options.watch) {
    const std::string written = write_page(call, *file, 0, now);
    return written.empty() ? kExitOk : failure(call.output, written);
  }
  return watch(call, *file, *seconds);
}

}  // namespace nvburn::nvledger
