// bench_file_test.cpp: reading, checking and writing back the JSON bench file.
#include "platform/sim/bench_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/bench.h"
#include "platform/sim/json_file.h"
#include "support/capture_console.h"
#include "support/sim_bench.h"

namespace nvburn::sim {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using nvburn::testing::make_bench;

std::string bench_error(std::string_view json) {
  const Expected<std::unique_ptr<Bench>> bench = Bench::from_json(Json::parse(json));
  EXPECT_FALSE(bench) << json;
  return bench ? std::string() : bench.error().why;
}

TEST(BenchFile, DefaultsFillInWhatTheFileLeavesOut) {
  const Expected<BenchSetup> setup = parse_bench(Json::parse(R"({"functions": [
      {"model": "5170B"}, {"model": "5176"}]})"));
  ASSERT_TRUE(setup) << setup.error().why;
  EXPECT_EQ(PciBios::Mechanism1, setup->pci_bios);
  EXPECT_EQ(0u, setup->ticks_at_start);
  ASSERT_EQ(2u, setup->functions.size());
  for (std::size_t i = 0; i < 2; ++i) {
    const FunctionSetup& f = setup->functions[i];
    EXPECT_EQ((PciLocation{.device = static_cast<std::uint8_t>(i + 1)}), f.config.location) << i;
    EXPECT_EQ(0x020000u, f.config.class_code) << i;
    EXPECT_EQ(0x0000E001u + 0x100u * i, f.config.bar0) << i;
    EXPECT_EQ(64u, f.eeprom.words) << i;
    EXPECT_TRUE(f.eeprom.contents.empty()) << i;
    EXPECT_EQ(EepromFault::None, f.eeprom.fault) << i;
    EXPECT_EQ(4000u, f.eeprom.cycle_us) << i;
    EXPECT_EQ(0x00, f.state.control_register) << i;
    EXPECT_EQ(0u, f.state.autoloads) << i;
    EXPECT_FALSE(f.state.station_address) << i;
    for (const auto& r : f.registers) EXPECT_FALSE(r) << i;
  }
  EXPECT_EQ("5176", setup->functions[1].model.name);
}

TEST(BenchFile, EachPartTakesItsOwnCycleFromOneMicrosecondToTwentyMilliseconds) {
  auto bench = make_bench(Json::parse(R"({"functions": [{"model": "5176", "eeprom": {"cycle_us": 1}},
      {"model": "5176"}, {"model": "5176", "eeprom": {"cycle_us": 20000, "fault": "do_low"}}]})"));
  ASSERT_TRUE(bench);
  // The middle function has no eeprom object and so gets the default of 4000. The outer two sit on
  // the ends of the permitted range, 1 and 20000, whose neighbours 0 and 20001 are refused in the
  // table of faults.
  const std::uint64_t cycles[] = {1, 4000, 20000};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(cycles[i], bench->sim().function(i).controller().eeprom().cycle_us()) << i;
  EXPECT_EQ(EepromFault::DoLow, bench->sim().function(2).controller().eeprom().fault());
}

TEST(BenchFile, EmptyBenchIsAPcWithoutAdapters) {
  // An empty object is a complete bench, because a missing functions key counts as no adapters and
  // not as a fault.
  auto bench = make_bench(Json::parse("{}"));
  ASSERT_TRUE(bench);
  EXPECT_EQ(0u, bench->sim().function_count());
  EXPECT_EQ(std::nullopt, bench->platform().pci_find_class_code(kEthernetClass, 0));
}

