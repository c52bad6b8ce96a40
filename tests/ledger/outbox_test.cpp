// outbox_test.cpp: the station's outbox: its lines and file, and each record delivered to its row on both engines, once.
#include "ledger/outbox.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"
#include "ledger/outbox_delivery.h"

namespace nvburn::ledger::testing {
namespace {

const std::string kDigest(64, 'b');
const AdapterInfo kCard{.location = "0000:00:03.0", .model = "5176"};

OutboxRecord record_of(std::int64_t row, StationAddress address, const std::string& run) {
  return {.ledger = "sqlite:/srv/line.db", .row = row, .address = address, .run = run, .station = "line-1",
          .location = kCard.location, .model = kCard.model, .image_sha256 = kDigest, .at = "2026-12-24T08:00:09Z"};
}

TEST(OutboxLine, EveryFieldComesBackAsItWasAndAnythingElseIsNoRecord) {
  OutboxRecord odd = record_of(42, StationAddress{0x00D52A760012}, "line 1/7/2026-12-24T08:00:00Z");
  odd.ledger = "sqlite:/srv/a\tb\\c\nd.db";
  odd.location = "\x1B[2J";
  const std::string line = outbox_line(odd);
  EXPECT_EQ(std::string::npos, line.find('\n'));
  EXPECT_EQ(odd, parse_outbox_line(line)) << line;

  const std::string good = outbox_line(record_of(42, StationAddress{0x00D52A760012}, "r"));
  const struct {
    const char* what;
    std::string line;
  } refused[] = {
      {"no row", good.substr(good.find('\t') + 1)},
      {"a row that is no number", "row=4x" + good.substr(good.find('\t'))},
      {"no address", "row=42\t" + good.substr(good.find("\tledger=") + 1)},
      {"an image that is no digest", good.substr(0, good.find("image_sha256=") + 13) + "zz\tat=2026-12-24T08:00:09Z"},
      {"a time that is no UTC time", good.substr(0, good.find("\tat=")) + "\tat=yesterday"},
      {"a broken escape", good + "\tmodel=\\q"},
      {"a field without its =", good + "\tmodel"},
      {"an empty line", ""},
      {"a kind this version does not know", good + "\tkind=lost"},
      {"a board programmed without its image", good.substr(0, good.find("image_sha256=") + 13) + "\tat=2026-12-24T08:00:09Z"},
  };
  for (const auto& r : refused) EXPECT_FALSE(parse_outbox_line(r.line)) << r.what << ": " << r.line;
  EXPECT_TRUE(parse_outbox_line(good + "\tlater=kept")) << "a key of a later version is passed over";
  OutboxRecord unwritten = record_of(43, StationAddress{0x00D52A760013}, "r");
  unwritten.kind = std::string(kUnwritten);
  unwritten.image_sha256.clear();
  EXPECT_EQ(unwritten, parse_outbox_line(outbox_line(unwritten))) << "a board not written has no image";
}

TEST(OutboxFile, RecordsAreAddedAndTakenOutAndTheFileGoesWithTheLast) {
  nvburn::testing::TempDir dir("nvburn-outbox");
  const Expected<Folder> folder = Folder::open(dir.path().string());
  ASSERT_TRUE(folder) << folder.error().why;
  ASSERT_FALSE(read_outbox(*folder)->exists);
  const OutboxRecord one = record_of(1, StationAddress{0x00D52A760010}, "r1");
  const OutboxRecord two = record_of(2, StationAddress{0x00D52A760011}, "r2");
  ASSERT_TRUE(add_to_outbox(*folder, one));
  ASSERT_TRUE(add_to_outbox(*folder, two));
  dir.write("nvburn.outbox", dir.read("nvburn.outbox") + "a line of someone else\n");
  Result<OutboxContents> both = read_outbox(*folder);
  ASSERT_TRUE(both) << both.error().text;
  EXPECT_EQ((std::vector<OutboxRecord>{one, two}), both->records);
  EXPECT_EQ(std::vector<std::string>{"a line of someone else"}, both->other_lines);

  ASSERT_TRUE(take_from_outbox(*folder, {one}));
  EXPECT_EQ(std::vector<OutboxRecord>{two}, read_outbox(*folder)->records);
  ASSERT_TRUE(take_from_outbox(*folder, {two}));
  EXPECT_TRUE(dir.exists("nvburn.outbox")) << "a line that is no record is never dropped";
  EXPECT_EQ(std::vector<std::string>{"a line of someone else"}, read_outbox(*folder)->other_lines);
  dir.write("nvburn.outbox", "# only a heading\n");
  ASSERT_TRUE(add_to_outbox(*folder, one));
  ASSERT_TRUE(take_from_outbox(*folder, {one}));
  EXPECT_FALSE(dir.exists("nvburn.outbox")) << "removed once it holds nothing";
}

TEST(OutboxFile, ALinkOrADirectoryAtItsNameIsNeitherReadNorWrittenThrough) {
  nvburn::testing::TempDir dir("nvburn-outbox");
  const Expected<Folder> folder = Folder::open(dir.path().string());
  ASSERT_TRUE(folder) << folder.error().why;
  dir.write("target", "");
  ASSERT_EQ(0, ::symlink(dir.file("target").c_str(), dir.file("nvburn.outbox").c_str()));
  EXPECT_FALSE(read_outbox(*folder));
  EXPECT_FALSE(add_to_outbox(*folder, record_of(1, StationAddress{0x00D52A760010}, "r1")));
  EXPECT_EQ("", dir.read("target")) << "nothing written through the link";
  ASSERT_EQ(0, ::unlink(dir.file("nvburn.outbox").c_str()));
  ASSERT_EQ(0, ::mkdir(dir.file("nvburn.outbox").c_str(), 0700));
  const Result<OutboxContents> directory = read_outbox(*folder);
  ASSERT_FALSE(directory);
  EXPECT_NE(std::string::npos, directory.error().text.find("it is a directory")) << directory.error().text;
}

class OutboxDelivery : public CreatedLedgerTest {
 protected:
  /// A board of run `run` written (its row writing), whose record was lost.
  OutboxRecord written(Ledger& station, StationAddress address, const std::string& run) {
    const ReserveOutcome made = station.reserve(address, {.run = run, .process = ended_process()}, kCard);
    EXPECT_TRUE(std::holds_alternative<Reservation>(made));
    const Reservation reservation = std::get<Reservation>(made);
    EXPECT_TRUE(station.mark_writing(reservation));
    OutboxRecord record = record_of(reservation.id, address, run);
    record.ledger = station.name();
    return record;
  }
  Record row(Ledger& station, std::int64_t id) { return station.row(id)->value_or(Record{}); }
  const RunInfo kNext{.run = "line-1/2/2026-12-24T09:00:00Z", .process = running_process()};
};

TEST_P(OutboxDelivery, AWaitingRecordMakesItsRowProgrammedOnceWithItsImageAndTime) {
  std::unique_ptr<Ledger> station = ledger().open();
  const OutboxRecord record = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  const DeliveryOutcome first = deliver(*station, record, kNext);
  ASSERT_TRUE(std::holds_alternative<Delivered>(first));
  EXPECT_FALSE(std::get<Delivered>(first).again);
  const Record programmed = row(*station, record.row);
  EXPECT_EQ(State::Programmed, programmed.state);
  EXPECT_EQ(kDigest, programmed.image_sha256);
  EXPECT_EQ(record.at, programmed.at) << "the time the board was verified";
  EXPECT_EQ(record.run, programmed.run);
  EXPECT_TRUE(std::holds_alternative<Delivered>(deliver(*station, record, kNext))) << "delivered twice is delivered";
  EXPECT_EQ(1u, station->list()->size());
}

TEST_P(OutboxDelivery, ARowThatFreedTheAddressIsPutOnRecordAgainUnlessAnotherRowHoldsIt) {
  std::unique_ptr<Ledger> station = ledger().open();
  const OutboxRecord freed = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  ASSERT_TRUE(std::holds_alternative<Record>(station->release(freed.address)));
  const DeliveryOutcome again = deliver(*station, freed, kNext);
  ASSERT_TRUE(std::holds_alternative<Delivered>(again));
  EXPECT_TRUE(std::get<Delivered>(again).again);
  const std::optional<Record> shipped = *station->programmed(freed.address);
  ASSERT_TRUE(shipped);
  EXPECT_EQ(kDigest, shipped->image_sha256);
  EXPECT_EQ(freed.run, shipped->run);
  EXPECT_TRUE(std::holds_alternative<Delivered>(deliver(*station, freed, kNext))) << "and only once";
  EXPECT_EQ(2u, station->list()->size());

  const OutboxRecord taken = written(*station, StationAddress{0x00D52A760013}, "line-1/1/2026-12-24T08:00:00Z");
  ASSERT_TRUE(std::holds_alternative<Record>(station->release(taken.address)));
  std::unique_ptr<Ledger> other = ledger().open("line-2");
  ASSERT_TRUE(std::holds_alternative<Reservation>(other->reserve(taken.address, {.run = "line-2/9/x"}, kCard)));
  const DeliveryOutcome conflict = deliver(*station, taken, kNext);
  ASSERT_TRUE(std::holds_alternative<Conflict>(conflict));
  EXPECT_NE(std::string::npos, std::get<Conflict>(conflict).why.find("its row is released")) << std::get<Conflict>(conflict).why;
  EXPECT_NE(std::string::npos, std::get<Conflict>(conflict).why.find("two boards may hold it"));

  OutboxRecord gone = record_of(999, StationAddress{0x00D52A760014}, "line-1/1/2026-12-24T08:00:00Z");
  EXPECT_TRUE(std::holds_alternative<Delivered>(deliver(*station, gone, kNext))) << "a row not on the ledger";
  EXPECT_TRUE(*station->programmed(gone.address));
}

TEST_P(OutboxDelivery, ARowProgrammedWithAnotherImageIsAConflict) {
  std::unique_ptr<Ledger> station = ledger().open();
  OutboxRecord record = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  ASSERT_TRUE(station->record_programmed({.id = record.row, .address = record.address}, {.image_sha256 = "cc"}));
  const DeliveryOutcome outcome = deliver(*station, record, kNext);
  ASSERT_TRUE(std::holds_alternative<Conflict>(outcome));
  EXPECT_EQ("its row is programmed with another image (SHA-256 cc)", std::get<Conflict>(outcome).why);
  EXPECT_EQ("cc", row(*station, record.row).image_sha256) << "left as it was";
}

TEST_P(OutboxDelivery, AnUnwrittenRecordFreesARowThatStillHoldsItsAddressAndLeavesAnyOther) {
  std::unique_ptr<Ledger> station = ledger().open();
  OutboxRecord writing = written(*station, StationAddress{0x00D52A760012}, "line-1/1/2026-12-24T08:00:00Z");
  writing.kind = std::string(kUnwritten);
  ASSERT_TRUE(std::holds_alternative<Delivered>(deliver(*station, writing, kNext)));
  EXPECT_EQ(State::Failed, row(*station, writing.row).state);
  EXPECT_TRUE(std::holds_alternative<Delivered>(deliver(*station, writing, kNext))) << "and only once";
  EXPECT_EQ(State::Failed, row(*station, writing.row).state);

  OutboxRecord shipped = written(*station, StationAddress{0x00D52A760013}, "line-1/1/2026-12-24T08:00:00Z");
  ASSERT_TRUE(station->record_programmed({.id = shipped.row, .address = shipped.address}, {.image_sha256 = "cc"}));
  shipped.kind = std::string(kUnwritten);
  ASSERT_TRUE(std::holds_alternative<Delivered>(deliver(*station, shipped, kNext)));
  EXPECT_EQ(State::Programmed, row(*station, shipped.row).state) << "a programmed row is never freed";
}

INSTANTIATE_TEST_SUITE_P(Engines, OutboxDelivery, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         engine_name);

}  // namespace
}  // namespace nvburn::ledger::testing
