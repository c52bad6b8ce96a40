// command_line_test.cpp: the operator's switches: matching, their effect on a run, and /c.
#include "main/switches.h"

#include <gtest/gtest.h>

#include <optional>

#include "main/change_byte.h"
#include "main/help.h"
#include "main/run_end.h"
#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/platform_tap.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

// The switch's name has to be a prefix of the argument, without regard to case. So /#12 is taken
// as /#1, while /pc is too short for /pci. It also means that /cb matches /c, so code that looks
// for /c has to rule out /cb itself; the runs that begin with /cb further down check this.
TEST(SwitchMatches, FirstCharactersOfTheArgumentInEitherCase) {
  const struct {
    const char* arg;
    const char* name;
    bool matches;
  } cases[] = {
      {"/pci", "/pci", true}, {"/PCI", "/pci", true}, {"/pcix", "/pci", true}, {"/Pci.", "/pci", true},
      {"/pc", "/pci", false},  // shorter than the switch
      {"pci", "/pci", false},   {"-pci", "/pci", false}, {"/#12", "/#1", true}, {"/#12", "/#2", false},
      {"/CB", "/cb", true},     {"/c", "/cb", false},    {"/cb", "/c", true},   {"/C", "/c", true},
      {"", "/w", false},        {"/?x", "/?", true},     {"/A", "/a", true},    {"\\w", "/w", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.matches, switch_matches(c.arg, c.name)) << c.arg << " as " << c.name;
}

// The part of the options that a row compares. The first three members bear the names they have in
// Options; the last is the entry of `config_file_names` that /f replaces.
struct SwitchOutcome {
  RunModeKind RunMode;
  BusKindValue BusKind;
  // Adapters count from 1; 0 means that none was chosen.
  int SelectedAdapter;
  std::string variant5_file;
};

TEST(ReadSwitches, LastSwitchOfAKindDecides) {
  using enum RunModeKind;
  using enum BusKindValue;
  // Two /#n in one row show that a choice lowers the limit for those after it. With 3 adapters,
  // /#2 /#1 ends at 1, because 1 is still within the limit, while /#1 /#2 stays at 1, because 2 is
  // now above it. /#5 and /#0 are merely passed over here; it is the complete run that refuses
  // them, as RefusedBeforeAnyHardwareAccess shows.
  const struct {
    std::vector<std::string> args;
    int adapters;  // `AdapterCount` when the switches are read
    SwitchOutcome expected;
  } cases[] = {
      {{}, 2, {Configure, NotGiven, 0, "5170C.cfg"}},
      {{"/Pci", "/MF"}, 1, {MultiFunction, Pci, 0, "5170C.cfg"}},
      {{"/pci", "/cb"}, 1, {Configure, CardBus, 0, "5170C.cfg"}},
      {{"/cb", "/pci"}, 1, {Configure, Pci, 0, "5170C.cfg"}},
      {{"/mf", "/w"}, 1, {WriteMap, NotGiven, 0, "5170C.cfg"}},
      {{"/w", "/mf"}, 1, {MultiFunction, NotGiven, 0, "5170C.cfg"}},
      {{"/w", "/r"}, 1, {ReadMap, NotGiven, 0, "5170C.cfg"}},
      {{"/r", "/f", "x.cfg"}, 1, {AssignFile, NotGiven, 0, "x.cfg"}},
      {{"/f", "my.cfg", "/mf"}, 1, {MultiFunction, NotGiven, 0, "my.cfg"}},
      {{"/f", "/w"}, 1, {WriteMap, NotGiven, 0, "/w"}},  // the name is scanned as a switch in its turn
      {{"/F", "a-name-far-longer-than-nine.cfg"}, 1, {AssignFile, NotGiven, 0, "a-name-far-longer-than-nine.cfg"}},
      {{"/f", "one.cfg", "/f", "two.cfg"}, 1, {AssignFile, NotGiven, 0, "two.cfg"}},
      {{"/#2"}, 3, {Configure, NotGiven, 2, "5170C.cfg"}},
      {{"/#3"}, 2, {Configure, NotGiven, 0, "5170C.cfg"}},  // no such adapter: ignored
      {{"/#2", "/#1"}, 3, {Configure, NotGiven, 1, "5170C.cfg"}},
      {{"/#1", "/#2"}, 3, {Configure, NotGiven, 1, "5170C.cfg"}},  // 2 is now above AdapterCount
      {{"/#3", "/#4"}, 4, {Configure, NotGiven, 3, "5170C.cfg"}},
      {{"/#12"}, 3, {Configure, NotGiven, 1, "5170C.cfg"}},
      {{"/#5", "/#0", "/#"}, 8, {Configure, NotGiven, 0, "5170C.cfg"}},
      {{"hello", "pci", "/p", "-w", "/x"}, 1, {Configure, NotGiven, 0, "5170C.cfg"}},
      {{"/pcix", "/mfg", "/rw"}, 1, {ReadMap, Pci, 0, "5170C.cfg"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    // The second reading would show anything the first one left behind, such as a lowered adapter
    // limit or a replaced file name: /#1 followed by a reading with another choice must start from
    // the full count again.
    for (int reading = 1; reading <= 2; ++reading) {  // the same arguments give the same options
      const Options o = read_switches(c.args, c.adapters);
      EXPECT_EQ(c.expected.RunMode, o.RunMode) << line << "reading " << reading;
      EXPECT_EQ(c.expected.BusKind, o.BusKind) << line << "reading " << reading;
      EXPECT_EQ(c.expected.SelectedAdapter, o.SelectedAdapter) << line << "reading " << reading;
      // Entry 5 is the file of the 5170C on PCI, 5170C.cfg unless /f names another.
      EXPECT_EQ(c.expected.variant5_file, o.config_file_names[5]) << line << "reading " << reading;
      EXPECT_EQ("5170B.cfg", o.config_file_names[2]) << line << ": /f replaces the file of variant 5 only";
    }
  }
}

TEST(ReadSwitches, FileSwitchWithoutANameEndsTheRun) {
  // The three rows put the bare /f alone, after another switch, and after a complete /f with its
  // name. In the last one the name x belongs to the first /f and does not serve for the second,
  // which is also in upper case.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/f"}, {"/pci", "/f"}, {"/f", "x", "/F"}}) {
    try {
      // The call has to leave by an exception, so reaching the line after it is the failure. An
      // exception of another type is not caught here and fails the test through GoogleTest.
      read_switches(args, 1);
      ADD_FAILURE() << args.back() << ": the run went on";
    } catch (const RunEnd& end) {
      // The code is compared and not the text; the text on the console is checked by the complete
      // runs below.
      EXPECT_EQ(MessageCode::FileNameMissing, end.code);
    }
  }
}

// Only what reads as the number meant is a number: a sign, a blank or a
// digit past the byte would have /c write a byte nobody asked for.
TEST(ConvertHexArgument, OnlyAPlainHexadecimalNumber) {
  // -1 stands for a refused text. The function does not limit the number to a byte: 100 gives
  // 0x100, and /c itself has to refuse it. The last two rows mark the end of a signed 64-bit
  // number: 7FFFFFFFFFFFFFFF is its largest value, and one more is refused instead of wrapping
  // round to a negative one.
  const struct {
    const char* text;
    long value;
  } cases[] = {
      {"1F", 0x1F},  {"1f", 0x1F},  {"0x1F", 0x1F}, {"0X1f", 0x1F}, {"001F", 0x1F}, {"0", 0},      {"100", 0x100},
      {"  1F", -1},  {"+1F", -1},   {"-2", -1},     {"-0", -1},     {"-1", -1},     {"1G", -1},    {"G", -1},
      {"", -1},      {"1F ", -1},   {"0x", -1},     {"1F;", -1},    {"0x-1", -1},   {"0x 1", -1},
      {"7FFFFFFFFFFFFFFF", 0x7FFFFFFFFFFFFFFF},     {"8000000000000000", -1},
  };
  // The quotes in the message make an empty text and leading or trailing blanks visible.
  for (const auto& c : cases) EXPECT_EQ(c.value, convert_hex_argument(c.text)) << "'" << c.text << "'";
}

// End to end: each command line run on a bench, the console compared byte
// for byte, the exit status, every adapter's EEPROM, its reloads, and the files.

const Bytes kTemplate = template_bytes();
// This names 5170C.cfg even when /f gave another name; the name that was really tried stands on
// standard error.
const std::string kCannotOpen5170C = " Fail: Can not open file '5170C.cfg' !";
// Printed when /c lacks one or both of its arguments. An argument that is present but is no byte
// gets the usage instead.
const std::string kChangeByteArguments =
    " Fail: Please input the offset of EEPROM and the value. \n       EX: nvburn /c xx xx  \n";
const std::string kFileNameMissing = " Fail: Please input file name. Ex: /f xxx.cfg !";
// The titles name the model and, for the 5170 models, the bus it was programmed for. A run from a
// map file prints none, so its rows pass an empty title to success_text.
const std::string kTitle5176 = "** 5176 EEPROM map ** \n";
const std::string kTitle5170CPci = "** 5170C (PCI) EEPROM map ** \n";
const std::string kTitle5170CCardBus = "** 5170C (Card Bus) EEPROM map ** \n";
const std::string kTitle5170BCardBus = "** 5170B (Card Bus) EEPROM map ** \n";

/// A configuration file that names the station address and one more byte.
std::string cfg(std::uint32_t counter) { return "NODEID = " + address_text(address_of(counter)) + "\nGEP = 11\n"; }
/// The image `cfg(counter)` builds on the first adapter of a run.
Bytes cfg_image(std::uint32_t counter) { return edited(with_address(kTemplate, address_of(counter)), {{0x0C, 0x11}}); }
// The bit is added with OR, so the other bits of byte 1F stay as the configuration made them. On a
// 5170C the checksum has to be computed after this step, as the rows do with with_checksum on the
// outside.
Bytes multi_function(Bytes b) { return edited(b, {{0x1F, static_cast<std::uint8_t>(b[0x1F] | 0x20)}}); }

/// What adapter `n` of a bench holds before the run.
Bytes present(std::size_t n) { return pattern_bytes(static_cast<std::uint8_t>(0x21 + 0x40 * n)); }
// Bytes 0E to 13 of the image are the station address. The /c rows need it because such a run
// reports the address the adapter already held, not the one in the configuration file.
std::array<std::uint8_t, 6> address_in(const Bytes& b) { return {b[0x0E], b[0x0F], b[0x10], b[0x11], b[0x12], b[0x13]}; }

/// A map file that differs from the template in words 0-31, and in word 0x48, which a 64-word part does not store.
const Bytes kMap = edited(with_address(kTemplate, address_of(0x700500)), {{0x20, 0x5A}, {0x90, 0xA9}});
/// What standard error says before kMap is written into the 64-word part at E000.
const std::string kMapTold =
    "nvburn: 5170X.map holds words 40-7F, and the part at I/O base E000 stores 64 words, so they are not written "
    "(word 48 of the map is 00A9, where a map of a 64-word part holds 0000): the map looks like one of a larger part\n"
    "nvburn: the adapter at I/O base E000 will hold the station address 00 D5 2A 70 05 00\n";

using Files = std::vector<std::pair<std::string, std::string>>;

// One complete run and what it must leave behind. The members with empty defaults mean that
// nothing is expected to change, so a row names only its effects. The rows use designated
// initializers, which C++ accepts only in the order of declaration, so a new member has to be
// placed with the existing rows in mind.
struct CommandLine {
  const char* what;
  std::vector<std::string> models;
  Files files{};
  std::vector<std::string> args{};
  std::string out;
  // The exit status: 0 for a run that did its work; the rows that are refused or end with an error
  // expect 2.
  int status;
  std::vector<std::optional<Bytes>> eeproms{};  // none: as before the run
  // How often each adapter reloaded its EEPROM, in the order of the bench. An adapter beyond the
  // end of the list is expected not to have reloaded at all.
  std::vector<unsigned> autoloads{};
  Files files_after{};  // files whose contents must differ from `files`; the rest must stay as they were
  std::string err{};    // standard error, exactly
  std::string keys{};   // what the operator types
  // The size of the part in 16-bit words: 64 words are bytes 00 to 7F, 128 words are bytes 00 to
  // FF.
  unsigned words = 64;
};

// Builds a bench from the row, runs the command line once, then compares the console, the status,
// each adapter and each file. The checks are EXPECTs, so one run reports all its differences
// together.
void run_case(const CommandLine& c) {
  SCOPED_TRACE(c.what);
  std::vector<Card> cards;
  // Each adapter starts with contents of its own: the pattern's seed is 21, 61 and A1 for the
  // first three. Bytes written to the wrong adapter, or carried from one pass into the next,
  // therefore differ from what is expected. A word is two bytes, hence 2 * words.
  for (std::size_t n = 0; n < c.models.size(); ++n)
    cards.push_back({.model = c.models[n], .words = c.words, .contents = hex_text(present(n), 2 * c.words)});
  BenchRun bench(bench_with(cards));
  // The files have to be in the bench's directory before the run starts.
  for (const auto& [name, text] : c.files) bench.dir().write(name, text);

  const RunOutcome outcome = bench.run(c.args, c.keys);
  EXPECT_EQ(c.out, outcome.out);
  EXPECT_EQ(c.status, outcome.status);
  EXPECT_EQ(c.err, outcome.err);
  for (std::size_t n = 0; n < c.models.size(); ++n) {
    // An adapter keeps its earlier contents if the list is too short for it or its entry is empty.
    // With {nullopt, image} on three adapters, the second must hold the image, and the first and
    // third what they held before.
    const Bytes expected = n < c.eeproms.size() && c.eeproms[n] ? *c.eeproms[n] : present(n);
    // The expected image is cut to the size of the part before the comparison. That is how kMap
    // can be expected on a 64-word part although it has a value in word 48, which the part does
    // not store.
    EXPECT_EQ(words_of(expected, c.words), bench.eeprom(n)) << "adapter " << n + 1;
    const unsigned loads = n < c.autoloads.size() ? c.autoloads[n] : 0;
    EXPECT_EQ(loads, bench.pc().function(n).controller().autoloads()) << "adapter " << n + 1;
  }
  // Only names listed in `files` are compared. A file that a run is to write must therefore be put
  // there beforehand, as the /c /r row does with a map that holds just "old".
  for (const auto& [name, text] : c.files) {
    // The text from before the run is the expectation unless `files_after` replaces it, so a run
    // that advanced a counter without reason fails here.
    std::string expected = text;
    for (const auto& [changed, after] : c.files_after)
      if (changed == name) expected = after;
    EXPECT_EQ(expected, bench.dir().read(name)) << name;
  }
}

TEST(CommandLineRun, ProgrammingSwitches) {
  // The console up to the first adapter when there is just one. The adapters of a bench lie 100
  // apart, so the first is at E000 and the second at E100.
  const std::string one = kStart + iobase_line(0xE000);
  // A configuration run hands out the address in the file and leaves the next one there. With two
  // adapters the pass at E100 comes first and takes 701000, E000 takes 701001, and the file ends
  // at 701002. Runs from a map leave the file alone. The images of the 5170 models are checksummed
  // and those of the 5176 are not. An expected console of kBanner followed by the usage means that
  // the run ended before the scan; kStart means that the scan was made.
  const CommandLine cases[] = {
      {.what = "no switches: every adapter from its model's file, the last found first",
       .models = {"5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .out = kStart + iobase_line(0xE100) + success_text(address_of(0x701000), kTitle5176) + kNextNic +
           iobase_line(0xE000) + success_text(address_of(0x701001), kTitle5176),
       .status = 0,
       .eeproms = {cfg_image(0x701001), cfg_image(0x701000)},
       .autoloads = {1, 1},
       .files_after = {{"5176.cfg", cfg(0x701002)}}},
      {.what = "/Pci /MF behave as /pci /mf",
       .models = {"5170C"},
       .files = {{"5170C.cfg", cfg(0x701000)}},
       .args = {"/Pci", "/MF"},
       .out = one + success_text(address_of(0x701000), kTitle5170CPci),
       .status = 0,
       .eeproms = {with_checksum(multi_function(cfg_image(0x701000)))},
       .autoloads = {1},
       .files_after = {{"5170C.cfg", cfg(0x701001)}}},
      {.what = "/pcix /mfx count as /pci /mf",
       .models = {"5170C"},
       .files = {{"5170C.cfg", cfg(0x701000)}},
       .args = {"/pcix", "/mfx"},
       .out = one + success_text(address_of(0x701000), kTitle5170CPci),
       .status = 0,
       .eeproms = {with_checksum(multi_function(cfg_image(0x701000)))},
       .autoloads = {1},
       .files_after = {{"5170C.cfg", cfg(0x701001)}}},
      {.what = "/mf /w: a /w run, and the multi-function bit is not set",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}, {"5170X.map", map_text(kMap)}},
       .args = {"/mf", "/w"},
       .out = one + success_text(address_of(0x700500), ""),
       .status = 0,
       .eeproms = {kMap},
       .autoloads = {1},
       .err = kMapTold},
      {.what = "/w /mf: a /mf run from the configuration file",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}, {"5170X.map", map_text(kMap)}},
       .args = {"/w", "/mf"},
       .out = one + success_text(address_of(0x701000), kTitle5176),
       .status = 0,
       .eeproms = {multi_function(cfg_image(0x701000))},
       .autoloads = {1},
       .files_after = {{"5176.cfg", cfg(0x701001)}}},
      {.what = "/f my.cfg /mf: a /mf run, and the 5170C on PCI still reads my.cfg",
       .models = {"5170C"},
       .files = {{"my.cfg", cfg(0x702000)}},
       .args = {"/f", "my.cfg", "/mf"},
       .out = one + kBusQuestion + success_text(address_of(0x702000), kTitle5170CPci),
       .status = 0,
       .eeproms = {with_checksum(multi_function(cfg_image(0x702000)))},
       .autoloads = {1},
       .files_after = {{"my.cfg", cfg(0x702001)}},
       .err = bus_question_hint("5170C", 0xE000, "my.cfg"),
       .keys = "1\n"},
      {.what = "/f my.cfg on a 5170B: its own file is opened as usual",
       .models = {"5170B"},
       .files = {{"my.cfg", cfg(0x702000)}, {"5170CB.cfg", cfg(0x703000)}},
       .args = {"/f", "my.cfg", "/cb"},
       .out = one + success_text(address_of(0x703000), kTitle5170BCardBus),
       .status = 0,
       .eeproms = {with_checksum(cfg_image(0x703000))},
       .autoloads = {1},
       .files_after = {{"5170CB.cfg", cfg(0x703001)}},
       .err = "nvburn: /f my.cfg was not used: no adapter of this run is a 5170C on PCI, the only model whose file it "
              "replaces\n"},
      {.what = "/f with a name of more than nine characters: the whole name",
       .models = {"5170C"},
       .files = {{"production-line-7.cfg", cfg(0x704000)}, {"production", cfg(0x705000)}},
       .args = {"/pci", "/f", "production-line-7.cfg"},
       .out = one + success_text(address_of(0x704000), kTitle5170CPci),
       .status = 0,
       .eeproms = {with_checksum(cfg_image(0x704000))},
       .autoloads = {1},
       .files_after = {{"production-line-7.cfg", cfg(0x704001)}}},
      {.what = "/f /w: a file name that begins like a switch also counts as that switch",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}, {"5170X.map", map_text(kMap)}},
       .args = {"/f", "/w"},
       .out = one + success_text(address_of(0x700500), ""),
       .status = 0,
       .eeproms = {kMap},
       .autoloads = {1},
       .err = kMapTold + "nvburn: /f /w was not used: a /w run works from 5170X.map\n"},
      {.what = "/f names the file of the 5170C, but the message names 5170C.cfg",
       .models = {"5170C"},
       .files = {{"5170C.cfg", cfg(0x701000)}},
       .args = {"/pci", "/f", "missing.cfg"},
       .out = one + kCannotOpen5170C,
       .status = 2,
       .err = "nvburn: cannot open 'missing.cfg' in the current directory: No such file or directory\n"},
      {.what = "an argument that is not a switch: the usage before the PC is touched, nothing done",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/pci", "hello"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: 'hello' is not a switch; nothing was done (switches: /pci /cb /mf /w /r /f FILE /#1-/#4, first only: /? /a /c OFFSET VALUE)\n"},
      {.what = "pci, -w, \\r and /x are no switches either",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"pci", "-w", "\\r", "/x"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: 'pci' is not a switch; nothing was done (switches: /pci /cb /mf /w /r /f FILE /#1-/#4, first only: /? /a /c OFFSET VALUE)\n"},
      {.what = "/p is no /pci: refused, and the operator is not asked",
       .models = {"5170C"},
       .files = {{"5170CCB.cfg", cfg(0x701000)}},
       .args = {"/p"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: '/p' is not a switch; nothing was done (switches: /pci /cb /mf /w /r /f FILE /#1-/#4, first only: /? /a /c OFFSET VALUE)\n",
       .keys = "2\n"},
  };
  // Each row gets a fresh bench and directory, so the order of the rows does not matter.
  for (const CommandLine& c : cases) run_case(c);
}

TEST(CommandLineRun, FirstArgumentSwitches) {
  const std::string one = kStart + iobase_line(0xE000);
  // What the first and the second adapter hold before the run. The /c rows build on these and not
  // on the template, since /c gives each adapter its own contents back with one byte changed.
  const Bytes p0 = present(0), p1 = present(1);
  // Three groups are in here. /? prints and ends. /a reloads one adapter without writing, so its
  // rows list a reload but no EEPROM. /c takes the next two arguments as hexadecimal offset and
  // value: 1F 20 sets byte 1F to 20. In the /c /w row byte 10 lies within the station address (0E
  // to 13), so the change gives the adapter a new address, and standard error tells the new and
  // the old one. In the row for offset FF the part has 128 words, as a 64-word part ends at 7F.
  const CommandLine cases[] = {
      {.what = "/?: the usage, before any IOBASE line, and status 0",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/?"},
       .out = kStart + kUsage,
       .status = 0},
      {.what = "/?x counts as /?", .models = {"5176"}, .args = {"/?x", "/pci"}, .out = kStart + kUsage, .status = 0},
      {.what = "/pci /?: /? anywhere but first is refused, nothing done",
       .models = {"5170C"},
       .files = {{"5170C.cfg", cfg(0x701000)}},
       .args = {"/pci", "/?"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: '/?' counts only as the first argument; nothing was done\n"},
      {.what = "/f without a name ends the run before /? is looked at",
       .models = {"5176"},
       .args = {"/?", "/f"},
       .out = kBanner + kFileNameMissing,
       .status = 2},
      {.what = "/f without a name: its message before the IOBASE line",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/pci", "/f"},
       .out = kBanner + kFileNameMissing,
       .status = 2},
      {.what = "/a /#2 with two adapters: adapter 2 reloads, nothing else happens",
       .models = {"5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/a", "/#2"},
       .out = kStart + "\a AutoLoad complete !",
       .status = 0,
       .autoloads = {0, 1}},
      {.what = "/A alone: the adapter of the first pass, the last found",
       .models = {"5176", "5176", "5176"},
       .args = {"/A"},
       .out = kStart + "\a AutoLoad complete !",
       .status = 0,
       .autoloads = {0, 0, 1}},
      {.what = "/a /#1",
       .models = {"5176", "5176", "5176"},
       .args = {"/a", "/#1"},
       .out = kStart + "\a AutoLoad complete !",
       .status = 0,
       .autoloads = {1, 0, 0}},
      {.what = "/a later than the first argument is refused, nothing done",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/pci", "/a"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: '/a' counts only as the first argument; nothing was done\n"},
      {.what = "/c later than the first argument is refused, nothing done",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/pci", "/c", "1F", "20"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: '/c' counts only as the first argument; nothing was done\n"},
      {.what = "/cb first is not /c: its 1F and 20 are no switches, and a CardBus run is refused",
       .models = {"5170C"},
       .files = {{"5170CCB.cfg", cfg(0x701000)}},
       .args = {"/cb", "1F", "20"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: '1F' is not a switch; nothing was done (switches: /pci /cb /mf /w /r /f FILE /#1-/#4, first only: /? /a /c OFFSET VALUE)\n"},
      {.what = "/CB first is not /c either",
       .models = {"5170C"},
       .files = {{"5170CCB.cfg", cfg(0x701000)}},
       .args = {"/CB", "1F", "20"},
       .out = kBanner + kUsage,
       .status = 2,
       .err = "nvburn: '1F' is not a switch; nothing was done (switches: /pci /cb /mf /w /r /f FILE /#1-/#4, first only: /? /a /c OFFSET VALUE)\n"},
      {.what = "/cb alone first: a CardBus run",
       .models = {"5170C"},
       .files = {{"5170CCB.cfg", cfg(0x701000)}},
       .args = {"/cb"},
       .out = one + success_text(address_of(0x701000), kTitle5170CCardBus),
       .status = 0,
       .eeproms = {with_checksum(cfg_image(0x701000))},
       .autoloads = {1},
       .files_after = {{"5170CCB.cfg", cfg(0x701001)}}},
      {.what = "/c 1F 20 /pci: the present contents with one byte changed, checksummed; the file stays",
       .models = {"5170C"},
       .files = {{"5170C.cfg", cfg(0x701000)}},
       .args = {"/c", "1F", "20", "/pci"},
       .out = one + success_text(address_in(p0), kTitle5170CPci),
       .status = 0,
       .eeproms = {with_checksum(edited(p0, {{0x1F, 0x20}}))},
       .autoloads = {1}},
      {.what = "/C with 0x prefixes",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/C", "0x1f", "0XA5"},
       .out = one + success_text(address_in(p0), kTitle5176),
       .status = 0,
       .eeproms = {edited(p0, {{0x1F, 0xA5}})},
       .autoloads = {1}},
      {.what = "/c acts in every pass: each adapter gets its own contents back",
       .models = {"5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/c", "40", "5A"},
       .out = kStart + iobase_line(0xE100) + success_text(address_in(p1), kTitle5176) + kNextNic + iobase_line(0xE000) +
           success_text(address_in(p0), kTitle5176),
       .status = 0,
       .eeproms = {edited(p0, {{0x40, 0x5A}}), edited(p1, {{0x40, 0x5A}})},
       .autoloads = {1, 1}},
      {.what = "/c of the last byte of a Large part",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/c", "FF", "5A"},
       .out = one + success_text(address_in(p0), kTitle5176),
       .status = 0,
       .eeproms = {edited(p0, {{0xFF, 0x5A}})},
       .autoloads = {1},
       .keys = {},
       .words = 128},
      {.what = "/c then /r: the dump reads the EEPROM again, the patch is not kept",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000)}, {"5170X.map", "old"}},
       .args = {"/c", "10", "20", "/r"},
       .out = one + "\n Save EEPROM content to 5170X.map \n",
       .status = 0,
       .autoloads = {0},
       .files_after = {{"5170X.map", map_text(as_read(p0, 64, kTemplate))}}},
      {.what = "/c with a file that leaves the template as it is: nothing to set, the EEPROM only read",
       .models = {"5176"},
       .files = {{"5176.cfg", "NODEID = 00 D5 2A 70 00 35\n"}},
       .args = {"/c", "1F", "20"},
       .out = one + "\a\a\a No setting is specified by user!\n A default configuration has been set!",
       .status = 2,
       .autoloads = {0}},
      {.what = "/c without its arguments and an address beyond ENDID: the arguments are checked first, before the PC",
       .models = {"5176"},
       .files = {{"5176.cfg", cfg(0x701000) + "ENDID = 00 D5 2A 70 0F FF\n"}},
       .args = {"/c"},
       .out = kBanner + kChangeByteArguments,
       .status = 2,
       .autoloads = {0}},
      {.what = "/c with /w: the map decides the change test, the adapter gets its own contents with one byte changed",
       .models = {"5176"},
       .files = {{"5170X.map", map_text(kMap)}},
       .args = {"/c", "10", "20", "/w"},
       .out = one + success_text(address_in(edited(p0, {{0x10, 0x20}})), ""),
       .status = 0,
       .eeproms = {edited(p0, {{0x10, 0x20}})},
       .autoloads = {1},
       .err = "nvburn: the adapter at I/O base E000 will hold the station address " +
              address_text(address_in(edited(p0, {{0x10, 0x20}}))) + " in place of " + address_text(address_in(p0)) +
              "\n"},
  };
  // The /c rows expect the configuration file to be unchanged: the address in it is not used up,
  // because the adapter keeps its own.
  for (const CommandLine& c : cases) run_case(c);
}

// Whatever is wrong with /c's arguments ends the run before the PC is
// touched: a missing one with its own message, one that is no byte with
// the usage and a line naming it.
TEST(CommandLineRun, ChangeByteRefusals) {
  // The end that the usage errors of /c share, so that a row states only the argument it is about.
  const std::string example = "; nothing was done (e.g. /c 1F 20 /#1 sets byte 1F of the first adapter to 20)\n";
  // The rows cover an offset or a value that is missing, too large, signed, empty, followed by
  // other characters, or a switch in its place. /c /pci 20 shows that the argument after /c is
  // taken as the offset even when it reads like a switch.
  const struct {
    std::vector<std::string> args;
    std::string err;  // empty: the message of a missing argument
  } cases[] = {
      {{"/c"}, ""},
      {{"/c", "1F"}, ""},
      {{"/c", "100", "20"}, "nvburn: /c: the offset '100' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "-1", "20"}, "nvburn: /c: the offset '-1' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "-0", "20"}, "nvburn: /c: the offset '-0' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "1G", "20"}, "nvburn: /c: the offset '1G' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "", "20"}, "nvburn: /c: the offset '' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "/pci", "20"}, "nvburn: /c: the offset '/pci' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "1F", "120"}, "nvburn: /c: the value '120' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "1F", "-2"}, "nvburn: /c: the value '-2' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "1F", "7FFFFFFFFFFFFFFF"},
       "nvburn: /c: the value '7FFFFFFFFFFFFFFF' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "1F", "zz"}, "nvburn: /c: the value 'zz' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "1F", " 20"}, "nvburn: /c: the value ' 20' is no hexadecimal number from 00 to FF" + example},
      {{"/c", "1F", "20x"}, "nvburn: /c: the value '20x' is no hexadecimal number from 00 to FF" + example},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // 128 bytes fill the 64-word part exactly, with a known pattern that the last check compares.
    BenchRun bench(bench_with({{.model = "5176", .contents = hex_text(present(0), 128)}}));
    bench.dir().write("5176.cfg", cfg(0x701000));
    // Recording has to be on before the run; otherwise an empty log would prove nothing.
    bench.pc().log().enable();
    const RunOutcome outcome = bench.run(c.args);
    // An empty `err` selects the message about missing arguments, which goes to the console with
    // nothing on standard error. In the other rows the console has the usage and standard error
    // names the argument.
    EXPECT_EQ(kBanner + (c.err.empty() ? kChangeByteArguments : kUsage), outcome.out);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ(c.err, outcome.err);
    // The banner is printed without any access to the PC, so an empty log shows that the arguments
    // were judged ahead of the scan.
    EXPECT_TRUE(bench.pc().log().entries().empty()) << "no configuration or port access";
    EXPECT_EQ(words_of(present(0), 64), bench.eeprom(0));
  }
}

