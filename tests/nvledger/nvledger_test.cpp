// nvledger_test.cpp: nvledger's commands, forms and statuses, in-process, on both engines.
#include "nvledger/cli.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "ledger/schema.h"
#include "nvledger/commands.h"
#include "nvledger/ledger_rows.h"

namespace nvburn::nvledger::testing {
namespace {

// What one run of nvledger gave: its exit status and its two streams as text, held apart so that a
// test can tell a row printed for a program to read from a remark meant for the operator.
struct Ran {
  int status = -1;
  std::string out, err;
};

// EngineTest supplies ledger(), the ledger of the engine under test, so the tests here never name
// an engine. Commands meet that ledger by its location, as a program started on its own would, and
// not through an object the test holds.
class NvledgerTest : public EngineTest {
 protected:
  Ran nvledger(std::vector<std::string> args, std::istream* input = nullptr, const std::string& station = "service-bench") {
    Output output;
    const Environment env{.ledger = ledger().where(), .open = EngineLedger::options(station), .input = input};
    const int status = run(args, env, output);
    return {status, output.out, output.err};
  }
  // init() has to come first, as fill() opens its stations on the finished schema. An ASSERT that
  // fails inside fill() ends fill() alone: the test fails but runs on over a partly filled ledger,
  // so look at the first failure reported and not at the ones that follow from it.
  void filled() {
    ledger().init();
    fill(ledger());
  }

