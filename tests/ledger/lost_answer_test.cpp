// lost_answer_test.cpp: a step whose answer is lost, after the engine committed it or before it reached it: the ledger tells which from its rows, on both engines.
#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"
#include "ledger/ledger.h"

namespace nvburn::ledger::testing {
namespace {

const RunInfo kRun{.run = "line-1/100/2026-12-24T08:00:00Z", .process = running_process()};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5176"};

/// The engine's connection, which loses the answer of the next write step:
/// after the engine committed it (a server gone between its COMMIT and its
/// reply), or before the step reached it.
class LosesAnswers final : public Database {
 public:
  explicit LosesAnswers(std::unique_ptr<Database> db) : db_(std::move(db)) {}
  enum class Loss { None, AfterCommit, BeforeSent };
  Loss next = Loss::None;
  int lost = 0;  ///< answers lost so far

  const std::string& name() const override { return db_->name(); }
  Dialect dialect() const override { return db_->dialect(); }
  Result<Rows> query(std::string_view sql, const Params& params) override { return db_->query(sql, params); }
  Result<Done> query_each(std::string_view sql, const Params& params, const RowHandler& each) override {
    return db_->query_each(sql, params, each);
  }
  Result<Done> begin_write() override { return db_->begin_write(); }
  Result<std::vector<Rows>> write_step(const std::vector<Statement>& statements) override {
    const Loss loss = std::exchange(next, Loss::None);
    if (loss == Loss::None) return db_->write_step(statements);
    ++lost;
    if (loss == Loss::AfterCommit) {
      EXPECT_TRUE(db_->write_step(statements)) << "the step itself";
    }
    return Error{.text = "ledger " + name() + ": server closed the connection unexpectedly", .unsure = true};
  }
  Result<Done> commit() override { return db_->commit(); }
  void rollback() override { db_->rollback(); }
  Result<bool> has_table(std::string_view table) override { return db_->has_table(table); }

 private:
  std::unique_ptr<Database> db_;
};

class LostAnswer : public CreatedLedgerTest {
 protected:
  std::unique_ptr<Ledger> ledger_over(LosesAnswers*& connection) {
    const OpenOptions options = EngineLedger::options();
    Result<std::unique_ptr<Database>> db = open_database(*parse_ledger_location(ledger().where()), options, false);
    EXPECT_TRUE(db) << db.error().text;
    auto losing = std::make_unique<LosesAnswers>(std::move(*db));
    connection = losing.get();
    return std::make_unique<Ledger>(std::move(losing), options.station, options.clock,
                                    RunWatch(options.station, options.here, options.processes));
  }
};

TEST_P(LostAnswer, EachStepFindsWhetherItWasDoneAndIsNeitherLostNorMadeTwice) {
  for (const LosesAnswers::Loss loss : {LosesAnswers::Loss::AfterCommit, LosesAnswers::Loss::BeforeSent}) {
    SCOPED_TRACE(loss == LosesAnswers::Loss::AfterCommit ? "lost after the commit" : "lost before it was sent");
    SetUp();
    LosesAnswers* connection = nullptr;
    std::unique_ptr<Ledger> station = ledger_over(connection);
    ASSERT_TRUE(station->set_pool({.first = StationAddress{0x00D52A780000}, .last = StationAddress{0x00D52A7800FF}}));

    connection->next = loss;
    const ReserveOutcome own = station->reserve(StationAddress{0x00D52A700035}, kRun, kCard);
    ASSERT_TRUE(std::holds_alternative<Reservation>(own)) << "the reservation is the run's, not held against it";
    connection->next = loss;
    const PoolOutcome drawn = station->reserve_from_pool(kRun, kCard);
    ASSERT_TRUE(std::holds_alternative<Reservation>(drawn));
    EXPECT_EQ(0x00D52A780000u, std::get<Reservation>(drawn).address.value()) << "the pool's first, drawn once";
    for (const Reservation& reservation : {std::get<Reservation>(own), std::get<Reservation>(drawn)}) {
      connection->next = loss;
      ASSERT_TRUE(station->mark_writing(reservation));
      connection->next = loss;
      ASSERT_TRUE(station->record_programmed(reservation, {.image_sha256 = std::string(64, 'a')}));
    }
    EXPECT_EQ(6, connection->lost);
    const Result<std::vector<Record>> rows = station->list();
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(2u, rows->size()) << "one row for each reservation";
    for (const Record& row : *rows) EXPECT_EQ(State::Programmed, row.state);
    const PoolOutcome next = station->reserve_from_pool(kRun, kCard);
    ASSERT_TRUE(std::holds_alternative<Reservation>(next));
    EXPECT_EQ(0x00D52A780001u, std::get<Reservation>(next).address.value()) << "the pool's next: no address lost";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LostAnswer, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
