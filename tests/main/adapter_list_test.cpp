// adapter_list_test.cpp: --list on benches: what each function is, read as a run's scan and /r read it, and nothing changed.
#include "main/adapter_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>

#include "main/driver.h"
#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/pseudo_terminal.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

// A line PC of every kind of function the listing tells apart, in the order
// the class-code search hands them out. The first 5170B is programmed by a
// run before it is listed.
std::vector<Card> mixed_cards() {
  // The place in this list fixes what the listing shows: entry n, counted from 0, is device n + 1
  // with I/O base E000 + 100h * n, so the 5140 at entry 3 is 0000:00:04.0 at E300. Five of the
  // eight count as adapters: the foreign card, the 5170C+ with a memory address in BAR 0 and the
  // 5170 with a changed register do not. A dead or absent EEPROM does not take a card off the
  // count.
  return {
      {.model = "5170B", .words = 128},
      {.model = "foreign"},
      {.model = "5176", .fault = "dead"},
      {.model = "5140", .fault = "do_low"},
      {.model = "5170C", .contents = "50 51 7A 1D 70 51 7A 1D 70 51 20 40 10 ED 00 D5 2A 70 00 35"},
      {.model = "5170C+", .more = {{"bar0", "0xFE000000"}}},
      {.model = "5170", .registers = {{"07", "01"}}},
      {.model = "5170A", .words = 128},
  };
}

// The number in the first column counts adapters, while the location counts functions, so the
// eighth function is adapter 5. A function that is no adapter gets -- and uses up no number.
const std::string kMixedListing =
    "/#1  0000:00:01.0  IOBASE E000  5170B   93C56 (128 words)  NodeID 00 D5 2A 7B 00 01  checksum correct\n"
    "--   0000:00:02.0  IOBASE E100  no adapter of the family: its timer at +48 does not run (a controller of "
    "another make, or one that is not running)\n"
    "/#2  0000:00:03.0  IOBASE E200  5176    93C46 (64 words)   the EEPROM did not answer the read of word 0\n"
    "/#3  0000:00:04.0  IOBASE E300  5140    93C46 (64 words)   the EEPROM read 0000 in every word, the signature "
    "word too: the part looks absent\n"
    "/#4  0000:00:05.0  IOBASE E400  5170C   93C46 (64 words)   NodeID 00 D5 2A 70 00 35  checksum wrong\n"
    "--   0000:00:06.0               its BAR 0 is not an I/O range, so it is no adapter of the family\n"
    "--   0000:00:07.0  IOBASE E600  no adapter of the family: its register +07 reads 01, where a controller of "
    "the family reads 00\n"
    "#5   0000:00:08.0  IOBASE E700  5170A   93C56 (128 words)  NodeID FF FF FF FF FF FF  erased, every word FFFF\n";

// The 5170A is the fifth adapter: /#n cannot choose it, and its label is no switch.
const std::string kFifthAdapter = "nvburn: adapter #5 has no /#n, which counts to 4: a run without /#n programs it "
                                  "too, the last found first, and a run with /#n never\n";

/// What a listing may leave different in a bench: the virtual time it took
/// and the command registers its scan set, as a run's scan sets them.
ordered_json kept_state(const sim::Bench& bench) {
  // Works on a JSON copy of the bench, so two snapshots can be compared whole. Whatever is not
  // erased here must be equal before and after a listing.
  ordered_json doc = bench.to_json();
  doc.erase("last_run_us");
  for (ordered_json& f : doc["functions"]) f.erase("command_register");
  return doc;
}

// Fixture whose first card has been through a real programming run, so the listing has one correct
// checksum to show and the folder holds a configuration file that could be changed by mistake.
class MixedBench : public ::testing::Test {
 protected:
  MixedBench() : bench(bench_with(mixed_cards())) {
    bench.dir().write("5170B.cfg", "NODEID = 00 D5 2A 7B 00 01\n");
    // /#1 limits the run to the first adapter; the other cards keep the contents and faults that
    // mixed_cards gave them. The check is an EXPECT because a constructor cannot use ASSERT.
    const RunOutcome programmed = bench.run({"/pci", "/#1"});
    EXPECT_EQ(0, programmed.status) << programmed.out << programmed.err;
  }
  BenchRun bench;
};