// A 93C46 holds bytes 00 to 7F: /c 90 would change the image alone, and the
// run would report a write that changed nothing of the part.
TEST(CommandLineRun, ChangeByteBeyondThePartIsRefusedBeforeAnythingIsWritten) {
  BenchRun bench(bench_with({{.model = "5176", .contents = hex_text(present(0), 128)}}));
  bench.dir().write("5176.cfg", cfg(0x701000));
  // 90 is a proper byte, so the check of the arguments lets it pass. That it is too large shows
  // only when the size of the part is known: 64 words are 128 bytes, 00 to 7F.
  const RunOutcome outcome = bench.run({"/c", "90", "20"});
  // Unlike the refusals above, this one comes after the scan and the IOBASE line, because the
  // adapter has to be reached first.
  EXPECT_EQ(kStart + iobase_line(0xE000) + kUsage, outcome.out);
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ("nvburn: /c: the offset 90 lies beyond the part of the adapter at I/O base E000, which holds bytes 00 to "
            "7F; nothing was done (e.g. /c 1F 20 /#1 sets byte 1F of the first adapter to 20)\n",
            outcome.err);
  EXPECT_EQ(words_of(present(0), 64), bench.eeprom(0));
  // No reload either: the adapter goes on with the values it had loaded.
  EXPECT_EQ(0u, bench.pc().function(0).controller().autoloads());
}

