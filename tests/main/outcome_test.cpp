// outcome_test.cpp: the outcome file of NVBURN_OUTCOME against what the run printed and its status, for every ending.
#include "main/outcome.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/bench_run.h"
#include "support/demo_folder.h"
#include "support/scoped_variable.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

using nlohmann::json;

/// One ending: how the folder is laid, how the binary is run, and what the
/// outcome must say besides what the run printed.
struct Ending {
  const char* what;
  std::vector<std::string> args;
  std::function<void(TempDir&)> lay = copy_demo;  ///< the folder: the demo's files and pc.json by default
  std::string keys{};                            ///< standard input
  std::string bench = "pc.json";
  std::string out = "";  ///< standard output to this file instead of one of the test's ("/dev/full")
  int status = 0;
  std::string mode = "program";
  std::vector<std::string> results{};  ///< each adapter's result, in the order of the passes
  std::string message_has{};          ///< a piece of the message
};

/// The demo's bench with `change` made to its document.
std::function<void(TempDir&)> demo_with(std::function<void(json&)> change) {
  return [change](TempDir& dir) {
    copy_demo(dir);
    json bench = json::parse(dir.read("pc.json"));
    change(bench);
    dir.write("pc.json", bench.dump(2));
  };
}

/// The demo's files with `name` holding `text`, or removed for "".
std::function<void(TempDir&)> demo_file(std::string name, std::string text) {
  return [name, text](TempDir& dir) {
    copy_demo(dir);
    if (text.empty()) std::filesystem::remove(dir.path() / name);
    else dir.write(name, text);
  };
}

/// One card of `model` on the bench, and its file.
std::function<void(TempDir&)> one_card(Card card, std::string file = {}, std::string text = {}) {
  return [card, file, text](TempDir& dir) {
    copy_demo(dir);
    dir.write("pc.json", bench_with({card}).dump(2));
    if (!file.empty()) dir.write(file, text);
  };
}

json signals(std::initializer_list<std::pair<const char*, long>> at) {
  json list = json::array();
  for (const auto& [name, at_us] : at) list.push_back({{"signal", name}, {"at_us", at_us}});
  return list;
}

const std::vector<std::string> kAllProgrammed = {"programmed", "programmed", "programmed", "programmed"};
const std::vector<std::string> kNoneWritten = {"not written", "not begun", "not begun", "not begun"};