TEST_F(MixedBench, EachFunctionIsOneLineInTheOrderOfTheSearch) {
  const RunOutcome listed = bench.run({"--list"});
  // The listing goes to standard output and the remark about the fifth adapter to the error
  // output, so a script that reads the listing does not meet it.
  EXPECT_EQ(kMixedListing, listed.out);
  EXPECT_EQ(kFifthAdapter, listed.err);
  EXPECT_EQ(0, listed.status);
}

TEST_F(MixedBench, TheListingChangesNoPartNoRegisterAndNoFile) {
  const ordered_json before = kept_state(bench.bench());
  std::vector<std::vector<std::uint16_t>> eeproms;
  // The EEPROMs are kept word by word beside the JSON snapshot, so that a failure can name the
  // words that differ.
  for (std::size_t n = 0; n < bench.pc().function_count(); ++n) eeproms.push_back(bench.eeprom(n));
  const std::vector<std::string> files = bench.dir().names();
  const std::string cfg = bench.dir().read("5170B.cfg");
  // Enabled after the fixture's programming run, so the log holds the accesses of the two listings
  // and none of that run's writes.
  bench.pc().log().enable();

  for (const char* form : {"--list", "--json"}) {
    SCOPED_TRACE(form);
    // --json is an addition to --list and not a form of its own, so the second round passes both.
    const RunOutcome listed = bench.run(std::string(form) == "--list" ? std::vector<std::string>{"--list"}
                                                                      : std::vector<std::string>{"--list", form});
    EXPECT_EQ(0, listed.status);
    EXPECT_EQ(before, kept_state(bench.bench()));
    for (std::size_t n = 0; n < eeproms.size(); ++n)
      EXPECT_EQ(eeproms[n], bench.eeprom(n)) << "function " << n << word_differences(eeproms[n], bench.eeprom(n));
    EXPECT_EQ(files, bench.dir().names());
    EXPECT_EQ(cfg, bench.dir().read("5170B.cfg"));
  }
  // The scan's command register, and the EEPROM control register of the
  // adapters read: no presence test, no reload, no other register.
  const std::vector<std::uint16_t> read_bases = {0xE000, 0xE200, 0xE300, 0xE400, 0xE700};
  std::set<std::uint16_t> written;
  for (const sim::Access& access : bench.pc().log().entries()) {
    if (access.kind == sim::Access::Kind::PortOut) written.insert(access.port);
    if (access.kind == sim::Access::Kind::ConfigWrite) {
      // Offset 04 is the PCI command register, and 07 turns on I/O space, memory space and bus
      // mastering. No other configuration write is accepted.
      EXPECT_TRUE(access.port == 0x04 && access.value == 0x07) << sim::describe(access);
    }
    if (access.kind != sim::Access::Kind::PortOut) continue;
    // Taking 50h off the port must give one of the bases: a write to E250 gives E200 and passes,
    // one to E248 gives E1F8 and fails. The access is described, so the failure names the stray
    // write.
    EXPECT_NE(read_bases.end(), std::find(read_bases.begin(), read_bases.end(), access.port - 0x50))
        << sim::describe(access);
  }
  // The loop shows that no other port was written; this shows the reverse, that each of the five
  // adapters was really reached.
  EXPECT_EQ((std::set<std::uint16_t>{0xE050, 0xE250, 0xE350, 0xE450, 0xE750}), written);
}

