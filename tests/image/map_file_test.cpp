// map_file_test.cpp: the map file: its load, its dump, and /r and /w runs on benches.
#include "image/map_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <optional>

#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/temp_dir.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

/// Loads `map` into an image that holds `start`.
Bytes load(const std::string& map, const Bytes& start) {
  TempDir dir;
  const std::string path = dir.write("5170X.map", map);
  Expected<config::TextStream> stream = config::TextStream::open(path, config::OpenMode::Update);
  if (!stream) throw std::runtime_error("cannot open the fixture");
  EepromBuffer buffer;
  buffer.bytes = start;
  image::load_map(*stream, buffer);
  EXPECT_EQ(map, TempDir::read_path(path)) << "the load only reads the file";
  return buffer.bytes;
}

// Writes the first `count` bytes as two upper-case digits each, with `between` after every pair,
// the last one included: 0x50 and 0x51 with a blank give "50 51 ".
std::string pairs(const Bytes& bytes, std::size_t count, const std::string& between) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
    text += between;
  }
  return text;
}

std::string split_pairs(const Bytes& bytes) {  // "5 0 5 1 ..."
  std::string text;
  for (char c : pairs(bytes, 256, "")) {
    text += c;
    text += ' ';
  }
  return text;
}

// Every layout carries the same 512 digits in the same order, so each must load as the same 256
// bytes. The image starts as the template, not as the map, so a load that did nothing would fail.
TEST(LoadMap, OnlyTheOrderOfNonBlankCharactersCounts) {
  const Bytes map = pattern_bytes(0x11);
  const Bytes start = template_bytes();
  std::string dos;
  for (char c : map_text(map)) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"the dump's own layout", map_text(map)},
      {"one long line", pairs(map, 256, "")},
      {"one long line, pairs apart", pairs(map, 256, " ")},
      {"pairs split by blanks", split_pairs(map)},
      {"pairs split by tabs and line ends", [&] {
         std::string text;
         // A tab follows each digit 0-9 and a line end each letter, so the byte 0x1D is spread
         // over two separators: "1", tab, "D", line end.
         for (char c : pairs(map, 256, "")) text += std::string(1, c) + (c < 'A' ? "\t" : "\n");
         return text;
       }()},
      {"DOS line ends", dos},
      {"lower-case digits", [&] {
         std::string text = pairs(map, 256, " ");
         // The cast to unsigned char is needed because std::tolower is undefined for negative
         // values other than EOF.
         for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return text;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(map, load(c.text, start)) << c.what;
}

// Blanks are dropped first, then the characters are taken two by two, and a pair's position alone
// decides its byte. "1 G 34 5 6" is read as 1G, 34, 56: byte 0 keeps its value, byte 1 becomes
// 0x34 and byte 2 becomes 0x56.
TEST(LoadMap, BytesTheFileDoesNotReachOrCannotSayKeepTheirValues) {
  const Bytes start = pattern_bytes(0x80);  // not the template, so that "kept" shows
  const Bytes map = pattern_bytes(0x23);
  std::string more_than_256 = pairs(map, 256, " ");
  // The surplus is a value of its own, so pairs that ran on past byte 0xFF and wrapped round to
  // the start would show up.
  for (int i = 0; i < 300; ++i) more_than_256 += "EE ";
  const struct {
    const char* what;
    std::string text;
    Bytes expected;
  } cases[] = {
      {"an empty file", "", start},
      {"blanks only", " \n\t\r\n ", start},
      {"an odd count: the last character is dropped", "12 34 5", edited(start, {{0, 0x12}, {1, 0x34}})},
      {"one character only", "7", start},
      {"a bad pair keeps its byte and the next pairs their places", "12 G1 34",
       edited(start, {{0, 0x12}, {2, 0x34}})},
      {"minus one does not convert", "-1 AB", edited(start, {{1, 0xAB}})},
      {"a pair split around a bad character", "1 G 34 5 6", edited(start, {{1, 0x34}, {2, 0x56}})},
      {"more than 256 pairs: the surplus is ignored", more_than_256, map},
      {"64 pairs set bytes 0x00-0x3F only", pairs(map, 64, " "), [&] {
         Bytes expected = start;
         for (std::size_t i = 0; i < 64; ++i) expected[i] = map[i];
         return expected;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, load(c.text, start)) << c.what;
}

/// What `dump_map` writes for `bytes`, and what another reader saw before the file was closed.
std::pair<std::string, std::string> dump(const Bytes& bytes) {
  TempDir dir;
  const std::string path = dir.write("5170X.map", std::string(5000, 'x'));  // an older, longer file
  std::string seen;
  {
    Expected<config::TextStream> stream = config::TextStream::open(path, config::OpenMode::Create);
    if (!stream) throw std::runtime_error("cannot create the fixture");
    EepromBuffer buffer;
    buffer.bytes = bytes;
    EXPECT_TRUE(image::dump_map(*stream, buffer));
    seen = TempDir::read_path(path);
  }
  return {TempDir::read_path(path), seen};
}

TEST(DumpMap, TemplateGivesSixteenLinesOfSixteenPairs) {
  std::string expected =
      "50 51 7A 1D 70 51 7A 1D 70 51 20 40 10 ED 00 D5 \n"
      "2A 70 00 35 10 0E C2 F7 01 80 00 00 00 00 00 00 \n";
  for (int line = 2; line < 16; ++line) expected += "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n";
  const auto [file, seen] = dump(template_bytes());
  EXPECT_EQ(expected, file);
  EXPECT_EQ(expected, seen) << "on the disk before the file is closed";
}

// A line is 16 pairs of three characters and a line end, 49 in all, so line n starts at n * 49,
// with its last blank at offset 47 and its line end at offset 48.
TEST(DumpMap, EveryLineIsFortyEightCharactersEndingInABlank) {
  const auto [file, seen] = dump(pattern_bytes(0xC3));
  // The size has to be right before the loop indexes up to character 783.
  ASSERT_EQ(16u * 49u, file.size());
  for (std::size_t line = 0; line < 16; ++line) {
    EXPECT_EQ('\n', file[line * 49 + 48]) << "line " << line;
    EXPECT_EQ(' ', file[line * 49 + 47]) << "line " << line;
    EXPECT_EQ(std::string::npos, file.substr(line * 49, 48).find('\n')) << "line " << line;
  }
}

TEST(DumpMap, LoadGivesBackTheSameBytes) {
  for (const int seed : {0x00, 0x5A, 0xFF}) {
    const Bytes bytes = pattern_bytes(static_cast<std::uint8_t>(seed));
    EXPECT_EQ(bytes, load(dump(bytes).first, template_bytes())) << "seed " << seed;
  }
}


// Runs on benches. An adapter's EEPROM holds `contents` at the start.
Card adapter(const std::string& model, unsigned words, const Bytes& contents, std::string fault = "") {
  // `words` sets the size of the part, and twice as many bytes of `contents` go into it: 128 bytes
  // for 64 words, 256 for 128. An empty `fault` is the default for a card without one.
  return {.model = model, .words = words, .contents = hex_text(contents, 2 * words), .fault = std::move(fault)};
}

const std::string kSaved = "\n Save EEPROM content to 5170X.map \n";
const std::string kCannotOpenMap = " Fail: Can not open file '5170X.map' !";

// Carries the contents of adapter 1 to adapter 2 through the map. The two start with different
// patterns, so the copy shows in adapter 2 and a write to the wrong card shows in adapter 1.
TEST(MapRun, ReadThenWriteCopiesEveryByteOnSmallAndLargeParts) {
  for (const unsigned words : {64u, 128u}) {
    const Bytes a = pattern_bytes(0x31), b = pattern_bytes(0x77);
    BenchRun bench(bench_with({adapter("5176", words, a), adapter("5176", words, b)}));
    bench.dir().write("5176.cfg", "NODEID = 00 D5 2A 70 10 00\nGEP = 11\n");  // never read in these runs

    const RunOutcome read = bench.run({"/r", "/#1"});
    EXPECT_EQ(kStart + iobase_line(0xE000) + kSaved, read.out) << words;
    // With 64 words, bytes 0x80-0xFF of the map come from the image and not from the part, yet the
    // map still has 256 pairs, which /w demands.
    EXPECT_EQ(0, read.status) << words << ": a saved dump is the run doing what it was asked";
    // A Small part fills bytes 0x00-0x7F; the rest is the image as it stood, the template's zeros.
    EXPECT_EQ(map_text(as_read(a, words, template_bytes())), bench.dir().read("5170X.map")) << words;
    EXPECT_EQ(words_of(a, words), bench.eeprom(0)) << words;
    EXPECT_EQ(0u, bench.pc().function(0).controller().autoloads()) << words << ": no reload after /r";

    const std::string map = bench.dir().read("5170X.map");
    const RunOutcome write = bench.run({"/w", "/#2"});
    // The report must show the address that the map carried over, bytes 0x0E to 0x13 of pattern
    // `a`, and not the NODEID of the configuration file.
    std::array<std::uint8_t, 6> address{};
    for (std::size_t i = 0; i < 6; ++i) address[i] = a[0x0E + i];
    EXPECT_EQ(kStart + iobase_line(0xE100) + success_text(address, ""), write.out) << words << ": no title";
    EXPECT_EQ(0, write.status) << words;
    EXPECT_EQ(words_of(a, words), bench.eeprom(1)) << words << ": every byte, the unverified ones too";
    EXPECT_EQ(words_of(a, words), bench.eeprom(0)) << words << ": adapter 1 is left alone";
    EXPECT_EQ(1u, bench.pc().function(1).controller().autoloads()) << words;
    EXPECT_EQ(map, bench.dir().read("5170X.map")) << words << ": /w only reads the map";
    EXPECT_EQ("NODEID = 00 D5 2A 70 10 00\nGEP = 11\n", bench.dir().read("5176.cfg")) << words;
  }
}

// Without a /# argument the run visits the adapter at 0xE100 first and the one at 0xE000 second.
// Each dump replaces the one before, so the map ends up with the contents of the card at 0xE000,
// here `a`.
TEST(MapRun, ReadOverTwoAdaptersLeavesTheOneFoundFirst) {
  const Bytes a = pattern_bytes(0x01), b = pattern_bytes(0x02);
  BenchRun bench(bench_with({adapter("5176", 128, a), adapter("5176", 128, b)}));
  bench.dir().write("5170X.map", std::string(3000, '7') + "\n");  // longer than a dump: emptied first
  const RunOutcome outcome = bench.run({"/r"});
  EXPECT_EQ(kStart + iobase_line(0xE100) + kSaved + kNextNic + iobase_line(0xE000) + kSaved, outcome.out);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(map_text(a), bench.dir().read("5170X.map"));
}

TEST(MapRun, WriteGivesEveryAdapterTheSameContentsAndAdvancesNothing) {
  // Sets the address to 00 D5 2A 70 00 77. Its last three bytes are the 0x700077 that the expected
  // report is built from.
  const Bytes map = edited(pattern_bytes(0x40), {{0x0E, 0x00}, {0x0F, 0xD5}, {0x10, 0x2A}, {0x11, 0x70}, {0x12, 0x00}, {0x13, 0x77}});
  BenchRun bench(bench_of({"5176", "5176"}, 128));
  bench.dir().write("5170X.map", map_text(map));
  const RunOutcome outcome = bench.run({"/w"});
  const std::string report = success_text(address_of(0x700077), "");
  // The same report appears for both adapters: the address is not counted up from one card to the
  // next, and the map is unchanged afterwards.
  EXPECT_EQ(kStart + iobase_line(0xE100) + report + kNextNic + iobase_line(0xE000) + report, outcome.out);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(words_of(map, 128), bench.eeprom(0));
  EXPECT_EQ(words_of(map, 128), bench.eeprom(1));
  EXPECT_EQ(map_text(map), bench.dir().read("5170X.map"));
}

// The bytes of the map reach the part unaltered. In the second row, bytes 0x32-0x33 must still be
// 12 34 in the part, although a computed checksum would be stored in that very place.
TEST(MapRun, WriteTakesTheMapAsItStands) {
  const Bytes tmpl = template_bytes();
  const Bytes full = pattern_bytes(0x90);
  std::string more_than_256 = pairs(full, 256, " ");
  for (int i = 0; i < 40; ++i) more_than_256 += "EE ";
  const struct {
    const char* what;
    std::string model;
    std::string map;
    Bytes expected;
  } cases[] = {
      {"more than 256 pairs", "5176", more_than_256, full},
      {"no checksum, whatever the model: bytes 0x32-0x33 as the map gives them", "5170C",
       map_text(edited(tmpl, {{0x32, 0x12}, {0x33, 0x34}})), edited(tmpl, {{0x32, 0x12}, {0x33, 0x34}})},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_of({c.model}, 128));
    bench.dir().write("5170X.map", c.map);
    const RunOutcome outcome = bench.run({"/w"});
    std::array<std::uint8_t, 6> address{};
    for (std::size_t i = 0; i < 6; ++i) address[i] = c.expected[0x0E + i];
    EXPECT_EQ(kStart + iobase_line(0xE000) + success_text(address, ""), outcome.out) << c.what;
    EXPECT_EQ(words_of(c.expected, 128), bench.eeprom(0)) << c.what;
  }
}

// Programmed, the gaps of a damaged map would be the template's bytes, the
// built-in station address among them: the map is refused before anything
// is written, and standard error says what is wrong with it.
TEST(MapRun, ADamagedMapIsRefusedBeforeAnythingIsWritten) {
  const Bytes full = pattern_bytes(0x90);
  std::string bad_pair = map_text(edited(template_bytes(), {{0x20, 0xAB}}));
  bad_pair.replace(0x10 * 3, 2, "G1");
  // The gap named in the message starts at the number of whole pairs: 20 pairs leave 0x14-0xFF,
  // and 64 leave 0x40-0xFF. A lone digit is no pair, so 255 pairs and a 9 count as 255 bytes and
  // leave 0xFF-0xFF.
  const struct {
    const char* what;
    std::string map;
    std::string why;
  } cases[] = {
      {"cut to 20 bytes", pairs(full, 20, " "),
       "it holds 20 bytes, not 256, so bytes 0x14-0xFF would not be the map's (a map cut short?)"},
      {"64 pairs", pairs(full, 64, "\n"),
       "it holds 64 bytes, not 256, so bytes 0x40-0xFF would not be the map's (a map cut short?)"},
      {"255 pairs and a lone digit", pairs(full, 255, " ") + "9",
       "it holds 255 bytes, not 256, so bytes 0xFF-0xFF would not be the map's (a map cut short?)"},
      {"a pair inside the address that is no hexadecimal byte", bad_pair,
       "the pair of byte 0x10 is no hexadecimal byte, so that byte would not be the map's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRun bench(bench_of({"5176", "5176"}, 128));
    bench.dir().write("5170X.map", c.map);
    const RunOutcome outcome = bench.run({"/w"});
    EXPECT_EQ(2, outcome.status);
    // The output stops after the line of the first adapter visited: a refused map ends the run
    // instead of moving on to the next card.
    EXPECT_EQ(kStart + iobase_line(0xE100), outcome.out) << "no success, no other adapter";
    EXPECT_EQ("nvburn: 5170X.map: " + c.why + "; nothing was written from it; 0 adapters finished\n", outcome.err);
    // Both parts still read 0xFFFF in every word, so not even the good pairs ahead of the damage
    // were programmed.
    EXPECT_EQ(std::vector<std::uint16_t>(128, 0xFFFF), bench.eeprom(0));
    EXPECT_EQ(std::vector<std::uint16_t>(128, 0xFFFF), bench.eeprom(1));
    EXPECT_EQ(c.map, bench.dir().read("5170X.map"));
  }
}

// Each row ends with status 2 and an untouched part. In the last row the edits are at 0x40 and
// 0xFF, beyond words 0 to 31, so the change test finds nothing set by the user and the run stops
// before programming.
TEST(MapRun, RunsThatEndWithAMessage) {
  const Bytes erased = erased_bytes();
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> map;  // none: no map file; "/": a directory of that name
    std::string out;
  } cases[] = {
      {"/w without a map file", {"/w"}, std::nullopt, kStart + iobase_line(0xE000) + kCannotOpenMap},
      {"/w when the map cannot be opened for update", {"/w"}, "/", kStart + iobase_line(0xE000) + kCannotOpenMap},
      {"/r when the map cannot be created", {"/r"}, "/", kStart + iobase_line(0xE000) + kCannotOpenMap},
      {"/w of a map that leaves words 0-31 as the template has them", {"/w"},
       map_text(edited(template_bytes(), {{0x40, 0x99}, {0xFF, 0x99}})),
       kStart + iobase_line(0xE000) + "\a\a\a No setting is specified by user!\n A default configuration has been set!"},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_of({"5176"}, 128));
    // A directory at the map's name can be opened neither for update nor for creation, whatever
    // rights the user has. An empty optional never equals "/", so a row without a map falls
    // through both branches.
    if (c.map == "/")
      std::filesystem::create_directory(bench.dir().path() / "5170X.map");
    else if (c.map)
      bench.dir().write("5170X.map", *c.map);
    const RunOutcome outcome = bench.run(c.args);
    EXPECT_EQ(c.out, outcome.out) << c.what;
    EXPECT_EQ(2, outcome.status) << c.what;
    EXPECT_EQ(words_of(erased, 128), bench.eeprom(0)) << c.what << ": nothing written";
  }
}

// A dump that does not hold what the part holds is never reported as saved:
// with /w it would be programmed into the next card.
TEST(MapRun, DumpThatFailsIsNotReportedAsSaved) {
  const Bytes contents = pattern_bytes(0x23);
  // The earlier map uses another pattern than the part, so a map that was overwritten can be told
  // from one that was kept.
  const std::string master = map_text(pattern_bytes(0x55));
  const struct {
    const char* what;
    const char* fault;
    std::optional<std::string> map;  // none: no map before the run
    std::string out;
  } cases[] = {
      {"a dead part, no map before", "dead", std::nullopt, kStart + iobase_line(0xE000) + "\a\a\a EEPROM Error !"},
      {"a dead part: the master map stays byte for byte", "dead", master,
       kStart + iobase_line(0xE000) + "\a\a\a EEPROM Error !"},
      {"a dead part: a map cut short stays as it was", "dead", master.substr(0, 100),
       kStart + iobase_line(0xE000) + "\a\a\a EEPROM Error !"},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_with({adapter("5176", 128, contents, c.fault)}));
    if (c.map) bench.dir().write("5170X.map", *c.map);
    const RunOutcome outcome = bench.run({"/r"});
    EXPECT_EQ(c.out, outcome.out) << c.what;
    EXPECT_EQ(2, outcome.status) << c.what;
    EXPECT_NE(std::string::npos, outcome.err.find("nvburn: ")) << c.what << ": the cause goes to standard error";
    EXPECT_EQ(c.map.has_value(), bench.dir().exists("5170X.map")) << c.what;
    // For the row without a map both sides are the empty string; the check above is what shows
    // that no file was created.
    EXPECT_EQ(c.map.value_or(""), bench.dir().read("5170X.map")) << c.what << ": no image saved as the part's";
    // Counts the directory's entries: one if there was a map before the run, none otherwise. A
    // temporary file left by the failed dump would make it one more.
    EXPECT_EQ(c.map ? 1 : 0, std::distance(std::filesystem::directory_iterator(bench.dir().path()), {}))
        << c.what << ": nothing left beside the map";
    EXPECT_EQ(words_of(contents, 128), bench.eeprom(0)) << c.what << ": the part is only read";
  }
}

