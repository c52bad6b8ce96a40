// program_benchmark.cpp: how long programming one adapter takes on the simulated bench, against the least time
// its EEPROM protocol allows.
//
// The least time is counted on the protocol's own sequence, not on what the
// tool did: one microsecond per port access (a pause is ten reads of port
// 0x61), and 4 ms for each self-timed erase or write cycle of the part.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/console.h"
#include "base/image.h"
#include "hw/eeprom.h"
#include "main/driver.h"
#include "platform/sim/bench.h"

namespace {

using nvburn::hw::EepromSize;

constexpr std::uint64_t kAccessUs = 1, kPauseUs = 10 * kAccessUs, kCycleUs = 4000;
constexpr std::uint64_t kPinStepUs = kAccessUs + kPauseUs;  // a write to the control register and its pause
constexpr std::uint16_t kIoBase = 0xE000;
constexpr double kTarget = 1.01;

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

nlohmann::ordered_json bench_doc(EepromSize size) {
  return {{"functions", {{{"model", "5176"}, {"eeprom", {{"words", static_cast<unsigned>(words(size))}}}}}}};
}

std::unique_ptr<nvburn::sim::Bench> open_bench(EepromSize size) {
  std::string error;
  std::unique_ptr<nvburn::sim::Bench> bench = nvburn::sim::Bench::from_json(bench_doc(size), error);
  if (!bench) {
    std::fprintf(stderr, "nvburn_benchmark: %s\n", error.c_str());
    std::exit(2);
  }
  return bench;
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
  if (!complete || readback != image) {
    std::fprintf(stderr, "nvburn_benchmark: the part was not programmed\n");
    std::exit(2);
  }
  return {pc.now_us() - start, real};
}

class QuietConsole final : public nvburn::Console {
 public:
  void out(std::string_view) override {}
  void hint(std::string_view text) override { std::fprintf(stderr, "nvburn: %.*s\n", int(text.size()), text.data()); }
  int read_key() override { return EOF; }
};

// A whole run of the tool on a bench of one adapter, in a directory of its own.
Times whole_run(EepromSize size) {
  std::unique_ptr<nvburn::sim::Bench> bench = open_bench(size);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nvburn-benchmark";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "5176.cfg") << "NODEID = 00 D5 2A 76 00 01\r\nMXLAT = 3C\r\n";
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  QuietConsole con;
  int status = 0;
  const double real = real_us_of([&] { status = nvburn::run({}, bench->platform(), con); });
  std::filesystem::current_path(back);
  std::filesystem::remove_all(dir);
  if (status != 0) {
    std::fprintf(stderr, "nvburn_benchmark: the run ended with status %d\n", status);
    std::exit(2);
  }
  return {bench->sim().now_us(), real};
}

}  // namespace

int main() {
  struct Row {
    const char* part;
    EepromSize size;
  };
  const Row rows[] = {{"93C46 (Small)", EepromSize::Small}, {"93C56 (Large)", EepromSize::Large}};
  bool within = true;
  std::printf("Programming one adapter: write of every word and read-back, on the simulated bench\n");
  std::printf("%-14s %6s %12s %12s %9s %10s\n", "part", "words", "virtual us", "least us", "ratio", "real us");
  for (const Row& row : rows) {
    const Times t = programming(row.size);
    const std::uint64_t least = least_programming_us(row.size);
    const double ratio = static_cast<double>(t.virtual_us) / static_cast<double>(least);
    within &= ratio <= kTarget;
    std::printf("%-14s %6llu %12llu %12llu %9.5f %10.0f\n", row.part, static_cast<unsigned long long>(words(row.size)),
                static_cast<unsigned long long>(t.virtual_us), static_cast<unsigned long long>(least), ratio, t.real_us);
  }
  std::printf("\nWhole run of the tool on a bench of that one adapter (discovery, presence test, file,\n"
              "write, read-back, reload with its two-tick wait, NodeID rewrite)\n");
  std::printf("%-14s %12s %10s\n", "part", "virtual us", "real us");
  for (const Row& row : rows) {
    const Times t = whole_run(row.size);
    std::printf("%-14s %12llu %10.0f\n", row.part, static_cast<unsigned long long>(t.virtual_us), t.real_us);
  }
  if (!within) std::printf("\nratio above %.2f\n", kTarget);
  return within ? 0 : 1;
}