// Written back, the words a stopped read never reached would carry the last
// file's bytes into the part: /c ends with the EEPROM error, nothing written.
TEST(CommandLineRun, ChangeByteAfterAReadThatStoppedWritesNothing) {
  BenchRun bench(bench_with({{.model = "5176", .contents = hex_text(present(0), 128)}}));
  bench.dir().write("5176.cfg", cfg(0x701000));
  // The tap stands between the run and the bench's PC and may change what a port read returns. The
  // EEPROM in the bench stays intact, so the fault is only in what the program sees.
  PlatformTap tap(bench.pc());
  // Counts the reads of port E050 alone: the port is compared first, and && skips the increment
  // for any other.
  int do_reads = 0;
  // Words count from 0 and take 17 reads each, so words 0 to 9 use 10 * 17 = 170 reads and number
  // 171 is the dummy bit of word 10. Setting its lowest bit makes the part look as if it had not
  // answered. If the program read this port once more or less before that point, the fault would
  // fall on another bit, so the count has to follow any change of the read sequence.
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    // Each word is its dummy bit and sixteen data bits; word 10's dummy bit reads 1.
    if (port == 0xE050 && ++do_reads == 10 * 17 + 1) return static_cast<std::uint8_t>(value | 0x01);
    return value;
  };
  // The run gets the tap as its platform in place of the bench's own PC; the empty braces mean
  // that nothing is typed.
  const RunOutcome outcome = bench.run({"/c", "1F", "20"}, {}, tap);
  EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
  EXPECT_EQ(2, outcome.status);
  // The message gives the word at which the reading stopped, which also confirms that the count
  // above hit the intended bit.
  EXPECT_EQ("nvburn: EEPROM at I/O base E000 did not answer the read of word 10; nothing was written\n", outcome.err);
  EXPECT_EQ(words_of(present(0), 64), bench.eeprom(0));
  EXPECT_EQ(0u, bench.pc().function(0).controller().autoloads());
  // The address in the file is still the old one, so the failed run has not used up a number.
  EXPECT_EQ(cfg(0x701000), bench.dir().read("5176.cfg"));
}