TEST(BenchFile, GivenValuesAreTaken) {
  auto bench = make_bench(Json::parse(R"({"pci_bios": "mechanism2", "functions": [{
      "model": "5170C+", "location": "1F:1E.7", "class": "020000", "bar0": "0x000000A1",
      "registers": {"06": "01", "37": "03"},
      "eeprom": {"words": 128, "contents": "50 51 7A1D  70", "fault": "write_protect"}}]})"));
  ASSERT_TRUE(bench);
  const SimFunction& f = bench->sim().function(0);
  // The location's parts are read as hexadecimal: "1F:1E.7" is bus 31, device 30, function 7.
  EXPECT_EQ((PciLocation{.bus = 0x1F, .device = 0x1E, .function = 7}), f.location());
  // Offset 0x10 of the configuration space is the first base address register, and a word read
  // there gives its low half. The text "0x000000A1" therefore reads back as 0x00A1, with the I/O
  // bit still in it.
  EXPECT_EQ(0x00A1, f.config_read_word(0x10));
  EXPECT_EQ("5170C+", f.controller().model().name);
  EXPECT_EQ(0x01, f.controller().read(0x06, 0));
  EXPECT_EQ(0x03, f.controller().read(0x37, 0));
  const SimEeprom& part = f.controller().eeprom();
  EXPECT_EQ(128u, part.words());
  EXPECT_EQ(EepromFault::WriteProtect, part.fault());
  // Bytes pair up with the low one first, wherever the blanks stand: 50 51 gives 0x5150, and 7A1D
  // gives 0x1D7A. The fifth byte, 70, has no partner, so the missing high half reads as erased,
  // 0xFF70, and the untouched last word as 0xFFFF.
  EXPECT_EQ(0x5150, part.word(0));
  EXPECT_EQ(0x1D7A, part.word(1));
  EXPECT_EQ(0xFF70, part.word(2));
  EXPECT_EQ(0xFFFF, part.word(127));
}

