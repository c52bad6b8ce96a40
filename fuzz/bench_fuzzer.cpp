// bench_fuzzer.cpp: libFuzzer target: any bytes as a bench file and its journal, through a listing, a run, a kill in the middle of a record and the next opening.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "main/driver.h"
#include "platform/sim/bench.h"
#include "support/capture_console.h"

namespace {

using fuzz::require;
using namespace nvburn;

/// The words every part of the bench holds.
std::vector<std::vector<std::uint16_t>> parts_of(sim::Bench& bench) {
  std::vector<std::vector<std::uint16_t>> parts;
  for (std::size_t n = 0; n < bench.sim().function_count(); ++n) {
    const sim::SimEeprom& part = bench.sim().function(n).controller().eeprom();
    parts.emplace_back();
    for (unsigned w = 0; w < part.words(); ++w) parts.back().push_back(part.word(w));
  }
  return parts;
}

std::string read(const std::string& path) {
  return std::filesystem::exists(path) ? fuzz::read_file(path) : std::string();
}

void write(const std::string& path, const std::string& bytes) {
  fuzz::write_file(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

/// What one input holds: the bench, the journal beside it, and where a
/// record appended by a run that is killed is cut.
struct Input {
  std::string bench, journal;
  std::size_t cut = 0;
};

Input split(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t mark = bytes.find("\n--journal--\n");
  Input in;
  in.bench = bytes.substr(0, mark);
  if (mark != std::string::npos) in.journal = bytes.substr(mark + 13);
  in.cut = size > 0 ? data[size - 1] % 12 : 0;
  return in;
}

}  // namespace

// Whatever the files hold, a listing and a run agree on whether the bench
// can be used and on what its parts hold; a listing changes no file; a
// record cut short by a kill never makes the journal unreadable; and what a
// run saves is what the next opening finds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  // A bench's signals are sent to the process that opens it: they would stop
  // or kill the fuzzer itself.
  if (in.bench.find("SIG") != std::string::npos) return 0;
  const std::string dir = fuzz::scratch_file("bench-fuzz", "");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string bench = dir + "/pc.json", journal = bench + ".journal";
  write(bench, in.bench);
  if (!in.journal.empty()) write(journal, in.journal);

  nvburn::testing::CaptureConsole con;
  std::unique_ptr<sim::Bench> looked = sim::open_bench(bench, con, sim::BenchUse::Look);
  if (looked) require(run({"--list"}, looked->platform(), con) <= 2);
  require(read(bench) == in.bench && read(journal) == in.journal);
  std::unique_ptr<sim::Bench> opened = sim::open_bench(bench, con, sim::BenchUse::Run);
  require(!looked == !opened);
  if (!opened) {
    require(read(bench) == in.bench);
    std::filesystem::remove_all(dir);
    return 0;
  }
  const auto parts = parts_of(*opened);
  require(parts_of(*looked) == parts);
  const std::string kept = read(journal);
  require(kept.empty() || kept.back() == '\n');  // a run cuts a record cut short off before it appends

  // A run killed in the middle of its first record: the next one drops the fragment.
  opened.reset();
  write(journal, kept + std::string("ended 0 0 1234\n").substr(0, in.cut));
  opened = sim::open_bench(bench, con, sim::BenchUse::Run);
  require(opened != nullptr && parts_of(*opened) == parts);

  // A run that reached the PC writes its state back, and the next opening finds it.
  require(run({"--list"}, opened->platform(), con) <= 2);
  const auto saved = parts_of(*opened);
  require(opened->save(con));
  require(!std::filesystem::exists(journal));
  std::unique_ptr<sim::Bench> next = sim::open_bench(bench, con, sim::BenchUse::Look);
  require(next != nullptr && parts_of(*next) == saved);
  std::filesystem::remove_all(dir);
  return 0;
}
