// series_files_test.cpp: the configuration files of a series as a line treats them, through the built binary:
// files a pool gave addresses to, files replaced or edited while a run is on its way, two names of one file,
// files that go missing, and each file's own ENDID.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "image/pool_mark.h"
#include "ledger/engine_fixture.h"
#include "support/demo_folder.h"
#include "support/expected_run.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;
using nlohmann::ordered_json;

const std::string kTitle5176 = "** 5176 EEPROM map ** \n";
const std::string kTitle5170B = "** 5170B (PCI) EEPROM map ** \n";
const std::string kTitle5170CPlus = "** 5170C+ EEPROM map ** \n";
/// The IOBASE line of a pass over a demo file, whose Version line the run ends with a newline.
std::string demo_iobase(unsigned io_base) { return iobase_line(io_base) + "\n"; }

/// A folder holding the demo's configuration files and its bench, pc.json:
/// four adapters, found as 5170B (E800), 5176 (E400), 5170C+ (D000) and
/// 5170B (C800), programmed the last found first.
struct DemoFolder {
  TempDir dir{"nvburn-demo"};
  DemoFolder() { copy_demo(dir); }
  /// The built nvburn with `args`, keeping the ledger `ledger` ("" for none).
  RunOutcome run(const std::vector<std::string>& args, const std::string& ledger = {}) const {
    if (ledger.empty()) {
      ::unsetenv("NVBURN_LEDGER");
      return run_binary(dir, args, "pc.json");
    }
    const ScopedVariable named("NVBURN_LEDGER", ledger);
    return run_binary(dir, args, "pc.json");
  }
  std::vector<std::uint64_t> addresses() const { return whole_addresses(dir); }
  /// The configuration files and what every EEPROM holds, as they stand.
  std::vector<std::string> files() const {
    std::vector<std::string> all;
    for (const std::string& name : dir.names())
      if (name.size() > 4 && name.substr(name.size() - 4) == ".cfg") all.push_back(name + ":" + dir.read(name));
    const nlohmann::ordered_json bench = nlohmann::ordered_json::parse(dir.read("pc.json"));
    for (const auto& f : bench["functions"]) {
      const unsigned words = f["eeprom"]["words"].get<unsigned>();
      std::string erased;
      for (unsigned n = 0; n < 2 * words; ++n) erased += n == 0 ? "FF" : " FF";
      all.push_back("eeprom:" + f["eeprom"].value("contents", erased));
    }
    return all;
  }
};

