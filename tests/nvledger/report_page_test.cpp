// report_page_test.cpp: the report's page holds nothing that reaches out and shows the ledger's texts as
// text; it replaces only an earlier page; and --watch writes it whole again until a stop signal, through a
// ledger lost for a while.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "nvledger/cli.h"
#include "nvledger/ledger_rows.h"
#include "nvledger/report_page.h"
#include "support/bench_run.h"

namespace nvburn::nvledger::testing {
namespace {

using nvburn::testing::Redirect;

struct Ran {
  int status = -1;
  std::string out, err;
};

class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger_.init();
    fill(ledger_);
  }
  Ran nvledger(const std::vector<std::string>& args) {
    Output output;
    const int status = run(args, {.ledger = ledger_.where(), .open = EngineLedger::options("office")}, output);
    return {status, output.out, output.err};
  }
  std::string page(const std::string& name) { return ledger_.dir().read(name); }
  EngineLedger ledger_{TestEngine::Sqlite};
};

/// Whether the chart whose <svg> stands at `at` is an image named by its
/// own title and a description of some words, which come first in it.
bool titled_chart(const std::string& html, std::size_t at) {
  const std::size_t name = at + 9, end = html.find('"', name), tag_end = html.find('>', at);
  if (end == std::string::npos || tag_end == std::string::npos) return false;
  const std::string id = html.substr(name, end - name), tag = html.substr(at, tag_end + 1 - at);
  const std::string title = "<title id=\"" + id + "-title\">", desc = "</title><desc id=\"" + id + "-desc\">";
  const std::size_t desc_at = html.find(desc, tag_end), desc_end = html.find("</desc>", desc_at);
  return tag.find(" class=\"chart\" ") != std::string::npos && tag.find(" role=\"img\" ") != std::string::npos &&
         tag.find(" aria-labelledby=\"" + id + "-title " + id + "-desc\"") != std::string::npos &&
         html.compare(tag_end + 1, title.size(), title) == 0 && desc_at != std::string::npos &&
         desc_at > tag_end + 1 + title.size() && desc_end != std::string::npos && desc_end - desc_at - desc.size() >= 40;
}

