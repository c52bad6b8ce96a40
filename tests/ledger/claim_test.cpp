// claim_test.cpp: the reservation in hand on both engines: where each step leaves it and its row, and a board
// put on record again.
#include "ledger/claim.h"

#include <gtest/gtest.h>

#include <functional>

#include "ledger/engine_fixture.h"

namespace nvburn::ledger::testing {
namespace {

const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5176"};
const ProgrammedDetails kImage{.image_sha256 = std::string(64, 'a')};
const StationAddress kAddress{0x00D52A760010};

class ClaimTest : public CreatedLedgerTest {
 protected:
  void SetUp() override {
    CreatedLedgerTest::SetUp();
    station_ = ledger().open();
    ASSERT_TRUE(station_);
  }
  Ledger& station() { return *station_; }

 public:
  /// A claim of this test's own running run, with `address` reserved.
  Claim reserved(StationAddress address = kAddress) {
    Claim claim(station(), {.run = "line-1/1/2026-12-24T08:00:00Z", .process = running_process()});
    EXPECT_TRUE(std::holds_alternative<Reservation>(claim.reserve(address, kCard)));
    return claim;
  }
  /// Frees the claim's row under it, as an operator's hand at the database would.
  void release_under(const Claim& claim) {
    ASSERT_TRUE(ledger().raw()->query("UPDATE adapters SET state = 'released' WHERE id = $1",
                                      {claim.reservation()->id}));
  }
  State state_of(std::int64_t id) { return (*station().row(id))->state; }

