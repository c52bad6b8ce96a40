// stored_text_test.cpp: text in the ledger that is not what it seems: a line end or an escape in a station's name, a formula, a wide script.
#include <gtest/gtest.h>

#include "util/text_format.h"
#include "ledger/engine_fixture.h"
#include "ledger/ledger.h"
#include "support/bench_run.h"
#include "support/line_station.h"
#include "support/scoped_variable.h"

namespace nvburn::testing {
namespace {

/// A ledger on SQLite holding one programmed row of each station named, as
/// an older program (or a hand at the database) may have left them.
void ledger_with_stations(const std::string& where, const std::vector<std::string>& stations) {
  // ASSERT_* returns from the function it stands in, which must return void, so the rows are laid
  // down in a helper without a result.
  ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
  // Each station gets its own address: three names take 0x00D52A700035, ...36 and ...37, so no row
  // competes with another for an address.
  std::uint64_t address = 0x00D52A700035;
  for (const std::string& station : stations) {
    // A Ledger takes over the database handle and is bound to one station name, so every name
    // needs a connection of its own.
    ledger::Result<std::unique_ptr<ledger::Database>> db =
        ledger::open_database(*ledger::parse_ledger_location(where), {}, false);
    ASSERT_TRUE(db);
    std::unique_ptr<ledger::Ledger> rows = std::make_unique<ledger::Ledger>(
        std::move(*db), station, ledger::system_clock(), ledger::RunWatch(station, ledger::this_space(), ledger::probe_proc));
    // A row is reserved first and then marked programmed with that reservation. std::get throws if
    // reserve answered with anything but a Reservation.
    const ledger::ReserveOutcome reserved =
        rows->reserve(StationAddress{address++}, {.run = "r"}, {.location = "0000:03:00.0", .model = "5176"});
    ASSERT_TRUE(rows->record_programmed(std::get<ledger::Reservation>(reserved), {.image_sha256 = "00"}));
  }
}

/// What the built nvledger prints for `list` and `more` on a ledger holding a row of each of `stations`.
RunOutcome listed_with(const std::vector<std::string>& stations, const std::vector<std::string>& more = {}) {
  TempDir dir;
  const std::string where = "sqlite:" + dir.file("line.db");
  ledger_with_stations(where, stations);
  std::vector<std::string> args{"--ledger=" + where, "list"};
  args.insert(args.end(), more.begin(), more.end());
  return run_program(NVLEDGER_BINARY, dir, args, "");
}

// The first name carries a line end and then text shaped like a ledger row; the second carries a
// terminal's clear-screen sequence.
TEST(StoredText, AStationNameWithAControlCharacterIsRefusedBeforeTheBoardIsTouched) {
  for (const char* name : {"line-1\n2026-12-24T09:00:00Z  line-9  0000:03:00.0  5176  00:d5:2a:70:00:99  released",
                           "line-\x1b[2J1"}) {
    const Station station(name, 0x760010, 0x100000);
    const std::string where = "sqlite:" + station.dir.file("line.db");
    ASSERT_TRUE(ledger::init_ledger(where, {.station = "setup"}));
    // Read before the run and compared after it: equal addresses show that the refusal came before
    // any of them was rewritten.
    const std::vector<std::uint64_t> before = station.addresses();
    const RunOutcome outcome = station.run(where);
    EXPECT_EQ(2, outcome.status);
    EXPECT_NE(std::string::npos, outcome.err.find("holds a control character, which would show as a false row in the "
                                                  "ledger's listings"))
        << outcome.err;
    // The message must not pass the raw escape byte on to the terminal either.
    EXPECT_EQ(std::string::npos, outcome.err.find('\x1b'));
    EXPECT_EQ(before, station.addresses());
  }
}

TEST(StoredText, TheListingShowsStoredControlCharactersEscapedAndOneLineARow) {
  const RunOutcome listed = listed_with({"line-1\n2026-12-24T09:00:00Z  line-9  released", "red\x1b[31mline", "ok"});
  EXPECT_EQ(0, listed.status) << listed.err;
  // Four line ends are the heading and one for each of the three rows; a line end printed raw from
  // the first name would make five.
  EXPECT_EQ(4, std::count(listed.out.begin(), listed.out.end(), '\n')) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("line-1\\x0A2026-12-24T09:00:00Z  line-9  released")) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("red\\x1B[31mline")) << listed.out;
  EXPECT_EQ(std::string::npos, listed.out.find('\x1b'));
}

// A field that begins with =, +, - or @ gets an apostrophe in front, inside the quotes where the
// field needs them. The hyphen in line-3 is not its first character, so that name stays as it is.
TEST(StoredText, ACsvFieldASpreadsheetWouldRunIsText) {
  const RunOutcome listed =
      listed_with({"=HYPERLINK(\"http://x.example/\",\"click\")", "+1", "-2", "@SUM(A1)", "line-3"}, {"--csv"});
  EXPECT_EQ(0, listed.status) << listed.err;
  // The commas on both sides pin the whole field, so a value with its apostrophe missing cannot
  // match.
  for (const char* field : {",\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"click\"\")\",", ",'+1,", ",'-2,", ",'@SUM(A1),",
                            ",line-3,"})
    EXPECT_NE(std::string::npos, listed.out.find(field)) << field << "\n" << listed.out;
}

// The three names are 7, 9 and 6 bytes long, yet each fills six columns, so padding counted in
// bytes would shift the rows against each other.
TEST(StoredText, ColumnsLineUpByTheWidthTheTerminalShows) {
  const RunOutcome listed = listed_with({"Bänk-3", "工作站", "line-1"});
  ASSERT_EQ(0, listed.status) << listed.err;
  // The location column begins at the same column of the terminal on every line.
  const std::size_t columns[] = {listed.out.find("LOCATION"), 0, 0, 0};
  std::size_t line_start = listed.out.find('\n') + 1;
  for (const char* station : {"Bänk-3", "工作站", "line-1"}) {
    const std::size_t at = listed.out.find(station, line_start);
    ASSERT_NE(std::string::npos, at);
    const std::size_t location = listed.out.find("0000:03:00.0", at);
    const std::string before = listed.out.substr(line_start, location - line_start);
    std::size_t shown = 0;
    // Counts columns, not bytes: UTF-8 continuation bytes (10xxxxxx) add nothing, a lead byte from
    // 0xE3 up adds two, any other byte one. The three lead bytes of 工作站 (E5, E4, E7) give 6; the ä
    // in Bänk-3 (C3 A4) gives 1. The rule is only as fine as these names need.
    for (std::size_t i = 0; i < before.size(); ++i)
      if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) shown += static_cast<unsigned char>(before[i]) >= 0xE3 ? 2 : 1;
    EXPECT_EQ(columns[0], shown) << station << "\n" << listed.out;
    line_start = listed.out.find('\n', location) + 1;
  }
}

}  // namespace
}  // namespace nvburn::testing
