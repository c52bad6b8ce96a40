// ledger_test.cpp: reserve, record, fail and release on both engines: no address held twice, and
// every state an adapter can end in.
#include "ledger/ledger.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ledger/engine_fixture.h"

namespace nvburn::ledger::testing {
namespace {

// Tests that need several addresses count up from this one, so the last byte tells which: kFirst +
// 1 ends in 36, kFirst + 4 in 39.
const StationAddress kFirst{0x00D52A700035};
// No process is given here, so a reservation made with kRun is "not on record" to whoever judges
// its run. Tests that depend on whether the run is alive pass a process of their own.
const RunInfo kRun{.run = "line-1/100/2026-12-24T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5170C+-pci"};
const ProgrammedDetails kImage{.image_sha256 = std::string(64, 'a')};

class LedgerTest : public CreatedLedgerTest {};

// Unwraps a reservation that the test takes for granted. The failures are non-fatal because ASSERT
// macros need a function that returns void; the caller goes on with an empty Reservation and the
// test is already marked failed.
Reservation reserved(ReserveOutcome outcome) {
  if (const auto* error = std::get_if<Error>(&outcome)) ADD_FAILURE() << error->text;
  EXPECT_TRUE(std::holds_alternative<Reservation>(outcome)) << "the address was not reserved";
  return std::holds_alternative<Reservation>(outcome) ? std::get<Reservation>(outcome) : Reservation{};
}

// Whether the second station gets the address depends on how far the first
// adapter got, and on whether the run that holds it may still be running.
TEST_P(LedgerTest, AnAddressIsHeldAgainstEveryStationUntilItIsFreed) {
  enum class End { StaysReserved, StaysWriting, Programmed, Failed, Released };
  const struct {
    // holder_state is empty exactly in the cases where the second station gets the address. The
    // loop then skips the checks of the holder, and holder_says is not read.
    const char* what;
    End first_adapter;
    std::string process;
    bool second_station_gets_it;
    std::optional<State> holder_state;
    const char* holder_says;
  } cases[] = {
      {.what = "reserved by a run still running", .first_adapter = End::StaysReserved,
       .process = running_process(), .second_station_gets_it = false, .holder_state = State::Reserved,
       .holder_says = "00:d5:2a:70:00:35 is already reserved on the ledger (station line-1, 2026-12-24T08:00:00Z)"},
      {.what = "reserved by a run of another PC", .first_adapter = End::StaysReserved,
       .process = process_elsewhere(), .second_station_gets_it = false, .holder_state = State::Reserved,
       .holder_says = "00:d5:2a:70:00:36 is already reserved on the ledger (station line-1, 2026-12-24T08:00:01Z)"},
      {.what = "reserved by a run that ended before it wrote", .first_adapter = End::StaysReserved,
       .process = ended_process(), .second_station_gets_it = true, .holder_state = std::nullopt, .holder_says = ""},
      {.what = "writing by a run that ended", .first_adapter = End::StaysWriting, .process = ended_process(),
       .second_station_gets_it = false, .holder_state = State::Writing,
       .holder_says = "00:d5:2a:70:00:38 is already held on the ledger (station line-1, 2026-12-24T08:00:04Z) for the "
                      "5170C+-pci board whose EEPROM its run began to write (then at 0000:03:00.0)"},
      {.what = "programmed", .first_adapter = End::Programmed, .process = running_process(),
       .second_station_gets_it = false, .holder_state = State::Programmed,
       .holder_says = "00:d5:2a:70:00:39 is already programmed on the ledger (station line-1, 2026-12-24T08:00:06Z)"},
      {.what = "failed", .first_adapter = End::Failed, .process = running_process(), .second_station_gets_it = true,
       .holder_state = std::nullopt, .holder_says = ""},
      {.what = "released", .first_adapter = End::Released, .process = ended_process(),
       .second_station_gets_it = true, .holder_state = std::nullopt, .holder_says = ""},
  };
  std::uint64_t n = 0;
  std::unique_ptr<Ledger> one = ledger().open("line-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case takes the next address, so no case meets a row left by an earlier one. The last
    // byte in holder_says follows from it: case 0 is 35, case 4 is 39.
    const StationAddress address{kFirst.value() + n++};
    std::unique_ptr<Ledger> two = ledger().open("line-2");
    const Reservation first = reserved(one->reserve(address, {.run = kRun.run, .process = c.process}, kCard));
    bool ended = true;
    // At most one of these four lines acts. For a run that stays reserved none does, and `ended`
    // keeps its true.
    if (c.first_adapter == End::StaysWriting) ended = one->mark_writing(first).ok();
    if (c.first_adapter == End::Programmed) ended = one->record_programmed(first, kImage).ok();
    if (c.first_adapter == End::Failed) ended = one->mark_failed(first).ok();
    // The release comes from the other station, so an address need not be freed by the one that
    // reserved it. This case uses an ended process, since a run that may still be running is
    // refused a release.
    if (c.first_adapter == End::Released) ended = std::holds_alternative<Released>(two->release(address));
    ASSERT_TRUE(ended) << address.colon_text();

    const ReserveOutcome second = two->reserve(address, {.run = "line-2/200/x"}, kCard);
    EXPECT_EQ(c.second_station_gets_it, std::holds_alternative<Reservation>(second)) << address.colon_text();
    if (!c.holder_state) continue;
    ASSERT_TRUE(std::holds_alternative<Held>(second)) << address.colon_text();
    const Record& holder = std::get<Held>(second).holder;
    EXPECT_EQ(*c.holder_state, holder.state);
    EXPECT_EQ("line-1", holder.station) << "the station that holds it is named";
    EXPECT_EQ(address, holder.address);
    EXPECT_EQ(c.process, holder.process) << "and the process of its run";
    // The time is that of the row's last change, on the first station's clock, which moves one
    // second per step. Three reservations take seconds 0 to 2; the fourth reserves at 3 and marks
    // writing at 4, which is shown; the fifth reserves at 5 and is programmed at 6.
    EXPECT_EQ(c.holder_says, held_text(holder)) << "the line the run ends with names the station and the time";
  }
}

// A run's process, as its row records it, tells a later run on the same PC
// whether that run still runs; a PID that another process took since is no
// sign of life, and a PC booted since has no process of the run left. Runs
// this PC cannot look at count as running for a day.
TEST(RunWatch, TheRunOfAHeldRowStandsWhereItsProcessSays) {
  const ProcessSpace here = this_space();
  // The start time must be the real one: a PID alone does not identify a process, and the first
  // case has to match this process in both.
  const std::optional<ProcessSeen> self = probe_proc(::getpid());
  ASSERT_TRUE(self);
  const auto identity = [&](ProcessSpace space, long pid, std::uint64_t start) {
    return identity_text({.space = std::move(space), .pid = pid, .start = start});
  };
  // Same machine, different boot. The PID and start put with it do not matter, since no process
  // survives a reboot.
  const ProcessSpace rebooted{.machine = here.machine, .boot = "a-boot-before", .pids = here.pids};
  // A PID means something only within its namespace. The case with this space uses this process's
  // own PID and start, and the run must still count as one that cannot be looked at.
  const ProcessSpace other_namespace{.machine = here.machine, .boot = here.boot, .pids = "pid:[1]"};
  // Runs that this PC cannot look at are tried at 23 and at 25 hours, on both sides of the 24
  // hours after which Unseen becomes Old. Where the process itself can be judged, the age is left
  // at 0.
  const struct {
    const char* what;
    std::string process;
    std::string station;
    std::chrono::hours age;
    Standing::Kind kind;
  } cases[] = {
      {"this very process", identity(here, ::getpid(), self->start), "line-1", std::chrono::hours(0),
       Standing::Kind::Running},
      {"a process that ended", ended_process(), "line-1", std::chrono::hours(0), Standing::Kind::Ended},
      {"its PID taken by a later process", identity(here, ::getpid(), self->start + 1), "line-1",
       std::chrono::hours(0), Standing::Kind::Ended},
      {"this machine, booted since", identity(rebooted, 4711, 1), "line-1", std::chrono::hours(0),
       Standing::Kind::Ended},
      {"another station's, booted since: cannot tell", identity(rebooted, 4711, 1), "line-2", std::chrono::hours(23),
       Standing::Kind::Unseen},
      {"another PID namespace", identity(other_namespace, ::getpid(), self->start), "line-1", std::chrono::hours(1),
       Standing::Kind::Unseen},
      {"another PC, a day old", process_elsewhere(), "line-1", std::chrono::hours(25), Standing::Kind::Old},
      {"not on record", "", "line-1", std::chrono::hours(23), Standing::Kind::Unseen},
      {"not on record, a day old", "", "line-1", std::chrono::hours(25), Standing::Kind::Old},
  };
  const auto made = std::chrono::system_clock::from_time_t(1'798'099'200);
  // The watch judges as line-1. That is why the same rebooted identity counts as ended in a row of
  // line-1 and as unseen in a row of line-2: a different station name means it may be another PC
  // with the same machine id.
  const RunWatch watch("line-1", here, probe_proc);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record row;
    row.state = State::Writing;
    row.at = utc_text(made);
    row.station = c.station;
    row.process = c.process;
    // The moment of judging is an argument, so a row becomes 25 hours old without any waiting.
    const Standing standing = watch.standing(row, made + c.age);
    EXPECT_EQ(c.kind, standing.kind);
    // The PID is checked for a running process, where it names the one that was found alive.
    if (c.kind == Standing::Kind::Running) {
      EXPECT_EQ(::getpid(), standing.pid);
    }
  }
}

// Unknown is not ended. A process that /proc hides from this user, or whose
// start was counted in another time namespace, may be the run; a PC cloned
// from this one (its machine id and station name) stamped its row after this
// PC booted, which no earlier boot of this PC can have done. Each judgement
// says what it was made on.
TEST(RunWatch, WhatThisPcCannotTellApartCountsAsRunning) {
  const ProcessSpace here = this_space();
  const auto made = std::chrono::system_clock::from_time_t(1'798'099'200);
  ProcessSpace booted_before = here;
  // This PC's boot lies an hour before the row's time, so a row with another boot id cannot come
  // from an earlier boot of this PC.
  booted_before.booted = made - std::chrono::hours(1);
  ProcessSpace other_times = here;
  // Everything but the time namespace stays equal, so a different verdict can come from nothing
  // else.
  other_times.times = "time:[1]";
  const ProcessSpace clone{.machine = here.machine, .boot = "the-clone's-boot", .pids = here.pids};
  // The PID is fixed at 4711. No such process has to exist, since the probes below answer in place
  // of /proc.
  const auto identity = [](ProcessSpace space, std::uint64_t start) {
    return identity_text({.space = std::move(space), .pid = 4711, .start = start});
  };
  // The three answers a probe can give here: a process that exists but is hidden, one that started
  // at 99, and none at all.
  const auto hidden = [](long) { return std::optional<ProcessSeen>(ProcessSeen{.hidden = true}); };
  const auto seen = [](long) { return std::optional<ProcessSeen>(ProcessSeen{.start = 99}); };
  const auto none = [](long) { return std::optional<ProcessSeen>(); };
  // Rows are recorded with start 12 while the probe sees 99. In the same time namespace that
  // proves another process, so the run has ended. Across time namespaces the two numbers cannot be
  // compared, so the run counts as running. If the PID is gone altogether, the start no longer
  // matters and the run has ended.
  const struct {
    const char* what;
    ProcessSpace judge;
    ProcessProbe probe;
    std::string process;
    Standing::Kind kind;
    std::string says;
  } cases[] = {
      {"hidden by /proc", here, hidden, identity(here, 99), Standing::Kind::Running,
       "its run is still running (process 4711 on this PC is alive, and /proc does not show it to this user)"},
      {"started in another time namespace", other_times, seen, identity(here, 12), Standing::Kind::Running,
       "its run is still running (process 4711 on this PC is alive, and its start was counted in another time "
       "namespace)"},
      {"from before time namespaces were recorded", here, seen,
       here.machine + " " + here.boot + " " + here.pids + " 4711 12", Standing::Kind::Running,
       "its run is still running (process 4711 on this PC is alive, and its start was counted in another time "
       "namespace)"},
      {"another time namespace, gone", other_times, none, identity(here, 12), Standing::Kind::Ended,
       "its run has ended (no process 4711 on this PC)"},
      {"the same time namespace, another start", here, seen, identity(here, 12), Standing::Kind::Ended,
       "its run has ended (process 4711 on this PC started after it: another process)"},
      {"a clone's, stamped after this boot began", booted_before, none, identity(clone, 12), Standing::Kind::Unseen,
       "its run may still be running (a PC with this one's machine id and station name stamped its row after this PC "
       "booted, which this PC cannot look at, less than 24 hours ago by the ledger's clock)"},
      {"this machine's, stamped before this boot began", here, none, identity(clone, 12), Standing::Kind::Ended,
       "its run has ended (it ran before this PC's last boot: its row is from 2026-12-24T08:00:00Z, the boot from " +
           utc_text(*here.booted) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record row;
    row.state = State::Writing;
    row.at = utc_text(made);
    row.station = "line-1";
    row.process = c.process;
    // One hour after the row is well within the 24 hours, so the clone's row comes out as Unseen
    // and not as Old.
    const Standing standing = RunWatch("line-1", c.judge, c.probe).standing(row, made + std::chrono::hours(1));
    EXPECT_EQ(c.kind, standing.kind);
    // The full sentence is compared, because two cases with the same kind may rest on different
    // grounds, and the operator has to be told which.
    EXPECT_EQ(c.says, standing_text(standing));
  }
}

// A line PC without NTP, its clock two days slow, stamps its rows on the
// server's clock, so another station judges their age as the server counts it.
TEST(RunWatchPostgreSQL, AStationWhoseClockIsDaysSlowStampsItsRowsOnTheServersClock) {
  // Runs on PostgreSQL alone, where a server has a clock apart from the stations'.
  EngineLedger line(TestEngine::Postgresql);
  line.init();
  // The station's clock is 48 hours slow, but engine_clock is set. Stamped by the station, the row
  // would look two days old, count as Old and be free for release while its run may be alive.
  OpenOptions slow{.station = "line-1", .clock = [] { return std::chrono::system_clock::now() - std::chrono::hours(48); },
                   .engine_clock = true};
  std::unique_ptr<Ledger> station = line.open("line-1", slow);
  // The process is one of another PC, so the verdict hangs on the row's age and on nothing the
  // probe could find out.
  const ReserveOutcome made = station->reserve(kFirst, {.run = "line-1/1/x", .process = process_elsewhere()}, kCard);
  ASSERT_TRUE(std::holds_alternative<Reservation>(made));
  OpenOptions right{.station = "line-2", .engine_clock = true};
  const Result<std::optional<Held>> held = line.open("line-2", right)->holder(kFirst);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(Standing::Kind::Unseen, (*held)->standing.kind) << (*held)->holder.at << " is today's, by the server";
  EXPECT_TRUE(std::holds_alternative<MayBeRunning>(line.open("line-2", right)->release(kFirst)));
}

// Reserving and recording work on one row: the id stays that of the reservation, `reserved_at`
// keeps the first time, `at` moves on to the second, and the list still holds a single row.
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
  // The run must have ended, or the release below would be refused and the late calls would never
  // meet a released row.
  const Reservation released = reserved(station->reserve(kFirst, {.run = kRun.run, .process = ended_process()}, kCard));
  ASSERT_TRUE(station->mark_writing(released));
  EXPECT_FALSE(station->mark_writing(released)) << "once only";
  ASSERT_TRUE(std::holds_alternative<Released>(station->release(kFirst)));
  // The reservation object still carries a valid id, but its row has been released. The state on
  // the ledger decides, not what the run still has in memory.
  const Result<Done> late = station->record_programmed(released, kImage);
  ASSERT_FALSE(late) << "a released address may already be on another adapter";
  EXPECT_EQ("ledger " + ledger().shown() + ": the reservation of 00:d5:2a:70:00:35 is no longer this run's",
            late.error().text);
  EXPECT_FALSE(station->mark_failed(released));
  EXPECT_FALSE(station->mark_writing(released));

  // A fresh address, so that the second half starts from a row that was not released: programmed
  // is as final for the run as released is.
  const Reservation done = reserved(station->reserve(StationAddress{kFirst.value() + 1}, kRun, kCard));
  ASSERT_TRUE(station->record_programmed(done, kImage));
  EXPECT_FALSE(station->mark_failed(done)) << "a programmed adapter does not become failed";
  EXPECT_FALSE(station->record_programmed(done, kImage)) << "nor programmed twice";
  // One row, still released: the refused calls neither changed it nor added another.
  const Result<Findings> rows = station->find(kFirst);
  ASSERT_TRUE(rows);
  ASSERT_EQ(1u, rows->adapters.size());
  EXPECT_EQ(State::Released, rows->adapters[0].state);
}

// Covers three neighbouring addresses: one programmed, one left in writing by an ended run, and
// one never reserved. They lead to three different outcomes, and the refusal hands back the row
// that caused it.
TEST_P(LedgerTest, ReleaseFreesAReservedAddressAndRefusesAProgrammedOne) {
  std::unique_ptr<Ledger> station = ledger().open();
  const Reservation shipped = reserved(station->reserve(kFirst, kRun, kCard));
  ASSERT_TRUE(station->record_programmed(shipped, kImage));
  const StationAddress interrupted{kFirst.value() + 1}, unknown{kFirst.value() + 2};
  // Writing may be released here because the run's process has ended. While it lived, the outcome
  // would be MayBeRunning.
  ASSERT_TRUE(station->mark_writing(
      reserved(station->reserve(interrupted, {.run = kRun.run, .process = ended_process()}, kCard))));

  const ReleaseOutcome refused = station->release(kFirst);
  ASSERT_TRUE(std::holds_alternative<IsProgrammed>(refused));
  EXPECT_EQ(shipped.id, std::get<IsProgrammed>(refused).row.id);
  EXPECT_TRUE(std::holds_alternative<NotHeld>(station->release(unknown)));

  const ReleaseOutcome freed = station->release(interrupted);
  ASSERT_TRUE(std::holds_alternative<Released>(freed));
  EXPECT_EQ(State::Released, std::get<Released>(freed).row.state);
  EXPECT_TRUE(std::holds_alternative<NotHeld>(station->release(interrupted))) << "released once only";
  const Result<std::optional<Record>> still = station->programmed(kFirst);
  ASSERT_TRUE(still && *still) << "the programmed row is untouched";
}

// One address is programmed, one failed and one left open, and the list must contain the last
// alone.
TEST_P(LedgerTest, ReservedListsTheInterruptedRunsOnly) {
  std::unique_ptr<Ledger> station = ledger().open();
  ASSERT_TRUE(station->record_programmed(reserved(station->reserve(kFirst, kRun, kCard)), kImage));
  ASSERT_TRUE(station->mark_failed(reserved(station->reserve(StationAddress{kFirst.value() + 1}, kRun, kCard))));
  const Reservation cut = reserved(station->reserve(StationAddress{kFirst.value() + 2}, kRun, kCard));
  // Closing the ledger does not give the reservation back, so another station still finds it
  // below.
  station.reset();  // the run ends between reservation and record

  const Result<std::vector<Record>> open = ledger().open("line-3")->reserved();
  ASSERT_TRUE(open) << open.error().text;
  ASSERT_EQ(1u, open->size());
  EXPECT_EQ(cut.id, open->front().id);
  EXPECT_EQ(StationAddress{kFirst.value() + 2}, open->front().address);
}

TEST_P(LedgerTest, ServiceEventsAreRecordedWithTheirRunAndDetail) {
  std::unique_ptr<Ledger> station = ledger().open();
  // `before` is left out: the write does not say which address the board had earlier. The address
  // has no row of adapters yet, so this event has to make one, already programmed.
  const ServiceEvent write{.kind = ServiceKind::WriteMap, .run = kRun.run, .location = kCard.location,
                           .model = kCard.model, .address = kFirst, .image_sha256 = kImage.image_sha256, .detail = ""};
  // `before` equals `address`, which marks a change that left the address alone. Its image_sha256
  // is empty and must not replace the one recorded by the write.
  const ServiceEvent change{.kind = ServiceKind::ChangeByte, .run = kRun.run, .location = kCard.location,
                            .model = kCard.model, .address = kFirst, .image_sha256 = "", .detail = "byte 1F = 20",
                            .before = kFirst};
  ASSERT_TRUE(station->record_service(write));
  ASSERT_TRUE(station->record_service(change));

  const Result<std::optional<Record>> programmed = station->programmed(kFirst);
  ASSERT_TRUE(programmed && *programmed) << "the board that /w gave the address holds it on the ledger";
  EXPECT_EQ(kCard.location, (*programmed)->location);
  EXPECT_EQ(kImage.image_sha256, (*programmed)->image_sha256);
  const Result<Findings> found = station->find(kFirst);
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_EQ(2u, found->services.size());
  EXPECT_EQ(ServiceKind::WriteMap, found->services[0].event.kind);
  EXPECT_EQ(kImage.image_sha256, found->services[0].event.image_sha256);
  EXPECT_EQ("byte 1F = 20", found->services[1].event.detail);
  EXPECT_EQ("line-1", found->services[1].station);
  EXPECT_EQ(1u, found->adapters.size()) << "the /c that kept the address added no row";
}

/// Runs `body` in a process of its own; once it has said so (`body` returned
/// true), kills it with SIGKILL and reaps it. Whether it said so: false when
/// `body` failed, or the child ended in any other way first. The parent
/// closes its own write end of the pipe before it reads, so that a child
/// that ends without a word ends the read at once instead of leaving it
/// waiting for a writer that never writes.
bool killed_once_ready(const std::function<bool()>& body) {
  // The pipe carries one byte from the child to the parent. Its closing carries the other message:
  // the child ended without a word.
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // _exit leaves at once and skips the exit handlers and static destructors that the child
    // inherited. After a plain return the child would go on running the tests as a second copy of
    // the program.
    if (!body() || ::write(pipe_ends[1], "r", 1) != 1) ::_exit(1);
    // pause returns whenever a signal handler has run, so the loop is needed to keep the child
    // waiting for SIGKILL.
    for (;;) ::pause();
  }
  ::close(pipe_ends[1]);
  char said = 0;
  // read gives 1 for the child's word and 0 once no writer is left. If fork failed, child is -1
  // and the read is skipped.
  const bool ready = child > 0 && ::read(pipe_ends[0], &said, 1) == 1;
  ::close(pipe_ends[0]);
  // The check matters: kill with PID -1 would signal every process this user may signal. A child
  // that has already exited keeps its PID until waitpid, so the signal cannot hit a stranger, and
  // after the reaping the run is really gone from /proc.
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return ready;
}

/// Starts a run of station line-9 in a process of its own, which reserves
/// `address` (and marks it writing when `writes`) with its own process on
/// record, says so, and waits; then kills it with SIGKILL.
bool run_killed_after(EngineLedger& ledger, StationAddress address, bool writes) {
  return killed_once_ready([&ledger, address, writes] {
    // The child opens a ledger of its own. A database connection opened before fork must not be
    // used from both processes.
    Result<std::unique_ptr<Ledger>> station = open_ledger(ledger.where(), EngineLedger::options("line-9"));
    if (!station) return false;
    // this_process() is evaluated in the child, so the row names the process that is about to be
    // killed and not the test.
    const ReserveOutcome outcome = (*station)->reserve(address, {.run = kRun.run, .process = this_process()}, kCard);
    if (!std::holds_alternative<Reservation>(outcome)) return false;
    // Without `writes` this is true at once and the row stays reserved. The row is committed
    // before the child says its word, so the kill cannot come too early.
    return !writes || (*station)->mark_writing(std::get<Reservation>(outcome)).ok();
  });
}

// A run that fails before it reserves must fail the test that started it,
// not leave it waiting for a word that never comes.
TEST(KilledOnceReady, AChildThatEndsAtOnceEndsTheWaitAtOnce) {
  // Shared with the thread, because after a timeout the test returns while the thread may still be
  // waiting, and would then set a promise that no longer exists.
  auto said = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = said->get_future();
  // Detached so that a hung child fails the test instead of hanging it. A future from std::async
  // would wait in its destructor.
  std::thread([said] { said->set_value(killed_once_ready([] { return false; })); }).detach();
  ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(20)))
      << "still waiting for a child that has ended";
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(killed_once_ready([] { return true; })) << "a child that says so is killed there";
}