TEST_F(ReportPage, HoldsNothingThatReachesOutAndShowsTheLedgersTextsAsText) {
  std::unique_ptr<ledger::Ledger> station = ledger_.open("<script>alert(\"x\")</script>");
  ASSERT_TRUE(station->mark_failed(std::get<ledger::Reservation>(
      station->reserve(StationAddress(0x00D52A700040), {.run = "r&d"}, {.location = "0000:09:00.0", .model = "5176"}))));
  const std::string file = ledger_.dir().file("line.html");
  const Ran made = nvledger({"report", "--until", "2026-12-24T09:00Z", "--html", file});
  ASSERT_EQ(kExitOk, made.status) << made.err;
  EXPECT_EQ("wrote " + file + ": the report of 2026-12-23T09:00:00Z to 2026-12-24T09:00:00Z\n", made.out);
  const std::string html = page("line.html");
  EXPECT_EQ(std::string::npos, html.find("<script")) << "a station's name is text, never markup";
  EXPECT_NE(std::string::npos, html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"));
  EXPECT_NE(std::string::npos, html.find(std::string(kPageMark)));
  EXPECT_NE(std::string::npos, html.find("content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\""));
  EXPECT_NE(std::string::npos, html.find("@page { size: A4;"));
  EXPECT_EQ(std::string::npos, html.find("http-equiv=\"refresh\"")) << "a page written once stays put";
  // Nothing of another place: the one URI is the name of SVG's own namespace.
  std::string elsewhere = html;
  const std::string svg_namespace = "xmlns=\"http://www.w3.org/2000/svg\"";
  for (std::size_t at; (at = elsewhere.find(svg_namespace)) != std::string::npos;) elsewhere.erase(at, svg_namespace.size());
  for (const char* reaching : {"http:", "https:", "src=", "url(http", "@import", "<link rel=\"stylesheet\""})
    EXPECT_EQ(std::string::npos, elsewhere.find(reaching)) << reaching;
  std::ptrdiff_t charts = 0, named = 0;
  for (std::size_t at = html.find("<svg id=\"chart-"); at != std::string::npos; at = html.find("<svg id=\"chart-", at + 1)) {
    ++charts;
    named += titled_chart(html, at) ? 1 : 0;
  }
  EXPECT_EQ(3, charts) << "boards per hour, yield and failures; no pool here";
  EXPECT_EQ(charts, named) << "every chart has its title and a description in words";
}

TEST_F(ReportPage, ReplacesOnlyAnEarlierPageOfTheReport) {
  const std::string dir = ledger_.dir().path().string();
  ASSERT_EQ(kExitOk, nvledger({"report", "--html", dir + "/earlier.html"}).status);
  ledger_.dir().write("notes.html", "<!DOCTYPE html><p>the line's notes</p>");
  ASSERT_EQ(0, ::symlink("earlier.html", (dir + "/link.html").c_str()));
  ASSERT_EQ(0, ::mkdir((dir + "/folder.html").c_str(), 0755));
  ASSERT_EQ(0, ::mkfifo((dir + "/fifo.html").c_str(), 0600));
  const std::string before = page("earlier.html");
  const struct {
    const char* name;
    int status;
    std::string err;
  } cases[] = {
      {.name = "earlier.html", .status = kExitOk, .err = ""},
      {.name = "new.html", .status = kExitOk, .err = ""},
      {.name = "notes.html", .status = kExitFailure,
       .err = "notes.html: the file there is no page of nvledger report, and is left as it is; nothing was written"},
      {.name = "link.html", .status = kExitFailure, .err = "link.html: a symbolic link stands at the name; nothing was written"},
      {.name = "folder.html", .status = kExitFailure, .err = "folder.html: a directory stands at the name; nothing was written"},
      {.name = "fifo.html", .status = kExitFailure, .err = "fifo.html: a FIFO stands at the name; nothing was written"},
      {.name = "missing/line.html", .status = kExitFailure, .err = "cannot open the folder "},
      {.name = "", .status = kExitFailure, .err = ": names a folder; give the page's file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran made = nvledger({"report", "--until", "2026-12-25", "--html", dir + "/" + c.name});
    EXPECT_EQ(c.status, made.status);
    if (c.status == kExitOk) EXPECT_NE(std::string::npos, page(c.name).find("2026-12-25T00:00:00Z")) << "the new page";
    else EXPECT_NE(std::string::npos, made.err.find(c.err)) << made.err;
  }
  EXPECT_EQ("<!DOCTYPE html><p>the line's notes</p>", page("notes.html"));
  EXPECT_EQ("earlier.html", std::filesystem::read_symlink(dir + "/link.html").string());
  EXPECT_NE(before, page("earlier.html"));
  std::vector<std::string> names = ledger_.dir().names();
  std::erase_if(names, [](const std::string& name) { return name.rfind("line.db", 0) == 0; });
  EXPECT_EQ((std::vector<std::string>{"earlier.html", "fifo.html", "folder.html", "link.html", "new.html", "notes.html"}), names)
      << "nothing left beside the pages";
}

/// Waits up to ten seconds for `file` to hold `count` times `text`.
bool holds(const nvburn::testing::TempDir& dir, const std::string& file, const std::string& text, int count) {
  for (int tries = 0; tries < 200; ++tries) {
    const std::string now = dir.read(file);
    int found = 0;
    for (std::size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ino_t inode_of(const std::string& path) {
  struct stat seen{};
  return ::stat(path.c_str(), &seen) == 0 ? seen.st_ino : 0;
}

TEST_F(ReportPage, WatchWritesThePageWholeAgainThroughALostLedgerUntilAStopSignal) {
  const nvburn::testing::TempDir& dir = ledger_.dir();
  const pid_t watch = nvburn::testing::start_program(
      NVLEDGER_BINARY, dir, {"--ledger", ledger_.where(), "report", "--html", "line.html", "--watch", "1"}, "",
      Redirect{.out = dir.file("watch.out"), .err = dir.file("watch.err")});
  ASSERT_TRUE(holds(dir, "watch.out", "wrote line.html: the report of ", 2)) << dir.read("watch.err");
  EXPECT_NE(std::string::npos, page("line.html").find("<meta http-equiv=\"refresh\" content=\"1\">"));
  const ino_t first = inode_of(dir.file("line.html"));
  std::filesystem::rename(dir.file("line.db"), dir.file("away.db"));
  EXPECT_TRUE(holds(dir, "watch.err", "; line.html keeps its last page; trying again in 1 s\n", 1));
  EXPECT_EQ(0u, page("line.html").rfind("<!DOCTYPE html>", 0));
  std::filesystem::rename(dir.file("away.db"), dir.file("line.db"));
  const std::size_t written = dir.read("watch.out").size();
  for (int tries = 0; tries < 200 && dir.read("watch.out").size() == written; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(dir.read("watch.out").size(), written) << "a page again once the ledger is back";
  EXPECT_NE(first, inode_of(dir.file("line.html"))) << "each page is a new file renamed over the name";
  ::kill(watch, SIGTERM);
  EXPECT_EQ(0, nvburn::testing::wait_for(watch)) << dir.read("watch.err");
  const std::string last = page("line.html");
  EXPECT_EQ("</html>\n", last.substr(last.size() - 8)) << "whole";
  for (const std::string& name : dir.names())
    EXPECT_TRUE(name == "line.html" || name == "line.db" || name.rfind("watch.", 0) == 0 || name.rfind("line.db-", 0) == 0)
        << name << " left beside the page";
}

}  // namespace
}  // namespace nvburn::nvledger::testing