TEST(BenchFile, EachFaultIsOneLineNamingTheKey) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"[]", "bench: [] is not an object"},
      {R"({"pci_bios": "pcie"})",
       "pci_bios: \"pcie\" is not one of mechanism1, mechanism2, both, neither, absent"},
      {R"({"pci_bios": 1})", "pci_bios: 1 is not a string"},
      {R"({"ticks_at_start": -1})", "ticks_at_start: -1 is not a whole number"},
      {R"({"ticks_at_start": 1573040})", "ticks_at_start: 1573040 is past the day's last tick, 0x1800AF"},
      {R"({"ticks_at_start": "0x1800B0"})",
       "ticks_at_start: \"0x1800B0\" is past the day's last tick, 0x1800AF"},
      {R"({"ticks_at_start": "noon"})", "ticks_at_start: \"noon\" is not a hexadecimal tick count"},
      {R"({"functions": {}})", "functions: not an array"},
      {R"({"signals": {}})", "signals: not an array"},
      {R"({"signals": [{"signal": "SIGINT"}]})", "signals[0]: needs \"signal\" and \"at_us\""},
      {R"({"signals": [{"signal": "SIGUSR1", "at_us": 5}]})",
       "signals[0].signal: \"SIGUSR1\" is not one of SIGINT, SIGTERM, SIGHUP, SIGKILL, SIGSTOP"},
      {R"({"signals": [{"signal": "SIGINT", "at_us": -5}]})", "signals[0].at_us: -5 is not a whole number"},
      {R"({"functions": [7]})", "functions[0]: 7 is not an object"},
      {R"({"functions": [{}]})",
       "functions[0].model: missing (one of 5170, 5170A, 5170B, 5176, 5170C, 5170C+, 5140, 5141, foreign)"},
      {R"({"functions": [{"model": "5171"}]})",
       "functions[0].model: \"5171\" is not one of 5170, 5170A, 5170B, 5176, 5170C, 5170C+, 5140, 5141, "
       "foreign"},
      {R"({"functions": [{"model": "5170", "location": "00:20.0"}]})",
       "functions[0].location: \"00:20.0\" is not BB:DD.F (hexadecimal, device 00-1F, function 0-7)"},
      {R"({"functions": [{"model": "5170", "location": "0:1.0"}]})",
       "functions[0].location: \"0:1.0\" is not BB:DD.F (hexadecimal, device 00-1F, function 0-7)"},
      {R"({"functions": [{"model": "5170", "location": "00:01.8"}]})",
       "functions[0].location: \"00:01.8\" is not BB:DD.F (hexadecimal, device 00-1F, function 0-7)"},
      {R"({"functions": [{"model": "5170"}, {"model": "5170", "location": "00:01.0"}]})",
       "functions[1].location: 00:01.0 is also the location of functions[0] while both are in their slots"},
      {R"({"functions": [{"model": "5170", "class": "0200"}]})",
       "functions[0].class: \"0200\" is not six hexadecimal digits"},
      {R"({"functions": [{"model": "5170", "bar0": "0xE00G"}]})",
       "functions[0].bar0: \"0xE00G\" is not a 32-bit hexadecimal value"},
      {R"({"functions": [{"model": "5170", "bar0": "0x100000000"}]})",
       "functions[0].bar0: \"0x100000000\" is not a 32-bit hexadecimal value"},
      {R"({"functions": [{"model": "5170", "bar0": 57345}]})", "functions[0].bar0: 57345 is not a string"},
      {R"({"functions": [{"model": "5170", "registers": []}]})",
       "functions[0].registers: [] is not an object"},
      {R"({"functions": [{"model": "5170", "registers": {"6": "01"}}]})",
       "functions[0].registers: \"6\" is not a two-digit hexadecimal offset"},
      {R"({"functions": [{"model": "5170", "registers": {"06": "1"}}]})",
       "functions[0].registers.06: \"1\" is not two hexadecimal digits"},
      {R"({"functions": [{"model": "5170", "eeprom": {"words": 256}}]})",
       "functions[0].eeprom.words: 256 is not 64 or 128"},
      {R"({"functions": [{"model": "5170", "eeprom": {"words": "64"}}]})",
       "functions[0].eeprom.words: \"64\" is not a whole number"},
      {R"({"functions": [{"model": "5170", "eeprom": {"contents": "50 5"}}]})",
       "functions[0].eeprom.contents: not hexadecimal bytes (pairs of digits, blanks between groups)"},
      {R"({"functions": [{"model": "5170", "eeprom": {"contents": "5 0"}}]})",
       "functions[0].eeprom.contents: not hexadecimal bytes (pairs of digits, blanks between groups)"},
      {R"({"functions": [{"model": "5170", "eeprom": {"contents": "0x50"}}]})",
       "functions[0].eeprom.contents: not hexadecimal bytes (pairs of digits, blanks between groups)"},
      {R"({"functions": [{"model": "5170", "eeprom": {"fault": "stuck"}}]})",
       "functions[0].eeprom.fault: \"stuck\" is not one of none, dead, do_low, never_ready, write_protect"},
      {R"({"functions": [{"model": "5170", "eeprom": {"cycle_us": 0}}]})",
       "functions[0].eeprom.cycle_us: 0 is not from 1 to 20000 microseconds"},
      {R"({"functions": [{"model": "5170", "eeprom": {"cycle_us": 20001}}]})",
       "functions[0].eeprom.cycle_us: 20001 is not from 1 to 20000 microseconds"},
      {R"({"functions": [{"model": "5170", "eeprom": {"cycle_us": -4000}}]})",
       "functions[0].eeprom.cycle_us: -4000 is not a whole number"},
      {R"({"functions": [{"model": "5170", "eeprom": {"cycle_us": "10000"}}]})",
       "functions[0].eeprom.cycle_us: \"10000\" is not a whole number"},
      {R"({"functions": [{"model": "5170", "eeprom": {"cycle_us": 2.5}}]})",
       "functions[0].eeprom.cycle_us: 2.5 is not a whole number"},
      {R"({"functions": [{"model": "5170", "eeprom": 64}]})", "functions[0].eeprom: 64 is not an object"},
      {R"({"functions": [{"model": "5170", "command_register": "7"}]})",
       "functions[0].command_register: \"7\" is not two hexadecimal digits"},
      {R"({"functions": [{"model": "5170", "autoloads": 1.5}]})",
       "functions[0].autoloads: 1.5 is not a whole number"},
      {R"({"functions": [{"model": "5170", "station_address": "00 E0 4C"}]})",
       "functions[0].station_address: 3 bytes, not 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, bench_error(c.json)) << c.json;
}

