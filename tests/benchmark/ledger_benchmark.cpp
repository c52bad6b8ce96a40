// ledger_benchmark.cpp: what the production ledger costs per adapter on each engine: the reservation
// before the first EEPROM word and the record after the verification, as a series run makes them.
//
//   ledger_benchmark [--adapters=N] LOCATION...
//
// Each LOCATION is a ledger as NVBURN_LEDGER names it; the benchmark creates its
// schema where there is none and gives it a pool of its own, so name empty
// ledgers (scripts/ledger_benchmark.sh makes them: a SQLite file, and a
// throwaway PostgreSQL cluster on its Unix socket and on loopback TCP). Each
// ledger is measured twice: the file's own NODEID reserved, and the lowest
// free address drawn from the pool.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ledger/open_ledger.h"

namespace {

using namespace nvburn::ledger;
using Micros = std::chrono::duration<double, std::micro>;

const RunInfo kRun{.run = "bench/1/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5170C+-pci"};
const ProgrammedDetails kImage{.image_sha256 = std::string(64, 'f')};

/// The times of reserve, the writing mark and the record, one per adapter, or an error's text.
struct Series {
  std::vector<double> us;
  std::string error;
};

Series measure(Ledger& ledger, int adapters, std::uint64_t first, bool from_pool) {
  Series series;
  for (int n = 0; n < adapters && series.error.empty(); ++n) {
    const auto start = std::chrono::steady_clock::now();
    const Address address{first + static_cast<std::uint64_t>(n)};
    std::optional<Reservation> reservation;
    if (from_pool) {
      PoolOutcome outcome = ledger.reserve_from_pool(kRun, kCard);
      if (auto* r = std::get_if<Reservation>(&outcome)) reservation = *r;
    } else {
      ReserveOutcome outcome = ledger.reserve(address, kRun, kCard);
      if (auto* r = std::get_if<Reservation>(&outcome)) reservation = *r;
    }
    Result<Done> done = reservation ? ledger.mark_writing(*reservation) : Result<Done>(Error{"no reservation"});
    if (done) done = ledger.record_programmed(*reservation, kImage);
    if (!reservation) series.error = "no reservation for adapter " + std::to_string(n);
    else if (!done) series.error = done.error().text;
    series.us.push_back(Micros(std::chrono::steady_clock::now() - start).count());
  }
  return series;
}

void report(const std::string& where, const char* how, Series series) {
  if (!series.error.empty()) {
    std::printf("%-60s %-10s failed: %s\n", where.c_str(), how, series.error.c_str());
    return;
  }
  std::sort(series.us.begin(), series.us.end());
  double sum = 0;
  for (double us : series.us) sum += us;
  const auto at = [&](double q) { return series.us[static_cast<std::size_t>(q * static_cast<double>(series.us.size() - 1))]; };
  std::printf("%-60s %-10s %6zu adapters  mean %8.1f us  median %8.1f us  p99 %8.1f us\n", where.c_str(), how,
              series.us.size(), sum / static_cast<double>(series.us.size()), at(0.5), at(0.99));
}

int bench(const std::string& where, int adapters) {
  const OpenOptions options{.station = "bench"};
  if (Result<SchemaChange> init = init_ledger(where, options); !init) {
    std::fprintf(stderr, "ledger_benchmark: %s\n", init.error().text.c_str());
    return 1;
  }
  Result<std::unique_ptr<Ledger>> ledger = open_ledger(where, options);
  if (!ledger) {
    std::fprintf(stderr, "ledger_benchmark: %s\n", ledger.error().text.c_str());
    return 1;
  }
  const std::string shown = (*ledger)->name();
  report(shown, "NODEID", measure(**ledger, adapters, 0x00D52A000000, false));
  if (Result<Done> pool = (*ledger)->set_pool({.first = {0x00D52B000000}, .last = {0x00D52BFFFFFF}}); !pool) {
    std::fprintf(stderr, "ledger_benchmark: %s\n", pool.error().text.c_str());
    return 1;
  }
  report(shown, "pool", measure(**ledger, adapters, 0, true));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int adapters = 1000, status = 0;
  std::vector<std::string> locations;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--adapters=", 0) == 0) adapters = std::max(1, std::atoi(arg.c_str() + 11));
    else locations.push_back(arg);
  }
  if (locations.empty()) {
    std::fprintf(stderr, "usage: ledger_benchmark [--adapters=N] LOCATION...\n");
    return 2;
  }
  for (const std::string& where : locations) status |= bench(where, adapters);
  return status;
}