// A mistyped command line costs nothing: the usage, status 2 and one line
// naming the argument, before the PC is touched at all.
TEST(CommandLineRun, RefusedBeforeAnyHardwareAccess) {
  // Begins with the quotation mark that closes the argument's name; each row opens it and puts the
  // argument in between.
  const std::string not_a_switch =
      "' is not a switch; nothing was done (switches: /pci /cb /mf /w /r /f FILE /#1-/#4, first only: /? /a /c "
      "OFFSET VALUE)\n";
  // Each row names the argument that has to be reported. In /w /#4 x it is x, since /#4 is a
  // well-formed switch and whether there is a fourth adapter is known only after the scan. /#5 and
  // /#0 are outside /#1 to /#4 and are therefore no switches at all. In /pci /c 1F 20 /#1 the
  // complaint is about the place of /c, not about its values.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-r", "/pci"}, "nvburn: '-r" + not_a_switch},
      {{"/pci", "/c", "1F", "20", "/#1"}, "nvburn: '/c' counts only as the first argument; nothing was done\n"},
      {{"/pci", "/a"}, "nvburn: '/a' counts only as the first argument; nothing was done\n"},
      {{"/w", "/?"}, "nvburn: '/?' counts only as the first argument; nothing was done\n"},
      {{"/w", "/#4", "x"}, "nvburn: 'x" + not_a_switch},
      {{"/#5"}, "nvburn: '/#5" + not_a_switch},
      {{"/#0"}, "nvburn: '/#0" + not_a_switch},
      {{"/pci", "--verbose"}, "nvburn: '--verbose" + not_a_switch},
      {{""}, "nvburn: '" + not_a_switch},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    // Three adapters, so that a run that went on in spite of the error would have something to
    // write to.
    BenchRun bench(bench_of({"5176", "5176", "5176"}));
    bench.dir().write("5176.cfg", cfg(0x701000));
    bench.pc().log().enable();
    const RunOutcome outcome = bench.run(c.args);
    EXPECT_EQ(kBanner + kUsage, outcome.out) << line;
    EXPECT_EQ(2, outcome.status) << line;
    EXPECT_EQ(c.err, outcome.err) << line;
    EXPECT_TRUE(bench.pc().log().entries().empty()) << line << ": no configuration or port access";
    // The parts of this bench start blank, each of their 64 words reading FFFF, so any write of
    // other data would show.
    for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(n)) << line;
    EXPECT_EQ(cfg(0x701000), bench.dir().read("5176.cfg")) << line;
  }
}

