// import_file_test.cpp: nvledger import in-process on both engines: the forms of a line, a listing
// carried from one ledger into another, every refusal named with nothing added, and --skip-held.
#include <gtest/gtest.h>

#include "nvledger/cli.h"
#include "nvledger/ledger_rows.h"

namespace nvburn::nvledger::testing {
namespace {

// What one run left behind. The status starts at -1, which no test expects, so a value never
// filled in cannot pass for a result.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the command in-process with an Output of its own, so nothing carries over between runs but
// the ledger. The ledger is opened as station service-bench, which is the station an imported row
// gets when its line names none.
Ran nvledger(const EngineLedger& ledger, std::vector<std::string> args) {
  Output output;
  const Environment env{.ledger = ledger.where(), .open = EngineLedger::options("service-bench")};
  const int status = run(args, env, output);
  return {status, output.out, output.err};
}

class NvledgerImport : public EngineTest {
 protected:
  // This override replaces the base's set-up, so it has to call it itself. The ledger is then
  // created, because import and list expect one to be there.
  void SetUp() override {
    EngineTest::SetUp();
    ledger().init();
  }
  // This member hides the free function of the same name, hence the qualified call. Tests that
  // need a second ledger call testing::nvledger directly.
  Ran nvledger(std::vector<std::string> args) { return testing::nvledger(ledger(), std::move(args)); }
  /// A file of the test's own folder holding `text`; its path.
  std::string file(const std::string& text) { return ledger().dir().write("old.csv", text); }
};

TEST_P(NvledgerImport, EachLineBecomesAProgrammedRowWithWhatItGives) {
  // Between them the lines cover CRLF ends, a blank line, capital digits, spaces instead of
  // colons, a space after the comma, quoted fields with doubled quotes, an empty location and a
  // last line without a line end. The blank line is skipped and not counted, so four addresses go
  // in.
  const std::string path = file("00:d5:2a:70:00:40\r\n"
                                "\r\n"
                                "00:D5:2A:70:00:41, line-9\r\n"
                                "00 D5 2A 70 00 42,line-9,0000:05:00.0,5176,2025-03-04T05:06:07Z\r\n"
                                "\"00:d5:2a:70:00:43\",\"bench \"\"7\"\", east\",,5170B-pci,2025-03-04");
  const Ran imported = nvledger({"import", path});
  EXPECT_EQ(kExitOk, imported.status) << imported.err;
  EXPECT_EQ("imported 4 addresses from " + path + "\n", imported.out);
  EXPECT_EQ("", imported.err);

  // All rows of one import share this run, made from the path and the time of the import. It
  // contains a comma, so the listing puts it in quotes.
  const std::string run = "\"import of " + path + ", 2026-12-24T08:00:00Z\"";
  const Ran csv = nvledger({"list", "--csv"});
  // Rows are listed by time, not in file order. The bare date 2025-03-04 becomes midnight, so the
  // file's last line comes first; the two lines without a time take the import's clock and come
  // last.
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n"
            "2025-03-04T00:00:00Z,\"bench \"\"7\"\", east\",,5170B-pci,00:d5:2a:70:00:43,programmed," + run + ",,\n"
            "2025-03-04T05:06:07Z,line-9,0000:05:00.0,5176,00:d5:2a:70:00:42,programmed," + run + ",,\n"
            "2026-12-24T08:00:00Z,service-bench,,,00:d5:2a:70:00:40,programmed," + run + ",,\n"
            "2026-12-24T08:00:00Z,line-9,,,00:d5:2a:70:00:41,programmed," + run + ",,\n",
            csv.out)
      << "a field left out is the import's: its time, its station, no location or model";
}

TEST_P(NvledgerImport, TheProgrammedRowsOfOneLedgerGoIntoAnotherAsTheyWere) {
  EngineLedger earlier(GetParam());
  earlier.init();
  fill(earlier);
  // fill() leaves rows in several states, so the listing is narrowed to the one state that import
  // accepts.
  const Ran shipped = testing::nvledger(earlier, {"list", "--csv", "--state", "programmed"});
  ASSERT_EQ(kExitOk, shipped.status) << shipped.err;
  const std::string path = file(shipped.out);
  const Ran imported = nvledger({"import", path});
  EXPECT_EQ(kExitOk, imported.status) << imported.err;
  EXPECT_EQ("imported 2 addresses from " + path + "\n", imported.out);
  // The listing's heading has a run column, so each row keeps the run it had and no "import of"
  // text takes its place.
  EXPECT_EQ(shipped.out, nvledger({"list", "--csv"}).out) << "time, station, run and image as they were";

  const Ran everything = testing::nvledger(earlier, {"list", "--csv"});
  // file() writes old.csv again, so path now names the complete listing.
  const Ran refused = nvledger({"import", file(everything.out)});
  EXPECT_EQ(kExitFailure, refused.status);
  EXPECT_NE(std::string::npos,
            refused.err.find(path + ":4: a row in state 'failed': only programmed rows are imported "
                                    "('nvledger list --csv --state programmed' lists those alone)\n"))
      << refused.err;
}

// A listing quotes and neutralises text against spreadsheets' formulas; an
// import of it takes away the quote the listing put in front, and only that.
TEST_P(NvledgerImport, AListingOfAwkwardTextImportedIntoAFreshLedgerGivesItsRowsAsTheyWere) {
  // The texts start with characters a spreadsheet takes for a formula (=, +, -, @, tab, carriage
  // return), start with a single quote of their own, or hold commas, double quotes and outer
  // spaces. +1 must come back without the quote the listing added, 'quoted with the one it had.
  // The spaces of " padded " must survive too, although the unquoted " line-9" of the first test
  // loses its own.
  const struct {
    const char *station, *location, *model;
  } awkward[] = {
      {"=HYPERLINK(\"http://x.example/\",\"click\")", "0000:03:00.0", "5176"},
      {"+1", "+0000:03:00.0", "=5176"},
      {"-2", "-", "@5176"},
      {"@SUM(A1)", "\tslot 3", "5176\t"},
      {"'quoted", "'", "''"},
      {"'=already text", "''+1", "'\t"},
      {"east, bay 2", ",", "a,\"b\""},
      {"bench \"7\"", "\"", "\"=1\""},
      {" padded ", " ", "\r5176"},
  };
  EngineLedger earlier(GetParam());
  earlier.init();
  for (std::size_t n = 0; n < std::size(awkward); ++n) {
    SCOPED_TRACE(awkward[n].station);
    // A row's station is the name its ledger was opened under, so each case needs an opening of
    // its own.
    const std::unique_ptr<ledger::Ledger> station = earlier.open(awkward[n].station);
    ASSERT_TRUE(station);
    // Adding n gives every case a different address, from 00:d5:2a:70:00:00 up to
    // 00:d5:2a:70:00:08. The run starts with the station's text, so the run column is put to the
    // same trial.
    const ledger::ReserveOutcome reserved =
        station->reserve(StationAddress{0x00D52A700000 + n},
                         {.run = std::string(awkward[n].station) + "/1/2026-12-24T08:00:00Z"},
                         {.location = awkward[n].location, .model = awkward[n].model});
    // Checked before std::get, which throws if the outcome holds anything but a reservation.
    ASSERT_TRUE(std::holds_alternative<ledger::Reservation>(reserved));
    ASSERT_TRUE(station->record_programmed(std::get<ledger::Reservation>(reserved), {.image_sha256 = kSha}));
  }
  const Ran listed = testing::nvledger(earlier, {"list", "--csv"});
  ASSERT_EQ(kExitOk, listed.status) << listed.err;
  const Ran imported = nvledger({"import", file(listed.out)});
  ASSERT_EQ(kExitOk, imported.status) << imported.err;

  // The stored records are compared, not just the two listings: if listing altered a text in the
  // same way on both sides, the CSV would agree while the ledgers did not.
  const ledger::Result<std::vector<ledger::Record>> before = earlier.open()->list(), after = ledger().open()->list();
  ASSERT_TRUE(before && after);
  ASSERT_EQ(before->size(), after->size());
  for (std::size_t n = 0; n < before->size(); ++n) {
    const ledger::Record &was = (*before)[n], &is = (*after)[n];
    SCOPED_TRACE(was.station);
    // Records are paired by position, so both ledgers have to list them in the same order; the
    // equal sizes checked above keep the index in range.
    EXPECT_EQ(std::tie(was.address, was.state, was.at, was.station, was.run, was.location, was.model, was.image_sha256),
              std::tie(is.address, is.state, is.at, is.station, is.run, is.location, is.model, is.image_sha256));
  }
  EXPECT_EQ(listed.out, nvledger({"list", "--csv"}).out);
}

TEST_P(NvledgerImport, EveryLineThatCannotGoInIsNamedAndNothingGoesIn) {
  // Puts 00:d5:2a:70:00:57 on the ledger beforehand, so that the eighth line meets an address
  // already reserved.
  ASSERT_TRUE(std::holds_alternative<ledger::Reservation>(ledger().open("line-3")->reserve(
      StationAddress{0x00D52A700057}, {.run = "r"}, {.location = "0000:03:00.0", .model = "5176"})));
  const struct {
    std::string line;
    std::string says;  ///< empty for a line that would go in
  } lines[] = {
      {.line = "00:d5:2a:70:00:50", .says = ""},
      {.line = "00:d5:2a:70:00", .says = "'00:d5:2a:70:00' is not a station address; write it 00:d5:2a:70:00:35"},
      {.line = "00:d5:2a:70:00:51,a,b,c,2026-13-01", .says = "'2026-13-01' is not a UTC time; write it 2026-12-24T08:00:00Z"},
      {.line = "00:d5:2a:70:00:52,a,b,c,2026-12-24T08:00:00Z,e",
       .says = "6 values, where at most 5 stand: address, station, location, model and time"},
      {.line = "\"00:d5:2a:70:00:53,a", .says = "a double quote is left open"},
      {.line = "00:d5:2a:70:00:54,\"a\"b", .says = "a double quote is left open"},
      {.line = "00:d5:2a:70:00:50,line-1", .says = "00:d5:2a:70:00:50 stands on line 1 too"},
      {.line = "00:d5:2a:70:00:57",
       .says = "00:d5:2a:70:00:57 is already reserved on the ledger (station line-3, 2026-12-24T08:00:00Z)"},
      {.line = "00:d5:2a:70:00:58,,,,2026-12-24T08:00Z", .says = ""},
  };
  std::string text, says;
  std::size_t number = 0, refused = 0;
  for (const auto& l : lines) {
    text += l.line + "\n";
    ++number;
    if (l.says.empty()) continue;
    ++refused;
    says += "nvledger: " + ledger().dir().file("old.csv") + ":" + std::to_string(number) + ": " + l.says + "\n";
  }
  const std::string path = file(text);
  const Ran ran = nvledger({"import", path});
  EXPECT_EQ(kExitFailure, ran.status);
  EXPECT_EQ("", ran.out);
  EXPECT_EQ(says + "nvledger: nothing of " + path + " was imported: " + std::to_string(refused) + " lines are refused\n",
            ran.err);
  // With commas on both sides the search matches the state column, so a single good line let in
  // would be found.
  const Ran left = nvledger({"list", "--csv"});
  EXPECT_EQ(std::string::npos, left.out.find(",programmed,")) << "the reservation alone:\n" << left.out;
}

TEST_P(NvledgerImport, AHeadingNamesTheColumnsAndEachRowMustFillThem) {
  // The literal is split after the byte-order mark because the A and both d's of "Address" are hex
  // digits and would be read into the escape. The image is given in capitals and listed in small
  // letters.
  const std::string path = file("\xEF\xBB\xBF" "Address,TIME,image_sha256\n"
                                "00:d5:2a:70:00:60,2026-01-02T03:04:05Z," + std::string(64, 'A') + "\n");
  const Ran headed = nvledger({"import", path});
  EXPECT_EQ(kExitOk, headed.status) << headed.err;
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n"
            "2026-01-02T03:04:05Z,service-bench,,,00:d5:2a:70:00:60,programmed,\"import of " + path +
                ", 2026-12-24T08:00:00Z\"," + std::string(64, 'a') + ",\n",
            nvledger({"list", "--csv"}).out)
      << "the heading's names in any case, after a byte-order mark";
  const struct {
    std::string text, says;
  } cases[] = {
      {.text = "address,time\n00:d5:2a:70:00:61\n", .says = ":2: 1 values, where the heading names 2"},
      {.text = "address,image_sha256\n00:d5:2a:70:00:61,abc\n",
       .says = ":2: 'abc' is not the SHA-256 of an image (64 hexadecimal digits)"},
      {.text = "address,state\n00:d5:2a:70:00:61,reserved\n",
       .says = ":2: a row in state 'reserved': only programmed rows are imported "
               "('nvledger list --csv --state programmed' lists those alone)"},
      {.text = "time,station\n2026-01-02,line-1\n", .says = ":1: 'time' is not a station address; write it 00:d5:2a:70:00:35"},
  };
  for (const auto& c : cases) {
    const std::string refused = file(c.text);
    const Ran ran = nvledger({"import", refused});
    EXPECT_EQ(kExitFailure, ran.status) << c.text;
    // Only the start of the error output is compared, because the summary that nothing was
    // imported follows the refusal.
    EXPECT_EQ(0u, ran.err.find("nvledger: " + refused + c.says + "\n")) << ran.err;
  }
}

