// states_test.cpp: the states' table: the words of its sets as the ledgers on disk have them, and every
// step's hold on the address as the pool's free ranges show it, on both engines.
#include "ledger/states.h"

#include <gtest/gtest.h>

#include <functional>

#include "ledger/engine_fixture.h"
#include "ledger/pool_free.h"
#include "ledger/transitions.h"

namespace nvburn::ledger::testing {
namespace {

// The words the schema's steps wrote into every ledger made so far, as they
// stood before the table gave them: a ledger keeps its indexes, and an
// engine takes a partial index, or finds the unique index of an ON CONFLICT
// target, only for a statement that repeats its predicate.
constexpr const char* kHeldIndex =
    "CREATE UNIQUE INDEX adapters_held ON adapters (address) WHERE state IN ('reserved', 'writing', 'programmed')";
constexpr const char* kOpenIndex = "CREATE INDEX adapters_open ON adapters (state) WHERE state IN ('reserved', 'writing')";
constexpr const char* kStateCheck =
    "state IN ('reserved', 'writing', 'programmed', 'failed', 'released', 'abandoned', 'moved')";

TEST(StateWords, AreTheWordsOfTheIndexesOnDisk) {
  EXPECT_EQ("state IN ('reserved', 'writing', 'programmed')", held_predicate());
  EXPECT_EQ("state IN ('reserved', 'writing')", open_predicate());
  EXPECT_EQ(kStateCheck, every_state_predicate());
  EXPECT_EQ("state = 'reserved'", state_predicate(transition_row(Transition::Abandon).from));
  for (std::size_t n = 0; n < kStateCount; ++n)
    EXPECT_EQ("state = '" + std::string(state_names()[n]) + "'", state_predicate({static_cast<State>(n)}));
  for (Transition made : {Transition::Reserve, Transition::Draw, Transition::Service}) {
    const std::string sql = apply(made, {.address = StationAddress{0x00D52A700035}, .at = "t"}).front().sql;
    EXPECT_NE(std::string::npos,
              sql.find(" ON CONFLICT (address) WHERE state IN ('reserved', 'writing', 'programmed') DO NOTHING "))
        << sql;
  }
}

// SQLite keeps each index as the statement that made it, word for word
// (PostgreSQL in a form of its own).
TEST(StatesOnSqlite, ANewLedgerHasTheIndexesOfTheSchemaStepsWordForWord) {
  EngineLedger ledger(TestEngine::Sqlite);
  ledger.init();
  std::unique_ptr<Database> db = ledger.raw();
  ASSERT_TRUE(db);
  const auto made = [&](const std::string& name) {
    const Result<Rows> rows = db->query("SELECT sql FROM sqlite_master WHERE name = $1", {name});
    return rows && rows->size() == 1 ? rows->front().front().value_or("") : std::string("none");
  };
  EXPECT_EQ(kHeldIndex, made("adapters_held"));
  EXPECT_EQ(kOpenIndex, made("adapters_open"));
  EXPECT_NE(std::string::npos, made("adapters").find("CHECK (" + std::string(kStateCheck) + ")")) << made("adapters");
  for (State state : {State::Reserved, State::Writing, State::Failed, State::Released, State::Abandoned, State::Moved})
    EXPECT_EQ("CREATE INDEX adapters_" + std::string(state_name(state)) + " ON adapters (state_at, id) WHERE " +
                  state_predicate({state}),
              made("adapters_" + std::string(state_name(state))));
}

class StatesOnDisk : public CreatedLedgerTest {};

// A ledger made before the table, whose indexes hold the words written out:
// every step that makes a row finds adapters_held by its ON CONFLICT target.
TEST_P(StatesOnDisk, ALedgerWhoseIndexesWereWrittenOutServesEveryStep) {
  std::unique_ptr<Database> db = ledger().raw();
  ASSERT_TRUE(db);
  for (const char* sql : {"DROP INDEX adapters_held", "DROP INDEX adapters_open", kHeldIndex, kOpenIndex})
    ASSERT_TRUE(db->query(sql, {})) << sql;
  std::unique_ptr<Ledger> station = ledger().open();
  const RunInfo run{.run = "line-1/1/2026-12-24T08:00:00Z", .process = running_process()};
  const AdapterInfo card{.location = "0000:03:00.0", .model = "5176"};
  const ReserveOutcome first = station->reserve(StationAddress{0x00D52A700035}, run, card);
  ASSERT_TRUE(std::holds_alternative<Reservation>(first));
  const ReserveOutcome again = station->reserve(StationAddress{0x00D52A700035}, run, card);
  if (const auto* error = std::get_if<Error>(&again)) ADD_FAILURE() << error->text;
  EXPECT_TRUE(std::holds_alternative<Held>(again));
  ASSERT_TRUE(station->set_pool({.first = StationAddress{0x00D52A700035}, .last = StationAddress{0x00D52A700036}}));
  const PoolOutcome drawn = station->reserve_from_pool(run, card);
  ASSERT_TRUE(std::holds_alternative<Reservation>(drawn));
  EXPECT_EQ(StationAddress{0x00D52A700036}, std::get<Reservation>(drawn).address);
  const Result<std::vector<Record>> open = station->reserved();
  ASSERT_TRUE(open);
  EXPECT_EQ(2u, open->size());
}

// Each step that lets an address go puts it back among the pool's free
// ranges, and each that takes or keeps one leaves it out: the table's hold,
// not a statement each step must remember.
TEST_P(StatesOnDisk, EachStepLeavesThePoolsFreeRangesAsItsHoldSays) {
  const StationAddress first{0x00D52A700100};
  const auto at = [&](int n) { return first.advanced(static_cast<std::uint64_t>(n)); };
  std::unique_ptr<Ledger> station = ledger().open();
  ASSERT_TRUE(station->set_pool({.first = first, .last = at(15)}));
  std::unique_ptr<Database> db = ledger().raw();
  const auto is_free = [&](StationAddress address) {
    const Result<std::vector<Pool>> ranges = free_ranges(*db);
    EXPECT_TRUE(ranges);
    for (const Pool& range : ranges ? *ranges : std::vector<Pool>{})
      if (range.first <= address && address <= range.last) return true;
    return false;
  };
  const RunInfo live{.run = "line-1/1/2026-12-24T08:00:00Z", .process = running_process()};
  const RunInfo ended{.run = "line-1/2/2026-12-24T08:00:00Z", .process = ended_process()};
  const AdapterInfo card{.location = "0000:03:00.0", .model = "5176"};
  const auto reserve = [&](int n, const RunInfo& run) {
    const ReserveOutcome made = station->reserve(at(n), run, card);
    EXPECT_TRUE(std::holds_alternative<Reservation>(made)) << at(n).colon_text();
    return std::holds_alternative<Reservation>(made) ? std::get<Reservation>(made) : Reservation{};
  };
  const Reservation writing = reserve(1, live), programmed = reserve(2, live), failed = reserve(3, live);
  reserve(4, ended);
  ASSERT_TRUE(std::holds_alternative<Released>(station->release(at(4))));
  const Reservation abandoned = reserve(5, ended);
  ASSERT_TRUE(station->mark_writing(writing));
  ASSERT_TRUE(station->mark_writing(programmed) && station->record_programmed(programmed, {.image_sha256 = "a"}));
  ASSERT_TRUE(station->mark_failed(failed));
  reserve(8, live);  // its step abandons the ended run's reservation of at(5)
  const PoolOutcome drawn = station->reserve_from_pool(live, card);
  ASSERT_TRUE(std::holds_alternative<Reservation>(drawn));
  ASSERT_TRUE(station->record_service({.kind = ServiceKind::WriteMap, .run = live.run, .location = card.location,
                                       .model = card.model, .address = at(7), .image_sha256 = "b", .detail = "",
                                       .before = at(2)}));
  const struct {
    const char* step;
    StationAddress address;
    bool free;
  } cases[] = {
      {.step = "reserved, then writing", .address = at(1), .free = false},
      {.step = "moved off by a /w", .address = at(2), .free = true},
      {.step = "failed", .address = at(3), .free = true},
      {.step = "released", .address = at(4), .free = true},
      {.step = "drawn from the pool, its lowest free address", .address = at(0), .free = false},
      {.step = "abandoned by a later reservation's step", .address = at(5), .free = true},
      {.step = "never held", .address = at(6), .free = true},
      {.step = "on record as the /w's board", .address = at(7), .free = false},
      {.step = "reserved", .address = at(8), .free = false},
  };
  EXPECT_EQ(at(0), std::get<Reservation>(drawn).address);
  for (const auto& c : cases) EXPECT_EQ(c.free, is_free(c.address)) << c.step << ": " << c.address.colon_text();
  const Result<std::optional<Record>> left = station->row(abandoned.id);
  ASSERT_TRUE(left && *left);
  EXPECT_EQ(State::Abandoned, (*left)->state);
}

INSTANTIATE_TEST_SUITE_P(Engines, StatesOnDisk, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
