// console_test.cpp: the process console: the progress line on a terminal, wiped before any other text, and never elsewhere.
#include "util/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/pseudo_terminal.h"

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

/// What a run's texts leave on one shared stream: a banner without a line
/// end, a hint, a progress line after a text without one, and a hint after
/// a text that ends its line.
void shared_texts(StdConsole& con) {
  con.out("NVB (v.600) ");
  con.hint("the first reason");
  con.out(" Please Enter (1-2): ");
  con.progress({"1 of 64"});
  con.out("EEPROM Error !\n");
  con.hint("the second reason");
}

// With a shared file, standard output's bytes stay as they were, and each
// line of standard error begins a line of its own; separate files see no
// line end added.
TEST(StdConsole, AnErrorLineAfterAnOpenLineOfOutputBeginsALineOfItsOwnOnASharedFile) {
  File shared(std::tmpfile());
  std::FILE* err = ::fdopen(::dup(::fileno(shared.get())), "w");
  ASSERT_NE(nullptr, err);
  std::setvbuf(err, nullptr, _IONBF, 0);  // as stderr is
  File in(std::tmpfile());
  {
    StdConsole con(shared.get(), err, in.get(), false);
    shared_texts(con);
  }
  std::fclose(err);
  EXPECT_EQ("NVB (v.600) \nnvburn: the first reason\n Please Enter (1-2): EEPROM Error !\nnvburn: the second reason\n",
            contents(shared.get()));

  File out(std::tmpfile()), apart(std::tmpfile());
  {
    StdConsole con(out.get(), apart.get(), in.get(), false);
    shared_texts(con);
  }
  EXPECT_EQ("NVB (v.600)  Please Enter (1-2): EEPROM Error !\n", contents(out.get()));
  EXPECT_EQ("nvburn: the first reason\nnvburn: the second reason\n", contents(apart.get()));
}

/// A stream on its own descriptor of the terminal's slave end, unbuffered as stderr is.
std::FILE* open_on(const testing::PseudoTerminal& tty) {
  std::FILE* file = ::fdopen(tty.open_slave(), "w");
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Two descriptors opened on one terminal are one screen; two terminals are
// two. The progress line's carriage return would take the open line back,
// so it begins below it.
TEST(StdConsole, AnErrorLineAfterAnOpenLineOfOutputBeginsALineOfItsOwnOnOneTerminal) {
  testing::PseudoTerminal screen(80), other(80);
  File in(std::tmpfile());
  {
    File out(open_on(screen)), err(open_on(screen));
    ASSERT_TRUE(out && err);
    EXPECT_TRUE(same_destination(::fileno(out.get()), ::fileno(err.get())));
    StdConsole con(out.get(), err.get(), in.get(), true);
    shared_texts(con);
  }
  EXPECT_EQ("NVB (v.600) \nnvburn: the first reason\n Please Enter (1-2): \n\rnvburn: 1 of 64\033[K\r\033[K"
            "EEPROM Error !\nnvburn: the second reason\n",
            screen.read_now());
  {
    File out(open_on(screen)), err(open_on(other));
    ASSERT_TRUE(out && err);
    EXPECT_FALSE(same_destination(::fileno(out.get()), ::fileno(err.get())));
    StdConsole con(out.get(), err.get(), in.get(), false);
    shared_texts(con);
  }
  EXPECT_EQ("NVB (v.600)  Please Enter (1-2): EEPROM Error !\n", screen.read_now());
  EXPECT_EQ("nvburn: the first reason\nnvburn: the second reason\n", other.read_now());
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
