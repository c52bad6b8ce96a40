// report_browser_test.cpp: the report's page of a ledger made by whole runs of several stations (the built
// nvburn on benches: failures, a run killed in a write, a board moved by /c, a pool), loaded by headless
// Chromium on both engines: no console error, every chart drawn, an A4 print, and every number of its
// tables the one this test works out from `nvledger list --json`.
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstdlib>
#include <set>

#include "ledger/clock.h"
#include "ledger/engine_fixture.h"
#include "support/browser.h"
#include "util/text_format.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using Json = nlohmann::json;
using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;

constexpr std::uint64_t kPoolFirst = 0x00D52A700000, kPoolLast = 0x00D52A7000FF;

/// Gives board `n` of a station's bench an EEPROM fault.
void break_board(const Station& station, std::size_t n, const std::string& fault) {
  Json bench = Json::parse(station.dir.read("pc.json"));
  bench["functions"][n]["eeprom"]["fault"] = fault;
  station.dir.write("pc.json", bench.dump(2));
}

/// A day of a line on the ledger `where`: five stations' runs, each as the operator starts it.
void run_the_line(const std::string& where) {
  const Station one("line-1", 0x760000, 0x100000), two("line-2", 0x760000, 0x100010), three("line-3", 0x760000, 0x100020),
      four("line-4", 0x760000, 0x100030);
  EXPECT_EQ(0, one.run(where).status) << "four boards";
  break_board(two, 1, "write_protect");
  EXPECT_EQ(2, two.run(where).status) << "two boards, then one that keeps its old contents";
  break_board(three, 2, "never_ready");
  EXPECT_EQ(2, three.run(where).status) << "one board, then one that never reports ready";
  const pid_t killed = four.start_held(where, kInTheSecondWrite);
  ::kill(killed, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, wait_for(killed)) << "one board, and one left writing";
  // The second board of line-1 gets 00:d5:2a:70:00:40 by hand: its row of the pool moves.
  EXPECT_EQ(0, one.run(where, {"/c", "13", "40", "/#2"}).status);
}

/// What the test works out from the listing, for the window [since, until).
struct Expected {
  std::map<std::pair<std::string, std::string>, std::map<std::string, long>> hours;  ///< (station, hour): state: rows
  std::map<std::string, std::map<std::string, long>> stations;                       ///< station: state: rows
  std::map<std::string, std::string> last;                                           ///< station: its last row's time
  long failed = 0, held_in_pool = 0, window_pool_use = 0;
  std::set<std::string> open;  ///< addresses reserved or writing
  std::map<std::string, long> causes;  ///< a failed row's detail: rows
};

bool in_pool(const std::string& address) {
  const std::optional<StationAddress> at = StationAddress::parse(address);
  return at && at->value() >= kPoolFirst && at->value() <= kPoolLast;
}

Expected expected_from(const Json& rows, const std::string& since, const std::string& until) {
  Expected e;
  for (const Json& row : rows) {
    const std::string time = row["time"], station = row["station"], state = row["state"], address = row["address"];
    const bool held = state == "reserved" || state == "writing" || state == "programmed";
    if (held && in_pool(address)) ++e.held_in_pool;
    if (state == "reserved" || state == "writing") e.open.insert(address);
    if (time < until && (e.last[station].empty() || time > e.last[station])) e.last[station] = time;
    if (time < since || time >= until) continue;
    ++e.hours[{station, time.substr(0, 10) + " " + time.substr(11, 2) + ":00"}][state];
    ++e.stations[station][state];
    if (state == "failed") ++e.failed, ++e.causes[row["detail"]];
    if (held && in_pool(address)) ++e.window_pool_use;
  }
  return e;
}

long number_of(const std::string& cell) {
  std::string digits;
  for (char c : cell)
    if (c != ',') digits += c;
  return std::stol(digits);
}

/// The yield as the page writes it: to a tenth of a percent, 99.9 % where a board failed.
std::string yield_of(const std::map<std::string, long>& states) {
  const long good = states.count("programmed") ? states.at("programmed") : 0, bad = states.count("failed") ? states.at("failed") : 0;
  if (good + bad == 0) return "-";
  const double tenths = std::round(1000.0 * static_cast<double>(good) / static_cast<double>(good + bad));
  return format_text("%.1f %%", (bad > 0 && tenths == 1000 ? 999 : good > 0 && tenths == 0 ? 1 : tenths) / 10);
}

/// The page's tables by id: their column headings and the text of each cell.
struct PageTable {
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;
};
std::map<std::string, PageTable> tables_of(BrowserPage& page) {
  const Json tables = page.evaluate(
      "Array.from(document.querySelectorAll('table')).map(t => ({id: t.id,"
      " head: Array.from(t.tHead.rows[0].cells).map(c => c.textContent),"
      " rows: Array.from(t.tBodies[0].rows).map(r => Array.from(r.cells).map(c => c.textContent))}))");
  std::map<std::string, PageTable> by_id;
  for (const Json& table : tables) by_id[table["id"]] = {table["head"], table["rows"]};
  return by_id;
}

