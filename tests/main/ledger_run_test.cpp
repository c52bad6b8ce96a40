// ledger_run_test.cpp: whole runs with the production ledger, on each engine: reserve before the first word, record after the verification.
#include "main/ledger_run.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "ledger/digest.h"
#include "image/pool_mark.h"
#include "ledger/clock.h"
#include "support/capture_console.h"
#include "ledger/engine_fixture.h"
#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/platform_tap.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;

// Both titles are compared byte for byte, trailing blank included; the tests pass them to
// success_text to build the whole expected standard output of a run.
const std::string kTitle = "** 5176 EEPROM map ** \n";
const std::string kTitleB = "** 5170B (PCI) EEPROM map ** \n";
// The run prints this on standard output also where the ledger's pool, and not the file's ENDID,
// has run out; what really ended the run is then told on standard error.
const std::string kEndIdFail = " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n";
// Another station's run on this PC that is still running: this test's own process.
const ledger::RunInfo kOtherRun{.run = "line-2/7/2026-12-24T08:00:00Z", .process = ledger::this_process()};
// Bus 05 keeps this card apart from the bench's own, which are found at 0000:00:01.0 and up, so a
// row or message naming 0000:05:00.0 can only come from the other station.
const ledger::AdapterInfo kOtherCard{.location = "0000:05:00.0", .model = "5176"};

// The comment line, the CRLF line ends and the GEP line are there to be kept: tests compare the
// whole file after a run, so a rewrite that touches more than the address fails them.
std::string series_file(const std::string& address) { return "; line 4\r\nNODEID = " + address + "\r\nGEP = 11\r\n"; }

/// The image a file of NODEID and GEP = 11 builds for `address`; with the checksum for a model that has one.
Bytes programmed(const std::array<std::uint8_t, 6>& address, bool checksum = false) {
  // The address and byte 0C go in first and the checksum last, since it has to be made over the
  // bytes as they finally stand.
  const Bytes image = edited(with_address(template_bytes(), address), {{0x0C, 0x11}});
  return checksum ? with_checksum(image) : image;
}

StationAddress ledger_address(std::uint64_t value) { return StationAddress{value}; }

// Runs work on the ledger through a bench, while the tests look at it and interfere with it
// through connections of their own under other station names. A test that loops over cases calls
// SetUp() again at the top of each case, so that row counts and positions start from an empty
// ledger.
class LedgerRun : public CreatedLedgerTest {
 protected:
  /// A bench whose runs keep this test's ledger as station line-4.
  std::unique_ptr<BenchRun> bench(const nlohmann::ordered_json& doc) {
    // Only benches made here keep a ledger; a plain BenchRun has none. The name line-4 matters to
    // the tests: it comes back in each row's station, at the start of its run name and in the
    // messages.
    auto made = std::make_unique<BenchRun>(doc);
    made->keep_ledger(ledger().where(), "line-4");
    return made;
  }
  /// Every row of the ledger, oldest first.
  /// Every row, in the order the rows were made (a listing goes by their times).
  std::vector<ledger::Record> rows() {
    std::unique_ptr<ledger::Ledger> reader = ledger().open("reader");
    ledger::Result<std::vector<ledger::Record>> all = reader->list();
    EXPECT_TRUE(all) << all.error().text;
    // A failed listing is noted as a test failure and then gives an empty vector, so the error is
    // never dereferenced as a list and the callers' size checks fail in their turn.
    std::vector<ledger::Record> made = all ? *all : std::vector<ledger::Record>{};
    // Callers count on this order: on_record[pass] is the row of that pass, and rows().back() is
    // the row made last. Times could not give it, as rows may share one or be written under
    // another clock.
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return made;
  }
  /// Another station's row for `address`: reserved, or programmed when `programmed`.
  ledger::Record other_station_holds(std::uint64_t address, bool programmed) {
    std::unique_ptr<ledger::Ledger> other = ledger().open("line-2");
    // std::get throws if the ledger refused the reservation, so a test cannot go on believing that
    // the other station holds an address it never got.
    const auto reservation = std::get<ledger::Reservation>(other->reserve(ledger_address(address), kOtherRun, kOtherCard));
    if (programmed) {
      // Any 64 characters do here: they have the length of a SHA-256 in hex, and no test compares
      // this digest with an image.
      EXPECT_TRUE(other->record_programmed(reservation, {.image_sha256 = std::string(64, 'a')}));
    }
    // The new row is the last by id only while nothing else adds rows, so call this before the
    // bench's run starts.
    return rows().back();
  }
  // Both ends belong to the pool: 700000 to 700001 is two addresses. The function has to return
  // void, because ASSERT_TRUE leaves it with a plain return.
  void give_pool(std::uint64_t first, std::uint64_t last) {
    ASSERT_TRUE(ledger().open()->set_pool({.first = ledger_address(first), .last = ledger_address(last)}));
  }
};