// Killed before its first word, a run leaves an address that no board can
// hold: the next reservation takes it over. Killed after, the part may hold
// it: it stays held, and no draw gives it out.
TEST_P(LedgerTest, ARunKilledBeforeItsFirstWordIsTakenOverAndOneKilledAfterStaysHeld) {
  const StationAddress before_write = kFirst, in_write{kFirst.value() + 1};
  // The writing run goes first, so the second run reserves while a killed writing row is already
  // on the ledger. Finding both rows afterwards shows that the second run did not clear the first
  // away.
  ASSERT_TRUE(run_killed_after(ledger(), in_write, true)) << "the run could not mark its row writing";
  ASSERT_TRUE(run_killed_after(ledger(), before_write, false)) << "the run could not reserve";

  std::unique_ptr<Ledger> next = ledger().open("line-1");
  Result<std::vector<Record>> open = next->reserved();
  ASSERT_TRUE(open && open->size() == 2) << "the second run's step freed nothing that was writing";
  // In the order the runs made them; `reserved` goes by the rows' times.
  std::sort(open->begin(), open->end(), [](const Record& a, const Record& b) { return a.id < b.id; });
  EXPECT_EQ(State::Writing, (*open)[0].state);
  EXPECT_EQ("line-9", (*open)[0].station);
  EXPECT_EQ(kCard.location, (*open)[0].location) << "which board may hold it";
  EXPECT_EQ(State::Reserved, (*open)[1].state);

  const ReserveOutcome again = next->reserve(before_write, kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<Reservation>(again)) << "taken over";
  const Reservation& taken = std::get<Reservation>(again);
  // Taking over does not reuse the killed run's row: that one becomes Abandoned and is returned in
  // `freed`, while the new reservation has a row of its own.
  ASSERT_EQ(1u, taken.freed.size());
  EXPECT_EQ((*open)[1].id, taken.freed[0].id) << "the killed run's row, which the run can name";
  EXPECT_EQ(State::Abandoned, (*next->row((*open)[1].id))->state);

  const ReserveOutcome held = next->reserve(in_write, kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<Held>(held)) << "never handed out again";
  // The run is known to have ended, and the address is held all the same: once a row is writing,
  // the end of its run no longer frees it for a reservation.
  EXPECT_EQ(Standing::Kind::Ended, std::get<Held>(held).standing.kind);
  // The pool has three addresses. The first is held by the reservation just made and the second by
  // the writing row, so a correct draw has the third left.
  ASSERT_TRUE(next->set_pool({.first = kFirst, .last = StationAddress{kFirst.value() + 2}}));
  const PoolOutcome drawn = next->reserve_from_pool(kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<Reservation>(drawn));
  EXPECT_EQ(StationAddress{kFirst.value() + 2}, std::get<Reservation>(drawn).address) << "nor drawn from the pool";
  const ReleaseOutcome released = next->release(in_write);
  ASSERT_TRUE(std::holds_alternative<Released>(released)) << "its run has ended: an operator who read the board may";
}

