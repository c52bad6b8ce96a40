// interruption_campaign_test.cpp: runs killed at random instants on a bench of four adapters never hand out an address twice.
//
// Each round kills a run (SIGINT, SIGTERM, SIGHUP, a second signal, SIGKILL,
// or standard output closed after a random number of bytes) at a random
// instant of the bench's virtual time, then finishes with a clean run on
// another adapter, and checks what the bench and the file hold:
//
//   NVBURN_CAMPAIGN_SEED    the seed (default: a fixed one, as in CI)
//   NVBURN_CAMPAIGN_ROUNDS  how many rounds (default 60)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/series_bench.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

constexpr std::uint32_t kFirst = 0x105000;

std::uint64_t from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

/// Runs the tool with its standard output on a pipe that is closed once
/// `keep` bytes have been read from it.
int run_with_stdout_closed_after(const TempDir& dir, const std::vector<std::string>& args, std::size_t keep) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = start_program(NVBURN_BINARY, dir, args, "pc.json", {.err = dir.file(".stderr"), .out_fd = fds[1]});
  ::close(fds[1]);
  char buffer[512];
  for (std::size_t got = 0; got < keep;) {
    const ssize_t n = ::read(fds[0], buffer, std::min(sizeof buffer, keep - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  return wait_for(pid);
}

enum class Kind { Sigint, Sigterm, Sighup, Twice, Sigkill, Pipe };
const char* kNames[] = {"SIGINT", "SIGTERM", "SIGHUP", "twice", "SIGKILL", "closed pipe"};

/// One killed run; returns its status after checking it is one the kind allows.
int killed_run(const TempDir& dir, std::mt19937_64& random, Kind kind, const std::vector<std::string>& args) {
  const std::uint64_t span = args.empty() ? 3'600'000 : 900'000;  // virtual microseconds the run takes, about
  const char* name = kind == Kind::Twice ? "SIGINT" : kNames[static_cast<int>(kind)];
  const ordered_json signals = signals_at_random_instant(random, span, name, kind == Kind::Twice ? "SIGTERM" : "");
  set_signals(dir, kind == Kind::Pipe ? ordered_json::array() : signals);
  if (kind == Kind::Pipe)
    return run_with_stdout_closed_after(dir, args, std::uniform_int_distribution<std::size_t>(0, 400)(random));
  return run_binary(dir, args, "pc.json").status;
}

bool allowed(Kind kind, int status) {
  switch (kind) {
    case Kind::Sigint: return status == 0 || status == 128 + SIGINT;
    case Kind::Sigterm: return status == 0 || status == 128 + SIGTERM;
    case Kind::Sighup: return status == 0 || status == 128 + SIGHUP;
    case Kind::Twice: return status == 0 || status == 128 + SIGINT || status == 128 + SIGTERM;
    case Kind::Sigkill: return status == 0 || status == 128 + SIGKILL;
    case Kind::Pipe: return status == 0 || status == 2;  // never killed by SIGPIPE
  }
  return false;
}

void expect_only_the_line_files(const TempDir& dir, int round) {
  const std::vector<std::string> listed = dir.names();
  std::set<std::string> names(listed.begin(), listed.end());
  names.erase(".stdin"), names.erase(".stdout"), names.erase(".stderr");
  EXPECT_EQ((std::set<std::string>{"5176.cfg", "pc.json"}), names) << "round " << round << ": a file left behind";
}

TEST(InterruptionCampaign, NoStationAddressIsEverHandedOutTwice) {
  const std::uint64_t seed = from_environment("NVBURN_CAMPAIGN_SEED", 0x5170);
  const std::uint64_t rounds = from_environment("NVBURN_CAMPAIGN_ROUNDS", 60);
  std::mt19937_64 random(seed);
  TempDir dir;
  dir.write("5176.cfg", file_at(kFirst));
  dir.write("pc.json", series_bench(kFirst - 16).dump(2));
  std::uint32_t last_counter = kFirst;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    const auto kind = static_cast<Kind>(std::uniform_int_distribution<int>(0, 5)(random));
    const int chosen = std::uniform_int_distribution<int>(0, 4)(random);  // 0: every adapter
    std::vector<std::string> args;
    if (chosen > 0) args = {"/#" + std::to_string(chosen)};
    SCOPED_TRACE(format_text("seed %llu, round %llu: %s%s", static_cast<unsigned long long>(seed),
                             static_cast<unsigned long long>(round), kNames[static_cast<int>(kind)],
                             chosen > 0 ? (" on /#" + std::to_string(chosen)).c_str() : " on every adapter"));
    const int status = killed_run(dir, random, kind, args);
    EXPECT_TRUE(allowed(kind, status)) << "status " << status;

    // The clean run: the next board of the line, another adapter.
    set_signals(dir, ordered_json::array());
    const int next = chosen > 0 ? chosen % 4 + 1 : std::uniform_int_distribution<int>(1, 4)(random);
    const RunOutcome clean = run_binary(dir, {"/#" + std::to_string(next)}, "pc.json");
    ASSERT_EQ(0, clean.status) << clean.out << clean.err;

    const std::uint32_t counter = file_counter(dir);
    EXPECT_GT(counter, last_counter) << "the clean run advanced the file";
    last_counter = counter;
    const std::vector<std::uint32_t> held = held_addresses(dir);
    expect_no_address_on_two_boards(held);
    for (std::uint32_t address : held) EXPECT_LT(address, counter) << "an address the file would give out again";
    expect_only_the_line_files(dir, static_cast<int>(round));
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace nvburn::testing