TEST_F(MixedBench, JsonHoldsTheSameFactsUnderTheSameKeysForEveryFunction) {
  // The two arguments come in the other order here than in the tests around it, and both orders
  // have to work.
  const RunOutcome listed = bench.run({"--json", "--list"});
  ASSERT_EQ(0, listed.status) << listed.err;
  const ordered_json doc = ordered_json::parse(listed.out);
  // Five adapters among eight functions: the count leaves out those that are no adapters, but the
  // array keeps them.
  EXPECT_EQ(5, doc["adapters"]);
  const ordered_json& functions = doc["functions"];
  ASSERT_EQ(8u, functions.size());
  for (const ordered_json& f : functions) {
    // ordered_json keeps the order of the text, so this comparison fixes the order of the keys as
    // well as their names, also for functions with most values null.
    std::vector<std::string> keys;
    for (const auto& [key, value] : f.items()) keys.push_back(key);
    EXPECT_EQ((std::vector<std::string>{"adapter", "location", "io_base", "model", "eeprom_part", "eeprom_words",
                                        "station_address", "checksum", "eeprom_fault", "reason"}),
              keys);
  }
  // One entry is compared whole to pin the value types: the I/O base is a hexadecimal string, the
  // numbers are numbers, and what does not apply is null, not left out.
  EXPECT_EQ((ordered_json{{"adapter", 1},
                          {"location", "0000:00:01.0"},
                          {"io_base", "E000"},
                          {"model", "5170B"},
                          {"eeprom_part", "93C56"},
                          {"eeprom_words", 128},
                          {"station_address", "00 D5 2A 7B 00 01"},
                          {"checksum", "correct"},
                          {"eeprom_fault", nullptr},
                          {"reason", nullptr}}),
            functions[0]);
  // Indexes count functions from 0, so this is 0000:00:02.0, the foreign card. It has an I/O base
  // but no adapter number and no model, and the reason says why.
  EXPECT_TRUE(functions[1]["adapter"].is_null());
  EXPECT_EQ("E100", functions[1]["io_base"]);
  EXPECT_TRUE(functions[1]["model"].is_null());
  EXPECT_EQ(0u, functions[1]["reason"].get<std::string>().find("no adapter of the family: its timer"));
  EXPECT_EQ(2, functions[2]["adapter"]);
  // An adapter whose EEPROM does not answer still has its number. What could not be read is null,
  // and the fault takes the place that reason has for a function that is no adapter.
  EXPECT_TRUE(functions[2]["station_address"].is_null());
  EXPECT_TRUE(functions[2]["checksum"].is_null());
  EXPECT_EQ("the EEPROM did not answer the read of word 0", functions[2]["eeprom_fault"]);
  EXPECT_EQ("wrong", functions[4]["checksum"]);
  EXPECT_TRUE(functions[5]["io_base"].is_null());
  EXPECT_EQ("erased", functions[7]["checksum"]);
  // An erased part does answer, so its address is reported as read, all FF, and not as null.
  EXPECT_EQ("FF FF FF FF FF FF", functions[7]["station_address"]);
}

TEST(AdapterList, ModelsWithoutChecksumSayItAndTheBusFormIsNotAsked) {
  // The first part holds two bytes and so is not erased, which brings out the remark on the
  // missing checksum; the second is blank. The input given to the run is there for a question to
  // take, and the expected output has no room for one.
  BenchRun bench(bench_with({{.model = "5176", .contents = "50 51"}, {.model = "5170B"}}));
  const RunOutcome listed = bench.run({"--list"}, "1\n");
  EXPECT_EQ("/#1  0000:00:01.0  IOBASE E000  5176    93C46 (64 words)   NodeID FF FF FF FF FF FF  no checksum in "
            "this model\n"
            "/#2  0000:00:02.0  IOBASE E100  5170B   93C46 (64 words)   NodeID FF FF FF FF FF FF  erased, every word "
            "FFFF\n",
            listed.out);
  EXPECT_EQ(0, listed.status);
}