// The ledger adds rows and nothing else: what the run prints, writes into
// the parts and leaves in the file is what it was without a ledger.
TEST_P(LedgerRun, EachAdapterOfASeriesIsOnRecordAndTheRunIsWhatItWasWithoutTheLedger) {
  // Both benches are built from this one document and get the same file, so that the ledger is the
  // only difference between the two runs compared below.
  const nlohmann::ordered_json doc = bench_of({"5176", "5176", "5176"}, 128);
  BenchRun without(doc);
  without.dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
  const RunOutcome plain = without.run();
  const std::unique_ptr<BenchRun> with = bench(doc);
  with->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
  const RunOutcome kept = with->run();

  EXPECT_EQ(0, kept.status) << kept.err;
  EXPECT_EQ(plain.out, kept.out);
  EXPECT_EQ("", kept.err);
  EXPECT_EQ(without.dir().read("5176.cfg"), with->dir().read("5176.cfg"));
  const std::vector<ledger::Record> on_record = rows();
  ASSERT_EQ(3u, on_record.size());
  for (std::size_t pass = 0; pass < 3; ++pass) {
    // Cards are programmed from the last to the first while rows are made in pass order, so the
    // two indexes run against each other: pass 0 is card 2, at 0000:00:03.0, with address 76 00
    // 10; pass 2 is card 0, at 0000:00:01.0, with 76 00 12.
    const std::size_t n = 2 - pass;  // the last found first
    SCOPED_TRACE("adapter " + std::to_string(n + 1));
    EXPECT_EQ(without.eeprom(n), with->eeprom(n));
    const ledger::Record& row = on_record[pass];
    const auto address = address_of(0x760010 + static_cast<std::uint32_t>(pass));
    EXPECT_EQ(0x00D52A760010 + pass, row.address.value());
    EXPECT_EQ(ledger::State::Programmed, row.state);
    EXPECT_EQ("line-4", row.station);
    // rfind with position 0 matches only at the very start. The run works inside the test's
    // process, hence getpid(); what follows the second slash differs from run to run and is left
    // uncompared.
    EXPECT_EQ(0u, row.run.rfind("line-4/" + std::to_string(::getpid()) + "/", 0)) << row.run;
    EXPECT_EQ(format_text("0000:00:%02x.0", static_cast<unsigned>(n + 1)), row.location);
    EXPECT_EQ("5176", row.model);
    EXPECT_EQ(ledger::sha256_hex(programmed(address)), row.image_sha256) << "the digest of the 128 words written";
    EXPECT_EQ(words_of(programmed(address), 128), with->eeprom(n));
  }
  EXPECT_EQ(on_record[0].run, on_record[2].run) << "one run";
}

