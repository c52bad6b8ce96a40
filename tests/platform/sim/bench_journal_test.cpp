// bench_journal_test.cpp: the bench keeps what its parts kept when a run dies before writing the bench back.
#include "platform/sim/bench_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>

#include "platform/sim/bench.h"
#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/series_bench.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

const char* kConfig = "NODEID = 00 D5 2A 70 10 00\nGEP = 11\n";
const Bytes kOld = pattern_bytes(0x21);
const Bytes kNew = edited(with_address(template_bytes(), address_of(0x701000)), {{0x0C, 0x11}});

/// A bench of one 5176 with a 93C46 that holds `kOld`, and the signals of `signals`.
std::string bench_text(const ordered_json& signals = ordered_json::array()) {
  ordered_json doc = bench_with({{.model = "5176", .contents = hex_text(kOld, 128)}});
  if (!signals.empty()) doc["signals"] = signals;
  return doc.dump(2);
}

/// What the bench holds for the part after the journal beside it is folded in.
std::vector<std::uint16_t> folded_words(const TempDir& dir, CaptureConsole& con) {
  std::unique_ptr<sim::Bench> bench = sim::open_bench(dir.file("pc.json"), con);
  if (!bench) return {};
  const sim::SimEeprom& part = bench->sim().function(0).controller().eeprom();
  std::vector<std::uint16_t> words;
  for (unsigned w = 0; w < part.words(); ++w) words.push_back(part.word(w));
  return words;
}

TEST(BenchJournal, FoldKeepsEndedCyclesAndLeavesACutCycleErased) {
  TempDir dir;
  dir.write("pc.json", bench_text());
  dir.write("pc.json.journal",
            "started 0 3\n"
            "ended 0 3 1234\n"
            "started 0 4\n"      // never ended: the power went during the cycle
            "started 0 5\n"
            "ended 0 5 ABCD\n"
            "reload 0 2 00 D5 2A 70 10 00\n"
            "ended 0 6 99");     // cut short by the end of the process: dropped
  CaptureConsole con;
  std::unique_ptr<sim::Bench> bench = sim::open_bench(dir.file("pc.json"), con);
  ASSERT_TRUE(bench) << con.err();
  std::vector<std::uint16_t> expected = words_of(kOld, 64);
  expected[3] = 0x1234;
  expected[4] = 0xFFFF;
  expected[5] = 0xABCD;
  const sim::SimController& controller = bench->sim().function(0).controller();
  std::vector<std::uint16_t> got;
  for (unsigned w = 0; w < 64; ++w) got.push_back(controller.eeprom().word(w));
  EXPECT_EQ(expected, got) << word_differences(expected, got);
  EXPECT_EQ(2u, controller.autoloads());
  ASSERT_TRUE(controller.station_address());
  EXPECT_EQ(address_of(0x701000), controller.station_address()->bytes());
}

TEST(BenchJournal, RecordThatIsNotTheBenchsIsOneLineNamingIt) {
  const struct {
    const char* journal;
    int line;
  } cases[] = {
      {"started 0 3\nwritten 0 3 1234\n", 2},
      {"started 1 3\n", 1},        // no function 1
      {"ended 0 64 1234\n", 1},    // a 93C46 has 64 words
      {"ended 0 3 12345\n", 1},
      {"reload 0 1 00 D5\n", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("pc.json", bench_text());
    dir.write("pc.json.journal", c.journal);
    CaptureConsole con;
    EXPECT_FALSE(sim::open_bench(dir.file("pc.json"), con)) << c.journal;
    EXPECT_EQ("nvburn: bench file " + dir.file("pc.json") + ": journal " + dir.file("pc.json.journal") +
                  ": line " + std::to_string(c.line) + " is not a record of this bench\n",
              con.err());
  }
}

// Killed at every stage of a run, the bench shows what a part that lost
// power then would hold: the words written so far, the word in its cycle
// erased or not yet touched, the rest as they were.
TEST(BenchJournal, KilledRunLeavesTheWordsItsCyclesCompleted) {
  const struct {
    std::uint64_t at_us;
    std::size_t written_at_least;  // words a ~10 ms cycle pair each has written by then
    std::size_t written_at_most;
  } cases[] = {
      {.at_us = 1000, .written_at_least = 0, .written_at_most = 0},  // before the first cycle: no journal either
      {.at_us = 60000, .written_at_least = 4, .written_at_most = 7},
      {.at_us = 200000, .written_at_least = 17, .written_at_most = 22},
      {.at_us = 400000, .written_at_least = 36, .written_at_most = 42},
      {.at_us = 560000, .written_at_least = 52, .written_at_most = 58},
  };
  for (const auto& [at_us, written_at_least, written_at_most] : cases) {
    TempDir dir;
    dir.write("5176.cfg", kConfig);
    dir.write("pc.json", bench_text({{{"signal", "SIGKILL"}, {"at_us", at_us}}}));
    const RunOutcome outcome = run_binary(dir, {}, "pc.json");
    EXPECT_EQ(128 + SIGKILL, outcome.status) << at_us;
    CaptureConsole con;
    const std::vector<std::uint16_t> words = folded_words(dir, con);
    ASSERT_EQ(64u, words.size()) << con.err();
    std::size_t written = 0;
    while (written < 64 && words[written] == word_at(kNew, written)) ++written;
    for (std::size_t w = written; w < 64; ++w) {
      const bool untouched = words[w] == word_at(kOld, w);
      const bool erased_in_its_cycle = w == written && words[w] == 0xFFFF;
      EXPECT_TRUE(untouched || erased_in_its_cycle) << "killed at " << at_us << " us: word " << w << " holds "
                                                    << std::hex << words[w];
    }
    EXPECT_LE(written_at_least, written) << at_us;
    EXPECT_GE(written_at_most, written) << at_us;
    EXPECT_EQ(written > 0, dir.exists("pc.json.journal")) << at_us;
  }
}

TEST(BenchJournal, NextRunFoldsTheJournalIntoTheBenchFileAndRemovesIt) {
  TempDir dir;
  dir.write("5176.cfg", kConfig);
  dir.write("pc.json", bench_text({{{"signal", "SIGKILL"}, {"at_us", 300000}}}));
  ASSERT_EQ(128 + SIGKILL, run_binary(dir, {}, "pc.json").status);
  CaptureConsole con;
  const std::vector<std::uint16_t> kept = folded_words(dir, con);
  ordered_json doc = ordered_json::parse(dir.read("pc.json"));
  doc.erase("signals");
  dir.write("pc.json", doc.dump());
  const RunOutcome outcome = run_binary(dir, {"/a"}, "pc.json");  // touches no EEPROM word
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_FALSE(dir.exists("pc.json.journal"));
  const ordered_json after = ordered_json::parse(dir.read("pc.json"));
  std::string kept_text;
  for (std::uint16_t w : kept) kept_text += format_text("%s%02X %02X", kept_text.empty() ? "" : " ", w & 0xFF, w >> 8);
  EXPECT_EQ(kept_text, after["functions"][0]["eeprom"]["contents"]);
}

TEST(BenchJournal, RunThatEndsNormallyLeavesNoJournal) {
  TempDir dir;
  dir.write("5176.cfg", kConfig);
  dir.write("pc.json", bench_text());
  const RunOutcome outcome = run_binary(dir, {}, "pc.json");
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ((std::vector<std::string>{".stderr", ".stdin", ".stdout", "5176.cfg", "pc.json"}), dir.names());
}

TEST(BenchJournal, ReloadOfAKilledRunIsKept) {
  TempDir dir;
  dir.write("5176.cfg", kConfig);
  // Past the write and the read-back, inside the reload's wait for two ticks.
  dir.write("pc.json", bench_text({{{"signal", "SIGKILL"}, {"at_us", 700000}}}));
  ASSERT_EQ(128 + SIGKILL, run_binary(dir, {}, "pc.json").status);
  CaptureConsole con;
  std::unique_ptr<sim::Bench> bench = sim::open_bench(dir.file("pc.json"), con);
  ASSERT_TRUE(bench) << con.err();
  const sim::SimController& controller = bench->sim().function(0).controller();
  EXPECT_EQ(1u, controller.autoloads());
  ASSERT_TRUE(controller.station_address());
  EXPECT_EQ(address_of(0x701000), controller.station_address()->bytes());
}

}  // namespace
}  // namespace nvburn::testing