 private:
  std::unique_ptr<EngineLedger> ledger_;
};

// In the order the rows reached their state: line 2's row, made last, is of
// the same second as the first row, and comes right after it.
TEST_P(NvledgerTest, ListPrintsOneAlignedRowPerAdapterInTheOrderOfTheirTimes) {
  // A station's clock moves one second with each step it records. The six steps of line-1
  // (reserve, program, reserve, fail, reserve, write) fall on 08:00:00 to 08:00:05, and a row
  // carries the time of its latest step: 08:00:01, 08:00:03 and 08:00:05. The service run belongs
  // to no adapter's row, so the list has four rows and not five.
  filled();
  const Ran list = nvledger({"list"});
  EXPECT_EQ(kExitOk, list.status) << list.err;
  // A column is as wide as its widest cell or heading, plus two spaces. MODEL takes 12 characters
  // here because "5170C+-pci" has 10; the last column gets no padding, so no line ends in spaces.
  EXPECT_EQ(
      "TIME                  STATION         LOCATION      MODEL       ADDRESS            STATE\n"
      "2026-12-24T08:00:01Z  line-1          0000:03:00.0  5170C+-pci  00:d5:2a:70:00:35  programmed\n"
      "2026-12-24T08:00:01Z  line 2, \"east\"  0000:06:00.0  5176        00:d5:2a:70:00:36  programmed\n"
      "2026-12-24T08:00:03Z  line-1          0000:06:00.0  5176        00:d5:2a:70:00:36  failed\n"
      "2026-12-24T08:00:05Z  line-1          0000:06:00.0  5176        00:d5:2a:70:00:37  writing\n",
      list.out);
  EXPECT_EQ("", list.err);
}

TEST_P(NvledgerTest, CsvQuotesWhatNeedsItAndAddsTheRunAndTheImage) {
  filled();
  const Ran csv = nvledger({"list", "--csv"});
  EXPECT_EQ(kExitOk, csv.status) << csv.err;
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n"
            "2026-12-24T08:00:01Z,line-1,0000:03:00.0,5170C+-pci,00:d5:2a:70:00:35,programmed," + kRunOne + "," +
                kSha + ",\n"
            "2026-12-24T08:00:01Z,\"line 2, \"\"east\"\"\",0000:06:00.0,5176,00:d5:2a:70:00:36,programmed,"
            "\"line 2, \"\"east\"\"/7/2026-12-24T08:00:02Z\"," + kSha + ",\n"
            "2026-12-24T08:00:03Z,line-1,0000:06:00.0,5176,00:d5:2a:70:00:36,failed," + kRunOne + ",,\n"
            "2026-12-24T08:00:05Z,line-1,0000:06:00.0,5176,00:d5:2a:70:00:37,writing," + kRunOne + ",,\n",
            csv.out);
}

TEST_P(NvledgerTest, JsonIsAnArrayOfObjectsWithEveryColumn) {
  filled();
  // The option stands before the command here and after it in other tests: both orders have to
  // parse to the same thing.
  const Ran json = nvledger({"--json", "list"});
  EXPECT_EQ(kExitOk, json.status) << json.err;
  const nlohmann::json rows = nlohmann::json::parse(json.out);
  // This must be an ASSERT: indexing a const JSON array past its end is undefined behaviour, so
  // the test has to stop before rows[1] and rows[3] when rows are missing.
  ASSERT_EQ(4u, rows.size());
  // Comparing the whole object makes a missing column fail as well as an extra one, which checks
  // of single keys would not do. An empty detail is still present, as an empty string.
  EXPECT_EQ((nlohmann::json{{"time", "2026-12-24T08:00:01Z"}, {"station", "line 2, \"east\""},
                            {"location", "0000:06:00.0"}, {"model", "5176"}, {"address", "00:d5:2a:70:00:36"},
                            {"state", "programmed"}, {"run", kRunTwo}, {"image_sha256", kSha}, {"detail", ""}}),
            rows[1]);
  EXPECT_EQ("writing", rows[3]["state"]);
}

TEST_P(NvledgerTest, FindShowsEveryRowOfTheAddressAndItsServiceRuns) {
  filled();
  // The address is typed in two ways, upper case with colons and bytes split by spaces, and comes
  // back in one form, lower case with colons. The second case mixes two kinds of record in order
  // of time: the adapter's row at 08:00:01, then the service run at 08:00:02, whose state column
  // reads "service /w".
  const struct {
    std::string address;
    std::string out;
  } cases[] = {
      {.address = "00:D5:2A:70:00:36",
       .out = "TIME                  STATION         LOCATION      MODEL  ADDRESS            STATE\n"
              "2026-12-24T08:00:01Z  line 2, \"east\"  0000:06:00.0  5176   00:d5:2a:70:00:36  programmed\n"
              "2026-12-24T08:00:03Z  line-1          0000:06:00.0  5176   00:d5:2a:70:00:36  failed\n"},
      {.address = "00 D5 2A 70 00 35",
       .out = "TIME                  STATION         LOCATION      MODEL       ADDRESS            STATE\n"
              "2026-12-24T08:00:01Z  line-1          0000:03:00.0  5170C+-pci  00:d5:2a:70:00:35  programmed\n"
              "2026-12-24T08:00:02Z  line 2, \"east\"  0000:03:00.0  5170C+-pci  00:d5:2a:70:00:35  service /w\n"},
  };
  for (const auto& c : cases) {
    const Ran find = nvledger({"find", c.address});
    EXPECT_EQ(kExitOk, find.status) << find.err;
    EXPECT_EQ(c.out, find.out) << c.address;
  }
  // A well-formed address without a record is a failure and no usage error. Standard output stays
  // empty, without even a heading, and the reason goes to standard error.
  const Ran none = nvledger({"find", "00:d5:2a:70:00:38"});
  EXPECT_EQ(kExitFailure, none.status);
  EXPECT_EQ("", none.out);
  EXPECT_EQ("nvledger: nothing on record for 00:d5:2a:70:00:38\n", none.err);
}

TEST_P(NvledgerTest, ReservedAndReleaseTendTheInterruptedAddresses) {
  filled();
  // A run that still runs (this test's process) holds 00:d5:2a:70:00:38 for the board at 0000:07:00.0.
  const std::string live = "line-1/" + std::to_string(::getpid()) + "/2026-12-24T08:00:06Z";
  // Opening line-1 anew starts a new clock at 08:00:00. This row is made last, yet it is dated
  // before the row left writing at 08:00:05, and so the listing below has to put it first.
  ASSERT_TRUE(std::holds_alternative<ledger::Reservation>(ledger().open("line-1")->reserve(
      StationAddress{0x00D52A700038}, {.run = live, .process = ledger::testing::running_process()},
      {"0000:07:00.0", "5176"})));
  // Of the five rows now on the ledger, the two still held are listed: one reserved, one writing.
  // The note in the detail column goes to the writing row, whose run has ended; the reserved row
  // of the live run has none.
  const Ran open = nvledger({"reserved", "--csv"});
  EXPECT_EQ(kExitOk, open.status);
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n"
            "2026-12-24T08:00:00Z,line-1,0000:07:00.0,5176,00:d5:2a:70:00:38,reserved," + live + ",,\n"
            "2026-12-24T08:00:05Z,line-1,0000:06:00.0,5176,00:d5:2a:70:00:37,writing," + kRunOne +
                ",,\"written; its record may still wait in the outbox of station line-1, whose next run delivers it\"\n",
            open.out)
      << "how far each adapter got, and where it is, in the order of their times";
  // The warning travels on standard error, so the CSV above can still be read by a program. It
  // names the station because the outbox lies there, and a release from elsewhere cannot see what
  // waits in it.
  EXPECT_EQ("nvledger: a writing row whose run has ended may be a board written and verified while the ledger could "
            "not take its record, which then waits in nvburn.outbox on its station (line-1) until the station's next "
            "run of nvburn delivers it; release none of those rows before that run\n",
            open.err);

