// identify_test.cpp: the model read from the controller's registers, the bus question and the file opened.
#include "main/identify.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/bench_run.h"
#include "support/expected_run.h"

// Checks how the tool gets from an adapter's register bits and bus form to a configuration file,
// and what it does when that file or the bus form cannot be had. Tests mostly run on a simulated
// bench and compare whole outputs, so the order of adapters matters: the highest I/O base is
// handled first. The bus question is tested with prepared keys and once through real pipes, where
// buffering would show. The last test puts unsuitable kinds of file in place of the expected one.
extern char** environ;

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

// The message for 5170.cfg starts with three bells and has no "Fail:", unlike that of the other
// files, so the expected text depends on the name.
std::string cannot_open(const std::string& file) {
  return file == "5170.cfg" ? "\a\a\a Can not open file '5170.cfg' !" : " Fail: Can not open file '" + file + "' !";
}

// Rows with stray bits prove the masking. For F7 and BF on /cb, F7 keeps 74 in bits 6-2 and BF
// keeps 80 in bits 7-6, which is the row 74, 80, /cb, so 5170CPCB.cfg is expected again.
TEST(Identify, RegisterBitsChooseTheFileInTableOrder) {
  const struct {
    const char* h;  // the byte at +0x43; only its bits 6-2 count
    const char* l;  // the byte at +0x42; only its bits 7 and 6 count
    const char* bus;
    const char* file;
  } cases[] = {
      {"7C", "00", "/pci", "5176.cfg"},     {"7C", "40", "/pci", "5176.cfg"},
      {"7C", "80", "/pci", "5170.cfg"},     {"7C", "C0", "/pci", "5170.cfg"},
      {"78", "00", "/pci", "5170B.cfg"},    {"78", "40", "/pci", "5170B.cfg"},
      {"78", "00", "/cb", "5170CB.cfg"},    {"78", "80", "/cb", "5140.cfg"},
      {"78", "C0", "/pci", "5170.cfg"},     {"74", "00", "/pci", "5170C.cfg"},
      {"74", "00", "/cb", "5170CCB.cfg"},   {"74", "80", "/pci", "5170CP.cfg"},
      {"74", "80", "/cb", "5170CPCB.cfg"},  {"74", "40", "/cb", "5140.cfg"},
      {"74", "C0", "/pci", "5141.cfg"},     {"70", "00", "/cb", "5170A.cfg"},
      {"70", "C0", "/pci", "5170A.cfg"},    {"6C", "00", "/pci", "5170.cfg"},
      {"00", "00", "/pci", "5170.cfg"},     {"FF", "3F", "/pci", "5176.cfg"},
      {"F7", "BF", "/cb", "5170CPCB.cfg"},  {"F3", "7F", "/pci", "5170A.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_text("+0x43 = %s, +0x42 = %s, %s", c.h, c.l, c.bus));
    // The model given to the bench is the same in each row; the two register bytes override its
    // identity, so the choice of file can come only from them and the bus switch.
    BenchRun bench(bench_with({{.model = "5170", .registers = {{"42", c.l}, {"43", c.h}}}}));
    // The first run has no file, and its message reveals which name was tried. The second run on
    // the same bench then proves that the file of that name is really read.
    const RunOutcome missing = bench.run({c.bus});
    EXPECT_EQ(kStart + iobase_line(0xE000) + cannot_open(c.file), missing.out) << "no file: its message";
    EXPECT_EQ(2, missing.status);

    bench.dir().write(c.file, "NODEID = 00 D5 2A 70 01 00\n");
    const RunOutcome present = bench.run({c.bus});
    EXPECT_EQ(0, present.status) << present.out;
    EXPECT_NE(std::string::npos, present.out.find("NodeID =  00 D5 2A 70 01 00\n")) << present.out;
  }
}

TEST(Identify, ReplacedFileServesThe5170COnPciOnly) {
  BenchRun bench(bench_of({"5170C"}));
  // Without line7.cfg the run fails, yet standard output still names 5170C.cfg; the replaced name
  // does not appear there.
  const RunOutcome missing = bench.run({"/f", "line7.cfg", "/pci"});
  EXPECT_EQ(kStart + iobase_line(0xE000) + " Fail: Can not open file '5170C.cfg' !", missing.out)
      << "the message names the model's own file";
  bench.dir().write("line7.cfg", "NODEID = 00 D5 2A 70 07 00\n");
  const RunOutcome present = bench.run({"/f", "line7.cfg", "/pci"});
  EXPECT_EQ(0, present.status) << present.out;
  // The address went from 07 00 to 07 01 in line7.cfg itself, which shows that the replacement is
  // also the file that is updated.
  EXPECT_NE(std::string::npos, bench.dir().read("line7.cfg").find("07 01")) << "its address advanced";

  // Here line7.cfg exists, and the run still fails over 5170CCB.cfg: on CardBus the replacement is
  // not used even when it could be opened.
  BenchRun cardbus(bench_of({"5170C"}));
  cardbus.dir().write("line7.cfg", "NODEID = 00 D5 2A 70 07 00\n");
  EXPECT_EQ(kStart + iobase_line(0xE000) + " Fail: Can not open file '5170CCB.cfg' !",
            cardbus.run({"/f", "line7.cfg", "/cb"}).out);
}

// Two 5170B adapters without /pci or /cb: each file's address shows which form was taken.
struct TwoCards {
  // The two files differ in the fourth address byte, 7B for PCI and 7C for CardBus, so the
  // programmed address tells which one was opened.
  TwoCards() : bench(bench_of({"5170B", "5170B"})) {
    bench.dir().write("5170B.cfg", "NODEID = 00 D5 2A 7B 00 01\n");
    bench.dir().write("5170CB.cfg", "NODEID = 00 D5 2A 7C 00 01\n");
  }
  BenchRun bench;
};

// The pass, the files looked at ahead and the map's check all take the form from here.
TEST(BusForms, ASwitchBeforeTheAnswerAndBothFormsWhileNeitherSays) {
  using V = ChipVariant;
  const struct {
    const char* what;
    V model;
    BusKindValue given;
    int answer;
    std::vector<V> forms;
  } cases[] = {
      {.what = "a model of one form", .model = V::Model5176, .given = BusKindValue::CardBus, .answer = '2',
       .forms = {V::Model5176}},
      {.what = "/pci", .model = V::Model5170BPci, .given = BusKindValue::Pci, .answer = 0, .forms = {V::Model5170BPci}},
      {.what = "/cb", .model = V::Model5170CPci, .given = BusKindValue::CardBus, .answer = 0,
       .forms = {V::Model5170CCardBus}},
      {.what = "the answer 1", .model = V::Model5170CPlusPci, .given = BusKindValue::NotGiven, .answer = '1',
       .forms = {V::Model5170CPlusPci}},
      {.what = "the answer 2", .model = V::Model5170CPlusPci, .given = BusKindValue::NotGiven, .answer = '2',
       .forms = {V::Model5170CPlusCardBus}},
      {.what = "no answer yet", .model = V::Model5170BPci, .given = BusKindValue::NotGiven, .answer = 0,
       .forms = {V::Model5170BPci, V::Model5170BCardBus}},
      {.what = "an answer that is neither", .model = V::Model5170CPci, .given = BusKindValue::NotGiven, .answer = 'x',
       .forms = {V::Model5170CPci, V::Model5170CCardBus}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.forms, bus_forms(c.model, c.given, c.answer)) << c.what;
}

// The keys after the first must have no effect. With "12" the 1 selects PCI and the 2 is ignored,
// and the 3 on the next line would end the run with the usage if the second card asked again.
TEST(BusQuestion, AskedOnceForTwoCardsAndTheFirstKeyDecides) {
  const struct {
    const char* keys;
    std::uint8_t series;  // byte 3 of the address of the file that was used
    const char* title;
  } cases[] = {
      {"1\n3\n", 0x7B, "** 5170B (PCI) EEPROM map ** \n"},
      {"2\n3\n", 0x7C, "** 5170B (Card Bus) EEPROM map ** \n"},
      {"12\n3\n", 0x7B, "** 5170B (PCI) EEPROM map ** \n"},
      {"21\n", 0x7C, "** 5170B (Card Bus) EEPROM map ** \n"},
      {"1", 0x7B, "** 5170B (PCI) EEPROM map ** \n"},  // the key and the end of input, no line end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("keys '") + c.keys + "'");
    TwoCards cards;
    const RunOutcome outcome = cards.bench.run({}, c.keys);
    // The card at E100 comes first and gets the address ending in 01; the one at E000 gets 02 from
    // the same file. The question stands once, between the first I/O base line and its result.
    EXPECT_EQ(kStart + iobase_line(0xE100) + kBusQuestion + success_lines({0x00, 0xD5, 0x2A, c.series, 0x00, 0x01}) +
                  c.title + kNextNic + iobase_line(0xE000) + success_lines({0x00, 0xD5, 0x2A, c.series, 0x00, 0x02}) +
                  c.title,
              outcome.out);
    EXPECT_EQ(0, outcome.status);
  }
}

// A blank or an empty line before a valid 1 is itself the first key, so neither is skipped in
// search of a better answer.
TEST(BusQuestion, AnyOtherAnswerOrNoneEndsTheRunWithTheUsage) {
  for (const char* keys : {"3\n", "", " 1\n", "\n1\n", "p\n"}) {
    SCOPED_TRACE(std::string("keys '") + keys + "'");
    TwoCards cards;
    const RunOutcome outcome = cards.bench.run({}, keys);
    EXPECT_EQ(kStart + iobase_line(0xE100) + kBusQuestion + kUsage, outcome.out);
    EXPECT_EQ(2, outcome.status);
    // Function 1 is the card at E100 where the question was asked; its control register must be
    // back at 00 although the run was given up.
    EXPECT_EQ(0x00, cards.bench.pc().function(1).controller().control_register());
    EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), cards.bench.eeprom(1)) << "nothing written";
  }
}