// The line says who holds the address and what to do: a release is named
// only where it cannot free an address that a live run writes or a part holds.
TEST_P(LedgerRun, AnAddressHeldByAnyStationEndsTheRunBeforeItsAdapterIsWritten) {
  // The first two cases keep kOtherRun's process, which is this test and so alive; the other two
  // put in a process that cannot be looked at from here, or one that has ended. The advice in the
  // message turns on the row's state together with that process.
  enum class Holder { Programmed, ReservedRunning, ReservedElsewhere, WritingEnded };
  const std::string pid = std::to_string(::getpid());
  // AT, MODEL and ENDED in the texts are placeholders for the row's time, its model and the ended
  // process's number, which are known only once the row has been made; they are filled in after
  // the run.
  const struct {
    Holder holder;
    std::string says;
  } cases[] = {
      {.holder = Holder::Programmed, .says = "programmed on the ledger (station line-2, AT)"},
      {.holder = Holder::ReservedRunning,
       .says = "reserved on the ledger (station line-2, AT); its run is still running (process " + pid +
               " on this PC, started when its row says): wait until it has ended"},
      {.holder = Holder::ReservedElsewhere,
       .says = "reserved on the ledger (station line-2, AT); its run may still be running (it ran on another PC, which "
               "this PC cannot look at, less than 24 hours ago by the ledger's clock); once it has ended, 'nvledger "
               "release 00:d5:2a:76:00:11' on station line-2 frees it"},
      // Named by what the board shows, its slot only as where it was: the
      // cards may have been swapped since; and no run of station line-2 has
      // looked at its outbox since.
      {.holder = Holder::WritingEnded,
       .says = "held on the ledger (station line-2, AT) for the MODEL board whose EEPROM its run began to write (then at "
               "0000:05:00.0); its run has ended (no process ENDED on this PC) and the part may hold the address; its "
               "record may still wait in the outbox of station line-2, whose next run delivers it: release nothing "
               "before that run, then find the MODEL board that station line-2's run began to write at AT ('nvburn "
               "--list' shows its address): if it holds another address, 'nvledger release 00:d5:2a:76:00:11' frees "
               "it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.holder));
    SetUp();  // a ledger of its own
    ledger::OpenOptions now = ledger::testing::EngineLedger::options("line-2");
    now.clock = ledger::system_clock();  // a row of today, which the run's clock compares
    std::unique_ptr<ledger::Ledger> other = ledger().open("line-2", now);
    ledger::RunInfo run_info = kOtherRun;
    // The process has to be set before reserve(), which is given run_info for the row it makes.
    if (c.holder == Holder::ReservedElsewhere) run_info.process = ledger::testing::process_elsewhere();
    if (c.holder == Holder::WritingEnded) run_info.process = ledger::testing::ended_process();
    // This is the second address of a file that starts at 76 00 10. The card at E100 therefore
    // gets its address and finishes, and the refusal meets the card at E000, which shows that a
    // run stops cleanly in mid-series as well.
    const auto reservation = std::get<ledger::Reservation>(other->reserve(ledger_address(0x00D52A760011), run_info, kOtherCard));
    if (c.holder == Holder::Programmed) {
      ASSERT_TRUE(other->record_programmed(reservation, {.image_sha256 = std::string(64, 'a')}));
    }
    // Marking comes after reserving and takes the row from reserved to writing, the state in which
    // the part may already hold the address and a release alone is no longer the right advice.
    if (c.holder == Holder::WritingEnded) {
      ASSERT_TRUE(other->mark_writing(reservation));
    }
    // Read before the bench runs: afterwards the last row would be line-4's own, for 76 00 10.
    const ledger::Record holder = rows().back();
    const std::unique_ptr<BenchRun> run = bench(bench_of({"5176", "5176"}));
    run->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
    const RunOutcome outcome = run->run();

    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ(kStart + iobase_line(0xE100) + success_text(address_of(0x760010), kTitle) + kNextNic +
                  iobase_line(0xE000),
              outcome.out);
    std::string says = c.says;
    // Each round searches from the start again, so the loop ends only because the text put in does
    // not contain the placeholder itself. The search minds case: the word "at" in the message
    // stays as it is.
    for (std::size_t at; (at = says.find("AT")) != std::string::npos;) says.replace(at, 2, holder.at);
    for (std::size_t at; (at = says.find("MODEL")) != std::string::npos;) says.replace(at, 5, holder.model);
    // ENDED stands in one case only, and there once, so a single replacement is enough; the
    // process text is parsed only when the word is found.
    if (const std::size_t at = says.find("ENDED"); at != std::string::npos)
      says.replace(at, 5, std::to_string(ledger::parse_identity(run_info.process)->pid));
    EXPECT_EQ("nvburn: 00:d5:2a:76:00:11 is already " + says +
                  "; nothing was written to the adapter at I/O base E000; 1 adapter finished; 5176.cfg holds 00 D5 "
                  "2A 76 00 11 for the next one; the ledger holds 00 D5 2A 76 00 11: to go on, change the NODEID line "
                  "of 5176.cfg to NODEID = 00 D5 2A 76 00 12, the next address that the ledger does not hold, or give "
                  "the line a pool ('nvledger pool FIRST LAST'), from which every station draws addresses without "
                  "overlap\n",
              outcome.err);
    // Card 0 is the one at E000, the last in turn. An erased EEPROM reads FFFF in every word, so a
    // single word written would show.
    EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), run->eeprom(0)) << "not one word written";
    EXPECT_EQ(series_file("00 D5 2A 76 00 11"), run->dir().read("5176.cfg")) << "the file was never given 76 00 12";
    EXPECT_EQ(2u, rows().size()) << "the refused adapter left no row";
  }
}

