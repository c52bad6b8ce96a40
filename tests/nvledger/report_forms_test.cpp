// report_forms_test.cpp: the report's text form byte for byte and within 80 columns whatever the ledger
// holds, its JSON, and the pool's forecast on ledgers whose rows' times the test sets, on both engines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ledger/clock.h"
#include "nvledger/cli.h"
#include "nvledger/ledger_rows.h"
#include "nvledger/report_figures.h"
#include "nvledger/report_text.h"
#include "util/text_format.h"

namespace nvburn::nvledger::testing {
namespace {

using ledger::State;

ledger::Record row(const std::string& station, const std::string& at, State state = State::Programmed) {
  return {.id = 1, .address = StationAddress(0x00D52A700037), .state = state, .at = at, .reserved_at = "2026-12-24T08:59:00Z",
          .station = station, .run = station + "/7/" + at, .location = "0000:00:02.0", .model = "5176",
          .image_sha256 = "", .process = ""};
}

ledger::StationHour hour(const std::string& station, const std::string& at,
                         std::initializer_list<std::pair<State, std::int64_t>> counts) {
  ledger::StationHour made{.station = station, .hour = at, .counts = {}};
  for (const auto& [state, count] : counts) made.counts.add(state, count);
  return made;
}

/// A shift of two stations, a third idle since the day before, and a pool.
ledger::Report a_shift() {
  ledger::Report report{.ledger = "sqlite:/srv/line.db",
                        .window = {.since = "2026-12-24T06:00:00Z", .until = "2026-12-24T09:00:00Z"},
                        .made_at = "2026-12-24T09:05:00Z"};
  report.hours = {hour("line-1", "2026-12-24T06:00:00Z", {{State::Programmed, 12}, {State::Failed, 1}}),
                  hour("line-1", "2026-12-24T07:00:00Z", {{State::Programmed, 1234}}),
                  hour("line-2", "2026-12-24T08:00:00Z", {{State::Programmed, 3}, {State::Moved, 1}})};
  report.pool_hours = {10, 1200, 2};
  report.last_rows = {row("line-1", "2026-12-24T07:59:58Z"), row("line-2", "2026-12-24T08:30:00Z"),
                      row("line-3", "2026-12-23T18:00:00Z")};
  report.causes = {{.message = "EEPROM error",
                    .reason = "EEPROM at I/O base E000 failed its verification at word 7: wrote 2A70, read FFFF; "
                              "00:d5:2a:70:00:12 is free again",
                    .count = 1, .last = "2026-12-24T06:40:00Z"}};
  report.open = {row("line-2", "2026-12-24T08:59:30Z", State::Writing)};
  report.open_count = 1;
  report.pool = ledger::PoolOutlook{.pool = {StationAddress(0x00D52A700000), StationAddress(0x00D52A70FFFF)}, .at = "2026-12-24T09:00:00Z",
                                    .size = 65536, .left = 60000, .last_week = 7000};
  return report;
}

TEST(ReportText, IsSectionsOfAlignedTablesWithTheDayOnItsFirstHour) {
  EXPECT_EQ("Report of the ledger sqlite:/srv/line.db\n"
            "  2026-12-24T06:00:00Z to 2026-12-24T09:00:00Z, every station\n"
            "\n"
            "Boards per station and hour\n"
            "  HOUR (UTC)        PROGRAMMED  FAILED  MOVED\n"
            "  line-1\n"
            "  2026-12-24 06:00          12       1      0\n"
            "             07:00       1,234       0      0\n"
            "  line-2\n"
            "  2026-12-24 08:00           3       0      1\n"
            "\n"
            "Yield per station\n"
            "  STATION       PROGRAMMED  FAILED  MOVED    YIELD\n"
            "  line-1             1,246       1      0   99.9 %\n"
            "  line-2                 3       0      1  100.0 %\n"
            "  line-3                 0       0      0        -\n"
            "  all stations       1,249       1      1   99.9 %\n"
            "\n"
            "Failures by cause\n"
            "  1  EEPROM error\n"
            "     EEPROM at I/O base E000 failed its verification at word 7: wrote 2A70, read\n"
            "     FFFF; 00:d5:2a:70:00:12 is free again\n"
            "\n"
            "Stations' last rows\n"
            "  STATION  LAST ROW                    IDLE\n"
            "  line-1   2026-12-24T07:59:58Z   1 h 0 min\n"
            "  line-2   2026-12-24T08:30:00Z      30 min\n"
            "  line-3   2026-12-23T18:00:00Z  15 h 0 min\n"
            "\n"
            "Reservations still open: 1\n"
            "  ADDRESS            STATE    STATION  LOCATION        AGE\n"
            "  00:d5:2a:70:00:37  writing  line-2   0000:00:02.0  6 min\n"
            "\n"
            "Pool 00:d5:2a:70:00:00 to 00:d5:2a:70:ff:ff\n"
            "  65,536 addresses, 5,536 used, 60,000 left\n"
            "  the window: 1,212 used, 9,696 a day; runs out on 2026-12-30 at that rate\n"
            "  the last 7 days: 7,000 used, 1,000 a day; runs out on 2027-02-22 at that rate\n",
            report_text(a_shift(), figures_of(a_shift())));
}

/// The columns `line` takes on a terminal: two for the wide characters of East Asian scripts.
std::size_t columns(const std::string& line) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const auto byte = static_cast<unsigned char>(line[at]);
    if ((byte & 0xC0) == 0x80) continue;
    width += byte == 0xE4 || byte == 0xE5 || byte == 0xE6 || byte == 0xE7 || byte == 0xE8 || byte == 0xE9 ? 2 : 1;
  }
  return width;
}

