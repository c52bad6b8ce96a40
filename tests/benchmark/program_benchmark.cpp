// program_benchmark.cpp: how long programming adapters takes on the simulated bench, in the specified sequence and
// in the fast mode, against the least time each allows and against each other; and how long whole runs on bench
// files of 1, 4 and 16 adapters take.
//
// The least time is counted on the protocol's own sequence, not on what the
// tool did: one microsecond per port access (a pause is ten reads of port
// 0x61), and 4 ms for each self-timed erase or write cycle of the part. The
// figures in virtual time are the same on every machine: with `--virtual`
// the program prints only those and fails when one misses its bound.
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
#include "hw/eeprom_batch.h"
#include "core/platform_forward.h"
#include "image/checksum.h"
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

// A word that reads FFFF before the write takes no ERASE: its select, its
// shape, its cycle and the deselect after it.
std::uint64_t least_write_only_word_us(EepromSize size) {
  return least_write_word_us(size) - (kPinStepUs + write_shape_us(command_clocks(size)) + cycle_us() + kPinStepUs);
}

// A whole operation reads the size, enters programming mode, moves every word
// and writes 0x00.
constexpr std::uint64_t kFrameUs = kAccessUs + kPinStepUs + kAccessUs;

std::uint64_t least_read_all_us(EepromSize size) { return kFrameUs + words(size) * least_read_word_us(size); }

std::uint64_t least_programming_us(EepromSize size) {
  return kFrameUs + words(size) * least_write_word_us(size) + least_read_all_us(size);
}

// The fast mode reads the part first and writes only the words that differ.
std::uint64_t least_fast_us(EepromSize size, const nvburn::EepromBuffer& before, const nvburn::EepromBuffer& image) {
  std::uint64_t us = least_read_all_us(size) + kFrameUs + least_read_all_us(size);
  for (unsigned n = 0; n < words(size); ++n) {
    if (before.word(n) == image.word(n)) continue;
    us += before.word(n) == 0xFFFF ? least_write_only_word_us(size) : least_write_word_us(size);
  }
  return us;
}

// A bench of `adapters` 5176 adapters whose parts of `size` are erased.
nlohmann::ordered_json bench_doc(EepromSize size, unsigned adapters = 1) {
  nlohmann::ordered_json functions = nlohmann::ordered_json::array();
  for (unsigned n = 0; n < adapters; ++n)
    functions.push_back({{"model", "5176"}, {"eeprom", {{"words", static_cast<unsigned>(words(size))}}}});
  return {{"functions", functions}};
}

std::uint16_t io_base(unsigned n) { return static_cast<std::uint16_t>(kIoBase + 0x100 * n); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nvburn_benchmark: %s\n", what.c_str());
  std::exit(2);
}