// The pool's address goes into the image, with the checksum made again for
// it, and the file's ENDID no longer bounds the series: the pool does.
TEST_P(LedgerRun, WithAPoolEachAdapterTakesThePoolsLowestFreeAddressAndTheFileTheOneAfter) {
  // Eight addresses with the second one taken: the three cards get 70 00 00, 70 00 02 and 70 00
  // 03, stepping over the held one, and the file is left at 70 00 04.
  give_pool(0x00D52A700000, 0x00D52A700007);
  other_station_holds(0x00D52A700001, false);
  const std::unique_ptr<BenchRun> run = bench(bench_of({"5170B", "5170B", "5170B"}));
  // This ENDID lies below the whole pool, so every address drawn is already past it, and a run
  // that still went by it could not finish all three cards. The line after it shows that text at
  // the end of the file survives.
  const std::string tail = "ENDID = 00 D5 2A 60 00 00\r\n; the end\r\n";
  run->dir().write("5170B.cfg", series_file("00 D5 2A 7B 00 40") + tail);
  const RunOutcome outcome = run->run({"/pci"});

  EXPECT_EQ(0, outcome.status) << outcome.err;
  const std::uint32_t taken[] = {0x700000, 0x700002, 0x700003};
  std::string out = kStart;
  for (std::size_t pass = 0; pass < 3; ++pass) {
    // The I/O base falls by 0x100 with each pass: E200, E100, E000. The separator goes before each
    // card but the first.
    out += (pass > 0 ? kNextNic : "") + iobase_line(0xE200 - 0x100 * static_cast<unsigned>(pass)) +
           success_text(address_of(taken[pass]), kTitleB);
    // The true asks for the checksum, which the 5170B image has. A checksum still made for the
    // file's own 76-series or 7B-series address would differ here.
    EXPECT_EQ(words_of(programmed(address_of(taken[pass]), true), 64), run->eeprom(2 - pass)) << "pass " << pass;
  }
  EXPECT_EQ(out, outcome.out);
  EXPECT_EQ("", outcome.err);
  // Three passes rewrote the file, yet the mark line stands in it once, after the old tail; only
  // the NODEID value has changed besides.
  EXPECT_EQ(series_file("00 D5 2A 70 00 04") + tail + image::pool_mark_line(ledger().shown()) + "\r\n",
            run->dir().read("5170B.cfg"))
      << "the file says once, for good, that the pool gives its addresses";
  const std::vector<ledger::Record> on_record = rows();
  // One row is the other station's reservation, made first, so the run's rows begin at index 1.
  ASSERT_EQ(4u, on_record.size());
  for (std::size_t pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(0x00D52A000000 + taken[pass], on_record[pass + 1].address.value());
    EXPECT_EQ(ledger::State::Programmed, on_record[pass + 1].state);
    EXPECT_EQ("5170B-pci", on_record[pass + 1].model);
  }
}

TEST_P(LedgerRun, APoolThatRunsOutEndsTheRunAsTheEndAddressDoes) {
  // Two addresses for three cards. The NODEID in the file, 76 00 10, is given to no board: the
  // file ends up at 70 00 02, one past the pool's last address.
  give_pool(0x00D52A700000, 0x00D52A700001);
  const std::unique_ptr<BenchRun> run = bench(bench_of({"5176", "5176", "5176"}));
  run->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
  const RunOutcome outcome = run->run();

  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ(kStart + iobase_line(0xE200) + success_text(address_of(0x700000), kTitle) + kNextNic +
                iobase_line(0xE100) + success_text(address_of(0x700001), kTitle) + kNextNic + iobase_line(0xE000) +
                kEndIdFail,
            outcome.out);
  EXPECT_EQ("nvburn: the ledger's pool 00:d5:2a:70:00:00 to 00:d5:2a:70:00:01 has no address left; 'nvledger pool "
            "FIRST LAST' gives the line a new range\n"
            "nvburn: the run ended with 2 of 3 adapters finished; 5176.cfg holds 00 D5 2A 70 00 02 for the next one\n",
            outcome.err);
  EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), run->eeprom(0));
  EXPECT_EQ(series_file("00 D5 2A 70 00 02") + image::pool_mark_line(ledger().shown()) + "\r\n",
            run->dir().read("5176.cfg"));
  // The third card left no row: the pool had nothing to reserve for it.
  EXPECT_EQ(2u, rows().size());
}