TEST(BusQuestion, StandardErrorSaysWhatTheAnswersMeanAndWhyTheRunStopped) {
  // The explanation of the question comes first in the rows below, because it is printed before
  // the key is read and so does not depend on the answer.
  const std::string asked = bus_question_hint("5170B", 0xE100);
  const std::string nothing = " nothing was written to the 5170B at I/O base E100\n"
                              "nvburn: the run ended with 0 of 2 adapters finished\n";
  const struct {
    const char* keys;
    std::string err;
  } cases[] = {
      {.keys = "2\n", .err = asked},  // once for both cards
      {.keys = "3\n", .err = asked + "nvburn: '3' is neither 1 nor 2;" + nothing},
      {.keys = "", .err = asked + "nvburn: standard input ended without an answer to the bus question;" + nothing},
      {.keys = "\n1\n", .err = asked + "nvburn: an empty line is neither 1 nor 2;" + nothing},
      {.keys = " 1\n", .err = asked + "nvburn: a blank is neither 1 nor 2;" + nothing},
      {.keys = "\x1b\n", .err = asked + "nvburn: the character 1B is neither 1 nor 2;" + nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("keys '") + c.keys + "'");
    TwoCards cards;
    EXPECT_EQ(c.err, cards.bench.run({}, c.keys).err);
  }
  // With /cb the bus form is known from the start, so standard error stays empty for both cards.
  TwoCards cards;
  EXPECT_EQ("", cards.bench.run({"/cb"}).err) << "no question, nothing to explain";
}