std::unique_ptr<nvburn::sim::Bench> open_bench(EepromSize size, unsigned adapters = 1) {
  nvburn::Expected<std::unique_ptr<nvburn::sim::Bench>> bench =
      nvburn::sim::Bench::from_json(bench_doc(size, adapters));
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

// The template with a station address and its checksum.
nvburn::EepromBuffer image_with(std::uint64_t address) {
  nvburn::EepromBuffer image = nvburn::EepromTemplate;
  nvburn::StationAddress(address).write_into(image);
  nvburn::image::compute_checksum(image);
  return image;
}

/// One case of the fast mode: `adapters` parts of `size` holding `before`, given `image`.
struct FastCase {
  EepromSize size;
  unsigned adapters;
  nvburn::EepromBuffer before;
  nvburn::EepromBuffer image;
  unsigned words_written;  ///< per adapter, as the mode must find them
  bool pause_reads_alone = false;  ///< as on a PC where an adapter access counts for no pause
};

/// The bench as a PC that says nothing of what an adapter access is worth, as the Linux backend says.
class PauseReadsAlone final : public nvburn::PlatformForward {
 public:
  using PlatformForward::PlatformForward;
  unsigned pause_reads_per_access() const override { return 0; }
};

bool holds(const nvburn::EepromBuffer& readback, const FastCase& c) {
  for (unsigned n = 0; n < words(c.size); ++n)
    if (readback.word(n) != c.image.word(n)) return false;
  return true;
}

// The fast mode's batch over every adapter of the bench, its parts checked afterwards.
Times fast(const FastCase& c) {
  std::unique_ptr<nvburn::sim::Bench> bench = open_bench(c.size, c.adapters);
  nvburn::sim::SimPlatform& pc = bench->sim();
  PauseReadsAlone alone(pc);
  nvburn::Platform& through = c.pause_reads_alone ? static_cast<nvburn::Platform&>(alone) : pc;
  std::vector<nvburn::hw::BatchEntry> entries;
  for (unsigned n = 0; n < c.adapters; ++n) {
    pc.function(n).controller().eeprom().load(c.before.bytes);
    entries.push_back({.adapter = nvburn::hw::Adapter(through, io_base(n)), .image = c.image});
  }
  const std::uint64_t start = pc.now_us();
  std::vector<nvburn::hw::BatchReport> reports;
  const double real = real_us_of([&] { reports = nvburn::hw::eeprom_write_batch(entries); });
  for (const nvburn::hw::BatchReport& r : reports)
    if (!r.write.complete || !r.read.complete || r.words_written != c.words_written || !holds(r.readback, c))
      fail("the fast mode did not program a part as it must");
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
  std::printf("Programming one adapter in the specified sequence: write of every word and read-back\n");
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

/// A case of the fast mode and the time it is held to: `bound` times what
/// `against` names, or none when `bound` is 0.
struct Figure {
  std::string what;
  FastCase c;
  std::uint64_t specified_us;  ///< the same adapters in the specified sequence, one after another
  const char* against;         ///< what the bound is a share of
  double bound;
};

double ratio_of(std::uint64_t us, std::uint64_t of_us) { return static_cast<double>(us) / static_cast<double>(of_us); }

std::string format_ratio(double ratio, const char* form = "%.5f") {
  char text[32];
  std::snprintf(text, sizeof text, form, ratio);
  return text;
}

// The station address of a board from another series: all three of its
// words differ, and so does the checksum.
constexpr std::uint64_t kOldAddress = 0x00D52A000001, kNewAddress = 0x02608C000002;

std::vector<Figure> figures(const Times& small, const Times& large) {
  nvburn::EepromBuffer erased;
  erased.bytes.fill(0xFF);
  const nvburn::EepromBuffer image = image_with(kNewAddress), old = image_with(kOldAddress);
  return {
      {"one erased 93C46", {EepromSize::Small, 1, erased, image, 64}, small.virtual_us, "specified", 0.7},
      {"one erased 93C56", {EepromSize::Large, 1, erased, image, 128}, large.virtual_us, "specified", 0.7},
      {"a 93C46 but for its address", {EepromSize::Small, 1, old, image, 4}, small.virtual_us, "specified", 0.2},
      {"a 93C56 but for its address", {EepromSize::Large, 1, old, image, 4}, large.virtual_us, "specified", 0.2},
      {"four erased 93C56", {EepromSize::Large, 4, erased, image, 128}, 4 * large.virtual_us, "one fast", 1.2},
      {"sixteen erased 93C56", {EepromSize::Large, 16, erased, image, 128}, 16 * large.virtual_us, "one fast", 1.5},
      {"four, pause reads alone", {EepromSize::Large, 4, erased, image, 128, true}, 4 * large.virtual_us, "one fast",
       0},
      {"sixteen, pause reads alone", {EepromSize::Large, 16, erased, image, 128, true}, 16 * large.virtual_us,
       "one fast", 0},
  };
}

void print_figure(const Figure& f, const Times& t, double ratio, std::uint64_t least) {
  const bool single = f.c.adapters == 1;
  std::printf("%-28s %12llu %12llu %12s %9.4f %7s %-9s %10s %10.0f\n", f.what.c_str(),
              static_cast<unsigned long long>(f.specified_us), static_cast<unsigned long long>(t.virtual_us),
              single ? std::to_string(least).c_str() : "-", ratio, f.bound > 0 ? format_ratio(f.bound, "%.2f").c_str() : "-",
              f.against, single ? format_ratio(ratio_of(t.virtual_us, least)).c_str() : "-", t.real_us);
}

// False when a case of the fast mode misses its bound, or a single adapter's
// time is more than kTarget times the least its sequence allows.
bool print_fast() {
  const Times small = programming(EepromSize::Small), large = programming(EepromSize::Large);
  std::printf("\nThe fast mode: the part read first, only the words that differ written (no ERASE where a word\n"
              "reads FFFF), the adapters of a batch interleaved, a pause owed to one part spent on the others'\n"
              "accesses (\"pause reads alone\": none is, as where an access's worth is unknown, on a real PC);\n"
              "the ratio is of the specified sequence, one adapter after another (\"specified\"), or of one\n"
              "erased 93C56 in the fast mode (\"one fast\")\n");
  std::printf("%-28s %12s %12s %12s %9s %7s %-9s %10s %10s\n", "case", "specified us", "fast us", "least us", "ratio",
              "bound", "of", "fast/least", "real us");
  bool within = true;
  std::uint64_t one_fast_us = 0;
  for (const Figure& f : figures(small, large)) {
    const Times t = fast(f.c);
    if (f.what == "one erased 93C56") one_fast_us = t.virtual_us;
    const bool single = f.c.adapters == 1;
    const double ratio = ratio_of(t.virtual_us, single ? f.specified_us : one_fast_us);
    const std::uint64_t least = single ? least_fast_us(f.c.size, f.c.before, f.c.image) : 0;
    within &= (f.bound == 0 || ratio <= f.bound) && (!single || ratio_of(t.virtual_us, least) <= kTarget);
    print_figure(f, t, ratio, least);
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

int main(int argc, char** argv) {
  const bool virtual_only = argc > 1 && std::string(argv[1]) == "--virtual";
  bool within = print_programming();
  within &= print_fast();
  if (!virtual_only) print_whole_runs();
  if (!within) std::printf("\na figure missed its bound\n");
  return within ? 0 : 1;
}