 private:
  std::unique_ptr<Ledger> station_;
};

// The run's path through one adapter, and each way off it.
TEST_P(ClaimTest, EachStepLeavesTheClaimAndItsRowWhereItsAnswerSays) {
  const struct {
    const char* path;
    std::function<void(ClaimTest&, Claim&)> steps;
    ClaimStage stage;
    std::optional<State> row;
  } cases[] = {
      {.path = "reserved", .steps = [](ClaimTest&, Claim&) {}, .stage = ClaimStage::Reserved, .row = State::Reserved},
      {.path = "writing",
       .steps = [](ClaimTest&, Claim& c) { EXPECT_TRUE(std::holds_alternative<Done>(c.mark_writing())); },
       .stage = ClaimStage::Writing,
       .row = State::Writing},
      {.path = "recorded",
       .steps =
           [](ClaimTest&, Claim& c) {
             c.mark_writing();
             EXPECT_TRUE(std::holds_alternative<OnRecord>(c.record(kImage)));
           },
       .stage = ClaimStage::Recorded,
       .row = State::Programmed},
      {.path = "given back by a part that cannot hold it",
       .steps =
           [](ClaimTest&, Claim& c) {
             c.mark_writing();
             EXPECT_TRUE(c.give_back(false));
           },
       .stage = ClaimStage::GivenBack,
       .row = State::Failed},
      {.path = "given back by a part that may hold it",
       .steps =
           [](ClaimTest&, Claim& c) {
             c.mark_writing();
             EXPECT_TRUE(c.give_back(true));
           },
       .stage = ClaimStage::GivenBack,
       .row = State::Writing},
      {.path = "released before the first word",
       .steps =
           [](ClaimTest& t, Claim& c) {
             t.release_under(c);
             const MarkOutcome marked = c.mark_writing();
             ASSERT_TRUE(std::holds_alternative<NotMarked>(marked));
             ASSERT_TRUE(std::get<NotMarked>(marked).now);
             EXPECT_EQ(State::Released, std::get<NotMarked>(marked).now->state);
           },
       .stage = ClaimStage::Gone,
       .row = State::Released},
      {.path = "kept in the outbox",
       .steps =
           [](ClaimTest&, Claim& c) {
             c.mark_writing();
             c.kept_in_outbox();
           },
       .stage = ClaimStage::Kept,
       .row = kKeptRowState},
  };
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    Claim claim = reserved(kAddress.advanced(n++));
    c.steps(*this, claim);
    EXPECT_EQ(c.stage, claim.stage()) << c.path;
    EXPECT_EQ(c.stage == ClaimStage::Reserved || c.stage == ClaimStage::Writing || c.stage == ClaimStage::Kept,
              claim.in_hand())
        << c.path;
    EXPECT_EQ(c.row, state_of(claim.reservation()->id)) << c.path;
  }
}

// A board verified while its row was released holds the address all the same.
TEST_P(ClaimTest, ABoardWhoseRowWasFreedUnderItIsPutOnRecordAgainWhereTheAddressIsFree) {
  Claim claim = reserved();
  ASSERT_TRUE(std::holds_alternative<Done>(claim.mark_writing()));
  release_under(claim);
  const std::int64_t old_row = claim.reservation()->id;
  const RecordOutcome recorded = claim.record(kImage);
  ASSERT_TRUE(std::holds_alternative<RowFreed>(recorded));
  EXPECT_EQ(State::Released, std::get<RowFreed>(recorded).now.state);
  EXPECT_TRUE(claim.in_hand()) << "the board holds the address: the claim stays in hand";
  ASSERT_TRUE(std::holds_alternative<OnRecord>(claim.record_again(kImage)));
  EXPECT_EQ(ClaimStage::Recorded, claim.stage());
  EXPECT_NE(old_row, claim.reservation()->id) << "a new row";
  const Result<std::optional<Record>> now = station().programmed(kAddress);
  ASSERT_TRUE(now && *now);
  EXPECT_EQ(kImage.image_sha256, (*now)->image_sha256);
  EXPECT_EQ(claim.run().run, (*now)->run);

  Claim second = reserved(kAddress.advanced());
  ASSERT_TRUE(std::holds_alternative<Done>(second.mark_writing()));
  release_under(second);
  ASSERT_TRUE(std::holds_alternative<RowFreed>(second.record(kImage)));
  std::unique_ptr<Ledger> other = ledger().open("line-2");
  ASSERT_TRUE(std::holds_alternative<Reservation>(
      other->reserve(kAddress.advanced(), {.run = "line-2/9/x", .process = running_process()}, kCard)));
  const AgainOutcome again = second.record_again(kImage);
  ASSERT_TRUE(std::holds_alternative<Held>(again));
  EXPECT_EQ("line-2", std::get<Held>(again).holder.station);
  EXPECT_EQ(ClaimStage::Gone, second.stage());
}

TEST_P(ClaimTest, AClaimOfTheOutboxPutsItsBoardOnRecordAsTheRunThatWroteIt) {
  Claim writer = reserved();
  ASSERT_TRUE(std::holds_alternative<Done>(writer.mark_writing()));
  const OutboxRecord waiting = writer.outbox_record(kImage.image_sha256, "2026-12-24T08:00:05Z");
  EXPECT_EQ(std::string(kProgrammed), waiting.kind);
  EXPECT_EQ(std::string(kUnwritten), writer.outbox_record("", "2026-12-24T08:00:05Z").kind);
  Claim delivery = Claim::of_waiting(station(), waiting, {.run = "line-1/2/x", .process = running_process()});
  EXPECT_EQ(ClaimStage::Kept, delivery.stage());
  ASSERT_TRUE(std::holds_alternative<OnRecord>(delivery.record({.image_sha256 = waiting.image_sha256, .at = waiting.at})));
  const Record row = station().row(waiting.row)->value_or(Record{});
  EXPECT_EQ(State::Programmed, row.state);
  EXPECT_EQ(writer.run().run, row.run);
  EXPECT_EQ("2026-12-24T08:00:05Z", row.at) << "the time the board was verified";
  EXPECT_TRUE(std::holds_alternative<OnRecord>(delivery.record({.image_sha256 = waiting.image_sha256})))
      << "a row that shows this very record is on record";
}

TEST(ClaimOutbox, OnlyAWritingRowWhoseRunNoLongerRunsMayWaitInAnOutbox) {
  const Standing running{.kind = Standing::Kind::Running};
  const Standing ended{.kind = Standing::Kind::Ended};
  const struct {
    State state;
    std::optional<Standing> standing;
    bool may_wait;
  } cases[] = {
      {.state = State::Writing, .standing = ended, .may_wait = true},
      {.state = State::Writing, .standing = std::nullopt, .may_wait = true},
      {.state = State::Writing, .standing = running, .may_wait = false},
      {.state = State::Reserved, .standing = ended, .may_wait = false},
      {.state = State::Programmed, .standing = std::nullopt, .may_wait = false},
  };
  for (const auto& c : cases) {
    Record row;
    row.state = c.state;
    EXPECT_EQ(c.may_wait, may_wait_in_outbox(row, c.standing)) << state_name(c.state);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ClaimTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