// What the matching rule, /f's name and /c's values let through is still run.
TEST(CommandLineRun, ValuesAndLongerSwitchesAreNoRefusal) {
  // The counterpart of the refusals: arguments that look wrong at first sight but must be
  // accepted.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"/PCIX"}, 0},                        // the matching rule: /pci
      {{"/pci", "/f", "-weird name.cfg"}, 0},  // /f's name may be anything
      {{"/c", "1F", "20"}, 0},               // /c's values are values
  };
  for (const auto& c : cases) {
    // The adapter is a 5176, which reads 5176.cfg whatever /f says. So the file with the strange
    // name need not exist, and the row tests only that its name is not mistaken for a bad switch.
    BenchRun bench(bench_of({"5176"}));
    bench.dir().write("5176.cfg", cfg(0x701000));
    const RunOutcome outcome = bench.run(c.args);
    EXPECT_EQ(c.status, outcome.status) << c.args[0] << " " << outcome.err;
    EXPECT_NE(kBanner + kUsage, outcome.out) << c.args[0];
    // rfind with position 0 finds the text only at the very beginning, so this asks whether the
    // output starts with it. What follows differs between the rows and is left open.
    EXPECT_EQ(0u, outcome.out.rfind(kStart + iobase_line(0xE000), 0)) << c.args[0] << ": the run went on to the adapter";
  }
}