// The dump goes into a new file renamed over the map: a link planted at the
// map's name is replaced, never written through, and a map whose mode lets
// nobody write it is refused, as a map that cannot be opened is.
TEST(MapRun, DumpReplacesTheMapThroughARename) {
  const Bytes contents = pattern_bytes(0x23);
  {
    BenchRun bench(bench_with({adapter("5176", 128, contents)}));
    // The link points at a real file with known text, so a write that followed the link would
    // change that text.
    const std::string elsewhere = bench.dir().write("precious.txt", "kept\n");
    std::filesystem::create_symlink(elsewhere, bench.dir().path() / "5170X.map");
    const RunOutcome outcome = bench.run({"/r"});
    EXPECT_EQ(kStart + iobase_line(0xE000) + kSaved, outcome.out);
    EXPECT_EQ(0, outcome.status) << outcome.err;
    // After the rename the name belongs to a regular file of its own, and the link is gone.
    EXPECT_FALSE(std::filesystem::is_symlink(bench.dir().path() / "5170X.map"));
    EXPECT_EQ(map_text(contents), bench.dir().read("5170X.map"));
    EXPECT_EQ("kept\n", bench.dir().read("precious.txt")) << "the link's target is not written through";
  }
  {
    BenchRun bench(bench_with({adapter("5176", 128, contents)}));
    // A rename needs write permission on the directory and not on the file it replaces, so it
    // would succeed over a read-only map. The refusal therefore has to come from looking at the
    // map's mode.
    const std::string map = bench.dir().write("5170X.map", "50 51\n");
    ::chmod(map.c_str(), 0444);
    const RunOutcome outcome = bench.run({"/r"});
    EXPECT_EQ(kStart + iobase_line(0xE000) + kCannotOpenMap, outcome.out);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ("nvburn: cannot open '5170X.map' in the current directory: it is read-only (no write permission in its "
              "mode)\n",
              outcome.err);
    // The old text is still there in full: the refusal comes before the map is emptied or
    // replaced.
    EXPECT_EQ("50 51\n", bench.dir().read("5170X.map"));
  }
}

}  // namespace
}  // namespace nvburn::testing
