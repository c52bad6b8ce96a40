// station_test.cpp: a station that programs card after card as the bench's schedule changes them, without a restart.
#include "main/station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/platform_forward.h"
#include "support/bench_run.h"
#include "support/capture_console.h"
#include "support/demo_folder.h"
#include "support/scoped_variable.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

/// A console that keeps, for each success report, the instant of the
/// bench's virtual time at which it was printed.
class TimedConsole final : public Console {
 public:
  explicit TimedConsole(const sim::SimPlatform& pc) : pc_(pc) {}
  void out(std::string_view text) override {
    if (text.find("Programming EEPROM is successful") != std::string_view::npos) passed_us.push_back(pc_.now_us());
    inner.out(text);
  }
  void hint(std::string_view text) override { inner.hint(text); }
  int read_key() override { return inner.read_key(); }
  CaptureConsole inner;
  std::vector<std::uint64_t> passed_us;

 private:
  const sim::SimPlatform& pc_;
};

ordered_json card(const char* location, const char* bar0, ordered_json instants) {
  ordered_json f = {{"location", location}, {"bar0", bar0}, {"model", "5176"}};
  for (const auto& [key, value] : instants.items()) f[key] = value;
  return f;
}

/// A CardBus station's day: the first card in its slot from the start and
/// taken out at 2 s; a card put into the other slot at 0.3 s, while the
/// first is written, taken out at 2.9 s; then one card at 3 s taken out at
/// 5 s, and the last at 6 s. Each card's arrival, in the order they come.
struct Schedule {
  ordered_json bench;
  std::vector<std::uint64_t> arrivals_us;  ///< by the order the station programs them
};