TEST_P(NvledgerImport, HeldAddressesAreRefusedOrLeftOutWithSkipHeld) {
  fill(ledger());
  // On the filled ledger 35 is programmed and 37 is held for a board whose writing had begun; 50
  // is free. It stands between the two, so the import has to carry on past a refusal.
  const std::string path = file("00:d5:2a:70:00:35\n00:d5:2a:70:00:50\n00:d5:2a:70:00:37\n");
  // Kept without prefix and ending, because the two runs finish it differently: the first with a
  // plain line end, the second with "; left out".
  const std::string held35 = path + ":1: 00:d5:2a:70:00:35 is already programmed on the ledger (station line-1, "
                                    "2026-12-24T08:00:01Z)";
  const std::string held37 = path + ":3: 00:d5:2a:70:00:37 is already held on the ledger (station line-1, "
                                    "2026-12-24T08:00:05Z) for the 5176 board whose EEPROM its run began to write "
                                    "(then at 0000:06:00.0)";
  const Ran refused = nvledger({"import", path});
  EXPECT_EQ(kExitFailure, refused.status);
  EXPECT_EQ("nvledger: " + held35 + "\nnvledger: " + held37 + "\nnvledger: nothing of " + path +
                " was imported: 2 lines are refused\n",
            refused.err);
  // The free address was not added either: without --skip-held one held line stops the whole file.
  EXPECT_TRUE(nvledger({"find", "00:d5:2a:70:00:50"}).out.empty());

  // Has to come after the refused run, since it adds 50, which would then be held itself. The
  // three lines split into 1 imported and 2 left out; these are still named on the error stream,
  // but the status is success.
  const Ran skipped = nvledger({"import", "--skip-held", path});
  EXPECT_EQ(kExitOk, skipped.status) << skipped.err;
  EXPECT_EQ("imported 1 address from " + path + ", left out 2 held\n", skipped.out);
  EXPECT_EQ("nvledger: " + held35 + "; left out\nnvledger: " + held37 + "; left out\n", skipped.err);
  EXPECT_NE(std::string::npos, nvledger({"find", "00:d5:2a:70:00:50"}).out.find("  programmed\n"));
}