namespace nvburn::testing {
namespace {

/// The words a 5176's part holds once the journal of `dir` is folded in: `written` of them programmed.
std::size_t words_programmed(const TempDir& dir) {
  CaptureConsole con;
  const std::vector<std::uint16_t> words = folded_words(dir, con);
  EXPECT_EQ(64u, words.size()) << con.err();
  std::size_t written = 0;
  while (written < words.size() && words[written] == word_at(kNew, written)) ++written;
  return written;
}

// A power cut in the middle of a record leaves a fragment; the next run's
// first record must not be glued to it, or after one more kill every run
// would refuse the journal and the words it keeps would be lost.
TEST(BenchJournal, ARecordCutShortIsCutOffBeforeTheNextRunAppendsSoKilledRunsLoseNoCompletedWord) {
  TempDir dir;
  dir.write("5176.cfg", kConfig);
  dir.write("pc.json", bench_text({{{"signal", "SIGKILL"}, {"at_us", 200000}}}));
  ASSERT_EQ(128 + SIGKILL, run_binary(dir, {}, "pc.json").status);
  const std::size_t first = words_programmed(dir);
  ASSERT_GT(first, 10u);
  const std::string journal = dir.read("pc.json.journal");
  dir.write("pc.json.journal", journal + "s");  // the power went after the first byte of a record
  dir.write("5176.cfg", kConfig);
  ASSERT_EQ(128 + SIGKILL, run_binary(dir, {}, "pc.json").status);
  EXPECT_EQ(0u, dir.read("pc.json.journal").rfind(journal + "started 0 ", 0)) << "appended behind the whole records";
  EXPECT_EQ(first, words_programmed(dir)) << "the second run was killed at the same word";
  set_signals(dir, ordered_json::array());
  dir.write("5176.cfg", kConfig);
  const RunOutcome clean = run_binary(dir, {}, "pc.json");
  EXPECT_EQ(0, clean.status) << clean.err;
  EXPECT_FALSE(dir.exists("pc.json.journal"));
  EXPECT_EQ(64u, words_programmed(dir));
}

// A record the system writes only in part (a file size limit, a full disk)
// is finished or the journal counts as failed, and the run says so.
TEST(BenchJournal, ARecordWrittenOnlyInPartIsNoRecordWritten) {
  TempDir dir;
  dir.write("pc.json", bench_text());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {10, 10};  // "started 0 0\n" is 12 bytes
    ::setrlimit(RLIMIT_FSIZE, &limit);
    sim::BenchJournal journal;
    const Expected<Folder> folder = Folder::open(dir.path().string());
    if (!journal.open(*folder, "pc.json.journal", sim::JournalUse::Append)) ::_exit(1);
    journal.cycle_started(0, 0);
    ::_exit(journal.failed() && journal.failure() == std::strerror(EFBIG) ? 0 : 1);
  }
  EXPECT_EQ(0, wait_for(pid)) << "a short write counted as a record written";
  EXPECT_EQ("started 0 ", dir.read("pc.json.journal"));
}

}  // namespace
}  // namespace nvburn::testing