// A run without /#n programs all six, the sixth first; /#5 and /#6 are no
// switches, so the listing labels only the four that /#n reaches.
TEST(AdapterList, AdaptersBeyondTheFourthAreNotLabelledWithASwitch) {
  BenchRun bench(bench_of({"5176", "5176", "5176", "5176", "5176", "5176"}));
  bench.dir().write("5176.cfg", "NODEID = 00 D5 2A 76 00 00\n");
  // One run without a switch programs all six, and each gets an address of its own counted up from
  // the one in the file.
  ASSERT_EQ(0, bench.run().status);
  const RunOutcome listed = bench.run({"--list"});
  std::string expected;
  // The last adapter is programmed first, so adapter n gets the address ending in 6 - n: adapter 6
  // has 00 and adapter 1 has 05. The I/O base goes up with n, from E000 to E500.
  for (int n = 1; n <= 6; ++n)
    expected += format_text("%-4s 0000:00:%02x.0  IOBASE %04X  5176    93C46 (64 words)   NodeID 00 D5 2A 76 00 %02X  "
                            "no checksum in this model\n",
                            format_text(n <= 4 ? "/#%d" : "#%d", n).c_str(), n, 0xE000 + 0x100 * (n - 1), 6 - n);
  EXPECT_EQ(expected, listed.out);
  EXPECT_EQ("nvburn: adapters #5 and #6 have no /#n, which counts to 4: a run without /#n programs them too, the "
            "last found first, and a run with /#n never\n",
            listed.err);
  EXPECT_EQ(0, listed.status);
  const ordered_json json = ordered_json::parse(bench.run({"--list", "--json"}).out);
  EXPECT_EQ(6, json["adapters"]);
  EXPECT_EQ(6, json["functions"][5]["adapter"]) << "a script counts them all";
  EXPECT_EQ(2, bench.run({"/#5"}).status) << "the switch the listing does not show is refused";
}

TEST(AdapterList, StatusSaysWhetherAnAdapterWasFound) {
  // Status 0 means at least one adapter was found, 1 that the search worked but found none, and 2
  // that there was no PCI system to search. A dead EEPROM does not change the 0, since the adapter
  // itself is there.
  const struct {
    const char* what;
    ordered_json bench;
    int status;
    const char* err;
  } cases[] = {
      {.what = "a foreign NIC only",
       .bench = bench_with({{.model = "foreign"}}),
       .status = 1,
       .err = ""},
      {.what = "no Ethernet function",
       .bench = bench_with({}),
       .status = 1,
       .err = "nvburn: the class-code search found no Ethernet-class function\n"},
      {.what = "no PCI BIOS",
       .bench = bench_with({{.model = "5176"}}, {{"pci_bios", "absent"}}),
       .status = 2,
       .err = "nvburn: no PCI system answered, so there is nothing to list\n"},
      {.what = "a dead part is still an adapter found",
       .bench = bench_with({{.model = "5176", .fault = "dead"}}),
       .status = 0,
       .err = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRun bench(c.bench);
    const RunOutcome listed = bench.run({"--list"});
    EXPECT_EQ(c.status, listed.status);
    EXPECT_EQ(c.err, listed.err);
    EXPECT_EQ(std::string::npos, listed.out.find("NVB")) << "none of the tool's fixed texts";
  }
}

// The cases put the extra argument before and after --list, and also after the permitted --json,
// so the refusal cannot depend on the position.
TEST(AdapterList, AnyOtherArgumentIsRefusedBeforeThePcIsTouched) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--list", "/pci"}, {"/r", "--list"}, {"--list", "--json", "-v"}, {"/f", "--list"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    BenchRun bench(bench_of({"5176"}));
    // The log is switched on before the run, so an empty log afterwards means that the refused
    // command line reached no port and no configuration register.
    bench.pc().log().enable();
    const RunOutcome refused = bench.run(args);
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ("", refused.out);
    // Only the start is compared, because the text goes on with the argument that was refused, and
    // that differs from case to case.
    EXPECT_EQ(0u, refused.err.find("nvburn: --list takes no argument but --json, not '")) << refused.err;
    EXPECT_TRUE(bench.pc().log().entries().empty());
  }
}

TEST(AdapterList, AStopSignalEndsTheListingBetweenAdapters) {
  BenchRun bench(bench_of({"5176", "5176"}));
  StopSignals signals;
  // The request is set up by hand as if one SIGINT had already come in, so no real signal is
  // raised and the stop is seen before the first adapter is listed.
  signals.count = 1;
  signals.last = SIGINT;
  CaptureConsole con;
  // Calls run directly and not through the bench's helper, because the prepared stop request has
  // to be passed in.
  const int status = run({"--list"}, bench.bench().platform(), con, StopRequest(signals));
  // 130 is 128 plus 2, the number of SIGINT, as a shell reports a program ended by that signal.
  EXPECT_EQ(130, status);
  EXPECT_EQ("", con.out());
  EXPECT_EQ("nvburn: stopped by SIGINT; nothing was written\n", con.err());
  EXPECT_EQ(0x00, bench.pc().function(0).controller().control_register());
}

