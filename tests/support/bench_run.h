// bench_run.h: whole runs of the tool in-process, on a simulated bench, in a directory of their own.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/ledger_run.h"
#include "platform/sim/bench.h"
#include "support/capture_console.h"
#include "support/sim_bench.h"
#include "support/temp_dir.h"

namespace nvburn::testing {

/// What one run left behind.
struct RunOutcome {
  int status = -1;
  std::string out;  ///< standard output, byte for byte
  std::string err;  ///< standard error
  std::vector<std::string> progress{};  ///< the progress lines, when the run's console showed them
};

/// A bench and a working directory for the files of a run. Runs made through
/// it share the bench, as consecutive runs on one line share the PC.
class BenchRun {
 public:
  /// `bench` is a bench file's document; the test fails when it is not valid.
  explicit BenchRun(const nlohmann::ordered_json& bench);

  /// Runs the driver with the command line `args` (after the program name);
  /// `keys` is what the operator types, one line per question.
  RunOutcome run(const std::vector<std::string>& args = {}, const std::string& keys = {});
  /// The same, with the tool reaching the bench through `through` (a tap on `pc()`).
  RunOutcome run(const std::vector<std::string>& args, const std::string& keys, Platform& through);

  /// The runs that follow keep the ledger `where` names (NVBURN_LEDGER), as
  /// station `station` (NVBURN_STATION).
  void keep_ledger(const std::string& where, const std::string& station) {
    ledger_ = LedgerSetting::from(where.c_str(), station.c_str());
  }
  /// Runs from now on have a console that shows progress, as on a terminal.
  void show_progress(bool on = true) { progress_ = on; }

  TempDir& dir() { return dir_; }
  sim::SimPlatform& pc() { return bench_->sim(); }
  sim::Bench& bench() { return *bench_; }
  /// The words of the EEPROM of function `n` of the bench.
  std::vector<std::uint16_t> eeprom(std::size_t n) const;

 private:
  TempDir dir_{"nvburn-run"};
  std::unique_ptr<sim::Bench> bench_;
  LedgerSetting ledger_;
  bool progress_ = false;
};

/// Runs the built `nvburn` binary in `dir` with NVBURN_BENCH=`bench_file`
/// (a path inside `dir`, or "" for none) and returns its status and output.
RunOutcome run_binary(const TempDir& dir, const std::vector<std::string>& args, const std::string& bench_file,
                      const std::string& stdin_text = {});

/// Where a started program's standard streams go: files, or for standard
/// output and error descriptors (the writing end of a pipe, a terminal) when
/// `out_fd` or `err_fd` is set.
struct Redirect {
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  int in_fd = -1;  ///< standard input from this descriptor (the reading end of a pipe) instead of `in`
  int out_fd = -1;
  int err_fd = -1;
  int closed = -1;  ///< 0, 1 or 2: that descriptor is closed when the program starts, as by `>&-`
};

/// Starts the built program at `binary` in `dir` with NVBURN_BENCH=`bench_file`
/// ("" for none) and the streams of `to`, and returns its process id.
pid_t start_program(const std::string& binary, const TempDir& dir, const std::vector<std::string>& args,
                    const std::string& bench_file, const Redirect& to);

/// Waits for a started program: its exit status, or 128 plus the signal that ended it.
int wait_for(pid_t pid);

/// As `run_binary`, for the built program at `binary` (nvburn or a companion).
RunOutcome run_program(const std::string& binary, const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& bench_file, const std::string& stdin_text = {});


}  // namespace nvburn::testing
