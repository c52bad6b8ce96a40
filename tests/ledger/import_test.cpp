// import_test.cpp: imports on both engines: programmed rows, all or none whatever stops them midway,
// an import that did not end taken back by the next, and the pool's free addresses through it all.
#include <gtest/gtest.h>

#include "util/text_format.h"
#include "ledger/engine_fixture.h"
#include "ledger/pool_free.h"

namespace nvburn::ledger::testing {
namespace {

// The run and card of a station at work beside the import. They differ from the values row_of
// fills in, so a test can tell from a row whether the import or the station made it.
const RunInfo kRun{.run = "line-2/200/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5176"};
// Tests name addresses by their offset from here. An offset below 0x10000 stays in the last two
// bytes: 9000 is 0x2328, so its address reads 00:d5:2a:70:23:28.
constexpr std::uint64_t kBase = 0x00D52A700000;
// More than two steps of an import.
constexpr int kRows = 12000;

ImportRow row_of(int n) {
  return {.line = static_cast<std::size_t>(n + 1), .address = StationAddress{kBase + static_cast<std::uint64_t>(n)},
          .at = "2025-06-01T12:00:00Z", .station = "old-line", .run = "old-run", .location = "0000:04:00.0",
          .model = "5170B-pci", .image_sha256 = std::string(64, 'e')};
}

/// A source of rows kBase + each of `numbers`; `between` runs before the row
/// of each number and may stop the source with an error.
ImportRows rows_of(std::vector<int> numbers, std::function<Result<Done>(int)> between = nullptr) {
  // The source owns its numbers and its hook, and a call walks the list from its start. What the
  // hook itself captures by reference must still outlive the import.
  return [numbers = std::move(numbers), between](const std::function<bool(const ImportRow&)>& each) -> Result<Done> {
    for (int n : numbers) {
      // At n = 6000 the import has been given rows 0 to 5999 and not yet 6000. An error from the
      // hook ends the source before that row is handed over.
      if (between)
        if (Result<Done> went_on = between(n); !went_on) return went_on;
      // A false from `each` means that the reader wants no more rows. That is no failure of the
      // source, so Done follows.
      if (!each(row_of(n))) break;
    }
    return Done{};
  };
}

// Consecutive numbers: first(3, 9000) gives 9000, 9001 and 9002.
std::vector<int> first(int count, int from = 0) {
  std::vector<int> numbers(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) numbers[static_cast<std::size_t>(n)] = from + n;
  return numbers;
}

class ImportTest : public CreatedLedgerTest {
 protected:
  std::size_t rows_on_ledger() {
    // A listing that fails counts as 0 rows, but the EXPECT_TRUE has already failed the test, so
    // it cannot pass for an empty ledger.
    const Result<std::vector<Record>> all = ledger().open("reader")->list();
    EXPECT_TRUE(all) << all.error().text;
    return all ? all->size() : 0;
  }
  /// The pool's free ranges as the ledger keeps them, above kBase: "111-14f 151-1ff".
  std::string free() {
    // Ranges are printed in the order and the pieces they come in, so a comparison also shows
    // whether neighbouring ranges were joined. A single free address would read "150-150".
    const Result<std::vector<Pool>> ranges = free_ranges(*ledger().raw());
    EXPECT_TRUE(ranges) << ranges.error().text;
    std::string text;
    for (const Pool& range : ranges ? *ranges : std::vector<Pool>{})
      text += format_text("%s%llx-%llx", text.empty() ? "" : " ",
                          static_cast<unsigned long long>(range.first.value() - kBase),
                          static_cast<unsigned long long>(range.last.value() - kBase));
    return text;
  }
  /// What a row of imports says of itself.
  std::string import_state() {
    // States come in the order of the ids, joined by commas, as in "taken back,done". A failed
    // query gives an empty text, which matches none of the expected states.
    const Result<Rows> rows = ledger().raw()->query("SELECT state FROM imports ORDER BY id", {});
    std::string states;
    for (const Row& row : rows ? *rows : Rows{}) states.append(states.empty() ? "" : ",").append(row.front().value_or(""));
    return states;
  }
};

// The first step of an import commits 5000 rows, so 12000 rows need more than two steps of that
// size and the reported total must add up over all of them.
TEST_P(ImportTest, EveryRowBecomesAProgrammedRowThatHoldsItsAddress) {
  std::unique_ptr<Ledger> office = ledger().open("office");
  const ImportOutcome outcome = office->import({.source = "old.csv", .rows = rows_of(first(kRows))});
  // The streamed text is evaluated when the assertion fails, so std::get<ImportStopped> is not
  // reached for an outcome that holds Imported.
  ASSERT_TRUE(std::holds_alternative<Imported>(outcome)) << std::get<ImportStopped>(outcome).why.text;
  EXPECT_EQ(kRows, std::get<Imported>(outcome).rows);
  EXPECT_EQ("done", import_state());

  const Result<std::optional<Record>> found = office->programmed(StationAddress{kBase + 7});
  ASSERT_TRUE(found && *found);
  const Record& row = **found;
  const ImportRow given = row_of(7);
  EXPECT_EQ(State::Programmed, row.state);
  EXPECT_EQ(given.at, row.at);
  EXPECT_EQ(given.at, row.reserved_at) << "an imported row has no reservation of its own";
  EXPECT_EQ((std::vector<std::string>{given.station, given.run, given.location, given.model, given.image_sha256}),
            (std::vector<std::string>{row.station, row.run, row.location, row.model, row.image_sha256}));
  EXPECT_EQ(static_cast<std::size_t>(kRows), rows_on_ledger());

  // Offset 11999 is the last row of the file, so this also shows that the import's final step was
  // committed.
  const ReserveOutcome again = ledger().open("line-2")->reserve(StationAddress{kBase + 11999}, kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<Held>(again)) << "an imported address is held as a shipped one is";
  EXPECT_EQ("old-line", std::get<Held>(again).holder.station);
}

// A station reserves an address of the file while the import is on its way,
// after its first step has committed: without --skip-held everything the
// import added goes again; with it only that row is left out.
TEST_P(ImportTest, AnAddressTakenWhileTheImportGoesOnStopsItOrIsLeftOut) {
  // Each pass gets a ledger of its own. On a shared one, the reservation of 9000 left by the first
  // pass would already be there when the second import began.
  for (const bool skip_held : {false, true}) {
    EngineLedger own(GetParam());
    own.init();
    std::unique_ptr<Ledger> office = own.open("office"), line = own.open("line-2");
    const auto take_9000 = [&line](int n) -> Result<Done> {
      // At 6000 the first 5000 rows are committed and 9000 still lies ahead, so the station gets
      // the address and the import runs into it later. The hook runs inside the import's own call,
      // so the import must not lock others out while it reads its source.
      if (n == 6000) {
        EXPECT_TRUE(std::holds_alternative<Reservation>(line->reserve(StationAddress{kBase + 9000}, kRun, kCard)));
      }
      return Done{};
    };
    std::vector<int> left;
    const ImportOutcome outcome = office->import(
        {.source = "old.csv", .rows = rows_of(first(kRows), take_9000), .skip_held = skip_held,
         .left_out = [&left](const ImportRow& row, const Record& holder) {
           EXPECT_EQ("line-2", holder.station);
           left.push_back(static_cast<int>(row.address.value() - kBase));
         }});
    const Result<std::vector<Record>> rows = own.open("reader")->list();
    ASSERT_TRUE(rows);
    if (skip_held) {
      ASSERT_TRUE(std::holds_alternative<Imported>(outcome)) << std::get<ImportStopped>(outcome).why.text;
      EXPECT_EQ(kRows - 1, std::get<Imported>(outcome).rows);
      EXPECT_EQ(std::vector<int>{9000}, left);
      // 12000 rows in the file less the one left out make 11999, and the station's own row brings
      // the ledger back to 12000.
      EXPECT_EQ(static_cast<std::size_t>(kRows), rows->size()) << "every row of the file but one, and the station's";
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ImportStopped>(outcome));
    const ImportStopped& stopped = std::get<ImportStopped>(outcome);
    ASSERT_TRUE(stopped.row && stopped.holder);
    EXPECT_EQ(9001u, stopped.row->line);
    EXPECT_EQ("00:d5:2a:70:23:28 is already reserved on the ledger (station line-2, 2026-12-24T08:00:00Z)",
              stopped.why.text);
    EXPECT_FALSE(stopped.left_behind);
    ASSERT_EQ(1u, rows->size()) << "nothing of the import stays, the station's reservation does";
    EXPECT_EQ("line-2", rows->front().station);
  }
}

TEST_P(ImportTest, ASourceThatFailsMidwayLeavesNothingBehind) {
  // By 7000 one step is committed and a second is partly read. Rolling back the open step would
  // not be enough: the 5000 committed rows must be removed as well.
  const auto fail_at_7000 = [](int n) -> Result<Done> {
    if (n == 7000) return Error{"old.csv:7001: the line changed while it was imported"};
    return Done{};
  };
  const ImportOutcome outcome = ledger().open("office")->import({.source = "old.csv", .rows = rows_of(first(kRows), fail_at_7000)});
  ASSERT_TRUE(std::holds_alternative<ImportStopped>(outcome));
  EXPECT_EQ("old.csv:7001: the line changed while it was imported", std::get<ImportStopped>(outcome).why.text);
  EXPECT_EQ(0u, rows_on_ledger());
  // The import's own row is kept and marked, not deleted.
  EXPECT_EQ("taken back", import_state());
}

TEST_P(ImportTest, AnImportTakenBackByAnotherStopsAtItsNextStep) {
  std::unique_ptr<Ledger> office = ledger().open("office"), other = ledger().open("office-2");
  std::vector<TakenBack> taken;
  // Stands in for a second office that starts while the first import is in its second step. Should
  // the taking back fail, `taken` stays empty and the size check after the import reports it.
  const auto other_takes_it_back = [&](int n) -> Result<Done> {
    if (n != 6000) return Done{};
    Result<std::vector<TakenBack>> back = other->take_back_imports();
    if (back) taken = *back;
    return Done{};
  };
  const ImportOutcome outcome = office->import({.source = "old.csv", .rows = rows_of(first(kRows), other_takes_it_back)});
  ASSERT_EQ(1u, taken.size());
  // Rows 5000 to 5999 had been read but not committed, so they are not counted.
  EXPECT_EQ(5000, taken[0].rows) << "the first step's rows";
  EXPECT_EQ("old.csv", taken[0].source);
  EXPECT_EQ("office", taken[0].station);
  ASSERT_TRUE(std::holds_alternative<ImportStopped>(outcome));
  EXPECT_EQ("ledger " + ledger().shown() + ": another nvledger import took this one back before it was done",
            std::get<ImportStopped>(outcome).why.text);
  EXPECT_EQ(0u, rows_on_ledger());
}

// As a killed import leaves it: steps committed, its row of imports still open.
TEST_P(ImportTest, AnImportThatDidNotEndIsTakenBackByTheNext) {
  std::unique_ptr<Ledger> office = ledger().open("office");
  ASSERT_TRUE(std::holds_alternative<Imported>(office->import({.source = "old.csv", .rows = rows_of(first(7000))})));
  // Offsets 9000 to 9002 do not overlap the 0 to 6999 of old.csv, so the three rows left at the
  // end can only be this import's.
  ASSERT_TRUE(std::holds_alternative<Imported>(office->import({.source = "other.csv", .rows = rows_of(first(3, 9000))})));
  // Both imports really finished. Setting one back to open gives the state that a killed process
  // leaves, without having to kill one.
  ASSERT_TRUE(ledger().raw()->query("UPDATE imports SET state = 'open' WHERE source = 'old.csv'", {}));

  const Result<std::vector<TakenBack>> taken = ledger().open("office-2")->take_back_imports();
  ASSERT_TRUE(taken) << taken.error().text;
  ASSERT_EQ(1u, taken->size());
  EXPECT_EQ("old.csv", (*taken)[0].source);
  EXPECT_EQ("office", (*taken)[0].station);
  EXPECT_EQ(tick(0), (*taken)[0].begun_at);
  EXPECT_EQ(7000, (*taken)[0].rows);
  EXPECT_EQ(3u, rows_on_ledger()) << "a finished import stays";
  EXPECT_EQ("taken back,done", import_state());
  // Taking back closes the import's row, so a second call finds no open import and returns an
  // empty list.
  const Result<std::vector<TakenBack>> again = office->take_back_imports();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_P(ImportTest, ThePoolsFreeAddressesStayRightThroughAnImportAndItsTakingBack) {
  std::unique_ptr<Ledger> line = ledger().open("line-2");
  ASSERT_TRUE(line->set_pool({.first = StationAddress{kBase + 0x100}, .last = StationAddress{kBase + 0x1FF}}));
  // Gives the drawn address as an offset from kBase. The type is signed so that -1, which is no
  // offset of the pool, can stand for a draw that made no reservation.
  const auto draw = [&line]() -> std::int64_t {
    const PoolOutcome drawn = line->reserve_from_pool(kRun, kCard);
    if (!std::holds_alternative<Reservation>(drawn)) return -1;
    return static_cast<std::int64_t>(std::get<Reservation>(drawn).address.value() - kBase);
  };
  ASSERT_EQ(0x100, draw());
  ASSERT_EQ(0x101, draw());
  // The next addresses of the pool, one far above them, and one below the pool.
  std::vector<int> numbers = first(0x0F, 0x102);
  // 0x150 splits the free range in two. 0x0FF lies just below the pool and must never show up
  // among its free addresses, neither now nor after the taking back.
  numbers.push_back(0x150);
  numbers.push_back(0x0FF);
  ASSERT_TRUE(std::holds_alternative<Imported>(ledger().open("office")->import({.source = "old.csv", .rows = rows_of(numbers)})));
  EXPECT_EQ("111-14f 151-1ff", free()) << "the imported addresses of the pool are held";
  EXPECT_EQ(0x111, draw());
  EXPECT_EQ(0x112, draw());

  // There is one import on this ledger, so the update needs no WHERE.
  ASSERT_TRUE(ledger().raw()->query("UPDATE imports SET state = 'open'", {}));
  ASSERT_TRUE(ledger().open("office")->take_back_imports());
  EXPECT_EQ("102-110 113-1ff", free()) << "every address given back is free again, joined with its neighbours";
  std::vector<std::int64_t> drawn;
  // Sixteen draws: 0x102 to 0x110 are fifteen addresses, and the sixteenth must skip 0x111 and
  // 0x112, which the line still holds, and give 0x113.
  for (int n = 0; n < 0x10; ++n) drawn.push_back(draw());
  std::vector<std::int64_t> expected;
  for (int n = 0x102; n <= 0x110; ++n) expected.push_back(n);
  expected.push_back(0x113);
  EXPECT_EQ(expected, drawn) << "every freed address once, then on above the line's own draws";
}

INSTANTIATE_TEST_SUITE_P(Engines, ImportTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
