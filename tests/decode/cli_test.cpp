// cli_test.cpp: nvdecode's command line, its files, its texts and its exit statuses.
#include "decode/cli.h"

#include <gtest/gtest.h>

#include "util/text_format.h"
#include "decode/decode.h"
#include "decode_fixture.h"
#include "image/map_file.h"

namespace nvburn::decode::testing {
namespace {

// Ends a usage error and no other message: the tests of unreadable files compare the whole error
// text without it.
const std::string kTryHelp = "Try 'nvdecode --help' for more information.\n";
// Starts with a colon because it is appended to "nvdecode: F", where F is the file's name. The
// cases that end with kExitFile close with it, after the text nvburn itself would print.
const std::string kWouldEnd = ": nvburn would end the run with this message and write nothing\n";

// What one run leaves behind: its exit status and the full text of both streams. The -1 is there
// until a status is filled in.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the tool in-process through run(), so no program is started and both streams come back as
// strings. The arguments go in without a program name: the first element is already an option or
// an operand.
Ran nvdecode(const std::vector<std::string>& args) {
  Output output;
  const int status = run(args, output);
  return {status, output.out, output.err};
}

// The operands here name files that are never created, so a status of kExitUsage instead of
// kExitFile also shows that the command line is judged before a file is opened. The cases with
// --frob, -x and a bare --model or -m show in the same way that a bad option is reported ahead of
// a missing model or operand.
TEST(Cli, UsageErrorsSayWhatIsWrongAndExitWithTwo) {
  // Long and short options word the same mistake differently, "option '--model' requires an
  // argument" against "option requires an argument -- 'm'", so both spellings need a case.
  // Likewise the missing operand is called MAPFILE without --image and CFGFILE with it.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"card.map"}, "--model is required: the bytes alone do not tell the model"},
      {{"--model", "5170CP", "card.map"},
       "unknown model '5170CP'; the models: 5170, 5170A, 5170B, 5170B-pci, 5170B-cardbus, 5176, 5170C, 5170C-pci, "
       "5170C-cardbus, 5170C+, 5170C+-pci, 5170C+-cardbus, 5140, 5141"},
      {{"--model", "5170C-pci"}, "missing MAPFILE"},
      {{"-i", "-m", "5170"}, "missing CFGFILE"},
      {{"-m", "5170", "a.map", "b.map"}, "extra operand 'b.map'"},
      {{"--mf", "-m", "5170", "a.map"}, "--mf goes with --image"},
      {{"--frob", "-m", "5170", "a.map"}, "unrecognized option '--frob'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"--model"}, "option '--model' requires an argument"},
      {{"-m"}, "option requires an argument -- 'm'"},
      {{"--image=yes", "-m", "5170", "a.cfg"}, "option '--image' doesn't allow an argument"},
  };
  for (const auto& c : cases) {
    const Ran ran = nvdecode(c.args);
    EXPECT_EQ(kExitUsage, ran.status) << c.error;
    EXPECT_EQ("", ran.out) << c.error;
    // The whole text is compared, so a second message or a lost line end fails as well.
    EXPECT_EQ("nvdecode: " + c.error + "\n" + kTryHelp, ran.err);
  }
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
  // The model is bogus on purpose: --help has to win over the error that the name would otherwise
  // cause.
  const Ran help = nvdecode({"--model", "bogus", "--help"});
  EXPECT_EQ(kExitOk, help.status);
  // A position of 0 means that the help begins with this line; what follows is left open except
  // for the mention of --image.
  EXPECT_EQ(0u, help.out.find("Usage: nvdecode --model MODEL MAPFILE\n"));
  EXPECT_NE(std::string::npos, help.out.find("--image")) << help.out;
  EXPECT_EQ("", help.err);
  for (const char* option : {"--version", "-V"}) {
    const Ran version = nvdecode({option});
    EXPECT_EQ(kExitOk, version.status);
    EXPECT_EQ("nvdecode (nvburn) " NVBURN_VERSION "\n", version.out);
  }
}

// Each failure here concerns the file and not the command line, so it gives kExitFile and one line
// of error, without the pointer to --help. Standard output stays empty, which keeps a redirected
// result from holding half a decoding.
TEST(Cli, FilesThatCannotBeReadExitWithOne) {
  TempDir dir("nvdecode-cli");
  std::filesystem::create_directory(dir.path() / "maps");
  // The file has content, but blanks, tabs and line ends do not count as characters of a pair, so
  // it is reported as holding none.
  const std::string empty = dir.write("empty.map", " \n\t\n");
  // A configuration file given without --image, and prose: counted by hand, 11 of their 19 pairs
  // of characters (NO ID =0 NE =U SE DS PD =N OT US) and 16 of 19 are no hex.
  const std::string cfg = dir.write("5170C.cfg", "NODEID = 00 D5 2A 70 00 36\nANE = USED\nSPD = NOTUSED\n");
  // Without its blanks the sentence has 39 characters: 19 pairs and a lone "t". Just "ca", "ed"
  // and "ee" read as hexadecimal, which leaves the 16 of the expected message. A change to the
  // wording changes that count.
  const std::string prose = dir.write("notes.txt", "card 7 of the line, checked by the evening shift\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-m", "5170", dir.file("missing.map")},
       "cannot open '" + dir.file("missing.map") + "': No such file or directory"},
      {{"-i", "-m", "5170", dir.file("missing.cfg")},
       "cannot open '" + dir.file("missing.cfg") + "': No such file or directory"},
      {{"-m", "5170", dir.file("maps")}, "cannot open '" + dir.file("maps") + "': Is a directory"},
      {{"-m", "5170", empty}, empty + " holds no pair of hexadecimal digits: no map to decode"},
      {{"-m", "5170C-pci", cfg},
       cfg + " is no map: 11 of its first 19 pairs of characters are not hexadecimal, so it looks like other text "
             "(a configuration file goes with --image)"},
      {{"-m", "5170", prose},
       prose + " is no map: 16 of its first 19 pairs of characters are not hexadecimal, so it looks like other text "
               "(a configuration file goes with --image)"},
  };
  for (const auto& c : cases) {
    const Ran ran = nvdecode(c.args);
    EXPECT_EQ(kExitFile, ran.status) << c.err;
    EXPECT_EQ("", ran.out) << c.err;
    EXPECT_EQ("nvdecode: " + c.err + "\n", ran.err);
  }
}