  // The order of these cases matters: the third releases the address ending in :37, and the fourth
  // asks for the same address again and must find nothing to release. The two refusals before them
  // must leave their rows as they were.
  const struct {
    const char* address;
    int status;
    std::string out, err;
  } releases[] = {
      {.address = "00:d5:2a:70:00:35", .status = kExitFailure, .out = "",
       .err = "nvledger: 00:d5:2a:70:00:35 is programmed (station line-1, 2026-12-24T08:00:01Z): a programmed "
              "address is never released\n"},
      {.address = "00:d5:2a:70:00:38", .status = kExitFailure, .out = "",
       .err = "nvledger: 00:d5:2a:70:00:38 is reserved for the adapter at 0000:07:00.0 by run " + live +
              " of station line-1 since 2026-12-24T08:00:00Z; its run is still running (process " +
              std::to_string(::getpid()) + " on this PC, started when its row says); nothing was released: wait "
              "until that run has ended\n"},
      // Released on the operator's word, with what it was judged on: the
      // run has ended, and its record may yet wait in its outbox.
      {.address = "00:d5:2a:70:00:37", .status = kExitOk,
       .out = "released 00:d5:2a:70:00:37, reserved by line-1 at 2026-12-24T08:00:04Z\n",
       .err = "nvledger: released on this judgement: its run has ended (no process PID on this PC); its record may still "
              "wait in the outbox of station line-1, whose next run delivers it: then the board it names holds the "
              "address, so read that board before it ships\n"},
      {.address = "00:d5:2a:70:00:37", .status = kExitFailure, .out = "",
       .err = "nvledger: 00:d5:2a:70:00:37 is neither reserved nor programmed: nothing to release\n"},
  };
  // The ended process has a number known only at run time, so the expected text carries the mark
  // PID and the number is taken from the row itself. Row 3 is the third reservation that fill()
  // makes, the one left writing. It is read before the loop, while that row is still held.
  const std::string ended = std::to_string(ledger::parse_identity((*ledger().open("line-1")->row(3))->process)->pid);
  for (const auto& r : releases) {
    const Ran release = nvledger({"release", r.address});
    EXPECT_EQ(r.status, release.status) << r.address;
    EXPECT_EQ(r.out, release.out);
    std::string err = r.err;
    // Just one of the expected texts holds the mark; the others pass through unchanged. With a
    // process number of 4242 the text becomes "no process 4242 on this PC".
    if (const std::size_t at = err.find("PID"); at != std::string::npos) err.replace(at, 3, ended);
    EXPECT_EQ(err, release.err);
  }
  // Reads the ledger again, since the messages alone do not prove what was done: the released
  // address must be gone and the refused one still held.
  const Ran left = nvledger({"reserved", "--csv"});
  EXPECT_EQ(kExitOk, left.status);
  EXPECT_EQ(std::string::npos, left.out.find("00:d5:2a:70:00:37")) << left.out;
  EXPECT_NE(std::string::npos, left.out.find("00:d5:2a:70:00:38")) << "its run still holds it";
}