// The pool's draw frees the reservations of ended runs before it looks, so
// an address whose run was killed before writing is drawn again at once.
TEST_P(LedgerTest, APoolDrawsTheAddressOfARunKilledBeforeItsFirstWordAgain) {
  std::unique_ptr<Ledger> station = ledger().open("line-1");
  // Ten addresses, with the killed run's one the lowest. A draw that looked before freeing would
  // give kFirst + 1 instead.
  ASSERT_TRUE(station->set_pool({.first = kFirst, .last = StationAddress{kFirst.value() + 9}}));
  ASSERT_TRUE(run_killed_after(ledger(), kFirst, false));
  const PoolOutcome drawn = station->reserve_from_pool(kRun, kCard);
  ASSERT_TRUE(std::holds_alternative<Reservation>(drawn));
  EXPECT_EQ(kFirst, std::get<Reservation>(drawn).address);
  EXPECT_EQ(1u, std::get<Reservation>(drawn).freed.size());
}

// An operator who frees an address under a run that may still write or
// record its board would let a second board get it.
TEST_P(LedgerTest, ReleaseRefusesAnAddressWhoseRunMayStillBeRunning) {
  // Age counts for a run that cannot be looked at: one hour is refused, 25 hours is released. It
  // does not count for a living process, which is refused even after 30 hours.
  const struct {
    const char* what;
    std::string process;
    bool writing;
    std::chrono::hours later;
    bool released;
    Standing::Kind kind;
  } cases[] = {
      {"reserved, running", running_process(), false, std::chrono::hours(0), false, Standing::Kind::Running},
      {"writing, running", running_process(), true, std::chrono::hours(30), false, Standing::Kind::Running},
      {"writing, another PC, an hour ago", process_elsewhere(), true, std::chrono::hours(1), false,
       Standing::Kind::Unseen},
      {"writing, another PC, a day ago", process_elsewhere(), true, std::chrono::hours(25), true, Standing::Kind::Old},
      {"writing, ended", ended_process(), true, std::chrono::hours(0), true, Standing::Kind::Ended},
      {"reserved, not on record, an hour ago", "", false, std::chrono::hours(1), false, Standing::Kind::Unseen},
  };
  std::uint64_t n = 0;
  std::unique_ptr<Ledger> station = ledger().open("line-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StationAddress address{kFirst.value() + n++};
    const Reservation reservation = reserved(station->reserve(address, {.run = kRun.run, .process = c.process}, kCard));
    if (c.writing) {
      ASSERT_TRUE(station->mark_writing(reservation));
    }
    // The operator works under the same station name, with a clock set `later` ahead of the first.
    // A matching name gives no right to free the address.
    std::unique_ptr<Ledger> operator_station = ledger().open("line-1", EngineLedger::options("line-1", c.later));
    const ReleaseOutcome outcome = operator_station->release(address);
    EXPECT_EQ(c.released, std::holds_alternative<Released>(outcome));
    if (!c.released) {
      ASSERT_TRUE(std::holds_alternative<MayBeRunning>(outcome));
      EXPECT_EQ(c.kind, std::get<MayBeRunning>(outcome).standing.kind);
      EXPECT_EQ(reservation.id, std::get<MayBeRunning>(outcome).row.id);
      // A refusal must also leave the row as it was, still in a state that holds the address.
      EXPECT_TRUE(holds_address((*station->row(reservation.id))->state)) << "still held";
    }
  }
}