// As the file does: a part that cannot hold the address gives it back, one
// that may hold it keeps it from every other station until an operator frees it.
TEST_P(LedgerRun, AFailedPartGivesItsAddressBackOnlyWhenItCannotHoldIt) {
  // The two cases differ in how far the write got. Where it stopped at word 0, the part cannot
  // hold the address, and the row goes to failed; where only the read-back stopped, the words may
  // be in the part, and the row stays writing.
  const struct {
    const char* what;
    Card card;
    ledger::State state;
    std::string hint;
  } cases[] = {
      {.what = "never ready: the write stopped at word 0",
       .card = {.model = "5176", .words = 128, .fault = "never_ready"},
       .state = ledger::State::Failed,
       .hint = "nvburn: 5176.cfg holds 00 D5 2A 76 00 10 again for the next adapter\n"},
      {.what = "a 93C46 reported as a 93C56: the read-back stopped, the part may hold the address",
       .card = {.model = "5176", .words = 64, .registers = {{"44", "40"}}},
       .state = ledger::State::Writing,
       .hint = "nvburn: 00:d5:2a:76:00:10 stays held on the ledger, writing: the failed part may hold it; once it holds "
               "another address, 'nvledger release 00:d5:2a:76:00:10' frees it\n"
               "nvburn: 00 D5 2A 76 00 10 is not given out again: the failed part may hold it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::unique_ptr<BenchRun> run = bench(bench_with({c.card}));
    run->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
    const RunOutcome outcome = run->run();
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
    // Only the advice is looked for, since standard error also carries the diagnosis of the failed
    // part.
    EXPECT_NE(std::string::npos, outcome.err.find(c.hint)) << outcome.err;
    const std::vector<ledger::Record> on_record = rows();
    ASSERT_EQ(1u, on_record.size());
    EXPECT_EQ(c.state, on_record[0].state);
    // Asking for the address as another station tests what the state means in practice: a failed
    // row lets line-2 have a reservation, while a writing row makes the ledger answer with another
    // alternative of the outcome.
    const ledger::ReserveOutcome again =
        ledger().open("line-2")->reserve(ledger_address(0x00D52A760010), kOtherRun, kOtherCard);
    EXPECT_EQ(c.state == ledger::State::Failed, std::holds_alternative<ledger::Reservation>(again))
        << "whether another station may take the address";
  }
}

// An operator on this PC cannot release the address of a board that a live
// run writes: the run goes on and records it.
TEST_P(LedgerRun, AReleaseWhileTheRunWritesItsAdapterIsRefused) {
  const std::unique_ptr<BenchRun> run = bench(bench_of({"5176", "5176"}));
  run->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
  // The tap stands between the run and the bench's PC, which lets the test act in the middle of a
  // write, from within the run's own port access. It has to be passed to run() to have any effect.
  PlatformTap tap(run->pc());
  std::optional<ledger::ReleaseOutcome> asked;
  tap.on_write = [&](std::uint16_t port, std::uint8_t) {
    // Port E150 belongs to the adapter at E100, the first in turn, which gets 76 00 10. Since
    // asked is filled by a refusal too, the release is tried once, at the first write to that
    // port.
    if (!asked && port == 0xE150) asked = ledger().open("operator")->release(ledger_address(0x00D52A760010));
  };
  const RunOutcome outcome = run->run({}, {}, tap);

  EXPECT_EQ(0, outcome.status) << outcome.err;
  // An empty asked means that the port was never written, and fails here before std::get could
  // throw. The run is in this process, so the refusal has to name our own pid as the one running.
  ASSERT_TRUE(asked && std::holds_alternative<ledger::MayBeRunning>(*asked));
  const auto& refused = std::get<ledger::MayBeRunning>(*asked);
  EXPECT_EQ(ledger::Standing::Kind::Running, refused.standing.kind);
  EXPECT_EQ(::getpid(), refused.standing.pid);
  EXPECT_EQ(ledger::State::Writing, refused.row.state) << "held while its first word is written";
  // Both rows end up programmed, so the refused release left the run's hold on its address as it
  // was.
  for (const ledger::Record& row : rows()) EXPECT_EQ(ledger::State::Programmed, row.state);
}

// A row released under the run (an edit by hand, or a release from another
// PC a day on) leaves a board that holds the address and a ledger that does
// not say so: the run says what happened, puts it on record again where it
// is still free, and stops, status 2.
TEST_P(LedgerRun, ARowReleasedUnderTheRunIsSaidSoAndPutOnRecordAgain) {
  const struct {
    const char* what;
    bool taken_meanwhile;
    std::string says;
  } cases[] = {
      {.what = "still free", .taken_meanwhile = false, .says = "; it is on record again, as programmed on this board"},
      {.what = "taken by another station meanwhile", .taken_meanwhile = true,
       .says = "; meanwhile 00:d5:2a:76:00:10 is already reserved on the ledger (station line-2, AT): two boards may "
               "get it; stop that run, and read its board before it ships"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::unique_ptr<BenchRun> run = bench(bench_of({"5176", "5176"}));
    run->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
    PlatformTap tap(run->pc());
    bool released = false;
    tap.on_write = [&](std::uint16_t port, std::uint8_t) {
      // The flag is set before the ledger is touched, so the later writes to this port pass by.
      // The ASSERTs below only leave the lambda; the run itself goes on.
      if (released || port != 0xE150) return;
      released = true;
      std::unique_ptr<ledger::Database> raw = ledger().raw();
      // Raw SQL is used because the ledger's own release refuses while the run is alive. No WHERE
      // is needed: at this moment the first adapter's row is the only one.
      ASSERT_TRUE(raw->query("UPDATE adapters SET state = 'released', state_at = '2026-12-24T09:00:00Z'", {}));
      // The other station can reserve only after the update above, as the address is not free
      // until then.
      if (c.taken_meanwhile) {
        ASSERT_TRUE(std::holds_alternative<ledger::Reservation>(
            ledger().open("line-2")->reserve(ledger_address(0x00D52A760010), kOtherRun, kOtherCard)));
      }
    };
    const RunOutcome outcome = run->run({}, {}, tap);

    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ(kStart + iobase_line(0xE100) + success_text(address_of(0x760010), kTitle), outcome.out);
    std::string says = c.says;
    // The last row is line-2's reservation, as the run adds none of its own when the address is
    // taken.
    if (c.taken_meanwhile) says.replace(says.find("AT"), 2, rows().back().at);
    EXPECT_EQ("nvburn: 00:d5:2a:76:00:10 was released (2026-12-24T09:00:00Z) on the ledger while its adapter was "
              "written, and the board holds it" + says + "; stopped with 1 adapter finished; 5176.cfg holds 00 D5 2A 76 "
              "00 11 for the next one\n",
              outcome.err);
    EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), run->eeprom(0)) << "the next adapter is not begun";
    // The file moves on to 76 00 11 even though the run stopped, because the finished board holds
    // 76 00 10.
    EXPECT_EQ(series_file("00 D5 2A 76 00 11"), run->dir().read("5176.cfg"));
    const std::vector<ledger::Record> on_record = rows();
    // The released row stays as history, and a second row follows it: line-4's new programmed one,
    // or line-2's reservation. The old row is never turned back.
    ASSERT_EQ(2u, on_record.size());
    EXPECT_EQ(ledger::State::Released, on_record[0].state);
    EXPECT_EQ(c.taken_meanwhile ? ledger::State::Reserved : ledger::State::Programmed, on_record[1].state);
    EXPECT_EQ(c.taken_meanwhile ? "line-2" : "line-4", on_record[1].station);
  }
}