TEST(AdapterList, TheBinaryLeavesTheBenchFileByteForByte) {
  TempDir dir;
  const std::string bench_text = bench_with(mixed_cards()).dump(2);
  dir.write("pc.json", bench_text);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--list"}, {"--list", "--json"}}) {
    const RunOutcome listed = run_binary(dir, args, "pc.json");
    EXPECT_EQ(0, listed.status) << listed.err;
    EXPECT_EQ(kFifthAdapter, listed.err);
    EXPECT_EQ(bench_text, dir.read("pc.json"));
    EXPECT_FALSE(dir.exists("pc.json.journal"));
  }
  EXPECT_EQ(0u, run_binary(dir, {"--list"}, "pc.json").out.find("/#1  0000:00:01.0  E000  5170B   93C56  "));
}

/// The mixed listing as a terminal of `columns` columns shows it; 0: on a pipe.
std::string listed_on(BenchRun& bench, unsigned short columns) {
  bench.dir().write("pc.json", bench.bench().to_json().dump(2));
  PseudoTerminal tty(columns);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const int out = columns != 0 ? tty.slave() : pipe_fds[1];
  const pid_t listing = start_program(NVBURN_BINARY, bench.dir(), {"--list"}, "pc.json", {.out_fd = out});
  tty.close_slave();
  ::close(pipe_fds[1]);
  const std::string shown = columns != 0 ? tty.read_all() : PseudoTerminal::read_until_closed(pipe_fds[0]);
  ::close(pipe_fds[0]);
  EXPECT_EQ(0, wait_for(listing));
  return shown;
}

// A line as wide as the terminal wraps in the middle of a word, so each
// line takes the longest form that leaves the last column free, at 80
// columns the I/O base, model, part, address and checksum state in short
// and the probe's reasons in fewer words, at 40 the model and address
// alone; what fits in none is cut. A listing
// into a pipe or a file fits 80 columns, the line PC's screen.
TEST_F(MixedBench, EachLineFitsTheTerminalsWidthAndEightyColumnsWithoutOne) {
  const std::string at80 =
      "/#1  0000:00:01.0  E000  5170B   93C56  00 D5 2A 7B 00 01  checksum correct\n"
      "--   0000:00:02.0  E100  not of the family: its timer at +48 does not run\n"
      "/#2  0000:00:03.0  E200  5176    the EEPROM did not answer the read of word 0\n"
      "/#3  0000:00:04.0  E300  5140    no part: it reads 0000 in every word\n"
      "/#4  0000:00:05.0  E400  5170C   93C46  00 D5 2A 70 00 35  checksum wrong\n"
      "--   0000:00:06.0  BAR 0 is no I/O range: not of the family\n"
      "--   0000:00:07.0  E600  not of the family: its register +07 reads 01, not 00\n"
      "#5   0000:00:08.0  E700  5170A   93C56  FF FF FF FF FF FF  erased\n";
  const std::string at40 =
      "/#1 0000:00:01.0 5170B 00D52A7B0001 cor\n"
      "--   0000:00:02.0  E100  not of the fam\n"
      "/#2  0000:00:03.0  E200  5176    the EE\n"
      "/#3  0000:00:04.0  E300  5140    no par\n"
      "/#4 0000:00:05.0 5170C 00D52A700035 wro\n"
      "--   0000:00:06.0  BAR 0 is no I/O rang\n"
      "--   0000:00:07.0  E600  not of the fam\n"
      "#5 0000:00:08.0 5170A FFFFFFFFFFFF eras\n";
  EXPECT_EQ(kMixedListing, listed_on(bench, 160));
  EXPECT_EQ(at80, listed_on(bench, 80));
  EXPECT_EQ(at40, listed_on(bench, 40));
  EXPECT_EQ(at80, listed_on(bench, 0));
}

}  // namespace
}  // namespace nvburn::testing