TEST_P(NvledgerImport, AFileWithoutAnAddressOrThatCannotBeReadAddsNothing) {
  // An empty name gives the path of the folder itself. Linux lets a directory be opened for
  // reading and fails only the read, so this case reaches "cannot read" where the missing file
  // stops at "cannot open".
  const std::string dir = ledger().dir().file("");
  // The files are written while this array is initialised, before the first run. The heading
  // therefore goes into a file of its own: a second file() call would overwrite the blank lines in
  // old.csv.
  const struct {
    std::string path, says;
  } cases[] = {
      {.path = file("\n  \n"), .says = ledger().dir().file("old.csv") + " holds no address to import: nothing was imported"},
      {.path = ledger().dir().write("heading.csv", "time,station,location,model,address,state,run,image_sha256,detail\n"),
       .says = ledger().dir().file("heading.csv") + " holds no address to import: nothing was imported"},
      {.path = ledger().dir().file("missing.csv"),
       .says = "cannot open '" + ledger().dir().file("missing.csv") + "': No such file or directory"},
      {.path = dir, .says = "cannot read '" + dir + "': Is a directory"},
  };
  for (const auto& c : cases) {
    const Ran ran = nvledger({"import", c.path});
    // A file with nothing to import counts as a failure, not as a success with zero addresses.
    EXPECT_EQ(kExitFailure, ran.status) << c.path;
    EXPECT_EQ("", ran.out);
    EXPECT_EQ("nvledger: " + c.says + "\n", ran.err);
  }
}

// Runs every import test on both engines, which must give the same messages and listings, as the
// expected texts do not depend on the parameter.
INSTANTIATE_TEST_SUITE_P(Engines, NvledgerImport, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::nvledger::testing