// /w and /c may give a board its own address again, or a new one, which the
// ledger then records as the board's move; never one that the ledger holds
// for another board.
TEST_P(LedgerRun, MapWritesAndByteChangesNeverGiveABoardAnotherBoardsAddress) {
  const std::unique_ptr<BenchRun> run = bench(bench_of({"5176", "5176"}, 128));
  run->dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
  // Each run programs one chosen card, to fix which board gets which address: card 1 gets 76 00 10
  // and card 2 gets 76 00 11. One run over both would hand them out the other way round.
  ASSERT_EQ(0, run->run({"/#1"}).status);
  ASSERT_EQ(0, run->run({"/#2"}).status);
  const ledger::Record shipped = rows().front();
  ASSERT_EQ("0000:00:01.0", shipped.location);
  // The map carries card 1's address. Written to card 2 it would make a duplicate; written to card
  // 1 it changes nothing, and both are tried below.
  run->dir().write("5170X.map", map_text(programmed(address_of(0x760010))));
  const std::vector<std::uint16_t> first = run->eeprom(0), second = run->eeprom(1);

  const RunOutcome refused = run->run({"/w", "/#2"});
  EXPECT_EQ(2, refused.status);
  EXPECT_EQ(kStart + iobase_line(0xE100), refused.out);
  EXPECT_EQ("nvburn: /w would leave the adapter at 0000:00:02.0 holding 00:d5:2a:76:00:10, and 00:d5:2a:76:00:10 is "
            "already programmed on the ledger (station line-4, " + shipped.at + ") for the board at 0000:00:01.0: two "
            "boards would hold it; nothing was written to the adapter at I/O base E100\n",
            refused.err);
  EXPECT_EQ(second, run->eeprom(1));

  const RunOutcome again = run->run({"/w", "/#1"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ("nvburn: the adapter at I/O base E000 will hold the station address 00 D5 2A 76 00 10\n", again.err);
  EXPECT_EQ(first, run->eeprom(0)) << "its own address again";

  // Byte 13 (hex) is the last byte of the station address, so setting it to 11 turns 76 00 10 into
  // card 2's 76 00 11. The check thus has to look at the image that would result, not at the byte
  // alone.
  const RunOutcome clash = run->run({"/c", "13", "11", "/#1"});
  EXPECT_EQ(2, clash.status);
  EXPECT_EQ(0u, clash.err.find("nvburn: /c would leave the adapter at 0000:00:01.0 holding 00:d5:2a:76:00:11, and "
                               "00:d5:2a:76:00:11 is already programmed on the ledger"))
      << clash.err;
  EXPECT_EQ(first, run->eeprom(0)) << "nothing written";

  // No row holds 76 00 20, so the same kind of change is allowed and counts as a move: the old
  // address's row becomes moved and the new address gets a programmed row.
  const RunOutcome moved = run->run({"/c", "13", "20", "/#1"});
  EXPECT_EQ(0, moved.status) << moved.err;
  EXPECT_EQ("nvburn: the adapter at I/O base E000 will hold the station address 00 D5 2A 76 00 20 in place of "
            "00 D5 2A 76 00 10\n",
            moved.err);

  // find tells the truth about both addresses.
  const std::unique_ptr<ledger::Ledger> reader = ledger().open();
  const ledger::Result<ledger::Findings> old = reader->find(ledger_address(0x00D52A760010));
  ASSERT_TRUE(old) << old.error().text;
  ASSERT_EQ(1u, old->adapters.size());
  EXPECT_EQ(ledger::State::Moved, old->adapters[0].state) << "the board holds it no more";
  // The refused /w and /c left no event; only writes that were carried out are listed, oldest
  // first. The move is found under both addresses, here and again under 76 00 20.
  ASSERT_EQ(2u, old->services.size()) << "the /w that gave it again, and the /c that took it away";
  EXPECT_EQ(ledger_address(0x00D52A760020), old->services[1].event.address) << "where the board went";
  EXPECT_EQ(ledger_address(0x00D52A760010), old->services[1].event.before);
  const ledger::ServiceEvent& w = old->services[0].event;
  EXPECT_EQ(ledger::ServiceKind::WriteMap, w.kind);
  EXPECT_EQ("0000:00:01.0", w.location);
  EXPECT_EQ("5176", w.model);
  EXPECT_EQ(ledger::sha256_hex(programmed(address_of(0x760010))), w.image_sha256);
  const ledger::Result<ledger::Findings> now = reader->find(ledger_address(0x00D52A760020));
  ASSERT_TRUE(now) << now.error().text;
  ASSERT_EQ(1u, now->adapters.size());
  EXPECT_EQ(ledger::State::Programmed, now->adapters[0].state);
  EXPECT_EQ("0000:00:01.0", now->adapters[0].location);
  // The expected image is the shipped one with byte 13 alone changed; the new row's digest has to
  // be of this image and not of the one first programmed.
  const Bytes changed = edited(programmed(address_of(0x760010)), {{0x13, 0x20}});
  EXPECT_EQ(ledger::sha256_hex(changed), now->adapters[0].image_sha256);
  ASSERT_EQ(1u, now->services.size());
  EXPECT_EQ("byte 13 set to 20", now->services[0].event.detail);
  EXPECT_EQ(words_of(changed, 128), run->eeprom(0));
  // The rows are 76 00 10 (moved), 76 00 11 (card 2) and 76 00 20.
  EXPECT_EQ(3u, rows().size()) << "the move added the new address's row";
}

// The writing mark is the last step before the first word: a reservation
// that is no longer the run's (taken over, released) or a ledger that fails
// there ends the run with nothing written to the adapter.
TEST_P(LedgerRun, NoWordIsWrittenUnlessTheRowBecameWriting) {
  // Each statement runs between the reservation and the writing mark. The first takes the row away
  // from the run; the second renames the table, so that the mark itself fails on either engine.
  const struct {
    const char* what;
    const char* meanwhile;
    std::string says;  ///< "" for the ledger's own reason
    std::string stays;
  } cases[] = {
      {.what = "released", .meanwhile = "UPDATE adapters SET state = 'released', state_at = '2026-12-24T09:00:00Z'",
       .says = "00:d5:2a:76:00:10 is no longer this run's on the ledger: its row is released (2026-12-24T09:00:00Z), so "
               "another run may take the address; it is skipped",
       .stays = ""},
      {.what = "the ledger failing", .meanwhile = "ALTER TABLE adapters RENAME TO lost",
       .says = "",
       .stays = "; 00:d5:2a:76:00:10 stays reserved on the ledger until a later run takes it over ('nvledger "
                "reserved' lists it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The bench lends only its PC here. RunLedger is driven by hand, since a whole run would leave
    // no gap between reserve() and begin_write() to interfere in.
    BenchRun bench(bench_of({"5176"}));
    CaptureConsole con;
    RunLedger run = RunLedger::open(LedgerSetting::from(ledger().where().c_str(), "line-4"), Options{}, con);
    const Pass pass{hw::Adapter(bench.pc(), 0xE000), ChipVariant::Model5176, MapModeKind::ConfigFile, "5176.cfg",
                    std::nullopt};
    EepromBuffer image{};
    // The address to reserve is taken from the image, so its six bytes have to be in place before
    // reserve() is called.
    for (std::size_t i = 0; i < 6; ++i) image.set_byte(kNodeIdOffset + i, address_of(0x760010)[i]);
    run.reserve(image, pass, [] { return std::string(); }, con);
    ASSERT_TRUE(ledger().raw()->query(c.meanwhile, {}));
    try {
      // The text from the lambda has to come back at the very end of the reason, which is how the
      // caller adds where the run stood. Returning without an exception would mean that the write
      // may begin, and is the failure here.
      run.begin_write(pass, [] { return std::string("WHERE"); });
      ADD_FAILURE() << "the write would begin";
    } catch (const RunStopped& stopped) {
      EXPECT_EQ(2, stopped.status);
      if (!c.says.empty()) {
        EXPECT_EQ(c.says + "; nothing was written to the adapter at I/O base E000; WHERE", stopped.why);
      } else {
        // The ledger's own words differ between the engines, so only the start and the end of the
        // message are compared.
        EXPECT_EQ(0u, stopped.why.find("ledger " + ledger().shown() + ": ")) << stopped.why;
        EXPECT_NE(std::string::npos, stopped.why.find("; nothing was written to the adapter at I/O base E000; WHERE"));
      }
    }
    // After a release the run holds nothing, so there is nothing to tell. After a failed mark the
    // row is still reserved, and the operator has to hear of it.
    EXPECT_EQ(c.stays, run.open_reservation()) << "where the run stops says what the ledger holds";
  }
}

// Each LedgerRun test runs once on SQLite and once on PostgreSQL; the tests below need no working
// ledger and so stay outside the fixture.
INSTANTIATE_TEST_SUITE_P(Engines, LedgerRun, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

// Whatever names the ledger, a run that would write an adapter the ledger
// could not reserve or record ends before its first hardware access.
TEST(LedgerRunOpen, ALedgerThatCannotBeOpenedEndsTheRunBeforeThePcIsTouched) {
  TempDir dir("nvburn-no-ledger");
  const std::string missing = "sqlite:" + dir.file("none.db");
  const std::string tail = "; nothing was done, so that no adapter gets an address the ledger has not reserved\n";
  // An empty err means that only the start and the tail of the message are compared. The last case
  // names a socket folder that does not exist, so connecting fails without any server, in the
  // client library's own words.
  const struct {
    std::string where;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {.where = missing, .args = {}, .err = "nvburn: ledger " + missing + ": unable to open database file (no ledger "
                                           "there yet? 'nvledger init' creates it)" + tail},
      {.where = missing, .args = {"/w"}, .err = ""},
      {.where = missing, .args = {"/c", "40", "5A"}, .err = ""},
      {.where = "", .args = {}, .err = "nvburn: ledger '': name a ledger as sqlite:PATH or as a postgresql:// "
                                      "connection URI" + tail},
      {.where = "postgresql:///line?host=" + dir.file("no-server"), .args = {}, .err = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + (c.args.empty() ? "" : " " + c.args[0]));
    BenchRun run(bench_of({"5176"}));
    run.keep_ledger(c.where, "line-4");
    run.dir().write("5176.cfg", series_file("00 D5 2A 76 00 10"));
    // Both input files are in place for every case, so a missing file cannot be what ends the run.
    run.dir().write("5170X.map", map_text(programmed(address_of(0x760010))));
    // The log is switched on after the bench has been set up, so any entry in it would be the
    // run's own.
    run.pc().log().enable();
    const RunOutcome outcome = run.run(c.args);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ(kBanner, outcome.out);
    if (!c.err.empty()) {
      EXPECT_EQ(c.err, outcome.err);
    }
    EXPECT_EQ(0u, outcome.err.rfind("nvburn: ledger ", 0)) << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find(tail)) << outcome.err;
    EXPECT_TRUE(run.pc().log().entries().empty()) << "no hardware access";
    EXPECT_EQ(series_file("00 D5 2A 76 00 10"), run.dir().read("5176.cfg"));
  }
  // SQLite can create a missing database file when it opens one; the empty folder shows that a
  // mistyped path leaves no new, empty ledger behind.
  EXPECT_EQ(std::vector<std::string>{}, dir.names()) << "no ledger is created by a run";
}

TEST(LedgerRunOpen, DumpsAndReloadsNeverOpenTheLedger) {
  TempDir dir("nvburn-no-ledger");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/r"}, std::vector<std::string>{"/a"}}) {
    BenchRun run(bench_of({"5176"}));
    // The ledger named here does not exist, and opening it would end the run with status 2, as in
    // the test above. Status 0 with nothing on standard error therefore shows that /r and /a never
    // tried.
    run.keep_ledger("sqlite:" + dir.file("none.db"), "line-4");
    const RunOutcome outcome = run.run(args);
    EXPECT_EQ(0, outcome.status) << args[0] << ": " << outcome.err;
    EXPECT_EQ("", outcome.err);
  }
  EXPECT_FALSE(dir.exists("none.db"));
}

}  // namespace
}  // namespace nvburn::testing