// A /#n that names no adapter found would leave the run on every other one.
TEST(CommandLineRun, AdapterNotFoundIsRefusedRightAfterTheScan) {
  // /#4 is a valid switch, so the check ahead of the scan lets it pass; only the count of 3 found
  // adapters makes it wrong.
  BenchRun bench(bench_of({"5176", "5176", "5176"}));
  bench.dir().write("5176.cfg", cfg(0x701000));
  bench.pc().log().enable();
  // Together with /w, ignoring the number would mean writing the map to the adapters that are
  // there, which is what the refusal has to prevent.
  const RunOutcome outcome = bench.run({"/w", "/#4"});
  EXPECT_EQ(kStart + kUsage, outcome.out);
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ("nvburn: '/#4': there is no adapter 4, 3 were found; nothing was done\n", outcome.err);
  // The log cannot be empty here, because the scan itself accesses the PC. The loop therefore
  // looks for writes to two registers only. Masking with FF drops the base address, so port E050
  // and port E150 both count as 50.
  for (const sim::Access& a : bench.pc().log().entries())
    EXPECT_FALSE(a.kind == sim::Access::Kind::PortOut && ((a.port & 0xFF) == 0x50 || (a.port & 0xFF) == 0x37))
        << std::hex << a.port << ": no EEPROM or presence register is written";
  for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(0u, bench.pc().function(n).controller().autoloads());
  EXPECT_EQ(cfg(0x701000), bench.dir().read("5176.cfg"));
}