Schedule card_day() {
  ordered_json functions = ordered_json::array({
      card("00:0B.0", "0x0000E401", {{"out_us", 2'000'000}}),
      card("00:0C.0", "0x0000E801", {{"in_us", 300'000}, {"out_us", 2'900'000}}),
      card("00:0B.0", "0x0000E401", {{"in_us", 3'000'000}, {"out_us", 5'000'000}}),
      card("00:0B.0", "0x0000E401", {{"in_us", 6'000'000}}),
  });
  return {ordered_json{{"functions", functions}}, {0, 300'000, 3'000'000, 6'000'000}};
}

/// The folder of a station's day on the bench, with `signal` sent at `at_us`.
void lay_day(const TempDir& dir, const char* signal, long at_us) {
  copy_demo(dir);
  ordered_json bench = card_day().bench;
  bench["signals"] = ordered_json::array({{{"signal", signal}, {"at_us", at_us}}});
  dir.write("pc.json", bench.dump(2));
}

std::vector<std::string> lines_with(const std::string& text, const std::string& piece) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(piece) != std::string::npos) found.push_back(line);
  return found;
}

// Each card is programmed once, in a run of its own, with its own record on
// the ledger; the card put in during a write waits for the next run. The
// cycle from a card's arrival to its PASS is printed in virtual time (what
// the PC takes) and in real time (what the bench costs).
TEST(Station, ProgramsEachCardOnceInARunOfItsOwnAsTheCardsAreChanged) {
  TempDir dir;
  copy_demo(dir);
  const Schedule day = card_day();
  BenchRun bench(day.bench);
  const std::string ledger = "sqlite:" + dir.file("ledger.db");
  {
    const ScopedVariable where("NVBURN_LEDGER", ledger);
    ASSERT_EQ(0, run_program(NVLEDGER_BINARY, dir, {"init"}, "").status);
  }
  TimedConsole con(bench.pc());
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto began = std::chrono::steady_clock::now();
  const int status = run_station({"/pci"}, bench.bench().platform(), con, StopRequest(),
                                 LedgerSetting::from(ledger.c_str(), "line-7"), "program", StationHooks{});
  const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::filesystem::current_path(was);

  EXPECT_EQ(0, status) << con.inner.err();
  const std::vector<std::string> reports = lines_with(con.inner.out(), "NodeID =  ");
  EXPECT_EQ((std::vector<std::string>{"NodeID =  00 D5 2A 76 00 00", "NodeID =  00 D5 2A 76 00 01",
                                      "NodeID =  00 D5 2A 76 00 02", "NodeID =  00 D5 2A 76 00 03"}),
            reports);
  EXPECT_EQ(4u, lines_with(con.inner.out(), "NVB (v.600)").size()) << "one run, and its banner, per card";
  EXPECT_NE(std::string::npos, con.inner.err().find("no card was changed within 8 hours; the station ends"));
  // Each card holds the address of its own run: the one put in during the first run got the second.
  const std::map<std::size_t, std::string> held = {{0, "00 D5 2A 76 00 00"}, {1, "00 D5 2A 76 00 01"},
                                                   {2, "00 D5 2A 76 00 02"}, {3, "00 D5 2A 76 00 03"}};
  const ordered_json after = bench.bench().to_json();
  for (const auto& [n, address] : held)  // bytes 0x0E-0x13 of the part, "XX " each
    EXPECT_EQ(address, after["functions"][n]["eeprom"]["contents"].get<std::string>().substr(14 * 3, 17)) << n;
  EXPECT_EQ(false, after["functions"][0]["present"]);
  EXPECT_EQ(true, after["functions"][3]["present"]);
  EXPECT_FALSE(after["functions"][3].contains("in_us")) << "an instant that came is spent";

  const ScopedVariable where("NVBURN_LEDGER", ledger);
  const RunOutcome listed = run_program(NVLEDGER_BINARY, dir, {"list", "--csv"}, "");
  const std::vector<std::string> rows = lines_with(listed.out, ",programmed,");
  ASSERT_EQ(4u, rows.size()) << listed.out;
  std::map<std::string, int> runs;  // the column after the state
  for (const std::string& row : rows) {
    const std::size_t from = row.find(",programmed,") + 12;
    ++runs[row.substr(from, row.find(',', from) - from)];
  }
  EXPECT_EQ(4u, runs.size()) << "each card's record is of a run of its own\n" << listed.out;
  for (const auto& [run, boards] : runs) EXPECT_EQ('#', run[run.size() - 2]) << run;

  ASSERT_EQ(4u, con.passed_us.size());
  for (std::size_t n = 0; n < con.passed_us.size(); ++n)
    std::printf("station cycle of card %zu: %.3f s of virtual time from its arrival to its PASS\n", n + 1,
                static_cast<double>(con.passed_us[n] - day.arrivals_us[n]) / 1e6);
  std::printf("station: 4 cards in %.3f s of real time (%.1f ms a card)\n", real_s, real_s * 1000 / 4);
  const std::uint64_t idle_cycle = con.passed_us[2] - day.arrivals_us[2];
  EXPECT_LT(idle_cycle, 1'500'000u) << "a card put into an idle station is programmed within its run's time";
  EXPECT_GT(con.passed_us[1], 2'000'000u) << "the card put in during the first write waits for the next run";
}

/// The bench as a running PC shows it while a kernel driver holds its card
/// from `from_us` to `until_us`: kept from the class-code search, and left
/// alone in its slot.
class DriverForAWhile final : public PlatformForward {
 public:
  DriverForAWhile(sim::Bench& bench, std::uint64_t from_us, std::uint64_t until_us)
      : PlatformForward(bench.platform()), pc_(bench.sim()), from_us_(from_us), until_us_(until_us) {}
  std::optional<PciLocation> pci_find_class_code(std::uint32_t class_code, unsigned index) override {
    if (held()) return std::nullopt;
    return PlatformForward::pci_find_class_code(class_code, index);
  }
  std::vector<FunctionLeftAlone> functions_left_alone() const override {
    if (!held()) return {};
    return {{.location = pc_.function(0).location(), .searched_before = 0, .reason = "the kernel driver x owns it"}};
  }

 private:
  bool held() const { return pc_.now_us() >= from_us_ && pc_.now_us() < until_us_; }
  const sim::SimPlatform& pc_;
  std::uint64_t from_us_, until_us_;
};

// A card a driver takes after its run has not left its slot: when the
// driver lets it go, it is the same card, never a new one to program again.
TEST(Station, ACardADriverTookMeanwhileIsStillInItsSlot) {
  TempDir dir;
  copy_demo(dir);
  BenchRun bench(bench_of({"5176"}));
  DriverForAWhile pc(bench.bench(), 1'000'000, 2'000'000);
  CaptureConsole con;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const int status = run_station({"/pci"}, pc, con, StopRequest(), LedgerSetting{}, "program", StationHooks{});
  std::filesystem::current_path(was);
  EXPECT_EQ(0, status);
  EXPECT_EQ(1u, lines_with(con.out(), "Programming EEPROM is successful").size()) << con.err();
}

// The built binary: a stop signal while the station waits ends it with
// 128 + the signal; the bench file and the outcome file hold the last run.
TEST(Station, AStopSignalWhileItWaitsEndsTheStationAndTheBenchKeepsTheCards) {
  TempDir dir;
  lay_day(dir, "SIGINT", 9'000'000);
  const ScopedVariable outcome("NVBURN_OUTCOME", dir.file("outcome.json"));
  const RunOutcome ran = run_binary(dir, {"--next-card", "/pci"}, "pc.json");
  EXPECT_EQ(128 + SIGINT, ran.status) << ran.err;
  EXPECT_EQ(4u, lines_with(ran.out, "Programming EEPROM is successful").size());
  EXPECT_NE(std::string::npos, ran.err.find("nvburn: station run 4, ")) << ran.err;
  EXPECT_NE(std::string::npos, ran.err.find("nvburn: the station was stopped by a signal while it waited for the "
                                            "next cards, after 4 runs"));
  const ordered_json written = ordered_json::parse(dir.read("pc.json"));
  EXPECT_EQ("00 D5 2A 76 00 03", written["functions"][3]["station_address"]);
  EXPECT_FALSE(dir.exists("pc.json.journal"));
  const ordered_json last = ordered_json::parse(dir.read("outcome.json"));
  EXPECT_EQ(0, last["status"]) << "the outcome of the last run, which did its work";
  ASSERT_EQ(1u, last["adapters"].size());
  EXPECT_EQ("00 D5 2A 76 00 03", last["adapters"][0]["station_address"]);
  EXPECT_EQ(1u, lines_with(last["reasons"].dump(), "station run 4,").size()) << "each run's reasons are its own";
}

// A station killed outright leaves the cards in their slots as the
// operator left them: the journal keeps each card put in and taken out,
// and the next process finds the slots so, with each instant spent once.
TEST(Station, AKilledStationsJournalKeepsTheCardsAsTheyWereChanged) {
  TempDir dir;
  lay_day(dir, "SIGKILL", 4'000'000);
  EXPECT_EQ(128 + SIGKILL, run_binary(dir, {"--next-card", "/pci"}, "pc.json").status);
  ASSERT_TRUE(dir.exists("pc.json.journal"));
  const std::string journal = dir.read("pc.json.journal");
  for (const char* record : {"card 0 out\n", "card 1 in\n", "card 1 out\n", "card 2 in\n"})
    EXPECT_NE(std::string::npos, journal.find(record)) << record;
  const RunOutcome listed = run_binary(dir, {"--list"}, "pc.json");
  EXPECT_EQ("/#1  0000:00:0b.0  E400  5176    93C46  00 D5 2A 76 00 02  no checksum\n", listed.out) << listed.err;
  ordered_json without_signals = ordered_json::parse(dir.read("pc.json"));
  without_signals.erase("signals");
  dir.write("pc.json", without_signals.dump(2));
  EXPECT_EQ(0, run_binary(dir, {"/pci", "/#1"}, "pc.json").status) << "a run that writes the bench back";
  const ordered_json written = ordered_json::parse(dir.read("pc.json"));
  EXPECT_EQ(false, written["functions"][0]["present"]);
  EXPECT_FALSE(written["functions"][0].contains("out_us"));
  EXPECT_EQ(true, written["functions"][2]["present"]);
  EXPECT_FALSE(written["functions"][2].contains("in_us"));
  EXPECT_EQ(5'000'000, written["functions"][2]["out_us"]) << "an instant not reached waits for the next run";
}

// A station programs series: a dump, a reload, a byte change or a listing
// make none, and are refused before the PC is touched; so is a run whose
// cards changing would mend nothing.
TEST(Station, IsRefusedForOneShotWorkAndEndsWhereChangingTheCardsMendsNothing) {
  TempDir dir;
  copy_demo(dir);
  const std::string bench = dir.read("pc.json");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--next-card", "/r"}, {"--next-card", "/a"}, {"--next-card", "/c", "1F", "20"}, {"--list", "--next-card"}}) {
    const RunOutcome refused = run_binary(dir, args, "pc.json");
    EXPECT_EQ(2, refused.status) << args[1];
    EXPECT_EQ("", refused.out);
    EXPECT_NE(std::string::npos, refused.err.find("--next-card makes a station that programs card after card"))
        << refused.err;
    EXPECT_EQ(bench, dir.read("pc.json"));
  }
  const RunOutcome answered = run_binary(dir, {"--next-card"}, "pc.json", "3\n");
  EXPECT_EQ(2, answered.status);
  EXPECT_NE(std::string::npos, answered.err.find("changing the cards mends nothing of why; the station ends"))
      << answered.err;
}

}  // namespace
}  // namespace nvburn::testing