std::size_t lines_of(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class PoolFiles : public CreatedLedgerTest {};

// After a pool run the files name addresses after those the pool gave, which
// overlap and are on boards: a run without the pool's ledger refuses them
// before anything is written.
TEST_P(PoolFiles, AFileThatAPoolGaveAddressesIsRefusedWithoutThatLedger) {
  ASSERT_TRUE(ledger().open()->set_pool({.first = StationAddress{0x00D52A700000}, .last = StationAddress{0x00D52A700005}}));
  const DemoFolder demo;
  const std::string plain_5170b = demo.dir.read("5170B.cfg");
  const RunOutcome first = demo.run({"/pci"}, ledger().where());
  ASSERT_EQ(0, first.status) << first.err;
  const RunOutcome second = demo.run({"/pci"}, ledger().where());
  EXPECT_EQ(2, second.status) << "the pool of six runs out in the second run";
  const std::vector<std::uint64_t> boards = demo.addresses();
  expect_no_address_on_two_boards(boards);
  EXPECT_EQ((std::vector<std::uint64_t>{0x00D52A700003, 0x00D52A700002, 0x00D52A700005, 0x00D52A700004}), boards);
  const std::string mark = image::pool_mark_line(ledger().shown());
  for (const char* name : {"5170B.cfg", "5176.cfg", "5170CP.cfg"}) {
    SCOPED_TRACE(name);
    const std::string text = demo.dir.read(name);
    const std::size_t end = text.compare(text.size() - 2, 2, "\r\n") == 0 ? 2 : 1;  // in the file's own line ends
    EXPECT_EQ(text.size() - mark.size() - end, text.find(mark)) << "once, in a line of its own at the end";
  }
  EXPECT_EQ(plain_5170b.size() + mark.size() + 2, demo.dir.read("5170B.cfg").size()) << "every other byte kept";

  const std::vector<std::string> before = demo.files();
  const RunOutcome unledgered = demo.run({"/pci"});
  EXPECT_EQ(2, unledgered.status);
  EXPECT_EQ(kStart + iobase_line(0xC800) + "\n", unledgered.out);
  EXPECT_EQ("nvburn: 5170B.cfg:" + std::to_string(lines_of(plain_5170b) + 1) +
                ": the station addresses of this file come from the pool of the ledger " + ledger().shown() +
                ", and this run keeps no ledger (NVBURN_LEDGER is not set): its NODEID may name addresses that boards "
                "hold already; run with NVBURN_LEDGER=" + ledger().shown() + ", or delete that line once the file's "
                "NODEID names an address no board holds; nothing was written to the adapter at I/O base C800; 0 "
                "adapters finished\n",
            unledgered.err);
  EXPECT_EQ(before, demo.files()) << "no EEPROM, no file changed";

  // A single adapter whose own file came from the pool, and a ledger of another name without a pool.
  TempDir elsewhere("nvburn-other");
  const std::string other = "sqlite:" + elsewhere.file("other.db");
  ASSERT_TRUE(ledger::init_ledger(other, {.station = "setup"}));
  const RunOutcome alone = demo.run({"/pci", "/#2"}, other);
  EXPECT_EQ(2, alone.status);
  EXPECT_EQ(0u, alone.err.find("nvburn: 5176.cfg:")) << alone.err;
  EXPECT_NE(std::string::npos, alone.err.find("and this run keeps the ledger " + other + ", which has no pool"))
      << alone.err;
  EXPECT_EQ(before, demo.files());

  // With the pool's ledger the files serve on: its new range gives the addresses.
  ASSERT_TRUE(ledger().open()->set_pool({.first = StationAddress{0x00D52A700100}, .last = StationAddress{0x00D52A7001FF}}));
  const RunOutcome pooled = demo.run({"/pci"}, ledger().where());
  EXPECT_EQ(0, pooled.status) << pooled.err;
  expect_no_address_on_two_boards(demo.addresses());
  const nlohmann::json rows = nvledger_json(demo.dir, ledger().where(), {"list"});
  std::size_t programmed = 0;
  for (const nlohmann::json& row : rows) programmed += row["state"] == "programmed";
  EXPECT_EQ(10u, programmed) << rows.dump();
}

INSTANTIATE_TEST_SUITE_P(Engines, PoolFiles, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

// The lock holds a file, not its name, and the run checks before each
// adapter that the file at the name is the one it locked, as it left it.
TEST(SeriesFiles, AFileReplacedOrSavedOverWhileTheRunIsOnItsWayEndsItBeforeTheNextAdapter) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> change;
    std::string says;
    int second;  ///< the status of a second run meanwhile, which the lock keeps out only while it holds the file
  } cases[] = {
      {.what = "cp -p and mv, as git checkout or rsync do",
       .change =
           [](const TempDir& dir) {
             dir.write("5176.cfg.new", dir.read("5176.cfg"));
             std::filesystem::rename(dir.file("5176.cfg.new"), dir.file("5176.cfg"));
           },
       .says = "nvburn: 5176.cfg is no longer the file this run locked when it began: it was replaced (another file "
               "renamed over it, or it was deleted and written again) while the run was on its way, so another run "
               "may hand out its addresses too; nothing was written to the adapter at I/O base E200; 1 adapter "
               "finished; 5176.cfg holds 00 D5 2A 76 00 11 for the next one\n",
       .second = 0},
      {.what = "an editor that saves its older buffer in place",
       .change = [](const TempDir& dir) { dir.write("5176.cfg", file_at(0x760010)); },
       .says = "nvburn: 5176.cfg no longer holds what this run left in it: its NODEID line holds 00 D5 2A 76 00 10, "
               "where the run wrote 00 D5 2A 76 00 11 (was an older copy saved over it?); nothing was written to the "
               "adapter at I/O base E200; 1 adapter finished; 5176.cfg holds 00 D5 2A 76 00 11 for the next one\n",
       .second = 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Station station("line-1", 0x760010, 0x100000);
    const std::vector<std::uint64_t> before = station.addresses();
    ::unsetenv("NVBURN_LEDGER");
    const pid_t pid = station.start_held("", kAfterTheFirstBoard);
    ::unsetenv("NVBURN_LEDGER");
    c.change(station.dir);
    // The replaced file no longer locks a second run out: it hands out from it on a bench of its own.
    station.dir.write("pc2.json", series_bench(0x300000, {0x00, 0xD5, 0x2B}).dump(2));
    const RunOutcome second = run_binary(station.dir, {"/#1"}, "pc2.json");
    const RunOutcome first = station.go_on(pid);

    EXPECT_EQ(2, first.status);
    EXPECT_EQ(kStart + iobase_line(0xE300) + success_text(address_of(0x760010), kTitle5176) + kNextNic +
                  iobase_line(0xE200),
              first.out);
    EXPECT_EQ(c.says, first.err);
    std::vector<std::uint64_t> after = before;
    after[3] = 0x00D52A760010;
    EXPECT_EQ(after, station.addresses()) << "no other board begun";
    std::vector<std::uint64_t> line = station.addresses();
    for (std::uint64_t address : whole_addresses(station.dir, "pc2.json")) line.push_back(address);
    expect_no_address_on_two_boards(line);
    EXPECT_EQ(c.second, second.status) << second.err;
  }
}

// Two names of one file share its lock and its series: the run neither
// refuses itself nor reads an address it has given already.
TEST(SeriesFiles, TwoNamesOfOneFileAreOneFile) {
  const struct {
    const char* what;
    std::vector<std::string> models;
    std::function<void(const TempDir&)> name;
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {.what = "/f ./5170B.cfg for the 5170C", .models = {"5170B", "5170C"},
       .name = [](const TempDir&) {}, .args = {"/pci", "/f", "./5170B.cfg"}, .file = "5170B.cfg"},
      {.what = "a hard link", .models = {"5140", "5141"},
       .name = [](const TempDir& dir) { ASSERT_EQ(0, ::link(dir.file("5141.cfg").c_str(), dir.file("5140.cfg").c_str())); },
       .args = {}, .file = "5141.cfg"},
      {.what = "ln -s 5141.cfg 5140.cfg", .models = {"5140", "5141"},
       .name = [](const TempDir& dir) { ASSERT_EQ(0, ::symlink("5141.cfg", dir.file("5140.cfg").c_str())); },
       .args = {}, .file = "5141.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("nvburn-names");
    dir.write("pc.json", bench_of(c.models).dump(2));
    dir.write(c.file, "NODEID = 00 D5 2A 41 00 00\r\nGEP = 11\r\n");
    c.name(dir);
    const RunOutcome outcome = run_binary(dir, c.args, "pc.json");
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ((std::vector<std::uint64_t>{0x00D52A410001, 0x00D52A410000}), whole_addresses(dir));
    EXPECT_EQ("NODEID = 00 D5 2A 41 00 02\r\nGEP = 11\r\n", dir.read(c.file));
  }
}

// With a NODEID line the reader ignores in 5176.cfg, the third pass refuses
// that file for its NODEID: the bound looks at the pass's own file only.
TEST(SeriesFiles, AnIgnoredNodeIdLineIsRefusedForWhatItIsNotForTheEndAddress) {
  const DemoFolder demo;
  std::string file = demo.dir.read("5176.cfg");
  file.replace(file.find("NODEID = 00 D5 2A 76 00 00"), 26, "NODEID = 00:D5:2A:76:00:00");
  demo.dir.write("5176.cfg", file);
  const RunOutcome outcome = demo.run({"/pci"});
  EXPECT_EQ(2, outcome.status);
  const std::size_t line = lines_of(file.substr(0, file.find("NODEID = 00:D5"))) + 1;
  EXPECT_EQ(kStart + demo_iobase(0xC800) + success_text({0x00, 0xD5, 0x2A, 0x7B, 0x00, 0x00}, kTitle5170B) + kNextNic +
                demo_iobase(0xD000) + success_text({0x00, 0xD5, 0x2A, 0x7D, 0x00, 0x00}, kTitle5170CPlus) + kNextNic +
                demo_iobase(0xE400) + format_text("\a\nUnrecognized command format at line %zu !!!\n  The line has been ignored!", line) +
                "\a\a\a'NodeID' command must be specified  !",
            outcome.out);
  EXPECT_EQ(std::string::npos, outcome.err.find("ENDID")) << outcome.err;
  EXPECT_NE(std::string::npos, outcome.err.find("nvburn: 5176.cfg: no NODEID line gave the station address")) << outcome.err;
  EXPECT_NE(std::string::npos, outcome.err.find("nvburn: the run ended with 2 of 4 adapters finished; "))
      << outcome.err;
}

// The end of a series names the file, the address the next adapter would get and the ENDID.
TEST(SeriesFiles, ReachingTheEndAddressSaysWhereTheSeriesStands) {
  const Station station("line-1", 0x760010, 0x100000);
  station.dir.write("5176.cfg", file_at(0x760010, "ENDID = 00 D5 2A 76 00 11\r\n"));
  ::unsetenv("NVBURN_LEDGER");
  const RunOutcome outcome = run_binary(station.dir, {}, "pc.json");
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ(kStart + iobase_line(0xE300) + success_text(address_of(0x760010), kTitle5176) + kNextNic +
                iobase_line(0xE200) + success_text(address_of(0x760011), kTitle5176) + kNextNic + iobase_line(0xE100) +
                " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n",
            outcome.out);
  EXPECT_EQ("nvburn: 5176.cfg: the next adapter would get 00 D5 2A 76 00 12, beyond its ENDID 00 D5 2A 76 00 11 (of "
            "which the last three bytes count); nothing was written to it\n"
            "nvburn: the run ended with 2 of 4 adapters finished; 5176.cfg holds 00 D5 2A 76 00 12 for the next one\n",
            outcome.err);
}

// A file of a later adapter that is missing, or that its mode makes
// read-only, at the start: nothing is written. Once the first word is
// written, a file that goes missing ends the run at its adapter, which says
// how far the run got.
TEST(SeriesFiles, EveryFileOfTheRunOpensBeforeItsFirstWordAndAnEarlyEndSaysHowFarItGot) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> spoil;
    std::string why;
  } cases[] = {
      {.what = "deleted", .spoil = [](const TempDir& dir) { std::filesystem::remove(dir.file("5176.cfg")); },
       .why = "No such file or directory"},
      {.what = "made read-only", .spoil = [](const TempDir& dir) { ::chmod(dir.file("5176.cfg").c_str(), 0444); },
       .why = "it is read-only (no write permission in its mode)"},
  };
  const std::string cannot = " Fail: Can not open file '5176.cfg' !";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DemoFolder before_start;
    c.spoil(before_start.dir);
    const std::vector<std::string> files = before_start.files();
    const RunOutcome refused = before_start.run({"/pci"});
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ(kStart + demo_iobase(0xC800) + cannot, refused.out);
    EXPECT_EQ("nvburn: cannot open '5176.cfg' in the current directory: " + c.why +
                  "; the 5176 at I/O base E400, which this run programs later, needs it: nothing was written\n"
                  "nvburn: the run ended with 0 of 4 adapters finished\n",
              refused.err);
    EXPECT_EQ(files, before_start.files()) << "no EEPROM, no file changed";

    const DemoFolder on_its_way;
    ::unsetenv("NVBURN_LEDGER");
    ordered_json bench = ordered_json::parse(on_its_way.dir.read("pc.json"));
    bench["signals"] = ordered_json::array({{{"signal", "SIGSTOP"}, {"at_us", 1'700'000}}});
    on_its_way.dir.write("pc.json", bench.dump(2));
    const pid_t pid = start_program(NVBURN_BINARY, on_its_way.dir, {"/pci"}, "pc.json",
                                    {.out = on_its_way.dir.file("out"), .err = on_its_way.dir.file("err")});
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status)) << "held after the first board";
    c.spoil(on_its_way.dir);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(2, wait_for(pid));
    const std::string out = on_its_way.dir.read("out"), err = on_its_way.dir.read("err");
    EXPECT_EQ(kStart + demo_iobase(0xC800) + success_text({0x00, 0xD5, 0x2A, 0x7B, 0x00, 0x00}, kTitle5170B) +
                  kNextNic + demo_iobase(0xD000) + success_text({0x00, 0xD5, 0x2A, 0x7D, 0x00, 0x00}, kTitle5170CPlus) +
                  kNextNic + iobase_line(0xE400) + cannot,
              out);
    EXPECT_EQ("nvburn: cannot open '5176.cfg' in the current directory: " + c.why +
                  "\nnvburn: the run ended with 2 of 4 adapters finished; 5170CP.cfg holds 00 D5 2A 7D 00 01 for the "
                  "next one\n",
              err);
  }
}

}  // namespace
}  // namespace nvburn::testing