TEST(CommandLineRun, HelpAndVersionNeedNothingAndTouchNothing) {
  // NVBURN_VERSION comes from outside as a string literal, so the expected line follows the
  // version that is built.
  const std::string version = std::string("nvburn ") + NVBURN_VERSION + "\n";
  const std::string help(help_text());
  // The last row puts --help behind a switch: unlike /?, it counts in any place.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, help}, {{"-h"}, help}, {{"--version"}, version}, {{"/pci", "--help"}, help},
  };
  for (const auto& c : cases) {
    // Without a PCI BIOS and without adapters there is nothing a run could work on, so status 0
    // shows that the answer is given before the hardware is looked for.
    BenchRun bench(bench_with({}, {{"pci_bios", "absent"}}));  // no PCI BIOS, no adapter
    bench.pc().log().enable();
    const RunOutcome outcome = bench.run(c.args);
    EXPECT_EQ(c.out, outcome.out) << c.args.back();
    EXPECT_EQ(0, outcome.status) << c.args.back();
    EXPECT_EQ("", outcome.err) << c.args.back();
    EXPECT_TRUE(bench.pc().log().entries().empty());

    TempDir dir;  // the built binary, without a bench
    // The same arguments go to the real program as well, which shows that the answer also comes
    // out of the built binary and needs no bench file.
    const RunOutcome binary = run_binary(dir, c.args, "");
    EXPECT_EQ(c.out, binary.out) << c.args.back();
    EXPECT_EQ(0, binary.status) << c.args.back();
  }
}