// Only a board whose run has ended may have its record waiting in an outbox.
TEST_P(NvledgerTest, ReservedNamesNoOutboxForABoardItsRunIsStillWriting) {
  // Starts from an empty ledger and not from filled(): the ended run's writing row there would
  // bring the outbox warning, and the check for an empty standard error could not hold.
  ledger().init();
  std::unique_ptr<ledger::Ledger> station = ledger().open("line-1");
  const std::string live = "line-1/" + std::to_string(::getpid()) + "/2026-12-24T08:00:06Z";
  const auto made = station->reserve(StationAddress{0x00D52A700038},
                                     {.run = live, .process = ledger::testing::running_process()},
                                     {"0000:07:00.0", "5176"});
  // std::get throws when the variant holds something other than a Reservation, so the test stops
  // here with a plain failure first.
  ASSERT_TRUE(std::holds_alternative<ledger::Reservation>(made));
  ASSERT_TRUE(station->mark_writing(std::get<ledger::Reservation>(made)));
  const Ran open = nvledger({"reserved", "--csv"});
  EXPECT_EQ(kExitOk, open.status);
  EXPECT_NE(std::string::npos, open.out.find(",writing," + live + ",,\n")) << open.out;
  EXPECT_EQ("", open.err);
}

// A run of the row's station that found its outbox empty after the row was
// written tells that no record of it waits there: the warning goes, and
// the row says what to do.
TEST_P(NvledgerTest, ReservedSaysWhenTheStationsNextRunFoundItsOutboxEmpty) {
  filled();
  // Reports, as `station`, how many records wait in its outbox, on a clock that starts `later`
  // after the usual 08:00:00. Three things vary between the calls: whose outbox it is, how many
  // records it holds, and whether the report falls before or after the row was written at
  // 08:00:05.
  const auto report = [this](const std::string& station, std::int64_t waiting, std::chrono::seconds later) {
    ASSERT_TRUE(ledger().open(station, EngineLedger::options(station, later))->report_outbox({.run = station + "/9/x"},
                                                                                              waiting));
  };
  // The text stops after "written; " because the words that follow are what the reports change.
  const std::string row = ",writing," + kRunOne + ",,\"written; ";
  // Neither of these two may clear the warning: the first comes from another station, the second
  // says that one record still waits. They must precede the report that does clear it, or they
  // would prove nothing.
  report("line-2", 0, std::chrono::seconds(3600));
  report("line-1", 1, std::chrono::seconds(3600));
  const Ran kept = nvledger({"reserved", "--csv"});
  EXPECT_NE(std::string::npos, kept.out.find(row + "its record may still wait")) << "another station's, or one kept: "
                                                                                  << kept.out;
  EXPECT_NE(std::string::npos, kept.err.find("release none of those rows before that run\n")) << kept.err;
  // With no shift the report is dated 08:00:00, five seconds before the row was written, so a
  // record of that row could have reached the outbox afterwards.
  report("line-1", 0, std::chrono::seconds(0));
  EXPECT_NE(std::string::npos, nvledger({"reserved", "--csv"}).out.find(row + "its record may still wait"))
      << "a report from before the row was written tells nothing";
  // 3600 seconds on from 08:00:00 gives 09:00:00, after the row's 08:00:05 and the very time the
  // row's note must quote.
  report("line-1", 0, std::chrono::seconds(3600));
  const Ran empty = nvledger({"reserved", "--csv"});
  EXPECT_NE(std::string::npos, empty.out.find(row + "station line-1's run at 2026-12-24T09:00:00Z found its outbox "
                                                    "empty: read the board, then release\"\n"))
      << empty.out;
  EXPECT_EQ("", empty.err) << "no warning once no record can wait";
}

TEST_P(NvledgerTest, ReservedSaysWhenNothingIsHeld) {
  // An empty result counts as a failure, so a script can tell it by the status alone without
  // reading any text.
  ledger().init();
  const Ran none = nvledger({"reserved"});
  EXPECT_EQ(kExitFailure, none.status);
  EXPECT_EQ("", none.out);
  EXPECT_EQ("nvledger: no address is reserved\n", none.err);
}

