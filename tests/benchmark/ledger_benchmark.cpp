// ledger_benchmark.cpp: what the production ledger costs per adapter on each engine: the reservation
// before the first EEPROM word, the writing mark and the record after the verification, as a series
// run makes them, on a ledger of any size.
//
//   ledger_benchmark [--adapters=N] [--nodeid=ADDRESS] [--label=TEXT] [--goal-us=US] LOCATION...
//
// Each LOCATION is a ledger as NVBURN_LEDGER names it, created by `nvledger
// init` and filled as the caller likes (scripts/ledger_benchmark.sh imports
// rows into it with `nvledger import`). Each ledger is measured with the
// file's own NODEID reserved, counting up from --nodeid (addresses that no
// row may hold), and, where it has a pool, with the lowest free address
// drawn from the pool. Each series prints the least, median and greatest
// time per adapter, and the median of each of the three steps; its line
// starts with --label where given, and ends in "over the goal" where its
// median exceeds --goal-us. Last, the ledger is opened and its pool read,
// as a run does once, up to 100 times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ledger/open_ledger.h"

namespace {

using namespace nvburn::ledger;
using nvburn::StationAddress;
using Micros = std::chrono::duration<double, std::micro>;
using Clock = std::chrono::steady_clock;

const RunInfo kRun{.run = "bench/1/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5170C+-pci"};
const ProgrammedDetails kImage{.image_sha256 = std::string(64, 'f')};

/// The times of each adapter: the whole and its three steps, or an error's text.
struct Series {
  std::vector<double> whole, reserve, writing, record;
  std::string error;
};

std::optional<Reservation> reserve_one(Ledger& ledger, std::optional<StationAddress> address) {
  if (address) {
    ReserveOutcome outcome = ledger.reserve(*address, kRun, kCard);
    if (auto* r = std::get_if<Reservation>(&outcome)) return *r;
    return std::nullopt;
  }
  PoolOutcome outcome = ledger.reserve_from_pool(kRun, kCard);
  if (auto* r = std::get_if<Reservation>(&outcome)) return *r;
  return std::nullopt;
}

double since(Clock::time_point& mark) {
  const Clock::time_point now = Clock::now();
  const double us = Micros(now - mark).count();
  mark = now;
  return us;
}

/// `adapters` adapters, from `first` counting up, or drawn from the pool when `first` is none.
Series measure(Ledger& ledger, int adapters, std::optional<StationAddress> first) {
  Series series;
  for (int n = 0; n < adapters && series.error.empty(); ++n) {
    const Clock::time_point start = Clock::now();
    Clock::time_point mark = start;
    const std::optional<StationAddress> address =
        first ? std::optional<StationAddress>(StationAddress{first->value() + static_cast<std::uint64_t>(n)}) : std::nullopt;
    const std::optional<Reservation> reservation = reserve_one(ledger, address);
    series.reserve.push_back(since(mark));
    Result<Done> done = reservation ? ledger.mark_writing(*reservation) : Result<Done>(Error{"no reservation"});
    series.writing.push_back(since(mark));
    if (done) done = ledger.record_programmed(*reservation, kImage);
    series.record.push_back(since(mark));
    if (!reservation) series.error = "no reservation for adapter " + std::to_string(n);
    else if (!done) series.error = done.error().text;
    series.whole.push_back(Micros(Clock::now() - start).count());
  }
  return series;
}

double median(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

/// What the command line gives besides the locations.
struct Options {
  int adapters = 1000;
  StationAddress nodeid{0x00D52C000000};
  std::string label;
  double goal_us = 0;  ///< none
};

void report(const std::string& where, const char* how, const Series& series, double goal_us) {
  if (!series.error.empty()) {
    std::printf("%-32s %-6s failed: %s\n", where.c_str(), how, series.error.c_str());
    return;
  }
  const auto [least, most] = std::minmax_element(series.whole.begin(), series.whole.end());
  const double middle = median(series.whole);
  std::printf("%-32s %-6s %5zu adapters  min %6.0f  median %6.0f  max %7.0f us"
              "  (reserve %5.0f, writing %5.0f, record %5.0f)%s\n",
              where.c_str(), how, series.whole.size(), *least, middle, *most, median(series.reserve),
              median(series.writing), median(series.record), goal_us > 0 && middle > goal_us ? "  over the goal" : "");
}

/// The location as the report shows it: its engine and what names it, cut to fit.
std::string shown(const std::string& name) {
  std::string text = name;
  if (const std::size_t query = text.find('?'); query != std::string::npos) text.erase(query);
  return text.size() > 32 ? "..." + text.substr(text.size() - 29) : text;
}

/// What a run does once before its first adapter: the ledger opened (its
/// schema checked) and its pool read, `count` times; the least, median and
/// greatest time of one.
void report_opening(const std::string& where, const std::string& name, int count) {
  std::vector<double> us;
  for (int n = 0; n < count; ++n) {
    const Clock::time_point start = Clock::now();
    Result<std::unique_ptr<Ledger>> ledger = open_ledger(where, {.station = "bench"});
    const Result<std::optional<Pool>> pool = ledger ? (*ledger)->pool() : Result<std::optional<Pool>>(ledger.error());
    if (!pool) {
      std::printf("%-32s %-6s failed: %s\n", name.c_str(), "open", pool.error().text.c_str());
      return;
    }
    us.push_back(Micros(Clock::now() - start).count());
  }
  const auto [least, most] = std::minmax_element(us.begin(), us.end());
  std::printf("%-32s %-6s %5zu opens     min %6.0f  median %6.0f  max %7.0f us  (once per run)\n", name.c_str(),
              "open", us.size(), *least, median(us), *most);
}

int bench(const std::string& where, const Options& options) {
  Result<std::unique_ptr<Ledger>> ledger = open_ledger(where, {.station = "bench"});
  if (!ledger) {
    std::fprintf(stderr, "ledger_benchmark: %s\n", ledger.error().text.c_str());
    return 1;
  }
  const std::string name = options.label.empty() ? shown((*ledger)->name()) : options.label;
  report(name, "NODEID", measure(**ledger, options.adapters, options.nodeid), options.goal_us);
  const Result<std::optional<Pool>> pool = (*ledger)->pool();
  if (pool && *pool) report(name, "pool", measure(**ledger, options.adapters, std::nullopt), options.goal_us);
  report_opening(where, name, std::min(options.adapters, 100));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = 0;
  std::vector<std::string> locations;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--adapters=", 0) == 0) options.adapters = std::max(1, std::atoi(arg.c_str() + 11));
    else if (arg.rfind("--nodeid=", 0) == 0 && StationAddress::parse(arg.substr(9)))
      options.nodeid = *StationAddress::parse(arg.substr(9));
    else if (arg.rfind("--label=", 0) == 0) options.label = arg.substr(8);
    else if (arg.rfind("--goal-us=", 0) == 0) options.goal_us = std::atof(arg.c_str() + 10);
    else locations.push_back(arg);
  }
  if (locations.empty()) {
    std::fprintf(stderr, "usage: ledger_benchmark [--adapters=N] [--nodeid=ADDRESS] [--label=TEXT] [--goal-us=US]"
                         " LOCATION...\n");
    return 2;
  }
  for (const std::string& where : locations) status |= bench(where, options);
  return status;
}
