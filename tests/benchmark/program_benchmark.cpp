// program_benchmark.cpp: how long programming one adapter takes on the simulated bench, against the least time
// its EEPROM protocol allows; and how long whole runs on bench files of 1, 4 and 16 adapters take.
//
// The least time is counted on the protocol's own sequence, not on what the
// tool did: one microsecond per port access (a pause is ten reads of port
// 0x61), and 4 ms for each self-timed erase or write cycle of the part.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/console.h"
#include "core/image.h"
#include "hw/eeprom.h"
#include "main/backend.h"
#include "main/driver.h"
#include "platform/sim/bench.h"

namespace {

using nvburn::hw::EepromSize;

constexpr std::uint64_t kAccessUs = 1, kPauseUs = 10 * kAccessUs, kCycleUs = 4000;
constexpr std::uint64_t kPinStepUs = kAccessUs + kPauseUs;  // a write to the control register and its pause
constexpr std::uint16_t kIoBase = 0xE000;
constexpr double kTarget = 1.01;
constexpr unsigned kRepeats = 5;

std::uint64_t command_clocks(EepromSize size) { return size == EepromSize::Large ? 16 : 10; }
std::uint64_t words(EepromSize size) { return size == EepromSize::Large ? 128 : 64; }

// One bit in the write shape is three pin steps, in the read shape two.
std::uint64_t write_shape_us(std::uint64_t bits) { return 3 * bits * kPinStepUs; }
std::uint64_t read_shape_us(std::uint64_t bits) { return 2 * bits * kPinStepUs; }

// Deselecting starts the cycle; the pause after it, the select and its pause,
// and the read that finds the part ready all fall within the 4 ms, which is
// the least time from the deselect to that read.
std::uint64_t cycle_us() { return kPinStepUs + kAccessUs + kCycleUs; }

std::uint64_t least_write_word_us(EepromSize size) {
  const std::uint64_t c = command_clocks(size);
  return kPinStepUs                                 // select
         + write_shape_us(c) + kPauseUs             // EWEN and one more pause
         + 3 * kPinStepUs                           // deselect and select again
         + write_shape_us(c) + cycle_us()           // ERASE
         + kPinStepUs                               // deselect
         + write_shape_us(c + 16) + cycle_us()      // WRITE with its sixteen data bits
         + kPinStepUs                               // deselect
         + write_shape_us(c) + kPauseUs             // EWDS and one more pause
         + 2 * kPinStepUs;                          // select, deselect
}

std::uint64_t least_read_word_us(EepromSize size) {
  return kPinStepUs                                  // select
         + read_shape_us(command_clocks(size))       // READ, clock left high
         + 2 * kPinStepUs                            // data-in low, clock falls
         + kAccessUs                                 // the dummy bit
         + 16 * (2 * kPinStepUs + kAccessUs)         // a clock and a read per data bit
         + kPinStepUs;                               // deselect
}

// A whole operation reads the size, enters programming mode, moves every word
// and writes 0x00.
std::uint64_t least_programming_us(EepromSize size) {
  const std::uint64_t frame = kAccessUs + kPinStepUs + kAccessUs;
  return frame + words(size) * least_write_word_us(size) + frame + words(size) * least_read_word_us(size);
}

// A bench of `adapters` 5176 adapters whose parts of `size` are erased.
nlohmann::ordered_json bench_doc(EepromSize size, unsigned adapters = 1) {
  nlohmann::ordered_json functions = nlohmann::ordered_json::array();
  for (unsigned n = 0; n < adapters; ++n)
    functions.push_back({{"model", "5176"}, {"eeprom", {{"words", static_cast<unsigned>(words(size))}}}});
  return {{"functions", functions}};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nvburn_benchmark: %s\n", what.c_str());
  std::exit(2);
}

std::unique_ptr<nvburn::sim::Bench> open_bench(EepromSize size) {
  nvburn::Expected<std::unique_ptr<nvburn::sim::Bench>> bench = nvburn::sim::Bench::from_json(bench_doc(size));
  if (!bench) fail(bench.error().why);
  return std::move(*bench);
}

struct Times {
  std::uint64_t virtual_us = 0;
  double real_us = 0;
};

template <typename Work>
double real_us_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The write of an image and its read-back, as the run does them.
Times programming(EepromSize size) {
  std::unique_ptr<nvburn::sim::Bench> bench = open_bench(size);
  nvburn::sim::SimPlatform& pc = bench->sim();
  nvburn::EepromBuffer image = nvburn::EepromTemplate, readback{};
  const std::uint64_t start = pc.now_us();
  bool complete = true;
  const double real = real_us_of([&] {
    complete &= nvburn::hw::eeprom_write_all(nvburn::hw::Adapter(pc, kIoBase), image).complete;
    complete &= nvburn::hw::eeprom_read_all(nvburn::hw::Adapter(pc, kIoBase), readback).complete;
  });
  if (!complete || readback != image) fail("the part was not programmed");
  return {pc.now_us() - start, real};
}

class QuietConsole final : public nvburn::Console {
 public:
  void out(std::string_view) override {}
  void hint(std::string_view text) override { std::fprintf(stderr, "nvburn: %.*s\n", int(text.size()), text.data()); }
  int read_key() override { return EOF; }
};

/// A directory of its own for each run, removed with everything in it.
class RunDirectory {
 public:
  RunDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nvburn-benchmark-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a directory for the run");
    path_ = pattern;
  }
  ~RunDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct RunTimes {
  std::uint64_t virtual_us = 0;
  std::vector<double> real_us;  ///< one per run, in ascending order
};

// A whole run as the process makes it, on a bench file of `adapters` adapters
// in a directory of its own: the bench opened with its journal, every adapter
// programmed (/pci answers the bus question), the bench written back.
double whole_run(EepromSize size, unsigned adapters, std::uint64_t& virtual_us) {
  const RunDirectory dir;
  std::ofstream(dir.path() / "pc.json") << bench_doc(size, adapters).dump();
  std::ofstream(dir.path() / "5176.cfg") << "NODEID = 00 D5 2A 76 00 01\r\nMXLAT = 3C\r\n";
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  QuietConsole con;
  int status = 2;
  const double real = real_us_of([&] {
    std::unique_ptr<nvburn::Backend> backend = nvburn::open_backend("pc.json", con);
    if (!backend) return;
    status = nvburn::run({"/pci"}, backend->platform(), con);
    if (!backend->finish(con)) status = 2;
  });
  std::filesystem::current_path(back);
  if (status != 0) fail("the run ended with status " + std::to_string(status));
  std::ifstream written(dir.path() / "pc.json");
  virtual_us = nlohmann::json::parse(written).at("last_run_us").get<std::uint64_t>();
  return real;
}

RunTimes whole_runs(EepromSize size, unsigned adapters, unsigned repeats) {
  RunTimes times;
  for (unsigned i = 0; i < repeats; ++i) times.real_us.push_back(whole_run(size, adapters, times.virtual_us));
  std::sort(times.real_us.begin(), times.real_us.end());
  return times;
}

struct Row {
  const char* part;
  EepromSize size;
};
constexpr Row kSmall{"93C46 (Small)", EepromSize::Small}, kLarge{"93C56 (Large)", EepromSize::Large};

// False when the tool takes more than kTarget times the least time.
bool print_programming() {
  bool within = true;
  std::printf("Programming one adapter: write of every word and read-back, on the simulated bench\n");
  std::printf("%-14s %6s %12s %12s %9s %10s\n", "part", "words", "virtual us", "least us", "ratio", "real us");
  for (const Row& row : {kSmall, kLarge}) {
    const Times t = programming(row.size);
    const std::uint64_t least = least_programming_us(row.size);
    const double ratio = static_cast<double>(t.virtual_us) / static_cast<double>(least);
    within &= ratio <= kTarget;
    std::printf("%-14s %6llu %12llu %12llu %9.5f %10.0f\n", row.part, static_cast<unsigned long long>(words(row.size)),
                static_cast<unsigned long long>(t.virtual_us), static_cast<unsigned long long>(least), ratio, t.real_us);
  }
  return within;
}

void print_whole_runs() {
  const struct {
    Row row;
    unsigned adapters;
  } benches[] = {{kSmall, 1}, {kLarge, 1}, {kLarge, 4}, {kLarge, 16}};
  std::printf("\nWhole runs of the tool on a bench file, /pci (the bench and its journal, discovery, presence test,\n"
              "file, write, read-back, reload with its two-tick wait, NodeID rewrite, bench written back);\n"
              "real time of %u runs each\n", kRepeats);
  std::printf("%-14s %8s %12s %9s %9s %9s %13s\n", "part", "adapters", "virtual us", "min ms", "median ms", "max ms",
              "median/adapter");
  for (const auto& bench : benches) {
    const RunTimes t = whole_runs(bench.row.size, bench.adapters, kRepeats);
    const double median_ms = t.real_us[t.real_us.size() / 2] / 1000;
    std::printf("%-14s %8u %12llu %9.1f %9.1f %9.1f %10.2f ms\n", bench.row.part, bench.adapters,
                static_cast<unsigned long long>(t.virtual_us), t.real_us.front() / 1000, median_ms,
                t.real_us.back() / 1000, median_ms / bench.adapters);
  }
}

}  // namespace

int main() {
  const bool within = print_programming();
  print_whole_runs();
  if (!within) std::printf("\nratio above %.2f\n", kTarget);
  return within ? 0 : 1;
}