const Ending kEndings[] = {
    {.what = "a run that programs every adapter", .args = {"/pci"}, .results = kAllProgrammed,
     .message_has = "Programming EEPROM is successful"},
    {.what = "an argument that is no switch", .args = {"hello"}, .status = 2, .message_has = "Fatal Error:"},
    {.what = "/? asked", .args = {"/?"}, .mode = "usage", .results = kNoneWritten, .message_has = "Fatal Error:"},
    {.what = "/f without a name", .args = {"/pci", "/f"}, .status = 2, .message_has = "Please input file name"},
    {.what = "/c without its value", .args = {"/c", "1F"}, .status = 2, .mode = "change-byte",
     .message_has = "Please input the offset"},
    {.what = "a /c value that is no byte", .args = {"/c", "1F", "120"}, .status = 2, .mode = "change-byte"},
    {.what = "/#n beyond the adapters found", .args = {"/pci", "/#4"},
     .lay = one_card({.model = "5176"}), .status = 2},
    {.what = "no NODEID line", .args = {"/pci"}, .lay = one_card({.model = "5176"}, "5176.cfg", "VID = 10EC\n"),
     .status = 2, .results = {"not written"}, .message_has = "'NodeID' command must be specified"},
    {.what = "Ctrl-C during a run", .args = {"/pci"}, .lay = demo_with([](json& b) {
       b["signals"] = signals({{"SIGINT", 500'000}});
     }), .status = 130, .results = {"programmed", "not begun", "not begun", "not begun"}},
    {.what = "a second signal in the middle of a write", .args = {"/pci"}, .lay = demo_with([](json& b) {
       b["signals"] = signals({{"SIGINT", 500'000}, {"SIGTERM", 500'100}});
     }), .status = 143, .results = {"incomplete", "not begun", "not begun", "not begun"}},
    {.what = "an answer to the bus question that is neither 1 nor 2", .args = {}, .keys = "3\n", .status = 2,
     .results = kNoneWritten, .message_has = "Fatal Error:"},
    {.what = "the end of input at the bus question", .args = {}, .status = 2, .results = kNoneWritten},
    {.what = "a full standard output", .args = {"/pci"}, .out = "/dev/full", .status = 2,
     .results = {"not begun", "not begun", "not begun", "not begun"}},
    {.what = "an EEPROM that never gets ready", .args = {"/pci"},
     .lay = one_card({.model = "5176", .fault = "never_ready"}), .status = 2, .results = {"failed"},
     .message_has = "EEPROM Error"},
    {.what = "a /r of a dead part", .args = {"/r"}, .lay = one_card({.model = "5176", .fault = "dead"}), .status = 2,
     .mode = "dump", .results = {"not written"}, .message_has = "EEPROM Error"},
    {.what = "a /r that saves the map", .args = {"/r"}, .lay = one_card({.model = "5176"}), .mode = "dump",
     .results = {"dumped"}, .message_has = "Save EEPROM content"},
    {.what = "a missing configuration file", .args = {"/pci"}, .lay = demo_file("5170B.cfg", ""), .status = 2,
     .results = kNoneWritten, .message_has = "Can not open file"},
    {.what = "a configuration file read-only by its mode", .args = {"/pci"},
     .lay = [](TempDir& dir) {
       copy_demo(dir);
       std::filesystem::permissions(dir.path() / "5170B.cfg", std::filesystem::perms::owner_read);
     },
     .status = 2, .results = kNoneWritten, .message_has = "Can not open file"},
    {.what = "a configuration file that is a FIFO", .args = {"/pci"},
     .lay = [](TempDir& dir) {
       copy_demo(dir);
       std::filesystem::remove(dir.path() / "5170B.cfg");
       ::mkfifo(dir.file("5170B.cfg").c_str(), 0644);
     },
     .status = 2, .results = kNoneWritten, .message_has = "Can not open file"},
    {.what = "a file that a later adapter needs is missing", .args = {"/pci"}, .lay = demo_file("5176.cfg", ""),
     .status = 2, .results = kNoneWritten},
    {.what = "/f of a file no adapter uses", .args = {"/pci", "/f", "other.cfg"},
     .lay = one_card({.model = "5176"}), .results = {"programmed"}},
    {.what = "the ENDID of a later adapter's series", .args = {"/pci"},
     .lay = demo_file("5170B.cfg", "NODEID = 00 D5 2A 7B 0F FF\nENDID = 00 D5 2A 7B 0F FF\n"), .status = 2,
     .results = {"programmed", "programmed", "programmed", "not written"}, .message_has = "EndID's boundary"},
    {.what = "a pool's file in a run without its ledger", .args = {"/pci"},
     .lay = one_card({.model = "5176"}, "5176.cfg",
                     "NODEID = 00 D5 2A 76 00 00\n; nvburn: the station addresses of this file come from the pool "
                     "of the ledger sqlite:/srv/line.db; without that ledger nvburn does not use this file\n"),
     .status = 2, .results = {"not written"}},
    {.what = "/w of a map cut short", .args = {"/w"}, .lay = one_card({.model = "5176"}, "5170X.map", "50 51 7A 1D"),
     .status = 2, .mode = "write-map", .results = {"not written"}},
    {.what = "a configuration line the reader ignores", .args = {"/pci"},
     .lay = one_card({.model = "5176"}, "5176.cfg", "NODEID = 00 D5 2A 76 00 00\nSDP = 1\n"),
     .results = {"programmed"}},
    {.what = "/c on an EEPROM whose read stops", .args = {"/c", "1F", "20"},
     .lay = one_card({.model = "5176", .fault = "dead"}), .status = 2, .mode = "change-byte",
     .results = {"not written"}, .message_has = "EEPROM Error"},
    {.what = "/w of a map of another model", .args = {"/w"},
     .lay = one_card({.model = "5176"}, "5170X.map", std::string(512, 'A')), .mode = "write-map",
     .results = {"programmed"}},
    {.what = "/a", .args = {"/a"}, .lay = one_card({.model = "5176"}), .mode = "reload", .results = {"reloaded"}},
    {.what = "a bench file that is a directory", .args = {"/pci"}, .bench = ".", .status = 2},
    {.what = "a bench key the bench does not know", .args = {"/pci"},
     .lay = demo_with([](json& b) { b["functions"][0]["eeprom"]["word"] = 128; }), .results = kAllProgrammed},
    {.what = "a listing", .args = {"--list"}, .mode = "list",
     .results = {"listed", "listed", "listed", "listed"}},
    {.what = "the help", .args = {"--help"}, .mode = "help"},
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// What the run printed says of itself: each adapter reported programmed
/// or dumped, with the station address of its report.
std::size_t reports(const std::string& out) {
  std::size_t n = 0;
  for (const char* text : {"Programming EEPROM is successful", "Save EEPROM content"})
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// The outcome file says what the run printed and its status, and no more:
// its message is the last text of standard output, its reasons are the
// lines of standard error, its finished adapters those reported.
TEST(OutcomeFile, SaysWhatTheRunPrintedAndItsStatusForEveryEnding) {
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.what);
    TempDir dir;
    e.lay(dir);
    const ScopedVariable outcome_file("NVBURN_OUTCOME", dir.file("outcome.json"));
    RunOutcome ran;
    if (e.out.empty()) {
      ran = run_binary(dir, e.args, e.bench, e.keys);
    } else {
      dir.write("keys", e.keys);
      ran.status = wait_for(start_program(NVBURN_BINARY, dir, e.args, e.bench,
                                          {.in = dir.file("keys"), .out = e.out, .err = dir.file("err")}));
      ran.err = dir.read("err");
    }
    ASSERT_TRUE(dir.exists("outcome.json")) << ran.err;
    const json outcome = json::parse(dir.read("outcome.json"));
    EXPECT_EQ(e.status, ran.status) << ran.out << ran.err;
    EXPECT_EQ(ran.status, outcome["status"]);
    EXPECT_EQ(e.mode, outcome["mode"]);
    EXPECT_EQ(lines_of(ran.err), outcome["reasons"].get<std::vector<std::string>>());
    std::vector<std::string> results;
    for (const json& adapter : outcome["adapters"]) results.push_back(adapter["result"]);
    EXPECT_EQ(e.results, results);
    if (e.out.empty() && outcome["message"].is_string()) {
      const std::string message = outcome["message"];
      EXPECT_TRUE(ran.out.ends_with(message)) << message;
      EXPECT_NE(std::string::npos, message.find(e.message_has)) << message;
      EXPECT_EQ(reports(ran.out), outcome["adapters_finished"].get<std::size_t>());
    } else {
      EXPECT_TRUE(e.message_has.empty()) << outcome.dump(2);
    }
    for (const json& adapter : outcome["adapters"]) {
      if (!e.out.empty() || adapter["result"] != "programmed") continue;
      EXPECT_NE(std::string::npos, ran.out.find("NodeID =  " + adapter["station_address"].get<std::string>()));
    }
  }
}

// Ctrl-C at the bus question: the question was the last text, nothing was
// written, and the status is the signal's.
TEST(OutcomeFile, SaysAStopAtTheBusQuestion) {
  TempDir dir;
  copy_demo(dir);
  const ScopedVariable outcome_file("NVBURN_OUTCOME", dir.file("outcome.json"));
  int keys[2];
  ASSERT_EQ(0, ::pipe(keys));
  const pid_t asked = start_program(NVBURN_BINARY, dir, {}, "pc.json",
                                    {.out = dir.file("out"), .err = dir.file("err"), .in_fd = keys[0]});
  ::close(keys[0]);
  for (int tries = 0; tries < 200 && dir.read("out").find("Please Enter (1-2)") == std::string::npos; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ::kill(asked, SIGINT);
  EXPECT_EQ(130, wait_for(asked));
  ::close(keys[1]);
  const json outcome = json::parse(dir.read("outcome.json"));
  EXPECT_EQ(130, outcome["status"]);
  EXPECT_TRUE(dir.read("out").ends_with(outcome["message"].get<std::string>()));
  EXPECT_NE(std::string::npos, outcome["message"].get<std::string>().find("Please Enter (1-2)"));
  EXPECT_EQ("nvburn: stopped by SIGINT at the bus question; nothing was written", outcome["reasons"].back());
  EXPECT_EQ("not written", outcome["adapters"][0]["result"]);
}

// Each programmed adapter carries its model with its bus form, its place
// and the address its report gave; the one in hand when a message ended the
// run says none, since nothing was written to it.
TEST(OutcomeFile, EachAdapterCarriesItsPlaceModelAndAddress) {
  TempDir dir;
  demo_file("5170B.cfg", "NODEID = 00 D5 2A 7B 0F FF\nENDID = 00 D5 2A 7B 0F FF\n")(dir);
  const ScopedVariable outcome_file("NVBURN_OUTCOME", dir.file("outcome.json"));
  const RunOutcome ran = run_binary(dir, {"/pci"}, "pc.json");
  EXPECT_EQ(2, ran.status);
  const json outcome = json::parse(dir.read("outcome.json"));
  EXPECT_EQ(4, outcome["adapters_planned"]);
  EXPECT_EQ(3, outcome["adapters_finished"]);
  const json first = {{"io_base", "C800"}, {"location", "0000:01:01.0"}, {"model", "5170B-pci"},
                      {"station_address", "00 D5 2A 7B 0F FF"}, {"result", "programmed"}};
  const json last = {{"io_base", "E800"}, {"location", "0000:00:0b.0"}, {"model", "5170B-pci"},
                     {"station_address", nullptr}, {"result", "not written"}};
  EXPECT_EQ(first, outcome["adapters"][0]);
  EXPECT_EQ(last, outcome["adapters"][3]);
  EXPECT_EQ("5176", outcome["adapters"][2]["model"]);
}

// A ledger's password in an argument is masked in the outcome as on the screen.
TEST(OutcomeFile, ReasonsAreMaskedAsStandardErrorShowsThem) {
  TempDir dir;
  copy_demo(dir);
  const ScopedVariable outcome_file("NVBURN_OUTCOME", dir.file("outcome.json"));
  const RunOutcome ran = run_binary(dir, {"postgresql://line:s3cret@ledger/burn"}, "pc.json");
  EXPECT_EQ(2, ran.status);
  const std::string written = dir.read("outcome.json");
  EXPECT_EQ(std::string::npos, written.find("s3cret")) << written;
  EXPECT_EQ(std::string::npos, ran.err.find("s3cret"));
  EXPECT_NE(std::string::npos, written.find("***"));
}

// A process killed outright writes nothing: a file of an earlier run stays,
// so line software removes it before each run. An outcome that cannot be
// written is said, with status 2; one named by an empty variable, or in a
// folder that is not there, ends the run before the PC is touched.
TEST(OutcomeFile, IsWrittenWholeOrNotAtAllAndAFileThatCannotBeIsSaid) {
  TempDir dir;
  demo_with([](json& b) { b["signals"] = signals({{"SIGKILL", 500'000}}); })(dir);
  {
    const ScopedVariable outcome_file("NVBURN_OUTCOME", dir.file("outcome.json"));
    EXPECT_EQ(128 + SIGKILL, run_binary(dir, {"/pci"}, "pc.json").status);
    EXPECT_FALSE(dir.exists("outcome.json"));
  }
  TempDir fresh;
  copy_demo(fresh);
  const std::string bench = fresh.read("pc.json");
  for (const std::string& named : {std::string(), fresh.file("gone/outcome.json")}) {
    const ScopedVariable outcome_file("NVBURN_OUTCOME", named);
    const RunOutcome refused = run_binary(fresh, {"/pci"}, "pc.json");
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ("", refused.out);
    EXPECT_NE(std::string::npos, refused.err.find("nothing was done")) << refused.err;
    EXPECT_EQ(bench, fresh.read("pc.json"));
  }
  std::filesystem::create_directory(fresh.path() / "taken");
  const ScopedVariable outcome_file("NVBURN_OUTCOME", fresh.file("taken"));
  const RunOutcome unwritten = run_binary(fresh, {"/pci", "/#1"}, "pc.json");
  EXPECT_EQ(2, unwritten.status);
  EXPECT_NE(std::string::npos, unwritten.err.find("nvburn: the outcome file " + fresh.file("taken") +
                                                  " could not be written"))
      << unwritten.err;
}

}  // namespace
}  // namespace nvburn::testing
