// outbox_test.cpp: the station's outbox: its lines and file, and each record delivered to its row on both engines, once.
#include "ledger/outbox.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"
#include "ledger/outbox_delivery.h"
#include "ledger/station.h"

namespace nvburn::ledger::testing {
namespace {

// Checks an outbox at three levels: one record as a line of text, the file of such lines in a
// folder, and the delivery of a record to the ledger row it names. The line and file tests need no
// ledger. The delivery tests run once per engine: the fixture reserves a row and marks it writing,
// builds the record that such a run would leave, and hands it to deliver() under a second run,
// kNext. What counts then is the outcome, the row's state and the number of rows, since a delivery
// that is refused or repeated must leave the right rows behind.
const std::string kDigest(64, 'b');
const AdapterInfo kCard{.location = "0000:00:03.0", .model = "5176"};

// Builds a record with every field filled but kind, which keeps its default: a board that was
// programmed and so must name its image. Tests change single fields of the result, so whatever
// they don't touch stays valid and the changed field alone explains a refusal.
OutboxRecord record_of(std::int64_t row, StationAddress address, const std::string& run) {
  return {.ledger = "sqlite:/srv/line.db", .row = row, .address = address, .run = run, .station = "line-1",
          .location = kCard.location, .model = kCard.model, .image_sha256 = kDigest, .at = "2026-12-24T08:00:09Z",
          .token = "0123456789abcdef0123456789abcdef"};
}

TEST(OutboxLine, EveryFieldComesBackAsItWasAndAnythingElseIsNoRecord) {
  OutboxRecord odd = record_of(42, StationAddress{0x00D52A760012}, "line 1/7/2026-12-24T08:00:00Z");
  // A tab parts the fields, a newline parts the records and a backslash begins an escape, so these
  // three characters would break the line if they went out as they are.
  odd.ledger = "sqlite:/srv/a\tb\\c\nd.db";
  // A terminal control sequence, which has to survive the round trip like other text.
  odd.location = "\x1B[2J";
  const std::string line = outbox_line(odd);
  // The file holds one record a line, so a raw newline inside a field would split the record in
  // two.
  EXPECT_EQ(std::string::npos, line.find('\n'));
  EXPECT_EQ(odd, parse_outbox_line(line)) << line;

  // The refused lines are cut out of this good one by searching for its keys, so they depend on
  // the order of the fields: row comes first, the address lies between row and ledger, and the
  // token follows the time. A change of that order in outbox_line() needs new cuts here.
  const std::string good = outbox_line(record_of(42, StationAddress{0x00D52A760012}, "r"));
  // Begins with its own tab, so it can be put straight behind a changed field to complete the line
  // again. The 13 added in the cuts below is the length of "image_sha256=", which keeps the key
  // and drops its value.
  const std::string token = good.substr(good.find("\ttoken="));
  const struct {
    const char* what;
    std::string line;
  } refused[] = {
      {"no row", good.substr(good.find('\t') + 1)},
      {"a row that is no number", "row=4x" + good.substr(good.find('\t'))},
      {"no address", "row=42\t" + good.substr(good.find("\tledger=") + 1)},
      {"an image that is no digest", good.substr(0, good.find("image_sha256=") + 13) + "zz\tat=2026-12-24T08:00:09Z" + token},
      {"a time that is no UTC time", good.substr(0, good.find("\tat=")) + "\tat=yesterday" + token},
      {"a broken escape", good + "\tmodel=\\q"},
      {"a field without its =", good + "\tmodel"},
      {"an empty line", ""},
      {"a kind this version does not know", good + "\tkind=lost"},
      {"a board programmed without its image", good.substr(0, good.find("image_sha256=") + 13) + "\tat=2026-12-24T08:00:09Z" + token},
      {"no token", good.substr(0, good.find("\ttoken="))},
      {"a token that no run gives", good.substr(0, good.find("\ttoken=")) + "\ttoken=forged"},
  };
  for (const auto& r : refused) EXPECT_FALSE(parse_outbox_line(r.line)) << r.what << ": " << r.line;
  // An unknown key is tolerated, while an unknown value of kind is refused above: the kind decides
  // what happens to the row, so it can't be passed over.
  EXPECT_TRUE(parse_outbox_line(good + "\tlater=kept")) << "a key of a later version is passed over";
  OutboxRecord unwritten = record_of(43, StationAddress{0x00D52A760013}, "r");
  // The image has to be optional for this kind alone. The same empty image under the default kind
  // is among the refused lines above.
  unwritten.kind = std::string(kUnwritten);
  unwritten.image_sha256.clear();
  EXPECT_EQ(unwritten, parse_outbox_line(outbox_line(unwritten))) << "a board not written has no image";
}

TEST(OutboxFile, RecordsAreAddedAndTakenOutAndTheFileGoesWithTheLast) {
  nvburn::testing::TempDir dir("nvburn-outbox");
  const Expected<Folder> folder = Folder::open(dir.path().string());
  ASSERT_TRUE(folder) << folder.error().why;
  // A folder without the file is a successful read with exists false, not an error.
  ASSERT_FALSE(read_outbox(*folder)->exists);
  const OutboxRecord one = record_of(1, StationAddress{0x00D52A760010}, "r1");
  const OutboxRecord two = record_of(2, StationAddress{0x00D52A760011}, "r2");
  ASSERT_TRUE(add_to_outbox(*folder, one));
  ASSERT_TRUE(add_to_outbox(*folder, two));
  // write() sets the whole content, so the text read back goes first. The foreign line ends up
  // behind both records.
  dir.write("nvburn.outbox", dir.read("nvburn.outbox") + "a line of someone else\n");
  Result<OutboxContents> both = read_outbox(*folder);
  ASSERT_TRUE(both) << both.error().text;
  // Records come back in the order they were added, and the foreign line is kept apart from them
  // instead of failing the read.
  EXPECT_EQ((std::vector<OutboxRecord>{one, two}), both->records);
  EXPECT_EQ(std::vector<std::string>{"a line of someone else"}, both->other_lines);

  // Taking a record out rewrites the file without it. The other record and the foreign line have
  // to come through that, and the foreign line alone is reason enough to keep the file.
  ASSERT_TRUE(take_from_outbox(*folder, {one}));
  EXPECT_EQ(std::vector<OutboxRecord>{two}, read_outbox(*folder)->records);
  ASSERT_TRUE(take_from_outbox(*folder, {two}));
  EXPECT_TRUE(dir.exists("nvburn.outbox")) << "a line that is no record is never dropped";
  EXPECT_EQ(std::vector<std::string>{"a line of someone else"}, read_outbox(*folder)->other_lines);
  // Replaces the content, foreign line included. A heading doesn't count as something held, so the
  // file goes with its last record although the heading was there before it.
  dir.write("nvburn.outbox", "# only a heading\n");
  ASSERT_TRUE(add_to_outbox(*folder, one));
  ASSERT_TRUE(take_from_outbox(*folder, {one}));
  EXPECT_FALSE(dir.exists("nvburn.outbox")) << "removed once it holds nothing";
}

// A run leaves one record at most: a file of thousands is none that runs
// left, and none of it reaches the ledger.
TEST(OutboxFile, AnOutboxOfMoreRecordsThanRunsLeaveIsRefusedWhole) {
  nvburn::testing::TempDir dir("nvburn-outbox");
  const Expected<Folder> folder = Folder::open(dir.path().string());
  ASSERT_TRUE(folder) << folder.error().why;
  std::string lines;
  // Each record has a row and an address of its own and is valid by itself, so the number of
  // records is the one ground for refusal.
  for (std::int64_t n = 1; n <= 10'000; ++n)
    lines += outbox_line(record_of(n, StationAddress{0x00D52A000000 + static_cast<std::uint64_t>(n)}, "r")) + "\n";
  dir.write("nvburn.outbox", lines);
  const Result<OutboxContents> many = read_outbox(*folder);
  ASSERT_FALSE(many);
  // The whole text is compared, which pins the limit of 16 as well as the count of 10000 that the
  // reader has to report.
  EXPECT_EQ("nvburn.outbox: it holds 10000 records, more than runs of nvburn leave in an outbox (at most 16), so none "
            "of them is delivered; a person must read it",
            many.error().text);
  // Adding has to refuse as well. A version that rewrote the file from what it could read might
  // lose the lines a person still has to look at.
  EXPECT_FALSE(add_to_outbox(*folder, record_of(1, StationAddress{0x00D52A760010}, "r1")));
  EXPECT_EQ(lines, dir.read("nvburn.outbox")) << "left as it was";
}

TEST(OutboxFile, ALinkOrADirectoryAtItsNameIsNeitherReadNorWrittenThrough) {
  nvburn::testing::TempDir dir("nvburn-outbox");
  const Expected<Folder> folder = Folder::open(dir.path().string());
  ASSERT_TRUE(folder) << folder.error().why;
  dir.write("target", "");
  // The link points to an existing empty file, so following it would succeed and show up as
  // content in the target.
  ASSERT_EQ(0, ::symlink(dir.file("target").c_str(), dir.file("nvburn.outbox").c_str()));
  EXPECT_FALSE(read_outbox(*folder));
  EXPECT_FALSE(add_to_outbox(*folder, record_of(1, StationAddress{0x00D52A760010}, "r1")));
  EXPECT_EQ("", dir.read("target")) << "nothing written through the link";
  // Takes away the link and not its target. The name must be free first, as mkdir fails on a name
  // that exists.
  ASSERT_EQ(0, ::unlink(dir.file("nvburn.outbox").c_str()));
  ASSERT_EQ(0, ::mkdir(dir.file("nvburn.outbox").c_str(), 0700));
  const Result<OutboxContents> directory = read_outbox(*folder);
  ASSERT_FALSE(directory);
  EXPECT_NE(std::string::npos, directory.error().text.find("it is a directory")) << directory.error().text;
}

// Fixture for deliveries on a ledger created for each test. written() leaves a row in the state
// writing together with its matching record, and row() and why() read back what deliver() made of
// them. A test that needs a mismatch alters the record afterwards and leaves the row alone.
class OutboxDelivery : public CreatedLedgerTest {
 protected:
  /// A board of run `run` written (its row writing) by a process that has
  /// ended, whose record was lost.
  OutboxRecord written(Ledger& station, StationAddress address, const std::string& run,
                       const std::string& process = ended_process()) {
    // The token is drawn anew on each call, so two rows with the same run name can still be told
    // apart. The process has ended unless the caller passes another, which is what lets a later
    // run deliver the record or an operator release the row.
    const RunInfo info{.run = run, .process = process, .token = run_token()};
    const ReserveOutcome made = station.reserve(address, info, kCard);
    EXPECT_TRUE(std::holds_alternative<Reservation>(made));
    const Reservation reservation = std::get<Reservation>(made);
    // The row has to go from reserved to writing, the state in which a run that lost its record
    // leaves it.
    EXPECT_TRUE(station.mark_writing(reservation));
    OutboxRecord record = record_of(reservation.id, address, run);
    // Ledger, station, token and time are taken from the ledger and the run in place of the sample
    // values of record_of(), since a delivery is matched against the row's own.
    record.ledger = station.name();
    record.station = station.station();
    record.token = info.token;
    record.at = station.now();
    return record;
  }
  // An id that is not on the ledger gives a default Record, so a comparison with the expected
  // state or image fails instead of reading an empty optional.
  Record row(Ledger& station, std::int64_t id) { return station.row(id)->value_or(Record{}); }
  // Gives the text of a conflict. Other outcomes are recorded as a test failure and give an empty
  // string, so a search for an expected phrase fails too and doesn't crash.
  std::string why(const DeliveryOutcome& outcome) {
    const auto* conflict = std::get_if<Conflict>(&outcome);
    EXPECT_TRUE(conflict) << "delivered, or failed";
    return conflict ? conflict->why : "";
  }
  // The later run that delivers. It has a token of its own, different from the record's, so a
  // delivery that matched on the delivering run's token would be caught.
  const RunInfo kNext{.run = "line-1/2/2026-12-24T09:00:00Z", .process = running_process(), .token = run_token()};
};

TEST_P(OutboxDelivery, AWaitingRecordMakesItsOwnRowProgrammedOnceWithItsImageAndTime) {
  std::unique_ptr<Ledger> station = ledger().open();
  const OutboxRecord record = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  ASSERT_TRUE(std::holds_alternative<Delivered>(deliver(*station, record, kNext)));
  const Record programmed = row(*station, record.row);
  EXPECT_EQ(State::Programmed, programmed.state);
  EXPECT_EQ(kDigest, programmed.image_sha256);
  EXPECT_EQ(record.at, programmed.at) << "the time the board was verified";
  EXPECT_EQ(record.run, programmed.run);
  // A run may be cut after the ledger took the record but before the file lost it. The record then
  // comes again, and has to count as done so that it can be taken out.
  EXPECT_TRUE(std::holds_alternative<Delivered>(deliver(*station, record, kNext))) << "delivered twice is delivered";
  EXPECT_EQ(1u, station->list()->size());
}

// Two line PCs with the same slots and files make records that look alike:
// only the row's own run, by its token, station and address, is matched.
TEST_P(OutboxDelivery, ARecordThatIsNotItsRowsOwnDeliversNothing) {
  std::unique_ptr<Ledger> station = ledger().open();
  std::unique_ptr<Ledger> other = ledger().open("line-2");
  const OutboxRecord mine = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  const OutboxRecord theirs = written(*other, StationAddress{0x00D52A760013}, "line-2/1/2026-12-24T08:00:00Z");
  // The one row here whose process is still running. Its record is genuine in every field, so the
  // live process alone must stop the delivery.
  OutboxRecord live = written(*station, StationAddress{0x00D52A760014}, "line-1/3/x", running_process());
  // Takes the record by value, so each forgery starts from an unchanged original and differs from
  // it in what its lambda sets.
  const auto forged = [](OutboxRecord record, auto change) {
    change(record);
    return record;
  };
  const struct {
    const char* what;
    OutboxRecord record;
    std::string why;
  } forgeries[] = {
      {"another station's record", theirs, "it is station line-2's, and only a run of that station delivers it"},
      {"another station's row under this station's name", forged(theirs, [](OutboxRecord& r) { r.station = "line-1"; }),
       "is not the row its run reserved"},
      {"another run's token", forged(mine, [](OutboxRecord& r) { r.token = run_token(); }), "is not the row its run reserved"},
      {"another address", forged(mine, [](OutboxRecord& r) { r.address = StationAddress{0x00D52A760099}; }),
       "is not the row its run reserved"},
      {"the broadcast address", forged(mine, [](OutboxRecord& r) { r.address = StationAddress{0xFFFFFFFFFFFF}; }),
       "a group address"},
      {"a row not on the ledger", forged(mine, [](OutboxRecord& r) { r.row = 999; }), "its row is not on the ledger"},
      {"a live run's row", live, "its run is still running"},
      {"an unwritten record for a live run's row", forged(live, [](OutboxRecord& r) {
         // This kind would free the row, and with it the address of a board that is being written
         // at this moment.
         r.kind = std::string(kUnwritten);
         r.image_sha256.clear();
       }),
       "its run is still running"},
  };
  // why() demands a conflict for each of them, so a forgery that got through fails here even
  // before its text is searched.
  for (const auto& f : forgeries)
    EXPECT_NE(std::string::npos, why(deliver(*station, f.record, kNext)).find(f.why)) << f.what;
  // Looked at after all forgeries have been tried: none of them may have programmed, freed or
  // added a row on its way to being refused.
  EXPECT_EQ(State::Writing, row(*station, mine.row).state);
  EXPECT_EQ(State::Writing, row(*station, theirs.row).state);
  EXPECT_EQ(State::Writing, row(*station, live.row).state) << "a live run's address stays its own";
  EXPECT_EQ(3u, station->list()->size()) << "no row was added";
}

TEST_P(OutboxDelivery, ARowFreedUnderTheBoardIsAConflictAndItsAddressIsHeldAgain) {
  std::unique_ptr<Ledger> station = ledger().open();
  const OutboxRecord freed = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  // Possible because written() gave the row a process that has ended. The address is now free
  // although a board carries it.
  ASSERT_TRUE(std::holds_alternative<Released>(station->release(freed.address)));
  // The first delivery both reports the conflict and reserves the address anew in a row marked
  // writing. Without that row the next draw or reservation could give the address to a second
  // board.
  EXPECT_NE(std::string::npos, why(deliver(*station, freed, kNext)).find("its row is released (")) << "never delivered";
  const std::optional<Held> again = *station->holder(freed.address);
  ASSERT_TRUE(again);
  EXPECT_EQ(State::Writing, again->holder.state) << "held for the board until a person has read it";
  // The new row bears the record's token and not that of kNext, which is how a repeated delivery
  // recognises it.
  EXPECT_EQ(freed.token, again->holder.token);
  EXPECT_NE(std::string::npos, why(deliver(*station, freed, kNext)).find("the address is held again for that board ("))
      << "and only once";
  // The released row and the one that holds the address again; the second delivery added none.
  EXPECT_EQ(2u, station->list()->size());

  const OutboxRecord taken = written(*station, StationAddress{0x00D52A760013}, "line-1/1/2026-12-24T08:00:00Z");
  ASSERT_TRUE(std::holds_alternative<Released>(station->release(taken.address)));
  std::unique_ptr<Ledger> other = ledger().open("line-2");
  // Here another station took the address before the record came, so it can't be held again. The
  // conflict has to name both boards for a person to find them.
  ASSERT_TRUE(std::holds_alternative<Reservation>(other->reserve(taken.address, {.run = "line-2/9/x"}, kCard)));
  const std::string both = why(deliver(*station, taken, kNext));
  EXPECT_NE(std::string::npos, both.find("the board at 0000:00:03.0 of station line-1 (5176, verified at " + taken.at))
      << both;
  EXPECT_NE(std::string::npos, both.find("the ledger holds it for the board at 0000:00:03.0 of station line-2 (5176, "
                                         "reserved since "))
      << both;
  EXPECT_NE(std::string::npos, both.find("two boards may hold it")) << both;
}

TEST_P(OutboxDelivery, ARowProgrammedWithAnotherImageIsAConflict) {
  std::unique_ptr<Ledger> station = ledger().open();
  OutboxRecord record = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  // The row is programmed behind the record's back, with an image other than kDigest. Id and
  // address are enough to name the reservation.
  ASSERT_TRUE(station->record_programmed({.id = record.row, .address = record.address}, {.image_sha256 = "cc"}));
  // Delivering the same record twice is fine, but that rests on equal images. With different ones
  // the ledger can't tell which is on the board, so the row stays as it is.
  EXPECT_EQ("its row is programmed with another image (SHA-256 cc)", why(deliver(*station, record, kNext)));
  EXPECT_EQ("cc", row(*station, record.row).image_sha256) << "left as it was";
}

TEST_P(OutboxDelivery, AnUnwrittenRecordFreesItsRowThatStillHoldsItsAddressAndNoProgrammedOne) {
  std::unique_ptr<Ledger> station = ledger().open();
  OutboxRecord writing = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  // Turns the same record into a statement that the board was not written. The image is left in
  // it, and the delivery goes through all the same.
  writing.kind = std::string(kUnwritten);
  ASSERT_TRUE(std::holds_alternative<Delivered>(deliver(*station, writing, kNext)));
  // Failed is a state that frees the address, so another board can be given it.
  EXPECT_EQ(State::Failed, row(*station, writing.row).state);
  EXPECT_TRUE(std::holds_alternative<Delivered>(deliver(*station, writing, kNext))) << "and only once";
  EXPECT_EQ(State::Failed, row(*station, writing.row).state);

  OutboxRecord shipped = written(*station, StationAddress{0x00D52A760013}, "line-1/1/2026-12-24T08:00:00Z");
  // The row goes on to programmed before the unwritten record arrives. Freeing it now would hand
  // out the address of a finished board a second time.
  ASSERT_TRUE(station->record_programmed({.id = shipped.row, .address = shipped.address}, {.image_sha256 = "cc"}));
  shipped.kind = std::string(kUnwritten);
  EXPECT_NE(std::string::npos, why(deliver(*station, shipped, kNext)).find("its row is programmed"));
  EXPECT_EQ(State::Programmed, row(*station, shipped.row).state) << "a programmed row is never freed";
}

// Each TEST_P of this fixture runs once per value, with engine_name giving the suffix of its name.
// The line and file tests are plain TESTs and run once.
INSTANTIATE_TEST_SUITE_P(Engines, OutboxDelivery, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
