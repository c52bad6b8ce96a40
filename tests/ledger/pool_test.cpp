// pool_test.cpp: a line's pool: its ends, and on both engines the lowest free address, exhaustion, no
// pool, and stations drawing at the same moment.
#include "ledger/pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ledger/engine_fixture.h"

namespace nvburn::ledger::testing {
namespace {

// Checks which address a station is given when the ledger chooses it from a pool. A pool is first
// tested for sound ends without a ledger, then set on a real one, where rows are placed around and
// inside it and each draw is compared with the address expected. The last test lets several
// stations draw from their own threads and counts what they were given. Rows reserved under this
// run have no process on record, which decides when they may be released.
const RunInfo kRun{.run = "line-1/100/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5176"};
// Six addresses, few enough to follow each draw by hand. at(0) is the first and at(5) the last.
const Pool kPool{.first = StationAddress{0x00D52A700100}, .last = StationAddress{0x00D52A700105}};

// Counts from the pool's first address without a check of the range, so at(6) would lie outside
// the pool.
StationAddress at(int n) { return StationAddress{kPool.first.value() + static_cast<std::uint64_t>(n)}; }

// An empty text means the pool is sound. Both ends belong to it, so equal ends make a pool of one
// address, and the widest pool runs from 00:00:00 to ff:ff:ff in the last three bytes. One step
// beyond that changes the third byte and is refused.
TEST(Pool, EndsInOrderWithinOnePrefix) {
  const struct {
    std::uint64_t first, last;
    const char* problem;
  } cases[] = {
      {.first = 0x00D52A700000, .last = 0x00D52AFFFFFF, .problem = ""},
      {.first = 0x00D52A700035, .last = 0x00D52A700035, .problem = ""},
      {.first = 0x00D52A700036, .last = 0x00D52A700035,
       .problem = "the pool's first address 00:d5:2a:70:00:36 lies above its last 00:d5:2a:70:00:35"},
      {.first = 0x00D52AFFFFFF, .last = 0x00D52B000000,
       .problem = "the pool's ends 00:d5:2a:ff:ff:ff and 00:d5:2b:00:00:00 differ in their first three bytes, which "
                  "a series never advances"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.problem, pool_problem({.first = StationAddress(c.first), .last = StationAddress(c.last)}));
}

class PoolTest : public CreatedLedgerTest {};

/// The address a draw from the pool gave, or none when it gave none.
std::optional<StationAddress> drawn(const PoolOutcome& outcome) {
  // An Error gives no address, just as an exhausted pool does. Recording it as a failure keeps a
  // broken draw from passing where exhaustion is expected.
  if (const auto* error = std::get_if<Error>(&outcome)) ADD_FAILURE() << error->text;
  if (const auto* reservation = std::get_if<Reservation>(&outcome)) return reservation->address;
  return std::nullopt;
}

TEST_P(PoolTest, EachDrawTakesTheLowestAddressThatNoRowHolds) {
  std::unique_ptr<Ledger> station = ledger().open();
  ASSERT_TRUE(station->set_pool(kPool));
  // Before the pool was drawn from: the first address shipped, the second
  // failed, the fourth is left reserved by a run that was cut.
  const auto reserve = [&](int n) { return std::get<Reservation>(station->reserve(at(n), kRun, kCard)); };
  // After these calls at(0) is programmed and at(3) reserved, while at(1) has failed and is free
  // again. The draws must therefore give 1, 2, 4, 5 and then nothing.
  ASSERT_TRUE(station->record_programmed(reserve(0), {.image_sha256 = "x"}));
  ASSERT_TRUE(station->mark_failed(reserve(1)));
  reserve(3);
  // A held address just under the pool must not move the start of the search.
  ASSERT_TRUE(std::holds_alternative<Reservation>(station->reserve(StationAddress{kPool.first.value() - 1}, kRun, kCard)))
      << "below the pool";

  const struct {
    const char* why;
    std::optional<StationAddress> draw;
  } draws[] = {
      {.why = "a failed row frees its address", .draw = at(1)},
      {.why = "the next one above a held address", .draw = at(2)},
      {.why = "a reserved address is skipped", .draw = at(4)},
      {.why = "up to the pool's last address", .draw = at(5)},
      {.why = "then the pool is exhausted", .draw = std::nullopt},
  };
  // Keeps the reservations in the order drawn, so taken[1] is the one of at(2), which is failed
  // further down.
  std::vector<Reservation> taken;
  for (const auto& d : draws) {
    const PoolOutcome outcome = station->reserve_from_pool(kRun, kCard);
    EXPECT_EQ(d.draw, drawn(outcome)) << d.why;
    if (const auto* r = std::get_if<Reservation>(&outcome)) taken.push_back(*r);
  }

  // Asked once more, the pool is still exhausted, and the outcome carries the pool so that a
  // message can name its ends.
  const PoolOutcome exhausted = station->reserve_from_pool(kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<PoolExhausted>(exhausted));
  EXPECT_EQ(kPool, std::get<PoolExhausted>(exhausted).pool);
  // The row of the cut run has no process on record: a day later an operator may release it.
  std::unique_ptr<Ledger> next_day = ledger().open("line-1", EngineLedger::options("line-1", std::chrono::hours(25)));
  EXPECT_TRUE(std::holds_alternative<MayBeRunning>(station->release(at(3)))) << "its run may still be running";
  ASSERT_TRUE(std::holds_alternative<Released>(next_day->release(at(3))));
  // The pool was full, so at(3) is the one address free at this point and the draw has no other to
  // give.
  EXPECT_EQ(at(3), drawn(station->reserve_from_pool(kRun, kCard))) << "a released address is drawn again";
  // Guards the index on the next line: with fewer draws taken[1] might not be there.
  ASSERT_EQ(4u, taken.size());
  ASSERT_TRUE(station->mark_failed(taken[1]));
  EXPECT_EQ(at(2), drawn(station->reserve_from_pool(kRun, kCard))) << "so is one whose adapter failed";
  EXPECT_TRUE(std::holds_alternative<PoolExhausted>(station->reserve_from_pool(kRun, kCard)));
}

TEST_P(PoolTest, WithoutAPoolTheFileDecidesAndAPoolCanBeReplaced) {
  std::unique_ptr<Ledger> station = ledger().open();
  // No pool and an empty pool are different outcomes: without one the caller takes its address
  // from elsewhere, while exhaustion has to stop it.
  EXPECT_TRUE(std::holds_alternative<NoPool>(station->reserve_from_pool(kRun, kCard)));
  const Result<std::optional<Pool>> none = station->pool();
  ASSERT_TRUE(none) << none.error().text;
  // The read itself succeeds and holds no pool.
  EXPECT_FALSE(*none);

  ASSERT_TRUE(station->set_pool(kPool));
  // Shares no address with kPool, so a draw that still used the replaced pool would show at once.
  const Pool next{.first = StationAddress{0x00D52A710000}, .last = StationAddress{0x00D52A710000}};
  ASSERT_TRUE(station->set_pool(next));
  const Result<std::optional<Pool>> now = station->pool();
  ASSERT_TRUE(now && *now);
  EXPECT_EQ(next, **now);
  EXPECT_EQ(next.first, drawn(station->reserve_from_pool(kRun, kCard))) << "a pool of one address";
  EXPECT_TRUE(std::holds_alternative<PoolExhausted>(station->reserve_from_pool(kRun, kCard)));

  // The new last address is one below the first, 00:d5:2a:70:ff:ff. The first three bytes still
  // agree, so the order of the ends is what gets it refused.
  const Result<Done> backwards = station->set_pool({.first = next.last, .last = StationAddress{next.last.value() - 1}});
  ASSERT_FALSE(backwards);
  EXPECT_NE(std::string::npos, backwards.error().text.find("lies above its last")) << backwards.error().text;
  EXPECT_EQ(next, **station->pool()) << "a refused pool changes nothing";
}

TEST_P(PoolTest, StationsDrawingAtOnceGetDistinctAddressesUntilThePoolRunsOut) {
  constexpr int kStations = 8, kDraws = 6;
  const Pool pool{.first = StationAddress{0x00D52A720000}, .last = StationAddress{0x00D52A720000 + 39}};  // 40 for 48 draws
  ASSERT_TRUE(ledger().open()->set_pool(pool));
  std::vector<std::unique_ptr<Ledger>> stations;
  // Each station has a ledger object of its own, opened before the threads start, so the draws
  // compete in the database and not over a shared object.
  for (int s = 0; s < kStations; ++s) stations.push_back(ledger().open("line-" + std::to_string(s)));

  // One list per station, sized beforehand. Each thread appends to its own list, so no lock is
  // needed, and the checks wait until all threads have been joined.
  std::vector<std::vector<PoolOutcome>> outcomes(kStations);
  std::vector<std::thread> threads;
  for (int s = 0; s < kStations; ++s)
    threads.emplace_back([&, s] {
      for (int d = 0; d < kDraws; ++d) outcomes[s].push_back(stations[s]->reserve_from_pool(kRun, kCard));
    });
  for (std::thread& t : threads) t.join();

  std::set<std::uint64_t> given;
  int exhausted = 0;
  for (const auto& station : outcomes)
    for (const PoolOutcome& outcome : station) {
      if (const auto* error = std::get_if<Error>(&outcome)) ADD_FAILURE() << error->text;
      if (std::holds_alternative<PoolExhausted>(outcome)) ++exhausted;
      if (const auto* r = std::get_if<Reservation>(&outcome)) {
        // insert() reports false for an address already in the set, which means two draws got the
        // same one.
        EXPECT_TRUE(given.insert(r->address.value()).second) << r->address.colon_text() << " handed out twice";
      }
    }
  EXPECT_EQ(40u, given.size()) << "every address of the pool, each once";
  // Forty distinct addresses with these two as lowest and highest fill the pool without a gap.
  EXPECT_EQ(pool.first.value(), *given.begin());
  EXPECT_EQ(pool.last.value(), *given.rbegin());
  // 48 draws less 40 addresses leaves 8 that must be told the pool is exhausted, not given an
  // error.
  EXPECT_EQ(kStations * kDraws - 40, exhausted);
  // Read through a fresh ledger: each address given out has its row, and the exhausted draws left
  // none.
  const Result<std::vector<Record>> rows = ledger().open()->reserved();
  ASSERT_TRUE(rows);
  EXPECT_EQ(40u, rows->size());
}

INSTANTIATE_TEST_SUITE_P(Engines, PoolTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
