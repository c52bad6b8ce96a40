// ledger_overlap_test.cpp: eight folders copied from the demo on one ledger without a pool, through the built
// binaries on each engine: each station refused an address another holds is told how to go on, and going on so
// puts no address on two boards.
#include <gtest/gtest.h>

#include <set>

#include "ledger/engine_fixture.h"
#include "support/demo_folder.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;

class LedgerOverlap : public CreatedLedgerTest {
 protected:
  RunOutcome run(const TempDir& dir, const std::string& station) {
    const ScopedVariable named("NVBURN_STATION", station);
    const ScopedVariable ledger_named("NVBURN_LEDGER", ledger().where());
    return run_program(NVBURN_BINARY, dir, {"/pci"}, "pc.json");
  }
};

/// The text of `text` between `before` and `after`, where both are found.
std::optional<std::string> between(const std::string& text, const std::string& before, const std::string& after) {
  const std::size_t from = text.find(before);
  const std::size_t to = from == std::string::npos ? from : text.find(after, from + before.size());
  if (to == std::string::npos) return std::nullopt;
  return text.substr(from + before.size(), to - from - before.size());
}

/// `text` with its first `line` (a NODEID or ENDID line's 26 characters) in place of the one it held.
std::string with_line(std::string text, const std::string& line) {
  std::string start = "\n";  // appended, not +: GCC 12 sees a -Wrestrict fault in Release that is none
  start.append(line, 0, 9);
  const std::size_t at = text.find(start);
  if (at != std::string::npos) text.replace(at + 1, line.size(), line);
  return text;
}

/// Does what the line of standard error says to go on: "change the NODEID
/// line of FILE to NODEID = ..."; false when it says no such thing.
bool follow_advice(const TempDir& dir, const std::string& err) {
  const std::optional<std::string> file = between(err, "change the NODEID line of ", " to NODEID = ");
  const std::optional<std::string> address =
      between(err, " to NODEID = ", ", the next address that the ledger does not hold, or give the line a pool "
                                    "('nvledger pool FIRST LAST'), from which every station draws addresses without "
                                    "overlap\n");
  if (!file || !address || address->size() != 17) return false;
  dir.write(*file, with_line(dir.read(*file), "NODEID = " + *address));
  return true;
}

// How the README starts a line, eight times over: every folder's files
// give the same addresses. The first station programs its four boards; each
// other is refused at its first board, told the next address its file can
// go on from, and goes on from there once the line is changed.
TEST_P(LedgerOverlap, EightFoldersCopiedFromTheDemoAreEachToldHowToGoOnAndShipNoAddressTwice) {
  std::vector<std::unique_ptr<TempDir>> folders;
  for (int n = 0; n < 8; ++n) {
    folders.push_back(std::make_unique<TempDir>("nvburn-demo-station"));
    copy_demo(*folders.back());
  }
  std::vector<std::uint64_t> boards;
  for (std::size_t n = 0; n < folders.size(); ++n) {
    SCOPED_TRACE("station-" + std::to_string(n));
    const TempDir& dir = *folders[n];
    RunOutcome outcome = run(dir, "station-" + std::to_string(n));
    int refusals = 0;
    for (; outcome.status == 2 && refusals < 8; ++refusals) {
      EXPECT_NE(std::string::npos, outcome.err.find(" is already programmed on the ledger (station station-")) << outcome.err;
      ASSERT_TRUE(follow_advice(dir, outcome.err)) << outcome.err;
      outcome = run(dir, "station-" + std::to_string(n));
    }
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ(n == 0 ? 0 : 3, refusals) << "once for each series the first station's boards took: 5170B, 5176, 5170C+";
    for (std::uint64_t address : whole_addresses(dir)) boards.push_back(address);
  }
  EXPECT_EQ(32u, boards.size());
  expect_no_address_on_two_boards(boards);
  std::set<std::string> programmed;
  for (const nlohmann::json& row : nvledger_json(*folders[0], ledger().where(), {"list", "--state", "programmed"}))
    EXPECT_TRUE(programmed.insert(row["address"].get<std::string>()).second) << row.dump();
  for (std::uint64_t address : boards)
    EXPECT_EQ(1u, programmed.count(StationAddress{address}.colon_text())) << "every board on record";
}

// A file whose every address up to its ENDID is held is told so, and that
// a pool gives the line addresses without overlap.
TEST_P(LedgerOverlap, AFileWhoseRangeIsHeldUpToItsEndIdIsToldSo) {
  TempDir first("nvburn-demo-station"), second("nvburn-demo-station");
  copy_demo(first);
  copy_demo(second);
  for (const TempDir* dir : {&first, &second})
    dir->write("5170B.cfg", with_line(dir->read("5170B.cfg"), "ENDID  = 00 D5 2A 7B 00 01"));
  ASSERT_EQ(0, run(first, "station-0").status);
  const RunOutcome refused = run(second, "station-1");
  EXPECT_EQ(2, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("; no address from 00 D5 2A 7B 00 00 up to 00 D5 2A 7B 00 01, the "
                                                "file's ENDID, is free on the ledger: give 5170B.cfg another range, or "
                                                "give the line a pool ('nvledger pool FIRST LAST'), from which every "
                                                "station draws addresses without overlap\n"))
      << refused.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerOverlap, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
