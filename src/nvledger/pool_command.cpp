// pool_command.cpp: the pool set, shown with its outlook, and its warning thresholds.
#include "nvledger/pool_command.h"

#include <charconv>

#include "util/text_format.h"
#include "core/station_address.h"
#include "ledger/clock.h"
#include "nvledger/report_figures.h"

namespace nvburn::nvledger {

namespace {

// Both ends belong to the pool, hence the + 1: a last address 15 above the first makes 16
// addresses.
std::string pool_line(ledger::Pool pool) {
  return format_text("pool %s to %s (%llu addresses)\n", pool.first.colon_text().c_str(),
                     pool.last.colon_text().c_str(),
                     static_cast<unsigned long long>(pool.last.value() - pool.first.value() + 1));
}

/// "8,600 left; 1,400 drawn in the last 7 days, 200 a day: it runs out on 2027-02-05".
std::string outlook_line(const ledger::PoolOutlook& outlook) {
  std::string line = grouped_number(outlook.left) + " left; ";
  // In the example above, 1,400 drawn in 7 days make 200 a day, and 8,600 left at that rate last
  // 43 days.
  const double rate = ledger::per_day(outlook.last_week, ledger::kRateDays);
  const std::optional<double> days = ledger::days_left(outlook.left, rate);
  const std::optional<std::chrono::system_clock::time_point> at = ledger::parse_utc(outlook.at);
  // Without a number of days there is no date to give, so the line ends here.
  if (!days || !at) return line + format_text("none drawn in the last %d days\n", ledger::kRateDays);
  return line + grouped_number(outlook.last_week) + format_text(" drawn in the last %d days, ", ledger::kRateDays) +
         rate_text(rate) + " a day: it runs out on " +
         ledger::day_after(*at, *days) + "\n";
}

// An empty threshold text means that no threshold is set, and the line then names the options that
// set one.
std::string warning_line(const ledger::PoolWarning& warning) {
  const std::string thresholds = threshold_text(warning);
  return thresholds.empty() ? "no warning: --warn-below N or --warn-days D sets one\n" : "warns " + thresholds + "\n";
}

/// A threshold of the command line: a whole number, 0 for none; a usage error otherwise.
bool threshold(const Invocation& call, const char* option, const std::optional<std::string>& given, std::int64_t most,
               std::optional<std::int64_t>& value, int& status) {
  // An option not given is no error and leaves `value` empty. Since 0 does so too, callers must
  // ask call.options which of the two it was.
  if (!given) return true;
  std::int64_t n = 0;
  // from_chars takes neither leading blanks nor a plus sign and reports overflow as an error.
  // Comparing `end` with the end of the text refuses "12x", whose first digits alone would parse.
  const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), n);
  if (error != std::errc{} || end != given->data() + given->size() || n < 0 || n > most) {
    status = usage_error(call.output, std::string(option) + ": '" + *given + "' is no whole number from 0 (no warning) to " +
                                          grouped_number(most));
    return false;
  }
  // 0 turns the threshold off, which is stored as no value.
  value = n == 0 ? std::nullopt : std::optional<std::int64_t>(n);
  return true;
}

// Three cases are told apart: the ledger could not be read, it has no pool, or there is an outlook
// to show.
int show(const Invocation& call, ledger::Ledger& ledger) {
  const ledger::Result<std::optional<ledger::PoolOutlook>> outlook = ledger.pool_outlook();
  if (!outlook) return failure(call.output, outlook.error().text);
  if (!*outlook) return failure(call.output, "the ledger has no pool: each station takes its configuration file's NODEID");
  call.output.out += pool_line((*outlook)->pool) + outlook_line(**outlook) + warning_line((*outlook)->warning);
  // The warning goes to standard error, so the text on standard output keeps its form; the exit
  // status stays that of success.
  if (ledger::under_warning(**outlook)) call.output.err += "nvledger: " + ledger::warning_text(**outlook) + "\n";
  return kExitOk;
}

// A threshold not given stays as it was.
int set_warning(const Invocation& call, ledger::Ledger& ledger, const std::optional<std::int64_t>& below,
                const std::optional<std::int64_t>& days) {
  // Read first because thresholds belong to a pool that exists, and because the stored ones are
  // needed below.
  const ledger::Result<std::optional<ledger::PoolOutlook>> outlook = ledger.pool_outlook();
  if (!outlook) return failure(call.output, outlook.error().text);
  if (!*outlook) return failure(call.output, "the ledger has no pool to warn of: 'nvledger pool FIRST LAST' gives it one");
  ledger::PoolWarning warning = (*outlook)->warning;
  // Asks the option, not `below`, which is empty both for 0 and for an option not given. So
  // --warn-below 0 alone clears that threshold and leaves the days as stored.
  if (call.options->warn_below) warning.below = below;
  if (call.options->warn_days) warning.days = days;
  if (ledger::Result<ledger::Done> set = ledger.set_pool_warning(warning); !set) return failure(call.output, set.error().text);
  call.output.out += pool_line((*outlook)->pool) + warning_line(warning);
  return kExitOk;
}

}  // namespace

// All arguments are checked before the ledger is opened, so a usage error changes nothing there. A
// new pool is set before the thresholds, because set_warning reads the outlook of the pool it
// prints.
int pool(const Invocation& call) {
  int status = kExitOk;
  std::optional<ledger::Pool> wanted;
  std::optional<std::int64_t> below, days;
  if (call.args.size() == 1) return usage_error(call.output, "pool takes FIRST and LAST, or nothing to show the pool");
  if (call.args.size() == 2) {
    const std::optional<StationAddress> first = address_argument(call, call.args[0], status);
    // The second address is read only if the first was good, so one wrong call gives one message;
    // `status` then holds the exit status for either.
    const std::optional<StationAddress> last = first ? address_argument(call, call.args[1], status) : std::nullopt;
    if (!last) return status;
    wanted = ledger::Pool{.first = *first, .last = *last};
    if (const std::string problem = ledger::pool_problem(*wanted); !problem.empty()) return usage_error(call.output, problem);
  }
  if (!threshold(call, "--warn-below", call.options->warn_below, static_cast<std::int64_t>(StationAddress::kLast), below, status) ||
      !threshold(call, "--warn-days", call.options->warn_days, kMostWarningDays, days, status))
    return status;
  std::unique_ptr<ledger::Ledger> ledger = open_for(call);
  if (!ledger) return kExitFailure;
  if (wanted) {
    if (ledger::Result<ledger::Done> set = ledger->set_pool(*wanted); !set) return failure(call.output, set.error().text);
    // With a threshold given as well, the pool's line is left to set_warning, so that it is
    // printed once.
    if (!call.options->warn_below && !call.options->warn_days) return call.output.out += pool_line(*wanted), kExitOk;
  }
  if (call.options->warn_below || call.options->warn_days) return set_warning(call, *ledger, below, days);
  return show(call, *ledger);
}

}  // namespace nvburn::nvledger