TEST(BusQuestion, NotAskedOnceAnAdapterIsProgrammedSoNoAnswerExists) {
  // Found first: a 5170C; found second, so programmed first: a 5176.
  BenchRun bench(bench_of({"5170C", "5176"}));
  bench.dir().write("5176.cfg", "NODEID = 00 D5 2A 76 00 01\n");
  bench.dir().write("5170C.cfg", "NODEID = 00 D5 2A 7C 00 01\n");
  // A valid answer is waiting on standard input, but the question may no longer be asked once the
  // 5176 has been programmed, so it must not be taken for the 5170C.
  const RunOutcome outcome = bench.run({}, "1\n");
  EXPECT_EQ(kStart + iobase_line(0xE100) + success_lines({0x00, 0xD5, 0x2A, 0x76, 0x00, 0x01}) +
                "** 5176 EEPROM map ** \n" + kNextNic + iobase_line(0xE000) + kUsage,
            outcome.out);
  // The 5176 stays finished and its file already holds the next address, 00 02, so the run can be
  // resumed without giving 00 01 out again.
  EXPECT_EQ("nvburn: the bus form of the 5170C at I/O base E000 is not known: the question is asked only before "
            "the first adapter of a run is programmed, and neither /pci nor /cb was given; nothing was written to "
            "it\n"
            "nvburn: the run ended with 1 of 2 adapters finished; 5176.cfg holds 00 D5 2A 76 00 02 for the next one\n",
            outcome.err);
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0));
}

