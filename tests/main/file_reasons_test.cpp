// file_reasons_test.cpp: every file that cannot be opened, read or written is named on standard error with the system's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/bench_run.h"
#include "support/expected_run.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

// Runs the tool against files that are missing, read-only, unreadable or replaced by a directory,
// and checks that standard output keeps its fixed message while standard error names the file and
// the system's reason. The first test builds a fresh one-adapter bench for each row, lets the row
// prepare the directory, then compares both streams, the exit status and the EEPROM. The second
// starts the real binary with its standard output on a full device and inspects the files it
// leaves behind.
const std::string kFile = "NODEID = 00 D5 2A 70 10 00\n";

// Reading the process's own memory at offset 0 fails: a file the system
// opens and then refuses to read.
void unreadable(const TempDir& dir, const char* name) {
  // The link "self" is resolved when it is opened, so it leads to the memory of whichever process
  // opens the file, and no special setup or privilege is needed.
  std::filesystem::create_symlink("/proc/self/mem", dir.path() / name);
}

TEST(FileReasons, StandardOutputKeepsTheMessageAndStandardErrorSaysWhichFileAndWhy) {
  const struct {
    const char* what;
    const char* model;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> files;
    // The banner and the I/O base line are common to the rows and are added at the comparison, so
    // a row states only what follows them.
    std::string message;  ///< the end of standard output
    std::string err;
  } cases[] = {
      {.what = "a missing configuration file",
       .model = "5176",
       .args = {},
       .files = [](const TempDir&) {},
       .message = " Fail: Can not open file '5176.cfg' !",
       .err = "nvburn: cannot open '5176.cfg' in the current directory: No such file or directory\n"},
      {.what = "a missing /f file: the message names the model's file, the hint the one that failed",
       .model = "5170C",
       .args = {"/pci", "/f", "line7.cfg"},
       .files = [](const TempDir& d) { d.write("5170C.cfg", kFile); },
       .message = " Fail: Can not open file '5170C.cfg' !",
       .err = "nvburn: cannot open 'line7.cfg' in the current directory: No such file or directory\n"},
      {.what = "a configuration file read-only by its mode",
       .model = "5176",
       .args = {},
       .files =
           [](const TempDir& d) {
             // The file is written first and its mode cut down afterwards; the other order would
             // stop the test from filling it. The expected reason speaks of the mode, not of a
             // refused open.
             std::filesystem::permissions(d.write("5176.cfg", kFile), std::filesystem::perms::owner_read);
           },
       .message = " Fail: Can not open file '5176.cfg' !",
       .err = "nvburn: cannot open '5176.cfg' in the current directory: it is read-only (no write permission in its "
              "mode)\n"},
      {.what = "a directory in the configuration file's place",
       .model = "5176",
       .args = {},
       .files = [](const TempDir& d) { std::filesystem::create_directory(d.path() / "5176.cfg"); },
       .message = " Fail: Can not open file '5176.cfg' !",
       .err = "nvburn: cannot open '5176.cfg' in the current directory: Is a directory\n"},
      {.what = "a configuration file that cannot be read",
       .model = "5176",
       .args = {},
       .files = [](const TempDir& d) { unreadable(d, "5176.cfg"); },
       .message = "\a\a\a File operation error !",
       .err = "nvburn: cannot read '5176.cfg': Input/output error; nothing was written from it\n"},
      {.what = "a missing map",
       .model = "5176",
       .args = {"/w"},
       .files = [](const TempDir&) {},
       .message = " Fail: Can not open file '5170X.map' !",
       .err = "nvburn: cannot open '5170X.map' in the current directory: No such file or directory\n"},
      {.what = "a map that cannot be read",
       .model = "5176",
       .args = {"/w"},
       .files = [](const TempDir& d) { unreadable(d, "5170X.map"); },
       .message = "\a\a\a File operation error !",
       .err = "nvburn: cannot read '5170X.map': Input/output error; nothing was written from it\n"},
      {.what = "a directory in the map's place",
       .model = "5176",
       .args = {"/w"},
       .files = [](const TempDir& d) { std::filesystem::create_directory(d.path() / "5170X.map"); },
       .message = " Fail: Can not open file '5170X.map' !",
       .err = "nvburn: cannot open '5170X.map' in the current directory: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bench is built inside the loop, so neither a file nor a programmed word of an earlier
    // row can influence this one.
    BenchRun bench(bench_of({c.model}));
    c.files(bench.dir());
    const RunOutcome outcome = bench.run(c.args);
    // A bench with a single adapter has it at I/O base E000, hence the fixed value in the expected
    // text.
    EXPECT_EQ(kStart + iobase_line(0xE000) + c.message, outcome.out);
    EXPECT_EQ(c.err, outcome.err);
    EXPECT_EQ(2, outcome.status);
    // An erased EEPROM reads FFFF in its 64 words, so a single programmed word would break the
    // equality.
    EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0)) << "nothing was written";
  }
}

TEST(FileReasons, AFullStandardOutputIsNamedWithTheSystemsReason) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {.what = "a run",
       .args = {},
       .err = "nvburn: standard output could not be written (No space left on device), so the log of the run would "
              "miss adapters; stopped with 0 adapters finished\n"},
      {.what = "a listing",
       .args = {"--list"},
       .err = "nvburn: standard output could not be written (No space left on device), so the listing is not "
              "whole\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("5176.cfg", kFile);
    dir.write("pc.json", bench_of({"5176"}).dump());
    // /dev/full opens normally and then fails writes with "No space left on device", so the error
    // appears at the first output and not at the start. Standard error goes to a file in the
    // directory to be read back after the exit.
    const pid_t pid =
        start_program(NVBURN_BINARY, dir, c.args, "pc.json", {.out = "/dev/full", .err = dir.file(".stderr")});
    EXPECT_EQ(2, wait_for(pid));
    EXPECT_EQ(c.err, dir.read(".stderr"));
    // The file still holds its original address: the run stopped before it took one for an
    // adapter.
    EXPECT_EQ(kFile, dir.read("5176.cfg"));
    const std::string contents = ordered_json::parse(dir.read("pc.json"))["functions"][0]["eeprom"].value("contents", "");
    // The contents are hex text, so anything besides the digit F and blanks would be a programmed
    // word.
    EXPECT_EQ(std::string::npos, contents.find_first_not_of("F ")) << "still erased: " << contents;
  }
}

}  // namespace
}  // namespace nvburn::testing