TEST_P(NvledgerTest, InitAndPoolSayWhatTheyDid) {
  const std::string name = ledger().shown();
  // One sequence on one ledger, each step building on those before it, so steps cannot be
  // reordered or dropped singly. The counts follow from the last two bytes: 01:00 to 01:ff is 256
  // addresses, 01:00 to 02:ff is 512. Each threshold is stored by itself: setting 300 keeps the 3
  // days, a larger pool keeps both, and 0 removes the one it is given for. Setting a threshold
  // prints no warning; the next plain `pool` does, as 256 lies below 300.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } steps[] = {
      {.args = {"list"}, .status = kExitFailure, .out = "", .err = "?"},
      {.args = {"init"}, .status = kExitOk, .out = "created the ledger " + name + " at schema version " + std::to_string(ledger::kSchemaVersion) + "\n", .err = ""},
      {.args = {"init"}, .status = kExitOk, .out = "the ledger " + name + " is at schema version " + std::to_string(ledger::kSchemaVersion) + " already\n", .err = ""},
      {.args = {"list", "--json"}, .status = kExitFailure, .out = "[]\n", .err = "nvledger: no adapter on record\n"},
      {.args = {"pool"}, .status = kExitFailure, .out = "",
       .err = "nvledger: the ledger has no pool: each station takes its configuration file's NODEID\n"},
      {.args = {"pool", "00:d5:2a:70:01:00", "00 D5 2A 70 01 FF"}, .status = kExitOk,
       .out = "pool 00:d5:2a:70:01:00 to 00:d5:2a:70:01:ff (256 addresses)\n", .err = ""},
      {.args = {"pool"}, .status = kExitOk,
       .out = "pool 00:d5:2a:70:01:00 to 00:d5:2a:70:01:ff (256 addresses)\n256 left; none drawn in the last 7 days\n"
              "no warning: --warn-below N or --warn-days D sets one\n",
       .err = ""},
      {.args = {"pool", "--warn-days", "3"}, .status = kExitOk,
       .out = "pool 00:d5:2a:70:01:00 to 00:d5:2a:70:01:ff (256 addresses)\nwarns below 3 days at the last week's rate\n",
       .err = ""},
      {.args = {"pool", "--warn-below=300"}, .status = kExitOk,
       .out = "pool 00:d5:2a:70:01:00 to 00:d5:2a:70:01:ff (256 addresses)\n"
              "warns below 300 addresses left or 3 days at the last week's rate\n",
       .err = ""},
      {.args = {"pool"}, .status = kExitOk,
       .out = "pool 00:d5:2a:70:01:00 to 00:d5:2a:70:01:ff (256 addresses)\n256 left; none drawn in the last 7 days\n"
              "warns below 300 addresses left or 3 days at the last week's rate\n",
       .err = "nvledger: the pool has 256 addresses left; none was drawn in the last week\n"},
      {.args = {"pool", "00:d5:2a:70:01:00", "00:d5:2a:70:02:ff"}, .status = kExitOk,
       .out = "pool 00:d5:2a:70:01:00 to 00:d5:2a:70:02:ff (512 addresses)\n", .err = ""},
      {.args = {"pool", "--warn-below", "0"}, .status = kExitOk,
       .out = "pool 00:d5:2a:70:01:00 to 00:d5:2a:70:02:ff (512 addresses)\nwarns below 3 days at the last week's rate\n",
       .err = ""},
  };
  for (const auto& s : steps) {
    const Ran ran = nvledger(s.args);
    EXPECT_EQ(s.status, ran.status) << s.args[0] << ": " << ran.err;
    EXPECT_EQ(s.out, ran.out) << s.args[0];
    // The mark "?" stands for a message whose ending is not compared. A find that returns 0 means
    // that the text begins with the prefix naming the ledger; the words after it may differ
    // between the engines.
    if (s.err != "?") EXPECT_EQ(s.err, ran.err) << s.args[0];
    else EXPECT_EQ(0u, ran.err.find("nvledger: ledger " + name + ": ")) << "a ledger not made yet: " << ran.err;
  }
}

