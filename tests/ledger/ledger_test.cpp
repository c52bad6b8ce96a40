// ledger_test.cpp: reserve, record, fail and release on both engines: no address held twice, and
// every state an adapter can end in.
#include "ledger/ledger.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"

namespace nvburn::ledger::testing {
namespace {

const Address kFirst{0x00D52A700035};
const RunInfo kRun{.run = "line-1/100/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5170C+-pci"};
const ProgrammedDetails kImage{.image_sha256 = std::string(64, 'a')};

class LedgerTest : public CreatedLedgerTest {};

Reservation reserved(ReserveOutcome outcome) {
  if (const auto* error = std::get_if<Error>(&outcome)) ADD_FAILURE() << error->text;
  EXPECT_TRUE(std::holds_alternative<Reservation>(outcome)) << "the address was not reserved";
  return std::holds_alternative<Reservation>(outcome) ? std::get<Reservation>(outcome) : Reservation{};
}

TEST_P(LedgerTest, AnAddressIsHeldAgainstEveryStationUntilItFailsOrIsReleased) {
  enum class End { StaysReserved, Programmed, Failed, Released };
  const struct {
    End first_adapter;
    bool second_station_gets_it;
    std::optional<State> holder_state;
    const char* holder_says;
  } cases[] = {
      {.first_adapter = End::StaysReserved, .second_station_gets_it = false, .holder_state = State::Reserved,
       .holder_says = "00:d5:2a:70:00:35 is already reserved on the ledger (station line-1, 2026-12-24T08:00:00Z)"},
      {.first_adapter = End::Programmed, .second_station_gets_it = false, .holder_state = State::Programmed,
       .holder_says = "00:d5:2a:70:00:36 is already programmed on the ledger (station line-1, 2026-12-24T08:00:01Z)"},
      {.first_adapter = End::Failed, .second_station_gets_it = true, .holder_state = std::nullopt, .holder_says = ""},
      {.first_adapter = End::Released, .second_station_gets_it = true, .holder_state = std::nullopt, .holder_says = ""},
  };
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    const Address address{kFirst.value + n++};
    std::unique_ptr<Ledger> one = ledger().open("line-1"), two = ledger().open("line-2");
    const Reservation first = reserved(one->reserve(address, kRun, kCard));
    bool ended = true;
    if (c.first_adapter == End::Programmed) ended = one->record_programmed(first, kImage).ok();
    if (c.first_adapter == End::Failed) ended = one->mark_failed(first).ok();
    if (c.first_adapter == End::Released) ended = std::holds_alternative<Record>(two->release(address));
    ASSERT_TRUE(ended) << address_text(address);

    const ReserveOutcome second = two->reserve(address, {.run = "line-2/200/x"}, kCard);
    EXPECT_EQ(c.second_station_gets_it, std::holds_alternative<Reservation>(second)) << address_text(address);
    if (!c.holder_state) continue;
    ASSERT_TRUE(std::holds_alternative<Held>(second)) << address_text(address);
    const Record& holder = std::get<Held>(second).holder;
    EXPECT_EQ(*c.holder_state, holder.state);
    EXPECT_EQ("line-1", holder.station) << "the station that holds it is named";
    EXPECT_EQ(address, holder.address);
    EXPECT_FALSE(holder.at.empty()) << "and the time it came to hold it";
    EXPECT_EQ(c.holder_says, held_text(holder)) << "the line the run ends with names the station and the time";
  }
}

TEST_P(LedgerTest, AProgrammedRowCarriesEverythingTheAdapterWasGiven) {
  std::unique_ptr<Ledger> station = ledger().open("line-7");
  const Reservation reservation = reserved(station->reserve(kFirst, kRun, kCard));
  EXPECT_EQ(kFirst, reservation.address);
  ASSERT_TRUE(station->record_programmed(reservation, kImage));

  const Result<std::optional<Record>> found = station->programmed(kFirst);
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_TRUE(*found);
  const Record& row = **found;
  EXPECT_EQ(reservation.id, row.id);
  EXPECT_EQ(State::Programmed, row.state);
  EXPECT_EQ("line-7", row.station);
  EXPECT_EQ(kRun.run, row.run);
  EXPECT_EQ(kCard.location, row.location);
  EXPECT_EQ(kCard.model, row.model);
  EXPECT_EQ(kImage.image_sha256, row.image_sha256);
  EXPECT_EQ(tick(0), row.reserved_at) << "the station's clock, read once per step";
  EXPECT_EQ(tick(1), row.at) << "the time of the record, after the reservation";
  const Result<std::vector<Record>> all = station->list();
  ASSERT_TRUE(all);
  EXPECT_EQ(1u, all->size()) << "one row per adapter";
}

TEST_P(LedgerTest, AReservationOnlyEndsOnceAndNeverAfterAnOperatorReleasedIt) {
  std::unique_ptr<Ledger> station = ledger().open();
  const Reservation released = reserved(station->reserve(kFirst, kRun, kCard));
  ASSERT_TRUE(std::holds_alternative<Record>(station->release(kFirst)));
  const Result<Done> late = station->record_programmed(released, kImage);
  ASSERT_FALSE(late) << "a released address may already be on another adapter";
  EXPECT_EQ("ledger " + ledger().shown() + ": the reservation of 00:d5:2a:70:00:35 is no longer held "
            "(did an operator release it?)", late.error().text);
  EXPECT_FALSE(station->mark_failed(released));

  const Reservation done = reserved(station->reserve(Address{kFirst.value + 1}, kRun, kCard));
  ASSERT_TRUE(station->record_programmed(done, kImage));
  EXPECT_FALSE(station->mark_failed(done)) << "a programmed adapter does not become failed";
  EXPECT_FALSE(station->record_programmed(done, kImage)) << "nor programmed twice";
  const Result<Findings> rows = station->find(kFirst);
  ASSERT_TRUE(rows);
  ASSERT_EQ(1u, rows->adapters.size());
  EXPECT_EQ(State::Released, rows->adapters[0].state);
}

TEST_P(LedgerTest, ReleaseFreesAReservedAddressAndRefusesAProgrammedOne) {
  std::unique_ptr<Ledger> station = ledger().open();
  const Reservation shipped = reserved(station->reserve(kFirst, kRun, kCard));
  ASSERT_TRUE(station->record_programmed(shipped, kImage));
  const Address interrupted{kFirst.value + 1}, unknown{kFirst.value + 2};
  reserved(station->reserve(interrupted, kRun, kCard));

  const ReleaseOutcome refused = station->release(kFirst);
  ASSERT_TRUE(std::holds_alternative<IsProgrammed>(refused));
  EXPECT_EQ(shipped.id, std::get<IsProgrammed>(refused).row.id);
  EXPECT_TRUE(std::holds_alternative<NotHeld>(station->release(unknown)));

  const ReleaseOutcome freed = station->release(interrupted);
  ASSERT_TRUE(std::holds_alternative<Record>(freed));
  EXPECT_EQ(State::Released, std::get<Record>(freed).state);
  EXPECT_TRUE(std::holds_alternative<NotHeld>(station->release(interrupted))) << "released once only";
  const Result<std::optional<Record>> still = station->programmed(kFirst);
  ASSERT_TRUE(still && *still) << "the programmed row is untouched";
}

TEST_P(LedgerTest, ReservedListsTheInterruptedRunsOnly) {
  std::unique_ptr<Ledger> station = ledger().open();
  ASSERT_TRUE(station->record_programmed(reserved(station->reserve(kFirst, kRun, kCard)), kImage));
  ASSERT_TRUE(station->mark_failed(reserved(station->reserve(Address{kFirst.value + 1}, kRun, kCard))));
  const Reservation cut = reserved(station->reserve(Address{kFirst.value + 2}, kRun, kCard));
  station.reset();  // the run ends between reservation and record

  const Result<std::vector<Record>> open = ledger().open("line-3")->reserved();
  ASSERT_TRUE(open) << open.error().text;
  ASSERT_EQ(1u, open->size());
  EXPECT_EQ(cut.id, open->front().id);
  EXPECT_EQ(Address{kFirst.value + 2}, open->front().address);
}

TEST_P(LedgerTest, ARunKilledBetweenReservationAndRecordLeavesItsAddressHeldForAnOperator) {
  int pipe_ends[2];
  ASSERT_EQ(0, ::pipe(pipe_ends));
  const pid_t run = ::fork();
  ASSERT_NE(-1, run);
  if (run == 0) {  // the run: reserves, says so, and waits to be killed before it can record
    Result<std::unique_ptr<Ledger>> station = open_ledger(ledger().where(), EngineLedger::options("line-9"));
    if (!station || !std::holds_alternative<Reservation>((*station)->reserve(kFirst, kRun, kCard))) ::_exit(1);
    if (::write(pipe_ends[1], "r", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char said = 0;
  const bool reserved_first = ::read(pipe_ends[0], &said, 1) == 1;
  ::kill(run, SIGKILL);
  ::waitpid(run, nullptr, 0);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ASSERT_TRUE(reserved_first) << "the run could not reserve";

  std::unique_ptr<Ledger> next = ledger().open("line-1");
  const Result<std::vector<Record>> open = next->reserved();
  ASSERT_TRUE(open && open->size() == 1);
  EXPECT_EQ("line-9", open->front().station);
  EXPECT_EQ(kFirst, open->front().address);
  EXPECT_TRUE(std::holds_alternative<Held>(next->reserve(kFirst, kRun, kCard))) << "never handed out again";
  ASSERT_TRUE(next->set_pool({.first = kFirst, .last = Address{kFirst.value + 1}}));
  const PoolOutcome drawn = next->reserve_from_pool(kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<Reservation>(drawn));
  EXPECT_EQ(Address{kFirst.value + 1}, std::get<Reservation>(drawn).address) << "nor drawn from the pool";
}

TEST_P(LedgerTest, ServiceEventsAreRecordedWithoutReservingTheAddress) {
  std::unique_ptr<Ledger> station = ledger().open();
  const ServiceEvent write{.kind = ServiceKind::WriteMap, .run = kRun.run, .location = kCard.location,
                           .model = kCard.model, .address = kFirst, .image_sha256 = kImage.image_sha256, .detail = ""};
  const ServiceEvent change{.kind = ServiceKind::ChangeByte, .run = kRun.run, .location = kCard.location,
                            .model = kCard.model, .address = kFirst, .image_sha256 = "", .detail = "byte 1F = 20"};
  ASSERT_TRUE(station->record_service(write));
  ASSERT_TRUE(station->record_service(change));

  const Result<std::optional<Record>> programmed = station->programmed(kFirst);
  ASSERT_TRUE(programmed);
  EXPECT_FALSE(*programmed) << "a /w is no programming of the series";
  reserved(station->reserve(kFirst, kRun, kCard));
  const Result<Findings> found = station->find(kFirst);
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_EQ(2u, found->services.size());
  EXPECT_EQ(ServiceKind::WriteMap, found->services[0].event.kind);
  EXPECT_EQ(kImage.image_sha256, found->services[0].event.image_sha256);
  EXPECT_EQ("byte 1F = 20", found->services[1].event.detail);
  EXPECT_EQ("line-1", found->services[1].station);
  EXPECT_EQ(1u, found->adapters.size());
}

TEST_P(LedgerTest, RunLogsAreKeptAsTheyCameOldestFirstAndReadPerStation) {
  std::unique_ptr<Ledger> seven = ledger().open("line-7"), eight = ledger().open("line-8");
  ASSERT_TRUE(seven->record_log("==== first run\nNVB (v.600)  \n"));
  ASSERT_TRUE(eight->record_log("one line, no line end"));
  ASSERT_TRUE(seven->record_log("==== second run\n\n  two blanks and 'quotes' \"kept\"\n"));
  const Result<std::vector<RunLog>> all = seven->logs("");
  ASSERT_TRUE(all) << all.error().text;
  ASSERT_EQ(3u, all->size());
  EXPECT_EQ("line-7", (*all)[0].station);
  EXPECT_EQ("==== first run\nNVB (v.600)  \n", (*all)[0].text);
  EXPECT_EQ("line-8", (*all)[1].station);
  EXPECT_EQ("==== second run\n\n  two blanks and 'quotes' \"kept\"\n", (*all)[2].text);
  EXPECT_LT((*all)[0].id, (*all)[2].id);
  EXPECT_FALSE((*all)[0].at.empty());
  const Result<std::vector<RunLog>> eights = seven->logs("line-8");
  ASSERT_TRUE(eights) << eights.error().text;
  ASSERT_EQ(1u, eights->size());
  EXPECT_EQ("one line, no line end", eights->front().text);
  EXPECT_TRUE(seven->logs("line-9")->empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