/// Whether a PDF's pages are all A4, 595 by 842 points, and it has one.
bool a4_pages(const std::string& pdf) {
  const std::string box = "/MediaBox [0 0 ";
  int pages = 0;
  for (std::size_t at = pdf.find(box); at != std::string::npos; at = pdf.find(box, at + 1), ++pages) {
    char* end = nullptr;
    const double width = std::strtod(pdf.c_str() + at + box.size(), &end), height = std::strtod(end, nullptr);
    if (std::abs(width - 595.3) > 1 || std::abs(height - 841.9) > 1) return false;
  }
  return pages > 0;
}

class ReportInBrowser : public CreatedLedgerTest {
 protected:
  void SetUp() override {
    CreatedLedgerTest::SetUp();
    chromium_ = chromium_binary();
  }
  std::optional<std::string> chromium_;
};

void expect_hours_and_yield(const std::map<std::string, PageTable>& tables, const Expected& e) {
  const PageTable& hours = tables.at("table-hours");
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& row : hours.rows) {
    const std::pair<std::string, std::string> key{row[0], row[1]};
    ASSERT_TRUE(e.hours.count(key)) << row[0] << " " << row[1] << " is no hour of the listing";
    for (std::size_t c = 2; c < row.size(); ++c) {
      const auto& states = e.hours.at(key);
      EXPECT_EQ(states.count(hours.head[c]) ? states.at(hours.head[c]) : 0, number_of(row[c])) << row[0] << " " << row[1] << " " << hours.head[c];
    }
    seen.insert(key);
  }
  EXPECT_EQ(e.hours.size(), seen.size()) << "every station and hour of the listing";
  const PageTable& yield = tables.at("table-yield");
  ASSERT_EQ(e.stations.size() + 1, yield.rows.size()) << "each station, and the whole line";
  std::map<std::string, long> line;
  for (const auto& row : yield.rows) {
    if (row[0] == "all stations") continue;
    const auto& states = e.stations.at(row[0]);
    for (std::size_t c = 1; c + 1 < row.size(); ++c) {
      EXPECT_EQ(states.count(yield.head[c]) ? states.at(yield.head[c]) : 0, number_of(row[c])) << row[0] << " " << yield.head[c];
      line[yield.head[c]] += number_of(row[c]);
    }
    EXPECT_EQ(yield_of(states), row.back()) << row[0];
  }
  EXPECT_EQ(yield_of(line), yield.rows.back().back()) << "the line's";
}

void expect_the_rest(const std::map<std::string, PageTable>& tables, const Expected& e) {
  std::map<std::string, long> causes;
  for (const auto& row : tables.at("table-causes").rows) {
    EXPECT_FALSE(row[1].empty() || row[2].empty()) << "the run's message and its reason";
    causes[row[1] + " (" + row[2] + ")"] += number_of(row[0]);
  }
  EXPECT_EQ(e.causes, causes) << "each failure's cause as the listing gives it";
  EXPECT_EQ(2u, causes.size()) << "the write-protected part's and the one never ready";
  std::map<std::string, std::string> pool;
  for (const auto& row : tables.at("table-pool").rows) pool[row[0]] = row[1];
  EXPECT_EQ(256, number_of(pool.at("in the pool")));
  EXPECT_EQ(e.held_in_pool, number_of(pool.at("used")));
  EXPECT_EQ(256 - e.held_in_pool, number_of(pool.at("left")));
  EXPECT_EQ(e.window_pool_use, number_of(pool.at("used in the window")));
  EXPECT_EQ(e.held_in_pool, number_of(pool.at("used in the last 7 days"))) << "every row is of today";
  EXPECT_EQ("below 300 addresses left: under it now", pool.at("warns"));
  std::map<std::string, std::string> last;
  for (const auto& row : tables.at("table-stations").rows) last[row[0]] = row[1];
  EXPECT_EQ(e.last, last);
  std::set<std::string> open;
  for (const auto& row : tables.at("table-open").rows) open.insert(row[0]);
  EXPECT_EQ(e.open, open);
  EXPECT_EQ(1u, e.open.size()) << "the board of the killed run";
}

/// Each chart's box on the page, from its top left, in CSS pixels.
Json chart_boxes(BrowserPage& page) {
  return page.evaluate(
      "Array.from(document.querySelectorAll('svg.chart')).map(s => { const r = s.getBoundingClientRect();"
      " const named = (s.getAttribute('aria-labelledby') || '').split(' ').map(id => document.getElementById(id));"
      " return {id: s.id, x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height,"
      " named: named.length == 2 && named.every(n => n) && named[0].textContent.trim().length > 3"
      " && named[1].textContent.trim().length > 40 && s.getAttribute('role') == 'img',"
      " table: !!s.closest('section').querySelector('table')}; })");
}

/// How the pixels of a chart's box spread, from a screenshot of that box; none when it cannot be read.
std::optional<PixelSpread> spread_of(BrowserPage& page, const Json& box) {
  const std::optional<Pixels> pixels =
      decode_png(page.screenshot(box["x"].get<double>(), box["y"].get<double>(), box["width"].get<double>(),
                                 box["height"].get<double>()));
  return pixels ? std::optional<PixelSpread>(pixel_spread(*pixels)) : std::nullopt;
}