// A board that /w or /c gives another address leaves its old one and holds
// the new one on the ledger; one whose address stays adds no row.
TEST_P(LedgerTest, AServiceRunThatChangesABoardsAddressMovesTheBoardOnTheLedger) {
  std::unique_ptr<Ledger> station = ledger().open();
  const Reservation shipped = reserved(station->reserve(kFirst, kRun, kCard));
  ASSERT_TRUE(station->record_programmed(shipped, kImage));
  const StationAddress next{kFirst.value() + 1};
  // The new address ends in 36 and the old one in 35. `before` names the address the board gives
  // up, which is how its old row is found.
  const ServiceEvent change{.kind = ServiceKind::ChangeByte, .run = kRun.run, .location = kCard.location,
                            .model = kCard.model, .address = next, .image_sha256 = kImage.image_sha256,
                            .detail = "byte 13 set to 36", .before = kFirst};
  ASSERT_TRUE(station->record_service(change));
  EXPECT_EQ(State::Moved, (*station->row(shipped.id))->state) << "the board no longer holds it";
  const Result<std::optional<Record>> now = station->programmed(next);
  ASSERT_TRUE(now && *now) << "the board's new address is on record";
  EXPECT_EQ(kCard.location, (*now)->location);
  EXPECT_EQ("line-1", (*now)->station);
  EXPECT_TRUE(std::holds_alternative<Held>(station->reserve(next, kRun, kCard))) << "so no series gives it out";
  EXPECT_TRUE(std::holds_alternative<Reservation>(station->reserve(kFirst, kRun, kCard))) << "the old one is free";

  // Now `before` equals the address: the event is recorded, but the board stays where it is. The
  // services for this address grow to two while its adapter rows stay at one.
  ServiceEvent same = change;
  same.detail = "byte 40 set to 5A";
  same.before = next;
  ASSERT_TRUE(station->record_service(same));
  const Result<Findings> found = station->find(next);
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(1u, found->adapters.size()) << "an address that stays adds no row";
  EXPECT_EQ(2u, found->services.size());

  // Another board's address: the event is on record, and the step says two boards hold it.
  ServiceEvent clash = change;
  // Another location and no `before`: a different board claims the address that the first one
  // holds.
  clash.location = "0000:04:00.0";
  clash.before = std::nullopt;
  const Result<Done> clashed = station->record_service(clash);
  // An error here does not mean that nothing was written. The event is kept, and the count of
  // three services below confirms it.
  ASSERT_FALSE(clashed);
  EXPECT_NE(std::string::npos, clashed.error().text.find("two boards hold it")) << clashed.error().text;
  EXPECT_EQ(3u, station->find(next)->services.size());
}

// The texts have trailing blanks, a missing line end, an empty line and both kinds of quotes, so
// that trimming or faulty quoting would show. The stations take turns, so the order across
// stations is tested too.
TEST_P(LedgerTest, RunLogsAreKeptAsTheyCameOldestFirstAndReadPerStation) {
  std::unique_ptr<Ledger> seven = ledger().open("line-7"), eight = ledger().open("line-8");
  ASSERT_TRUE(seven->record_log("==== first run\nNVB (v.600)  \n"));
  ASSERT_TRUE(eight->record_log("one line, no line end"));
  ASSERT_TRUE(seven->record_log("==== second run\n\n  two blanks and 'quotes' \"kept\"\n"));
  // An empty station name selects the logs of all stations. A name without logs gives an empty
  // list, not an error.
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

// Runs the TEST_P cases of this suite once per engine. The plain TEST cases above are not part of
// it and run once.
INSTANTIATE_TEST_SUITE_P(Engines, LedgerTest, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
