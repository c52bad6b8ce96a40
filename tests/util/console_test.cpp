// console_test.cpp: the process console: the progress line on a terminal, wiped before any other text, and never elsewhere.
#include "util/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace nvburn {
namespace {

struct ClosedFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ClosedFile>;

std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::getc(file); c != EOF; c = std::getc(file)) text += static_cast<char>(c);
  return text;
}

// What each console call leaves on the two streams, for a terminal and for a log.
TEST(StdConsole, ProgressLinesReplaceEachOtherAndAreWipedBeforeAnyOtherText) {
  const struct {
    const char* what;
    bool terminal;
    std::string err;
  } cases[] = {
      {.what = "standard error on a terminal",
       .terminal = true,
       .err = "\rnvburn: 1 of 64\033[K\rnvburn: 64 of 64\033[K\r\033[K\rnvburn: again\033[K\r\033[Knvburn: a hint\n"
              "\rnvburn: left standing\033[K\r\033[K"},
      {.what = "standard error in a log", .terminal = false, .err = "nvburn: a hint\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File out(std::tmpfile()), err(std::tmpfile()), in(std::tmpfile());
    {
      StdConsole con(out.get(), err.get(), in.get(), c.terminal);
      EXPECT_EQ(c.terminal, con.shows_progress());
      con.progress({"1 of 64"});
      con.progress({"64 of 64"});
      con.out("Programming EEPROM is successful!!!\n");
      con.progress({"again"});
      con.hint("a hint");
      con.out("");
      con.progress({"left standing"});
    }  // the end of the process wipes the last one
    EXPECT_EQ("Programming EEPROM is successful!!!\n", contents(out.get()));
    EXPECT_EQ(c.err, contents(err.get()));
  }
}

// A line that reaches the last column may wrap, and then the next one is
// drawn below it: each width takes the longest form that leaves it free.
TEST(FitToWidth, TakesTheFirstFormThatLeavesTheLastColumnFreeAndCutsTheLast) {
  const std::initializer_list<std::string_view> forms = {"a long form of the line", "short form", "tiny"};
  const struct {
    unsigned columns;
    std::string line;
  } cases[] = {
      {200, "p: a long form of the line"},
      {27, "p: a long form of the line"},  // 26 characters and the free column
      {26, "p: short form"},
      {14, "p: short form"},
      {13, "p: tiny"},
      {8, "p: tiny"},
      {7, "p: tin"},  // no form fits: the last, cut
      {1, ""},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, fit_to_width(forms, "p: ", c.columns)) << c.columns << " columns";
}

}  // namespace
}  // namespace nvburn