TEST(BenchFile, ContentsLongerThanThePartAreAFault) {
  std::string bytes;
  // A part of 64 words holds 128 bytes, so 129 is the smallest count that does not fit. The blank
  // after the last pair is no fault, which leaves the length as the one thing to complain about.
  for (int i = 0; i < 129; ++i) bytes += "00 ";
  const std::string json =
      R"({"functions": [{"model": "5170", "eeprom": {"contents": ")" + bytes + R"("}}]})";
  EXPECT_EQ("functions[0].eeprom.contents: 129 bytes do not fit a part of 64 words", bench_error(json));
}

TEST(BenchFile, WriteBackKeepsUnknownKeysAndRecordsTheRunsState) {
  auto bench = make_bench(Json::parse(R"({"note": "line 3, shelf B", "functions": [
      {"model": "5170B", "serial": 1234, "eeprom": {"words": 128, "label": "spare",
       "contents": "50 51 7A 1D 70 51 7A 1D 70 51 20 40 10 ED 00 E0 4C 12 34 56"}},
      {"model": "foreign", "class": "030000"}]})"));
  ASSERT_TRUE(bench);
  Platform& pc = bench->platform();
  // Device 1 is the default place of the first function, and offset 0x04 of its configuration
  // space is the command register. The second function is left alone, to show what is written back
  // for an adapter nobody touched.
  pc.pci_config_write_byte({.device = 1}, 0x04, 0x07);
  pc.port_out(0xE050, 0x40);  // reload
  // Moves the simulated clock past the reload, so that the next write to the same register meets
  // an adapter that has finished it.
  bench->sim().stall(kReloadUs);
  // Of the two bits written here only the upper one is kept: 0x05 goes in and "04" is expected in
  // the document.
  pc.port_out(0xE050, 0x05);
  const Json doc = bench->to_json();
  EXPECT_EQ("line 3, shelf B", doc["note"]);
  // The clock is read after the document was made, so the two agree only if making the document
  // takes no simulated time.
  EXPECT_EQ(bench->sim().now_us(), doc["last_run_us"]);
  const Json& f0 = doc["functions"][0];
  // The keys serial and label mean nothing to the bench, yet they must survive inside a function
  // and inside its eeprom object, next to values that are rewritten.
  EXPECT_EQ(1234, f0["serial"]);
  EXPECT_EQ("spare", f0["eeprom"]["label"]);
  EXPECT_EQ(128, f0["eeprom"]["words"]);
  EXPECT_EQ("07", f0["command_register"]);
  EXPECT_EQ("04", f0["control_register"]);
  EXPECT_EQ(1, f0["autoloads"]);
  // These are bytes 14 to 19 of the contents given above, taken over by the reload. The second
  // function, which had none, gets no such key at all.
  EXPECT_EQ("00 E0 4C 12 34 56", f0["station_address"]);
  const std::string contents = f0["eeprom"]["contents"];
  // All 128 words are written out, not just the 20 bytes that were given: 256 bytes of two digits
  // and a blank, less the last blank, make 767 characters.
  EXPECT_EQ(256u * 3 - 1, contents.size());
  // The first 65 characters are 22 bytes, 22 * 3 - 1: the 20 given and two erased ones after them.
  EXPECT_EQ("50 51 7A 1D 70 51 7A 1D 70 51 20 40 10 ED 00 E0 4C 12 34 56 FF FF", contents.substr(0, 65));
  const Json& f1 = doc["functions"][1];
  EXPECT_EQ("03", f1["command_register"]) << "never written: the original";
  EXPECT_EQ(0, f1["autoloads"]);
  EXPECT_FALSE(f1.contains("station_address")) << "absent before any reload";
  // The foreign function named no eeprom, but its default part of 64 words is written back in full
  // as well, as 128 bytes in 383 characters.
  EXPECT_EQ(64u * 2 * 3 - 1, f1["eeprom"]["contents"].get<std::string>().size());
}