TEST(Cli, DecodesAMapFileAndWarnsOfWhatItLacks) {
  TempDir dir("nvdecode-cli");
  EepromBuffer card = EepromTemplate;
  // Makes the card differ from the template in the last byte of the station address, so output
  // built from the template alone would fail. The byte lies below 0x40 and is therefore still in
  // the file that is cut to 64 bytes.
  card.set_byte(0x13, 0x42);
  const std::string dump = dump_of(card);
  // The offsets follow from dump_of, which writes three characters a byte and 49 a line. substr(6)
  // skips "50 51 ", 4 * 49 - 1 keeps four lines less the last line end, and 39 is 13 * 3, the
  // place of byte 0x0D. Each damaged file still decodes with kExitOk; the damage shows up as a
  // warning.
  const struct {
    const char* what;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"a dump", dump, ""},
      {"pairs split by blanks", "5 0 5 1 " + dump.substr(6), ""},
      {"64 bytes", dump.substr(0, 4 * 49 - 1), "nvdecode: F holds 64 bytes; bytes 0x40-0xFF are the template's\n"},
      {"a pair that does not convert", dump.substr(0, 39) + "G2" + dump.substr(41),
       "nvdecode: F: the pair of byte 0x0D is no hexadecimal byte; the template's value is kept\n"},
      {"a pair too many", dump + "FF", "nvdecode: F holds 257 pairs; those past the 256th are ignored\n"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("card.map", c.bytes);
    const Ran ran = nvdecode({"--model=5170C-pci", path});
    EXPECT_EQ(kExitOk, ran.status) << c.what;
    std::string err = c.err;
    // Puts the real path in place of the first F. The blank in the search keeps the F's of "0xFF"
    // out of it, and an empty expectation has no match and stays empty.
    if (const std::size_t f = err.find(" F"); f != std::string::npos) err.replace(f + 1, 1, path);
    EXPECT_EQ(err, ran.err) << c.what;
    // What the file lacks or cannot say stays the template's, which this card also holds.
    EXPECT_EQ(decode_map(card, ChipVariant::Model5170CPci, path), ran.out) << c.what;
    EXPECT_EQ(c.bytes, dir.read("card.map")) << c.what << ": the file is left as it was";
  }
}

// Expected maps worked out by hand: the template's words sum to 5C51; with
// 36 in place of 35 at 0x13 they sum to 5D51, so the checksum word is A2AF.
TEST(Cli, ImageIsPrintedAsAMapWithTheChecksumWhereTheModelHasOne) {
  TempDir dir("nvdecode-cli");
  const std::string cfg = dir.write("5170C.cfg", "NODEID = 00 D5 2A 70 00 36\n");
  EepromBuffer expected = EepromTemplate;
  // Byte 0x13 is the high byte of its word, so going from 35 to 36 adds 0x0100 to the sum.
  expected.set_byte(0x13, 0x36);
  const Ran plain = nvdecode({"--image", "--model", "5170", cfg});
  EXPECT_EQ(kExitOk, plain.status);
  EXPECT_EQ(dump_of(expected), plain.out);
  EXPECT_EQ("", plain.err);
  // The checksum word A2AF is 0x10000 less 5D51 and is stored low byte first: AF at 0x32, A2 at
  // 0x33. The 5170 image above has no checksum, so these bytes are changed after that comparison.
  expected.set_byte(0x32, 0xAF);
  expected.set_byte(0x33, 0xA2);
  // Short options can be joined: -i takes no argument, so the m behind it is read as -m and takes
  // the next word as the model.
  const Ran summed = nvdecode({"-im", "5170C-pci", cfg});
  EXPECT_EQ(kExitOk, summed.status);
  EXPECT_EQ(dump_of(expected), summed.out);
  EXPECT_EQ("NODEID = 00 D5 2A 70 00 36\n", dir.read("5170C.cfg")) << "the file is never rewritten";
}