TEST(ReportText, FitsEightyColumnsWhateverTheNamesCountsAndCausesAndEscapesControlCharacters) {
  ledger::Report report = a_shift();
  const std::string long_name = "station of the east hall, second floor, beside the loading bay doors";
  const std::string wide_name = "\xE7\xB7\x9A\xE4\xB8\x89" + std::string(30, 'x') + "\xE7\xB7\x9A";  // 線三...線
  const std::string escape = "line-\x1B[31m9";
  for (const std::string& name : {long_name, wide_name, escape})
    report.hours.push_back(hour(name, "2026-12-24T08:00:00Z",
                                {{State::Programmed, 123'456'789}, {State::Failed, 98'765}, {State::Moved, 4'321},
                                 {State::Released, 1'000'000}, {State::Abandoned, 77'777}}));
  report.last_rows.push_back(row(long_name, "2026-12-24T08:00:00Z"));
  report.open.push_back(row(wide_name, "2026-12-24T08:59:00Z", State::Reserved));
  report.causes.push_back({.message = std::string(120, 'm'), .reason = std::string(200, 'r') + " " + wide_name,
                           .count = 1'234'567, .last = "2026-12-24T08:00:00Z"});
  report.ledger = "postgresql://nvburn@" + std::string(90, 'h') + "/burn";
  const std::string text = report_text(report, figures_of(report));
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_LE(columns(text.substr(at, end - at)), kReportColumns) << text.substr(at, end - at);
  EXPECT_EQ(std::string::npos, text.find('\x1B')) << "an escape sequence would drive the terminal";
  EXPECT_NE(std::string::npos, text.find("line-\\x1B[31m9"));
  EXPECT_NE(std::string::npos, text.find("ABANDONED")) << "every state that has rows has its column";
  EXPECT_NE(std::string::npos, text.find("123,456,789"));
}

// The forecast: a pool of 10,000 addresses, 1,000 of them drawn over the six
// days before the last and 400 on the last day. At the week's 200 a day the
// 8,600 left last 43 days; at the last day's 400, 21.5.
class ReportForecast : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ledger().init();
    std::string record;
    const auto at = [](std::chrono::seconds after) {
      return ledger::utc_text(*ledger::parse_utc("2026-12-17T08:00:00Z") + after);
    };
    for (int n = 0; n < 1400; ++n)
      record += StationAddress(0x00D52A700000 + static_cast<std::uint64_t>(n)).colon_text() + ",line-" +
                std::to_string(n % 3) + ",,," +
                at(n < 1000 ? std::chrono::seconds(n * 518) : std::chrono::seconds(6 * 86'400 + (n - 1000) * 216)) + "\n";
    ASSERT_EQ(kExitOk, nvledger({"pool", "00:d5:2a:70:00:00", "00:d5:2a:70:27:0f"}).status);
    const auto [status, out, err] = nvledger({"import", ledger().dir().write("record.txt", record)});
    ASSERT_EQ(kExitOk, status) << err;
  }
  struct Ran {
    int status;
    std::string out, err;
  };
  Ran nvledger(std::vector<std::string> args) {
    Output output;
    const Environment env{.ledger = ledger().where(), .open = EngineLedger::options("office")};
    const int status = run(args, env, output);
    return {status, output.out, output.err};
  }
};

TEST_P(ReportForecast, AKnownRateGivesAKnownDay) {
  const Ran json = nvledger({"report", "--json", "--until", "2026-12-24T08:00Z"});
  ASSERT_EQ(kExitOk, json.status) << json.err;
  const nlohmann::json pool = nlohmann::json::parse(json.out)["pool"];
  EXPECT_EQ(8600, pool["left"]);
  EXPECT_EQ(1400, pool["last_7_days"]["used"]);
  EXPECT_DOUBLE_EQ(200.0, pool["last_7_days"]["per_day"].get<double>());
  EXPECT_DOUBLE_EQ(43.0, pool["last_7_days"]["days_left"].get<double>());
  EXPECT_EQ("2027-02-05", pool["last_7_days"]["runs_out_on"]);
  EXPECT_EQ(400, pool["window"]["used"]) << "the last 24 hours";
  EXPECT_DOUBLE_EQ(21.5, pool["window"]["days_left"].get<double>());
  EXPECT_EQ("2027-01-14", pool["window"]["runs_out_on"]) << "2026-12-24T08:00Z and 21.5 days: 2027-01-14T20:00Z";

  const Ran text = nvledger({"report", "--until", "2026-12-24T08:00Z"});
  EXPECT_NE(std::string::npos, text.out.find("  10,000 addresses, 1,400 used, 8,600 left\n")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("  the window: 400 used, 400 a day; runs out on 2027-01-14 at that rate\n"))
      << text.out;
  EXPECT_NE(std::string::npos, text.out.find("  the last 7 days: 1,400 used, 200 a day; runs out on 2027-02-05 at that rate\n"));
  // A week later nothing more was drawn: none in the window, and the week's rate is that of its last day's 400.
  const Ran later = nvledger({"report", "--json", "--until", "2026-12-30T08:00Z"});
  const nlohmann::json then = nlohmann::json::parse(later.out)["pool"];
  EXPECT_EQ(nullptr, then["window"]["runs_out_on"]) << "no rate: it never runs out";
  EXPECT_EQ(400, then["last_7_days"]["used"]);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportForecast, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::nvledger::testing