TEST(BenchFile, WrittenBackStateIsWhereTheNextRunStarts) {
  auto first = make_bench(Json::parse(R"({"functions": [{"model": "5176", "eeprom": {"contents": "01 02"}}]})"));
  ASSERT_TRUE(first);
  first->platform().pci_config_write_byte({.device = 1}, 0x04, 0x05);
  first->platform().port_out(0xE050, 0x40);
  first->sim().stall(kReloadUs);
  first->platform().port_out(0xE050, 0x80);
  const Expected<std::unique_ptr<Bench>> second = Bench::from_json(first->to_json());
  ASSERT_TRUE(second) << second.error().why;
  const SimFunction& f = (*second)->sim().function(0);
  EXPECT_EQ(0x05, f.command_register());
  EXPECT_EQ(0x80, f.controller().control_register());
  EXPECT_EQ(1u, f.controller().autoloads());
  EXPECT_TRUE(f.controller().station_address());
  EXPECT_EQ(0x0201, f.controller().eeprom().word(0));
  EXPECT_EQ(first->to_json()["functions"], (*second)->to_json()["functions"]);
}

// A bench file in a directory of its own, so the test can see every file
// the write-back leaves.
class BenchFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name together keep tests that run at the same time out of
    // each other's directory. What an earlier process with the same number may have left is
    // removed before the directory is made.
    dir_ = fs::temp_directory_path() / ("nvburn-bench-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string put(const std::string& text) {
    // The stream is a temporary, so it is closed and its text flushed at the end of this
    // statement, before the caller opens the file by the returned path.
    std::ofstream(path()) << text;
    return path();
  }
  std::string path() const { return (dir_ / "bench.json").string(); }
  std::string contents() const {
    std::ifstream in(path());
    std::stringstream s;
    // Inserting from an empty file sets the fail bit of s, but str() still gives an empty string,
    // which the case of the empty bench depends on.
    s << in.rdbuf();
    return s.str();
  }
  // The order of the names is whatever the directory yields. A test that expects more than one
  // name has to sort them before comparing.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

TEST_F(BenchFileOnDisk, SaveReplacesTheFileThroughANewOneRenamedOverIt) {
  put(R"({"keep": [1, 2], "functions": [{"model": "5170B"}]})");
  ::chmod(path().c_str(), 0640);
  // Taken after the mode was set and before the bench is opened, so that a changed inode can only
  // come from the run.
  struct stat before {};
  ASSERT_EQ(0, ::stat(path().c_str(), &before));
  nvburn::testing::CaptureConsole con;
  auto bench = open_bench(path(), con);
  ASSERT_TRUE(bench) << con.err();
  // No time is let pass after this command, and the reload is counted in the saved file all the
  // same.
  bench->platform().port_out(0xE050, 0x40);
  ASSERT_TRUE(bench->save(con)) << con.err();
  struct stat after {};
  ASSERT_EQ(0, ::stat(path().c_str(), &after));
  // While the new file and the old one exist side by side they cannot share an inode number, so a
  // replacement by renaming always shows as a different one.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file, not the old one rewritten";
  // The mask strips the bits for the file type and leaves the permissions, which a newly created
  // file would not have by itself.
  EXPECT_EQ(0640u, after.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"bench.json"}, files()) << "nothing left beside it";
  const Json doc = Json::parse(contents());
  EXPECT_EQ(Json::parse("[1, 2]"), doc["keep"]);
  EXPECT_EQ(1, doc["functions"][0]["autoloads"]);
  EXPECT_EQ("nvburn: bench file " + path() + ": keep is no key the bench knows, so it has no effect; it is kept as "
            "it is (the keys there: note, pci_bios, ticks_at_start, functions, signals, last_run_us)\n",
            con.err());
  EXPECT_EQ("", con.out());
}