TEST(Cli, ImagePrintsWhatNvburnPrintsWhileReadingTheFile) {
  TempDir dir("nvdecode-cli");
  const std::string node = "NODEID = 00 D5 2A 70 00 36\n";
  // Has no line end of its own, which is why the reason that follows has to begin with one.
  const std::string warning2 = "\a\nUnrecognized command format at line 2 !!!\n  The line has been ignored!";
  // nvdecode's reason starts a line of its own behind nvburn's warning.
  const std::string bogus = "\nnvdecode: F:2: unknown keyword 'BOGUS', line ignored\n";
  // The outcome hangs on the whole file, not on one line. The template's own address, ending in
  // 35, counts as no setting and ends the run, yet the same file passes with --mf, since that
  // option is itself a change.
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> options;
    int status;
    std::string err;  ///< F stands for the file's name
  } cases[] = {
      {"a warning, then a Version newline", node + "BOGUS = 1\nVersion = 2\n", {}, kExitOk, warning2 + bogus + "\n"},
      {"a warning ends the file: its line is ended", node + "BOGUS = 1\n", {}, kExitOk, warning2 + bogus},
      {"no NODEID", "GEP = 11\n", {}, kExitFile,
       "nvdecode: F: no NODEID line gave the station address: the file has none, and nothing is written from a file "
       "without one\n\a\a\a'NodeID' command must be specified  !\nnvdecode: F" + kWouldEnd},
      {"a keyword twice", node + "ANE = USED\nANE = USED\n", {}, kExitFile,
       "\a\a\a Duplicated Command at line 3 !\nnvdecode: F" + kWouldEnd},
      {"beyond ENDID", node + "ENDID = 00 D5 2A 70 00 35\n", {}, kExitFile,
       "nvdecode: F: the next adapter would get 00 D5 2A 70 00 36, beyond its ENDID 00 D5 2A 70 00 35 (of which the "
       "last three bytes count); nothing was written to it\n"
       " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \nnvdecode: F" + kWouldEnd},
      {"nothing changed", "NODEID = 00 D5 2A 70 00 35\n", {}, kExitFile,
       "\a\a\a No setting is specified by user!\n A default configuration has been set!\nnvdecode: F" + kWouldEnd},
      {"nothing changed but /mf", "NODEID = 00 D5 2A 70 00 35\n", {"--mf"}, kExitOk, ""},
      {"a NODEID line the reader ignores", "NODEID = 00:D5:2A:76:00:00\nGEP = 11\n", {}, kExitFile,
       "\a\nUnrecognized command format at line 1 !!!\n  The line has been ignored!\nnvdecode: F:1: value "
       "'00:D5:2A:76:00:00' of NODEID is no two-digit hexadecimal byte, line ignored\nnvdecode: F: no NODEID line "
       "gave the station address (see the warning above); nothing was written, so that no station address is given "
       "out twice\n\a\a\a'NodeID' command must be specified  !\nnvdecode: F" + kWouldEnd},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("x.cfg", c.file);
    std::vector<std::string> args{"--image", "--model", "5176", path};
    // The options go behind the file name, so the --mf case also shows that an option is accepted
    // after the operand.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Ran ran = nvdecode(args);
    EXPECT_EQ(c.status, ran.status) << c.what;
    std::string err = c.err;
    // The name can occur several times, so every mark is replaced, 10 being the length of
    // "nvdecode: ". Searching for the longer mark matters: a plain " F" would also hit nvburn's
    // own " Fail:".
    for (std::size_t f = err.find("nvdecode: F"); f != std::string::npos; f = err.find("nvdecode: F", f + 1))
      err.replace(f + 10, 1, path);
    EXPECT_EQ(err, ran.err) << c.what;
    // A good run prints a full map of 16 lines of 49 characters, and a failed one prints nothing,
    // not even the part read before the error.
    EXPECT_EQ(c.status == kExitOk ? 16u * 49u : 0u, ran.out.size()) << c.what;
  }
}

TEST(Cli, MultiFunctionSetsBitFiveOfByte1F) {
  TempDir dir("nvdecode-cli");
  const std::string path = dir.write("x.cfg", "NODEID = 00 D5 2A 70 00 35\nDELAY = 04\n");
  const Ran ran = nvdecode({"--image", "--mf", "-m", "5140", path});
  // Stops here on failure, because substr below throws when the output is shorter than its start
  // offset.
  ASSERT_EQ(kExitOk, ran.status) << ran.err;
  // Byte 0x1F is the last of the second line, at 49 + 15 * 3 = 94. DELAY sets the byte to 04 and
  // --mf adds bit 5, 0x20, which makes 24; a result of 20 would mean that the option had
  // overwritten DELAY.
  EXPECT_EQ("24", ran.out.substr(49 + 15 * 3, 2)) << "byte 0x1F: DELAY's 04 and the multi-function bit";
}

}  // namespace
}  // namespace nvburn::decode::testing
