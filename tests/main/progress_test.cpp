// progress_test.cpp: the progress line: which adapter of how many and its words, on a terminal only, gone before any text.
#include "main/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "util/text_format.h"
#include "support/bench_run.h"
#include "support/capture_console.h"
#include "support/demo_folder.h"
#include "support/pseudo_terminal.h"

namespace nvburn::testing {
namespace {

TEST(PassProgress, SaysWhichAdapterOfHowManyAndHowManyWordsOfThePart) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::size_t lines;
    std::vector<std::pair<std::size_t, std::string>> at;  ///< line n (from 0) and its text
  } cases[] = {
      {.what = "two passes, the last adapter found first",
       .args = {"/pci"},
       .lines = 2 * 128 + 2 * 64,
       .at = {{0, "adapter 1 of 2 (I/O base E100): 1 of 128 words written"},
              {127, "adapter 1 of 2 (I/O base E100): 128 of 128 words written"},
              {128, "adapter 1 of 2 (I/O base E100): 128 of 128 words written, 1 of 128 verified"},
              {255, "adapter 1 of 2 (I/O base E100): 128 of 128 words written, 128 of 128 verified"},
              {256, "adapter 2 of 2 (I/O base E000): 1 of 64 words written"},
              {383, "adapter 2 of 2 (I/O base E000): 64 of 64 words written, 64 of 64 verified"}}},
      {.what = "the one adapter /#n chose",
       .args = {"/pci", "/#1"},
       .lines = 2 * 64,
       .at = {{0, "adapter 1 of 1 (I/O base E000): 1 of 64 words written"}}},
      {.what = "a dump",
       .args = {"/r", "/#2"},
       .lines = 128,
       .at = {{127, "adapter 1 of 1 (I/O base E100): 128 of 128 words read"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRun bench(bench_with({{.model = "5176"}, {.model = "5170B", .words = 128}}));
    bench.dir().write("5176.cfg", "NODEID = 00 D5 2A 76 00 01\n");
    bench.dir().write("5170B.cfg", "NODEID = 00 D5 2A 7B 00 01\n");
    const RunOutcome quiet = bench.run(c.args);
    EXPECT_TRUE(quiet.progress.empty()) << "no terminal, no line";
    bench.show_progress();
    const RunOutcome shown = bench.run(c.args);
    EXPECT_EQ(0, shown.status) << shown.err;
    ASSERT_EQ(c.lines, shown.progress.size());
    for (const auto& [n, text] : c.at) EXPECT_EQ(text, shown.progress[n]) << "line " << n;
  }
}

// Each line has a shorter form for a narrow terminal; the adapter's number and
// I/O base stay in every one.
TEST(PassProgress, GivesAShorterFormOfEachLine) {
  CaptureConsole con({}, true);
  const PassProgress progress(con, {.AdaptersDone = 1, .PassesPlanned = 4}, 0xD000);
  progress.written()(3, 64);
  progress.verified()(20, 64);
  progress.read()(128, 128);
  const std::vector<std::vector<std::string>> forms = {
      {"adapter 2 of 4 (I/O base D000): 3 of 64 words written", "2/4 D000: 3/64 written"},
      {"adapter 2 of 4 (I/O base D000): 64 of 64 words written, 20 of 64 verified",
       "adapter 2 of 4 (I/O base D000): 64 words written, 20 of 64 verified", "2/4 D000: 20/64 verified"},
      {"adapter 2 of 4 (I/O base D000): 128 of 128 words read", "2/4 D000: 128/128 read"},
  };
  EXPECT_EQ(forms, con.progress_forms());
}

/// A terminal's bytes with each progress line and the erase after it taken
/// out, and the lines themselves; false when text came while a progress line
/// still stood.
bool without_progress(std::string_view tty, std::string& rest, std::vector<std::string>* lines = nullptr) {
  constexpr std::string_view line = "\rnvburn: ", erase = "\033[K", wipe = "\r\033[K";
  bool standing = false;
  for (std::size_t i = 0; i < tty.size();) {
    if (tty.substr(i, line.size()) == line) {
      const std::size_t end = tty.find(erase, i);
      if (end == std::string_view::npos) return false;
      if (lines) lines->emplace_back(tty.substr(i + 1, end - i - 1));
      i = end + erase.size();
      standing = true;
    } else if (tty.substr(i, wipe.size()) == wipe) {
      if (!standing) return false;
      standing = false;
      i += wipe.size();
    } else {
      if (standing) return false;
      rest += tty[i++];
    }
  }
  return !standing;
}

/// What the demo's run shows on a terminal of `columns` columns.
std::string demo_on_terminal(unsigned short columns) {
  TempDir on_tty;
  copy_demo(on_tty);
  PseudoTerminal tty(columns);
  const pid_t shown = start_program(NVBURN_BINARY, on_tty, {"/pci"}, "pc.json",
                                    {.out_fd = tty.slave(), .err_fd = tty.slave()});
  tty.close_slave();
  std::string screen = tty.read_all();
  EXPECT_EQ(0, wait_for(shown));
  return screen;
}

TEST(ProgressLine, ShowsOnATerminalIsGoneBeforeEachTextAndNeverReachesAPipe) {
  TempDir on_pipe;
  copy_demo(on_pipe);
  const std::string screen = demo_on_terminal(132);

  int pipe_fds[2];
  ASSERT_EQ(0, ::pipe(pipe_fds));
  const pid_t logged = start_program(NVBURN_BINARY, on_pipe, {"/pci"}, "pc.json",
                                     {.out_fd = pipe_fds[1], .err_fd = pipe_fds[1]});
  ::close(pipe_fds[1]);
  const std::string log = PseudoTerminal::read_until_closed(pipe_fds[0]);
  ::close(pipe_fds[0]);
  EXPECT_EQ(0, wait_for(logged));

  EXPECT_NE(std::string::npos, screen.find("\rnvburn: adapter 1 of 4 (I/O base C800): 1 of 128 words written\033[K"));
  EXPECT_NE(std::string::npos, screen.find("\rnvburn: adapter 4 of 4 (I/O base E800): 128 of 128 words written, "
                                           "128 of 128 verified\033[K"));
  std::string rest;
  EXPECT_TRUE(without_progress(screen, rest)) << "a text came while a progress line stood";
  EXPECT_EQ(log, rest) << "the terminal saw the log's bytes, and the progress lines besides";
  EXPECT_NE(std::string::npos, log.find("Programming EEPROM is successful!!!")) << log;
  EXPECT_EQ(std::string::npos, log.find('\r'));
  EXPECT_EQ(std::string::npos, log.find("adapter 1 of"));
}

// A line as wide as the terminal wraps, and each update of it then leaves a
// stale line above: at 80 columns the verification takes its shorter form,
// at 40 the shortest, and no line reaches the last column.
TEST(ProgressLine, FitsTheTerminalsWidth) {
  const struct {
    unsigned short columns;
    std::vector<std::string> shown;  ///< lines the terminal must have shown
  } cases[] = {
      {80,
       {"nvburn: adapter 1 of 4 (I/O base C800): 128 of 128 words written",
        "nvburn: adapter 4 of 4 (I/O base E800): 128 words written, 128 of 128 verified"}},
      {40, {"nvburn: 1/4 C800: 1/128 written", "nvburn: 4/4 E800: 128/128 verified"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_text("%u columns", c.columns));
    const std::string screen = demo_on_terminal(c.columns);
    std::string rest;
    std::vector<std::string> lines;
    EXPECT_TRUE(without_progress(screen, rest, &lines));
    EXPECT_EQ(2u * (128 + 64 + 64 + 128), lines.size()) << "a line for each word written and each word verified";
    for (const std::string& line : lines) EXPECT_LT(line.size(), c.columns) << line;
    for (const std::string& line : c.shown)
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
    EXPECT_NE(std::string::npos, rest.find("Programming EEPROM is successful!!!"));
  }
}

}  // namespace
}  // namespace nvburn::testing