// A misspelt key leaves the default in force; said once, at the start, it is seen.
TEST_F(BenchFileOnDisk, EachKeyTheBenchDoesNotKnowIsNamedOnceAndKept) {
  put(R"({"note": "line 3", "pcibios": "absent", "functions": [
      {"note": "spare", "model": "5170B", "serial": 1234, "eeprom": {"note": "socketed", "word": 128}},
      {"model": "5176", "eeprom": {"words": 64}}],
      "signals": [{"signal": "SIGINT", "at_us": 999999999, "when": "later"}]})");
  nvburn::testing::CaptureConsole con;
  auto bench = open_bench(path(), con);
  ASSERT_TRUE(bench) << con.err();
  const std::string head = "nvburn: bench file " + path() + ": ";
  const std::string tail = " is no key the bench knows, so it has no effect; it is kept as it is (the keys there: ";
  EXPECT_EQ(head + "pcibios" + tail + "note, pci_bios, ticks_at_start, functions, signals, last_run_us)\n" + head +
                "functions[0].serial" + tail +
                "note, location, class, bar0, model, registers, eeprom, command_register, control_register, "
                "autoloads, station_address, present, in_us, out_us)\n" +
                head + "functions[0].eeprom.word" + tail + "note, words, contents, fault, cycle_us)\n" + head +
                "signals[0].when" + tail + "note, signal, at_us)\n",
            con.err());
  EXPECT_EQ(64u, bench->sim().function(0).controller().eeprom().words()) << "the misspelt key changed nothing";
  ASSERT_TRUE(bench->save(con));
  const Json doc = Json::parse(contents());
  EXPECT_EQ("absent", doc["pcibios"]);
  EXPECT_EQ(128, doc["functions"][0]["eeprom"]["word"]);
  EXPECT_EQ("later", doc["signals"][0]["when"]);
}

TEST_F(BenchFileOnDisk, FailedSaveSaysSoAndLeavesNoNewFile) {
  put(R"({"functions": [{"model": "5170B"}]})");
  nvburn::testing::CaptureConsole con;
  auto bench = open_bench(path(), con);
  ASSERT_TRUE(bench);
  bench->platform().port_out(0xE050, 0x40);
  // The name is freed and taken by a directory while the bench is open, so save finds something
  // under it that is not the file it read.
  fs::remove(path());
  fs::create_directory(path());  // no longer the file read: it is not replaced
  EXPECT_FALSE(bench->save(con));
  // A search backwards from position 0 can match only at the start, which makes this a test for
  // the beginning of the text; the line may go on after it.
  EXPECT_EQ(0u, con.err().rfind("nvburn: bench file " + path() + ": its name in " + dir_.string() +
                                    " stands for another file than it did when the run began",
                                0))
      << con.err();
  EXPECT_EQ(1, std::count(con.err().begin(), con.err().end(), '\n'));
  std::vector<std::string> left = files();
  // The directory yields its names in no fixed order, and here two are expected.
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"bench.json", "bench.json.journal"}), left)
      << "no new file; the journal keeps what the part holds";
  EXPECT_TRUE(fs::is_directory(path()));
}

TEST_F(BenchFileOnDisk, UnusableFileIsOneHintLineAndIsLeftAsItWas) {
  const struct {
    const char* text;  // nullptr: no file at all
    const char* fault;
  } cases[] = {
      {nullptr, "cannot open the file: No such file or directory"},
      {"{\"functions\": [", "not valid JSON: parse error at line 1, column 16"},
      {"", "not valid JSON: parse error at line 1, column 1"},
      {R"({"functions": [{"model": "5170B", "eeprom": {"words": 96}}]})",
       "functions[0].eeprom.words: 96 is not 64 or 128"},
  };
  for (auto c : cases) {
    // Clears what the case before left, so that the case without a text really finds no file.
    fs::remove(path());
    if (c.text) put(c.text);
    nvburn::testing::CaptureConsole con;
    EXPECT_FALSE(open_bench(path(), con)) << c.fault;
    const std::string prefix = "nvburn: bench file " + path() + ": " + c.fault;
    EXPECT_EQ(0u, con.err().rfind(prefix, 0)) << con.err();
    EXPECT_EQ(1, std::count(con.err().begin(), con.err().end(), '\n')) << con.err();
    EXPECT_EQ("", con.out());
    if (c.text) {
      EXPECT_EQ(c.text, contents());
    }
    // A refused bench leaves neither a journal nor a temporary file beside it, and opening a
    // missing one does not create it.
    EXPECT_EQ(c.text ? 1u : 0u, files().size());
  }
}