void expect_drawn(BrowserPage& page, const Json& box) {
  const std::optional<PixelSpread> spread = spread_of(page, box);
  ASSERT_TRUE(spread) << box.dump();
  EXPECT_GT(spread->other_share, 0.02) << box["id"] << ": its box is blank";
  EXPECT_GT(spread->colours, 8u) << box["id"] << ": its box is blank";
}

/// A tab of `browser` with `file` of `dir` loaded; none, and the test fails, when it did not load.
std::unique_ptr<BrowserPage> loaded(Browser& browser, const TempDir& dir, const std::string& file) {
  auto page = std::make_unique<BrowserPage>(browser);
  if (!page->load("file://" + dir.file(file))) {
    ADD_FAILURE() << file << " did not load";
    return nullptr;
  }
  return page;
}

TEST_P(ReportInBrowser, TheLinesPageLoadsCleanlyDrawsEveryChartPrintsOnA4AndItsTablesMatchTheListing) {
  if (!chromium_) GTEST_SKIP() << "no Chromium is installed (Debian's chromium, scripts/deps.sh), and NVBURN_CHROMIUM names none";
  ASSERT_TRUE(ledger().open()->set_pool({StationAddress(kPoolFirst), StationAddress(kPoolLast)}));
  ASSERT_TRUE(ledger().open()->set_pool_warning({.below = 300}));
  run_the_line(ledger().where());
  const std::string until = ledger::utc_text(std::chrono::system_clock::now() + std::chrono::minutes(1));
  const std::string since = ledger::utc_text(*ledger::parse_utc(until) - std::chrono::hours(24));
  TempDir dir("nvburn-page");
  const RunOutcome made =
      run_program(NVLEDGER_BINARY, dir, {"--ledger", ledger().where(), "report", "--until", until, "--html", "line.html"}, "");
  ASSERT_EQ(0, made.status) << made.err;
  const Expected expected = expected_from(nvledger_json(dir, ledger().where(), {"list"}), since, until);
  ASSERT_GE(expected.failed, 2);

  std::string error;
  const std::unique_ptr<Browser> browser = Browser::start(*chromium_, dir, error);
  ASSERT_TRUE(browser) << error;
  const std::unique_ptr<BrowserPage> shown = loaded(*browser, dir, "line.html");
  ASSERT_TRUE(shown);
  BrowserPage& page = *shown;
  const Json boxes = chart_boxes(page);
  ASSERT_EQ(4u, boxes.size()) << boxes.dump();
  for (const Json& box : boxes) {
    EXPECT_TRUE(box["named"].get<bool>()) << box["id"] << ": a title and a description in words";
    EXPECT_TRUE(box["table"].get<bool>()) << box["id"] << ": a table of its numbers";
    expect_drawn(page, box);
  }
  const std::map<std::string, PageTable> tables = tables_of(page);
  expect_hours_and_yield(tables, expected);
  expect_the_rest(tables, expected);
  const std::string pdf = page.print_pdf();
  EXPECT_EQ(0u, pdf.rfind("%PDF-", 0));
  EXPECT_TRUE(a4_pages(pdf)) << "A4";
  EXPECT_EQ(std::vector<std::string>{}, page.errors()) << "the console of the page";
}

// The checks above can fail: a page that fetches what is not there shows an
// error, and a chart's box that holds nothing shows as blank.
TEST(ReportPageChecks, SeeAConsoleErrorAndABlankChart) {
  const std::optional<std::string> chromium = chromium_binary();
  if (!chromium) GTEST_SKIP() << "no Chromium is installed (Debian's chromium, scripts/deps.sh), and NVBURN_CHROMIUM names none";
  TempDir dir("nvburn-page");
  dir.write("blank.html", "<!DOCTYPE html><html lang=\"en\"><head><title>blank</title></head><body>"
                          "<section><svg class=\"chart\" id=\"none\" viewBox=\"0 0 760 200\" width=\"760\"></svg>"
                          "<table></table></section><img src=\"missing.png\" alt=\"\"></body></html>");
  std::string error;
  const std::unique_ptr<Browser> browser = Browser::start(*chromium, dir, error);
  ASSERT_TRUE(browser) << error;
  const std::unique_ptr<BrowserPage> shown = loaded(*browser, dir, "blank.html");
  ASSERT_TRUE(shown);
  BrowserPage& page = *shown;
  const Json boxes = chart_boxes(page);
  ASSERT_EQ(1u, boxes.size());
  const std::optional<PixelSpread> spread = spread_of(page, boxes[0]);
  ASSERT_TRUE(spread);
  EXPECT_LT(spread->other_share, 0.02);
  EXPECT_FALSE(boxes[0]["named"].get<bool>());
  ASSERT_EQ(1u, page.errors().size());
  EXPECT_NE(std::string::npos, page.errors()[0].find("missing.png"));
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportInBrowser, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

}  // namespace
}  // namespace nvburn::testing