// The help is the tool's own: every switch and option, the environment and
// the manual, in lines a terminal of 80 columns shows whole; /? keeps the
// usage text, which is something else.
TEST(CommandLineRun, HelpNamesEverySwitchOptionAndVariableAndEndsItsLastLine) {
  const std::string help(help_text());
  // An ASSERT and not an EXPECT, since back() on an empty string is undefined.
  ASSERT_FALSE(help.empty());
  EXPECT_EQ('\n', help.back());
  // The blank or comma behind the short names keeps them from being found inside longer words, so
  // that "/a " has to stand there as a switch of its own.
  for (const char* named : {"/pci", "/cb", "/mf", "/w ", "/r ", "/f FILE", "/#n", "/a ", "/c OFFSET VALUE", "/? ",
                            "--list", "--json", "--help", "-h,", "--version", "NVBURN_BENCH", "NVBURN_LEDGER",
                            "NVBURN_STATION", "man nvburn"})
    EXPECT_NE(std::string::npos, help.find(named)) << named;
  // Goes from newline to newline and allows at most 79 characters in between. Text after the last
  // newline would not be measured, but the check of the final character above has already ruled
  // that out.
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
  EXPECT_EQ(std::string::npos, help.find("Fatal Error")) << "not the usage text";

  BenchRun bench(bench_of({"5176"}));
  // The run with /? is made here to set the two texts side by side: it prints the usage, which
  // contains "Fatal Error", while the help must not.
  const RunOutcome usage = bench.run({"/?"});
  EXPECT_EQ(kStart + kUsage, usage.out) << "/? prints the usage, as it always did";
  EXPECT_EQ(0, usage.status);
}

// A help or a version that a full disk swallowed is no answer: status 2, and
// standard error says why.
TEST(CommandLineRun, HelpOrVersionThatCannotBeWrittenEndsWithStatusTwo) {
  // The built binary is used, because the failure has to come from a real standard output.
  for (const char* arg : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(arg);
    TempDir dir;
    // Linux lets /dev/full be opened but fails each write to it with "No space left on device".
    // Standard error goes to a file instead, where the reason can be read.
    const pid_t pid = start_program(NVBURN_BINARY, dir, {arg}, "", {.out = "/dev/full", .err = dir.file(".stderr")});
    // Buffered output may fail only when it is flushed, so the program can give this status only
    // if it checks standard output after flushing and before it ends.
    EXPECT_EQ(2, wait_for(pid));
    EXPECT_EQ("nvburn: standard output could not be written (No space left on device)\n", dir.read(".stderr"));
  }
}

TEST(CommandLineRun, AdapterChoice) {
  // One report serves the rows that program an adapter: in each of them a single adapter is
  // written, and it takes the first address of the file, wherever it sits.
  const std::string report = success_text(address_of(0x701000), kTitle5176);
  // /#n counts in the order in which the adapters were found: /#1 is at E000 and /#2 at E100. The
  // two rows with /#1 /#3 belong together. With two adapters the run is refused, since number 3
  // does not exist. With three it exists and is passed over, as the earlier /#1 has lowered the
  // limit. So the refusal goes by the number found, and the choice by the lowered limit.
  const CommandLine cases[] = {
      {.what = "/#2 with three adapters: only adapter 2, in one pass",
       .models = {"5176", "5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/#2"},
       .out = kStart + iobase_line(0xE100) + report,
       .status = 0,
       .eeproms = {std::nullopt, cfg_image(0x701000)},
       .autoloads = {0, 1, 0},
       .files_after = {{"5176.cfg", cfg(0x701001)}}},
      {.what = "/#3 with two adapters: refused right after the scan, nothing done",
       .models = {"5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/#3"},
       .out = kStart + kUsage,
       .status = 2,
       .err = "nvburn: '/#3': there is no adapter 3, 2 were found; nothing was done\n"},
      {.what = "/#1 /#3 with two adapters: /#3 names one that was not found",
       .models = {"5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/#1", "/#3"},
       .out = kStart + kUsage,
       .status = 2,
       .err = "nvburn: '/#3': there is no adapter 3, 2 were found; nothing was done\n"},
      {.what = "/#12 counts as /#1",
       .models = {"5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/#12"},
       .out = kStart + iobase_line(0xE000) + report,
       .status = 0,
       .eeproms = {cfg_image(0x701000)},
       .autoloads = {1, 0},
       .files_after = {{"5176.cfg", cfg(0x701001)}}},
      {.what = "/#2 /#1: the later /#1 replaces the choice",
       .models = {"5176", "5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/#2", "/#1"},
       .out = kStart + iobase_line(0xE000) + report,
       .status = 0,
       .eeproms = {cfg_image(0x701000)},
       .autoloads = {1, 0, 0},
       .files_after = {{"5176.cfg", cfg(0x701001)}}},
      {.what = "/#1 /#3: a later /#3 is ignored",
       .models = {"5176", "5176", "5176"},
       .files = {{"5176.cfg", cfg(0x701000)}},
       .args = {"/#1", "/#3"},
       .out = kStart + iobase_line(0xE000) + report,
       .status = 0,
       .eeproms = {cfg_image(0x701000)},
       .autoloads = {1, 0, 0},
       .files_after = {{"5176.cfg", cfg(0x701001)}}},
  };
  // run_case also checks the adapters that were not chosen: they must keep their contents and must
  // not reload.
  for (const CommandLine& c : cases) run_case(c);
}

}  // namespace
}  // namespace nvburn::testing