TEST_F(BenchFileOnDisk, WhatIsNoRegularFileOfSensibleSizeIsRefusedWithoutReadingIt) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string big = (dir_ / "big.json").string();
  {
    // The inner block closes the stream before the bench is opened, so the file has its full size
    // by then.
    std::ofstream out(big);
    // The text around the filling adds 10 characters before it and 2 after it, which gives
    // 16777216 + 12 = 16777228 bytes, the size named in the expected error.
    out << "{\"note\": \"" << std::string(kMaxBenchBytes, 'x') << "\"}";
  }
  const struct {
    std::string path;
    std::string fault;
  } cases[] = {
      {dir_.string(), "not a bench file: it is a directory"},
      {fifo.string(), "not a bench file: it is a FIFO"},  // no writer: a blocking read would hang
      {"/dev/full", "not a bench file: it is a device"},  // reads zeros for ever
      {big, "not a bench file: 16777228 bytes, more than a bench's 16777216"},
  };
  for (const auto& c : cases) {
    nvburn::testing::CaptureConsole con;
    EXPECT_FALSE(open_bench(c.path, con)) << c.path;
    EXPECT_EQ("nvburn: bench file " + c.path + ": " + c.fault + "\n", con.err());
  }
}

TEST_F(BenchFileOnDisk, SaveThroughASymlinkWritesItsTargetAndKeepsTheLink) {
  const fs::path real = dir_ / "benches" / "line3.json";
  // The target lies in another folder than the link, so the two checks at the end can tell in
  // which of them the save worked.
  fs::create_directories(real.parent_path());
  std::ofstream(real) << R"({"functions": [{"model": "5176"}]})";
  ::chmod(real.c_str(), 0604);
  fs::create_symlink(real, path());
  nvburn::testing::CaptureConsole con;
  auto bench = open_bench(path(), con);
  ASSERT_TRUE(bench) << con.err();
  bench->platform().port_out(0xE050, 0x40);
  ASSERT_TRUE(bench->save(con)) << con.err();
  // Renaming a new file over the path as given would put it in the link's place and leave the
  // target with its old state.
  EXPECT_TRUE(fs::is_symlink(path())) << "the link is kept";
  EXPECT_EQ(real, fs::read_symlink(path()));
  struct stat after {};
  ASSERT_EQ(0, ::stat(real.c_str(), &after));
  EXPECT_EQ(0604u, after.st_mode & 07777);
  EXPECT_EQ(1, Json::parse(std::ifstream(real))["functions"][0]["autoloads"]);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(real.parent_path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"line3.json"}, beside) << "nothing left beside the target";
}

TEST_F(BenchFileOnDisk, SaveKeepsTheOwnerOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  put(R"({"functions": [{"model": "5176"}]})");
  // Root may set any numbers here, whether or not a user or group with them exists.
  ASSERT_EQ(0, ::chown(path().c_str(), 4321, 8765));
  struct stat before {};
  ASSERT_EQ(0, ::stat(path().c_str(), &before));
  nvburn::testing::CaptureConsole con;
  auto bench = open_bench(path(), con);
  ASSERT_TRUE(bench) << con.err();
  bench->platform().port_out(0xE050, 0x40);
  ASSERT_TRUE(bench->save(con)) << con.err();
  struct stat after {};
  ASSERT_EQ(0, ::stat(path().c_str(), &after));
  // A save that never replaced the file would keep the owner too, so the changed inode is needed
  // for the next two checks to mean anything.
  EXPECT_NE(before.st_ino, after.st_ino) << "written back";
  EXPECT_EQ(4321u, after.st_uid);
  EXPECT_EQ(8765u, after.st_gid);
}

TEST(BenchFile, InMemoryBenchHasNoFileToSave) {
  auto bench = make_bench(Json::parse("{}"));
  ASSERT_TRUE(bench);
  nvburn::testing::CaptureConsole con;
  // With no path there is nothing to write, and that counts as success without a word on the
  // console.
  EXPECT_TRUE(bench->save(con));
  EXPECT_EQ("", bench->path());
  EXPECT_EQ("", con.err());
}

}  // namespace
}  // namespace nvburn::sim