// A network boot's station keeps its run's log on the ledger, and anyone reads it back there.
TEST_P(NvledgerTest, LogKeepsStandardInputAsTheStationsRunLogAndLogsShowsThem) {
  // Logs hang on no adapter's row, so the schema is enough and fill() is not needed.
  ledger().init();
  const std::string run = "==== 2026-12-24 08:00:00 UTC  station line-7  nvburn /pci\nNVB (v.600)  \n\a\a\a No card found !\n";
  // The inputs reach the edges: nothing at all, control characters, bytes beyond ASCII with a last
  // line left open, and one byte over the limit. The open line counts, which makes two lines of
  // line-8's log. The oversized input comes from line-8 too, so the listing below would show a
  // second log of that station if any part of it had been kept.
  const struct {
    std::string station, input;
    int status;
    std::string out, err;
  } keeps[] = {
      {.station = "line-7", .input = "", .status = kExitFailure, .out = "",
       .err = "nvledger: standard input is empty: there is no log to keep\n"},
      {.station = "line-7", .input = run, .status = kExitOk,
       .out = "kept the run log of station line-7 on the ledger (3 lines)\n", .err = ""},
      {.station = "line-8", .input = "caf\xC3\xA9\tok\r\nno line end", .status = kExitOk,
       .out = "kept the run log of station line-8 on the ledger (2 lines)\n", .err = ""},
      {.station = "line-8", .input = std::string(kLongestLog + 1, 'x'), .status = kExitFailure, .out = "",
       .err = "nvledger: standard input holds more than 1 MiB, more than any run's log; no log was kept\n"},
  };
  for (const auto& k : keeps) {
    std::istringstream input(k.input);
    const Ran kept = nvledger({"log"}, &input, k.station);
    EXPECT_EQ(k.status, kept.status) << kept.err;
    EXPECT_EQ(k.out, kept.out);
    EXPECT_EQ(k.err, kept.err);
  }
  // `logs` puts a heading of its own before each log, with the station and the time of keeping;
  // the second "====" line is part of the text that was kept. Bell characters come out as \x07, so
  // showing a log cannot sound or steer the terminal.
  const std::string seven = "==== 2026-12-24T08:00:00Z  station line-7\n==== 2026-12-24 08:00:00 UTC  station line-7  "
                            "nvburn /pci\nNVB (v.600)  \n\\x07\\x07\\x07 No card found !\n";
  // The tab passes as it is, while the carriage return and both bytes of the accented letter are
  // written as hex. The last line gains the line end it lacked, so the heading of a following log
  // would start on a line of its own.
  const std::string eight = "==== 2026-12-24T08:00:00Z  station line-8\ncaf\\xC3\\xA9\tok\\x0D\nno line end\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } shows[] = {
      {.args = {"logs"}, .status = kExitOk, .out = seven + eight, .err = ""},
      {.args = {"logs", "line-8"}, .status = kExitOk, .out = eight, .err = ""},
      {.args = {"logs", "line-9"}, .status = kExitFailure, .out = "", .err = "nvledger: no run log of station line-9\n"},
  };
  for (const auto& show : shows) {
    const Ran shown = nvledger(show.args);
    EXPECT_EQ(show.status, shown.status) << shown.err;
    EXPECT_EQ(show.out, shown.out);
    EXPECT_EQ(show.err, shown.err);
  }
}

TEST_P(NvledgerTest, ANewerSchemaIsRefusedByEveryCommand) {
  filled();
  // Sets the version behind the program's back. The 9 has to stay above kSchemaVersion: once the
  // schema reaches that number the ledger is no longer a newer one, and this value must be raised.
  ASSERT_TRUE(ledger().raw()->query("UPDATE schema_version SET version = 9", {}));
  // These commands need no operand, so the bare word passes the usage checks and reaches the
  // ledger. `init` matters most, as it is the one that would otherwise bring a schema to the
  // program's own version.
  for (const char* command : {"list", "reserved", "init", "pool", "logs"}) {
    const Ran ran = nvledger({command});
    EXPECT_EQ(kExitFailure, ran.status) << command;
    EXPECT_EQ("", ran.out) << command;
    EXPECT_EQ("nvledger: ledger " + ledger().shown() +
                  ": its schema version 9 is newer than this program knows (" + std::to_string(ledger::kSchemaVersion) +
                  "); use a newer nvburn\n",
              ran.err)
        << command;
  }
}

