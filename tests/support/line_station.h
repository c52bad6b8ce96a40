// line_station.h: stations of a line, each a folder with its bench and its file, running the built nvburn on one ledger.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/text_format.h"
#include "support/bench_run.h"
#include "support/scoped_variable.h"
#include "support/series_bench.h"

namespace nvburn::testing {

/// One row of `nvledger list --csv` (or `reserved --csv`).
struct ListedRow {
  std::string time, station, location, model, address, state, run, image_sha256, detail;
};

/// The rows that the built nvledger prints for `command` (and its arguments)
/// on the ledger `where`; the test fails when it fails for any reason but an
/// empty answer.
inline std::vector<ListedRow> nvledger_rows(const TempDir& dir, const std::string& where,
                                            const std::vector<std::string>& command) {
  std::vector<std::string> args{"--ledger", where, "--csv"};
  args.insert(args.end(), command.begin(), command.end());
  const RunOutcome listed = run_program(NVLEDGER_BINARY, dir, args, "");
  EXPECT_TRUE(listed.status == 0 || (listed.status == 1 && listed.err.rfind("nvledger: no ", 0) == 0)) << listed.err;
  std::vector<ListedRow> rows;
  std::istringstream lines(listed.out);
  std::string line;
  std::getline(lines, line);  // the headings
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    fields.resize(9);
    rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8]});
  }
  return rows;
}
inline std::vector<ListedRow> nvledger_rows(const TempDir& dir, const std::string& where, const std::string& command) {
  return nvledger_rows(dir, where, std::vector<std::string>{command});
}

/// What the built nvledger prints for `command` with --json on the ledger
/// `where`: its array of rows; the test fails when it fails for any reason
/// but an empty answer.
inline nlohmann::json nvledger_json(const TempDir& dir, const std::string& where, const std::vector<std::string>& command) {
  std::vector<std::string> args{"--ledger", where, "--json"};
  args.insert(args.end(), command.begin(), command.end());
  const RunOutcome listed = run_program(NVLEDGER_BINARY, dir, args, "");
  EXPECT_TRUE(listed.status == 0 || (listed.status == 1 && listed.err.rfind("nvledger: no", 0) == 0)) << listed.err;
  return nlohmann::json::parse(listed.out.empty() ? "[]" : listed.out);
}

/// A station: a folder of its own holding 5176.cfg and the bench pc.json,
/// four 5176 boards whose addresses from before lie behind 00 D5 2B.
struct Station {
  std::string name;
  TempDir dir{"nvburn-station"};

  Station(std::string station, std::uint32_t first, std::uint32_t before) : name(std::move(station)) {
    dir.write("5176.cfg", file_at(first));
    dir.write("pc.json", series_bench(before, {0x00, 0xD5, 0x2B}).dump(2));
  }
  /// Starts the built nvburn here, as this station, on the ledger `where`
  /// ("" for none), with `args`.
  pid_t start(const std::string& where, const std::vector<std::string>& args = {}) const {
    const ScopedVariable station("NVBURN_STATION", name);
    const Redirect to{.out = dir.file("out"), .err = dir.file("err")};
    if (where.empty()) {
      ::unsetenv("NVBURN_LEDGER");
      return start_program(NVBURN_BINARY, dir, args, "pc.json", to);
    }
    const ScopedVariable ledger("NVBURN_LEDGER", where);
    return start_program(NVBURN_BINARY, dir, args, "pc.json", to);
  }
  /// Runs the built nvburn to its end; its status and output.
  RunOutcome run(const std::string& where, const std::vector<std::string>& args = {}) const {
    const int status = wait_for(start(where, args));
    return {.status = status, .out = dir.read("out"), .err = dir.read("err")};
  }
  /// Runs the built nvburn killed with SIGKILL at a random instant of the
  /// bench's clock, within the virtual time a run over the four boards takes;
  /// its status and output. The runs after it are sent no signal.
  RunOutcome run_killed(const std::string& where, std::mt19937_64& random) const {
    set_signals(dir, signals_at_random_instant(random, 3'600'000, "SIGKILL"));
    const RunOutcome killed = run(where);
    set_signals(dir, nlohmann::ordered_json::array());
    return killed;
  }
  /// The whole station addresses of the four boards, in the bench's order.
  std::vector<std::uint64_t> addresses() const { return whole_addresses(dir); }
  /// Starts the run held by SIGSTOP at `at_us` of the bench's virtual time;
  /// returns once it is stopped there.
  pid_t start_held(const std::string& where, std::uint64_t at_us, const std::vector<std::string>& args = {}) const {
    set_signals(dir, nlohmann::ordered_json::array({{{"signal", "SIGSTOP"}, {"at_us", at_us}}}));
    const pid_t pid = start(where, args);
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, WUNTRACED));
    EXPECT_TRUE(WIFSTOPPED(status)) << "the run ended before the instant";
    return pid;
  }
  /// Lets a held run go on to its end; its status and output.
  RunOutcome go_on(pid_t pid) const {
    ::kill(pid, SIGCONT);
    const int status = wait_for(pid);
    set_signals(dir, nlohmann::ordered_json::array());
    return {.status = status, .out = dir.read("out"), .err = dir.read("err")};
  }
};

/// Instants of a run over the four boards of `series_bench`, in virtual
/// microseconds: the first board (the last found, 128 words) is reported and
/// its controller reloads; the second board (64 words) is being written.
inline constexpr std::uint64_t kAfterTheFirstBoard = 1'550'000, kInTheSecondWrite = 2'000'000;

/// Whether `address` was written by a series (behind 00 D5 2A), not one the board held before.
inline bool from_series(std::uint64_t address) { return address >> 24 == 0x00D52A; }

/// The kernel's name of bench function `n` (from 0) at its default location.
inline std::string bench_location(std::size_t n) { return format_text("0000:00:%02zx.0", n + 1); }

}  // namespace nvburn::testing