// The binary with its standard input and output on pipes, as an operator's
// terminal would see it: the answer is typed only once the question shows.
TEST(BusQuestion, QuestionReachesTheTerminalBeforeTheToolWaitsForTheKey) {
  TempDir dir;
  dir.write("pc.json", R"({"functions": [{"model": "5170C"}]})");
  dir.write("5170CCB.cfg", "NODEID = 00 D5 2A 7C 00 01\n");
  int to_tool[2], from_tool[2];
  ASSERT_EQ(0, pipe(to_tool));
  ASSERT_EQ(0, pipe(from_tool));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes directory before it starts the program, so the tool finds pc.json and its
  // configuration file while the test's own directory stays as it was.
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawn_file_actions_adddup2(&actions, to_tool[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_tool[1], 1);
  // The child must not keep the writing end of its own input: while it held one, closing the end
  // in this process would not give it an end of input.
  posix_spawn_file_actions_addclose(&actions, to_tool[1]);
  posix_spawn_file_actions_addclose(&actions, from_tool[0]);
  std::vector<std::string> env_strings{"NVBURN_BENCH=pc.json"};
  // An NVBURN_BENCH inherited from the environment is left out, so the entry set above is the only
  // one and its bench is the one used.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("NVBURN_BENCH=", 0) != 0) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  // The pointers are taken once the vector is complete. Adding a string later could move the
  // stored ones and leave the pointers dangling.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(NVBURN_BINARY), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawn(&pid, NVBURN_BINARY, &actions, nullptr, argv, envp.data()));
  posix_spawn_file_actions_destroy(&actions);
  close(to_tool[0]);
  // This process gives up its copy of the writing end; otherwise the reads below would never see
  // the end of the output after the tool exits.
  close(from_tool[1]);

  std::string out;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The output may arrive in pieces, so the whole text gathered so far is searched again after
  // each read. The deadline of ten seconds keeps a tool that never shows its question from hanging
  // the test.
  while (out.find(kBusQuestion) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    pollfd p{from_tool[0], POLLIN, 0};
    // Waiting at most 100 ms at a time brings control back to the deadline check; a plain read
    // would block for as long as the tool stays silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(from_tool[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  const bool question_shown = out.find(kBusQuestion) != std::string::npos;
  EXPECT_TRUE(question_shown) << "the tool waits for the key with its question still in its buffer: " << out;
  // The key is sent only after the question has been seen. Sent earlier, it would let the tool go
  // on and print a question that had been stuck in its buffer.
  if (question_shown) {
    EXPECT_EQ(2, write(to_tool[1], "2\n", 2));
  }
  // Closing the input also releases a tool that is still waiting for a key, so the reads and the
  // wait that follow can come to an end.
  close(to_tool[1]);
  for (char buffer[512];;) {
    const ssize_t n = read(from_tool[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(from_tool[0]);
  int status = 0;
  // The child is collected before the early return below, so a failed test leaves no zombie
  // process behind.
  waitpid(pid, &status, 0);
  if (!question_shown) return;
  EXPECT_EQ(kStart + iobase_line(0xE000) + kBusQuestion + success_lines({0x00, 0xD5, 0x2A, 0x7C, 0x00, 0x01}) +
                "** 5170C (Card Bus) EEPROM map ** \n",
            out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace nvburn::testing

namespace nvburn::testing {
namespace {

// A configuration file or map is rewritten in place, so only a regular file
// whose mode lets it be written is opened; root passes every permission
// check, so the mode bits decide. A FIFO, a device or a directory in its
// place would hang the run or be written as if it were the file.
TEST(Identify, OnlyARegularFileWithAWriteBitIsOpenedForUpdate) {
  const std::string cfg = "NODEID = 00 D5 2A 70 10 00\nGEP = 11\n";
  // The kind of obstacle is kept apart from the file name, so the same obstacle can stand in for
  // the configuration file or for the map.
  enum class Put { ReadOnly, Fifo, Directory, Device };
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* name;
    Put put;
    std::string out;
    std::string why;
  } cases[] = {
      {"a read-only configuration file", {}, "5176.cfg", Put::ReadOnly, cannot_open("5176.cfg"),
       "it is read-only (no write permission in its mode)"},
      {"a FIFO as the configuration file", {}, "5176.cfg", Put::Fifo, cannot_open("5176.cfg"), "it is a FIFO"},
      {"a directory as the configuration file", {}, "5176.cfg", Put::Directory, cannot_open("5176.cfg"),
       "Is a directory"},
      {"a device as the configuration file", {}, "5176.cfg", Put::Device, cannot_open("5176.cfg"), "it is a device"},
      {"a read-only map for /w", {"/w"}, "5170X.map", Put::ReadOnly, " Fail: Can not open file '5170X.map' !",
       "it is read-only (no write permission in its mode)"},
      {"a FIFO as the map for /w", {"/w"}, "5170X.map", Put::Fifo, " Fail: Can not open file '5170X.map' !",
       "it is a FIFO"},
      {"a FIFO as the map for /r", {"/r"}, "5170X.map", Put::Fifo, " Fail: Can not open file '5170X.map' !",
       "it is not a regular file"},
  };
  for (const auto& c : cases) {
    BenchRun bench(bench_of({"5176"}));
    const std::string path = bench.dir().file(c.name);
    if (c.put == Put::ReadOnly) {
      bench.dir().write(c.name, std::string(c.name) == "5176.cfg" ? cfg : "50 51 7A 1D\n");
      ::chmod(path.c_str(), 0444);
    }
    if (c.put == Put::Fifo) ::mkfifo(path.c_str(), 0666);
    if (c.put == Put::Directory) std::filesystem::create_directory(path);
    // A link to /dev/null puts a device under the expected name without creating a device node,
    // which needs privileges.
    if (c.put == Put::Device) std::filesystem::create_symlink("/dev/null", path);
    const RunOutcome outcome = bench.run(c.args);
    EXPECT_EQ(kStart + iobase_line(0xE000) + c.out, outcome.out) << c.what;
    EXPECT_EQ(2, outcome.status) << c.what;
    // For a read-only file the exact reason is compared only when running as root, where the mode
    // bits alone must decide. The other obstacles are compared for every user.
    if (::geteuid() == 0 || c.put != Put::ReadOnly) {
      EXPECT_EQ(std::string("nvburn: cannot open '") + c.name + "' in the current directory: " + c.why + "\n",
                outcome.err)
          << c.what;
    }
    EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0)) << c.what << ": nothing written";
    // A refused configuration file must keep its exact text, including the address, since no
    // adapter received it.
    if (c.put == Put::ReadOnly && std::string(c.name) == "5176.cfg") {
      EXPECT_EQ(cfg, bench.dir().read(c.name)) << c.what;
    }
  }
}

}  // namespace
}  // namespace nvburn::testing