// Both engines share the expected texts word for word; what differs, such as the ledger's name, is
// asked of ledger() at run time.
INSTANTIATE_TEST_SUITE_P(Engines, NvledgerTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

TEST(NvledgerUsage, ErrorsSayWhatIsWrongAndExitWithTwoBeforeTheLedgerIsOpened) {
  const std::string bad = "'00:d5:2a:70:00' is not a station address; write it 00:d5:2a:70:00:35 or \"00 D5 2A 70 00 35\"";
  // The option is a parameter because --since and --until share this wording, and the message has
  // to name the one that was wrong.
  const auto no_time_of = [](const std::string& option, const std::string& given) {
    return option + ": '" + given + "' is no UTC time; write it 2026-12-24T06:00:00Z, 2026-12-24T06:00Z or 2026-12-24";
  };
  const auto no_time = [&](const std::string& given) { return no_time_of("--since", given); };
  // `ledger` is optional so that a case can leave it out: an absent location and an empty
  // --ledger= must give the same error. Several cases sit right at a limit: the report window that
  // is too long spans 366 days and one second, equal --since and --until leave an empty window,
  // and February 29 is given in a year without one. The upper bound of --warn-below is 2^48 - 1,
  // the highest 48-bit address.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> ledger;
    std::string error;
  } cases[] = {
      {.args = {}, .ledger = "sqlite:x.db",
       .error = "missing COMMAND; the commands: list, find, reserved, release, pool, init, log, logs, import, report"},
      {.args = {"show"}, .ledger = "sqlite:x.db",
       .error = "unknown command 'show'; the commands: list, find, reserved, release, pool, init, log, logs, import, report"},
      {.args = {"log", "nvburn.log"}, .ledger = "sqlite:x.db", .error = "log: extra operand 'nvburn.log'"},
      {.args = {"logs", "line-1", "line-2"}, .ledger = "sqlite:x.db", .error = "logs: extra operand 'line-2'"},
      {.args = {"find"}, .ledger = "sqlite:x.db", .error = "find: missing ADDRESS"},
      {.args = {"release", "00:d5:2a:70:00:35", "00:d5:2a:70:00:36"}, .ledger = "sqlite:x.db",
       .error = "release: extra operand '00:d5:2a:70:00:36'"},
      {.args = {"list", "now"}, .ledger = "sqlite:x.db", .error = "list: extra operand 'now'"},
      {.args = {"find", "00:d5:2a:70:00"}, .ledger = "sqlite:x.db", .error = bad},
      {.args = {"pool", "00:d5:2a:70:00:35", "00:d5:2a:70:00"}, .ledger = "sqlite:x.db", .error = bad},
      {.args = {"pool", "00:d5:2a:70:00:35"}, .ledger = "sqlite:x.db",
       .error = "pool takes FIRST and LAST, or nothing to show the pool"},
      {.args = {"pool", "--warn-below", "-1"}, .ledger = "sqlite:x.db",
       .error = "--warn-below: '-1' is no whole number from 0 (no warning) to 281,474,976,710,655"},
      {.args = {"pool", "--warn-days", "1.5"}, .ledger = "sqlite:x.db",
       .error = "--warn-days: '1.5' is no whole number from 0 (no warning) to 3,650"},
      {.args = {"list", "--warn-days", "7"}, .ledger = "sqlite:x.db", .error = "--warn-below and --warn-days go with pool"},
      {.args = {"pool", "00:d5:2a:70:00:35", "00:d5:2a:70:00:34"}, .ledger = "sqlite:x.db",
       .error = "the pool's first address 00:d5:2a:70:00:35 lies above its last 00:d5:2a:70:00:34"},
      {.args = {"release", "--json", "00:d5:2a:70:00:35"}, .ledger = "sqlite:x.db",
       .error = "--json goes with list, find, reserved and report"},
      {.args = {"report", "--csv"}, .ledger = "sqlite:x.db", .error = "--csv goes with list, find and reserved"},
      {.args = {"list", "--csv", "--json"}, .ledger = "sqlite:x.db",
       .error = "--csv and --json exclude each other: give one of them"},
      {.args = {"--json", "find", "00:d5:2a:70:00:35", "--csv"}, .ledger = "sqlite:x.db",
       .error = "--csv and --json exclude each other: give one of them"},
      {.args = {"reserved", "--station", "line-3"}, .ledger = "sqlite:x.db", .error = "--station goes with list and report"},
      {.args = {"find", "00:d5:2a:70:00:35", "--since=2026-12-24"}, .ledger = "sqlite:x.db",
       .error = "--since goes with list and report"},
      {.args = {"report", "--state", "failed"}, .ledger = "sqlite:x.db", .error = "--state goes with list"},
      {.args = {"list", "--until", "2026-12-24"}, .ledger = "sqlite:x.db", .error = "--until goes with report"},
      {.args = {"list", "--html", "line.html"}, .ledger = "sqlite:x.db", .error = "--html goes with report"},
      {.args = {"report", "--watch", "60"}, .ledger = "sqlite:x.db", .error = "--watch goes with report --html"},
      {.args = {"report", "--html", "line.html", "--json"}, .ledger = "sqlite:x.db",
       .error = "--html and --json exclude each other: give one of them"},
      {.args = {"report", "--html", "line.html", "--watch", "0"}, .ledger = "sqlite:x.db",
       .error = "--watch: '0' is no number of seconds from 1 to 86400"},
      {.args = {"report", "--html", "line.html", "--watch", "10s"}, .ledger = "sqlite:x.db",
       .error = "--watch: '10s' is no number of seconds from 1 to 86400"},
      {.args = {"report", "--until", "2026-12-24T25:00Z"}, .ledger = "sqlite:x.db", .error = no_time_of("--until", "2026-12-24T25:00Z")},
      {.args = {"report", "--since", "2026-12-24", "--until", "2026-12-24"}, .ledger = "sqlite:x.db",
       .error = "--since 2026-12-24T00:00:00Z does not come before the end of the window, 2026-12-24T00:00:00Z"},
      {.args = {"report", "import.csv"}, .ledger = "sqlite:x.db", .error = "report: extra operand 'import.csv'"},
      {.args = {"report", "--since", "2025-12-23", "--until", "2026-12-24T00:00:01Z"}, .ledger = "sqlite:x.db",
       .error = "a report covers at most 366 days, and 2025-12-23T00:00:00Z to 2026-12-24T00:00:01Z is longer"},
      {.args = {"list", "--skip-held"}, .ledger = "sqlite:x.db", .error = "--skip-held goes with import"},
      {.args = {"list", "--since", "2026-12-24 06:00"}, .ledger = "sqlite:x.db", .error = no_time("2026-12-24 06:00")},
      {.args = {"list", "--since", "2026-02-29"}, .ledger = "sqlite:x.db", .error = no_time("2026-02-29")},
      {.args = {"list", "--since", "2026-12-24T06:00:00"}, .ledger = "sqlite:x.db", .error = no_time("2026-12-24T06:00:00")},
      {.args = {"list", "--state", "shipped"}, .ledger = "sqlite:x.db",
       .error = "--state: 'shipped' is no state; the states: reserved, writing, programmed, failed, released, abandoned, moved"},
      {.args = {"import"}, .ledger = "sqlite:x.db", .error = "import: missing FILE"},
      {.args = {"import", "a.csv", "b.csv"}, .ledger = "sqlite:x.db", .error = "import: extra operand 'b.csv'"},
      {.args = {"list"}, .ledger = std::nullopt, .error = "no ledger named: set NVBURN_LEDGER or give --ledger"},
      {.args = {"list", "--ledger="}, .ledger = std::nullopt,
       .error = "no ledger named: set NVBURN_LEDGER or give --ledger"},
      {.args = {"list", "--frob"}, .ledger = "sqlite:x.db", .error = "unrecognized option '--frob'"},
      {.args = {"list", "--ledger"}, .ledger = "sqlite:x.db", .error = "option '--ledger' requires an argument"},
  };
  nvburn::testing::TempDir dir("nvledger-usage");
  // Every case must leave standard output empty and end with the hint at --help. The cases share
  // no state, so their order is free.
  for (const auto& c : cases) {
    Output output;
    const Environment env{.ledger = c.ledger, .open = EngineLedger::options()};
    EXPECT_EQ(kExitUsage, run(c.args, env, output)) << c.error;
    EXPECT_EQ("", output.out) << c.error;
    EXPECT_EQ("nvledger: " + c.error + "\nTry 'nvledger --help' for more information.\n", output.err);
  }
}

TEST(NvledgerUsage, HelpAndVersionNeedNoLedger) {
  Output help, version;
  // The empty environment names no ledger, so `list` alone would be a usage error; --help has to
  // win over that check even after a command.
  EXPECT_EQ(kExitOk, run({"list", "--help"}, {}, help));
  EXPECT_EQ(0u, help.out.find("Usage: nvledger [--ledger=LOCATION] COMMAND [ARGUMENTS]\n"));
  EXPECT_NE(std::string::npos, help.out.find("  release ADDRESS ")) << help.out;
  EXPECT_EQ(kExitOk, run({"-V"}, {}, version));
  // NVBURN_VERSION is joined to its neighbours by the compiler, so it must be defined as a string
  // literal.
  EXPECT_EQ("nvledger (nvburn) " NVBURN_VERSION "\n", version.out);
  EXPECT_EQ("", help.err + version.err);
}

}  // namespace
}  // namespace nvburn::nvledger::testing
