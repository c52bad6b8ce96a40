// interruption_test.cpp: a run asked to stop, or whose log is gone, finishes the adapter in hand and loses nothing.
#include "main/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "main/driver.h"
#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/platform_tap.h"

namespace nvburn::testing {
namespace {

// Checks what a run leaves behind when a signal arrives or its standard output breaks. Some tests
// call run directly with a tapped bench or a substitute console, which places the event at a
// chosen port write, key or text; others start the binary and let the bench deliver signals at
// instants of virtual time. They compare the log, the exit status, each EEPROM and the address in
// the file, because these must agree for an address never to be used twice.
const std::string kTitle = "** 5176 EEPROM map ** \n";
const char* kFile = "NODEID = 00 D5 2A 70 10 00\nGEP = 11\n";

// The counter is the last three bytes of the address: 0x701002 stands for 00 D5 2A 70 10 02. The
// result is the full text expected in the file, so a change to the GEP line would be noticed too.
std::string file_at(std::uint32_t counter) { return "NODEID = " + address_text(address_of(counter)) + "\nGEP = 11\n"; }
// The expected image is the template with the address put in and the byte at 0x0C set to 11, the
// GEP value from the file.
Bytes programmed(std::uint32_t counter) {
  return edited(with_address(template_bytes(), address_of(counter)), {{0x0C, 0x11}});
}

/// The passes take E200, E100, E000 in turn; `count` signals arrive once
/// `port` has taken `writes` writes (+0x50 the EEPROM control register,
/// +0x37 the presence test's).
struct Trigger {
  std::uint16_t port;
  int writes;
  int count;
};

// Sets the signal state from inside a port write, so the stop request appears at a repeatable
// point of the run without a real signal being sent to the test process.
RunOutcome run_with_signals(BenchRun& bench, const Trigger& trigger, int signal = SIGINT) {
  StopSignals signals;
  PlatformTap tap(bench.pc());
  int seen = 0;
  tap.on_write = [&](std::uint16_t port, std::uint8_t) {
    // Writes to other ports are not counted, because the first comparison already returns. The
    // setting is repeated on later writes to the port, which changes nothing: the count is
    // assigned, not increased.
    if (port != trigger.port || ++seen < trigger.writes) return;
    signals.last = signal;
    signals.count = trigger.count;
  };
  CaptureConsole con;
  const int status = [&] {
    const std::filesystem::path back = std::filesystem::current_path();
    // Configuration files are opened relative to the current directory, so it is switched to the
    // bench's for the run and put back before the next test depends on it.
    std::filesystem::current_path(bench.dir().path());
    const int s = run({}, tap, con, StopRequest(signals));
    std::filesystem::current_path(back);
    return s;
  }();
  return {status, con.out(), con.err()};
}

// Three adapters are needed to tell the cases apart: the one at E200 is finished, the one at E100
// is in hand when the signal comes, and the one at E000 must stay untouched.
TEST(Interruption, FirstSignalFinishesTheAdapterInHandAndBeginsNoOther) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    BenchRun bench(bench_of({"5176", "5176", "5176"}));
    bench.dir().write("5176.cfg", kFile);
    // In the middle of the second adapter's write.
    const RunOutcome outcome = run_with_signals(bench, {.port = 0xE150, .writes = 5000, .count = 1}, c.signal);
    EXPECT_EQ(kStart + iobase_line(0xE200) + success_text(address_of(0x701000), kTitle) + kNextNic +
                  iobase_line(0xE100) + success_text(address_of(0x701001), kTitle),
              outcome.out)
        << c.name;
    // The status follows the shell's convention of 128 plus the signal number, so SIGINT, number
    // 2, gives 130.
    EXPECT_EQ(128 + c.signal, outcome.status) << c.name;
    EXPECT_EQ(std::string("nvburn: stopped by ") + c.name +
                  " with 2 adapters finished; 5176.cfg holds 00 D5 2A 70 10 02 for the next one\n",
              outcome.err);
    EXPECT_EQ(words_of(programmed(0x701000), 64), bench.eeprom(2)) << c.name;
    EXPECT_EQ(words_of(programmed(0x701001), 64), bench.eeprom(1)) << c.name << ": the adapter in hand is finished";
    EXPECT_EQ(1u, bench.pc().function(1).controller().autoloads()) << c.name << ": and reloaded";
    EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0)) << c.name << ": the next one is not begun";
    // Two addresses were used, 701000 and 701001, so the file must hold 701002, in agreement with
    // the message on standard error.
    EXPECT_EQ(file_at(0x701002), bench.dir().read("5176.cfg")) << c.name;
  }
}

TEST(Interruption, SignalBeforeTheWriteEndsTheRunWithNothingOfTheAdapterDone) {
  BenchRun bench(bench_of({"5176"}));
  bench.dir().write("5176.cfg", kFile);
  // Ctrl-C during the presence test, before anything is written.
  const RunOutcome outcome = run_with_signals(bench, {.port = 0xE037, .writes = 1, .count = 1});
  EXPECT_EQ(kStart + iobase_line(0xE000), outcome.out);
  EXPECT_EQ(128 + SIGINT, outcome.status);
  // No file is mentioned here, unlike after a finished adapter: no address was taken, and the file
  // is unchanged.
  EXPECT_EQ("nvburn: stopped by SIGINT with 0 adapters finished\n", outcome.err);
  EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0));
  EXPECT_EQ(kFile, bench.dir().read("5176.cfg"));
}

// The second signal stops the write between two words: the part is left
// write-disabled, the controller in normal operation, and the address the
// part may hold is skipped, never given out again.
TEST(Interruption, SecondSignalStopsTheWriteAtTheNextWord) {
  BenchRun bench(bench_of({"5176", "5176"}));
  bench.dir().write("5176.cfg", kFile);
  // Both signals are already counted when the write checks for them, so the run goes straight to
  // the immediate stop and does not first finish the adapter.
  const RunOutcome outcome = run_with_signals(bench, {.port = 0xE150, .writes = 5000, .count = 2});
  EXPECT_EQ(kStart + iobase_line(0xE100), outcome.out);
  EXPECT_EQ(128 + SIGINT, outcome.status);
  EXPECT_EQ("nvburn: stopped at once by SIGINT in the middle of the write of the adapter at I/O base E100, whose "
            "EEPROM is incomplete; 0 adapters finished; 5176.cfg holds 00 D5 2A 70 10 01 for the next one\n",
            outcome.err);
  const sim::SimController& controller = bench.pc().function(1).controller();
  EXPECT_EQ(0x00, controller.control_register());
  EXPECT_FALSE(controller.eeprom().write_enabled());
  // The check looks 10 ms ahead of the bench's present time, so a write cycle that was started and
  // left alone would still have to be over.
  EXPECT_FALSE(controller.eeprom().busy(bench.pc().now_us() + 10'000)) << "no cycle left running";
  const std::vector<std::uint16_t> part = bench.eeprom(1), image = words_of(programmed(0x701000), 64);
  std::size_t written = 0;
  while (written < 64 && part[written] == image[written]) ++written;
  // The loop above counts the leading words that already match the image. The bounds demand a real
  // partial write, neither stopped near the start nor practically complete, and the words after
  // that prefix must still be FFFF.
  EXPECT_GT(written, 8u);
  EXPECT_LT(written, 63u) << "stopped in the middle";
  for (std::size_t w = written; w < 64; ++w) EXPECT_EQ(0xFFFF, part[w]) << "word " << w << " untouched";
  // An incomplete EEPROM must not be loaded into the controller, so no reload may have been
  // counted.
  EXPECT_EQ(0u, controller.autoloads());
  EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0));
  // The file moved on to 701001 although no adapter was finished: 701000 may already be in the
  // partly written EEPROM.
  EXPECT_EQ(file_at(0x701001), bench.dir().read("5176.cfg"));
}

/// The operator presses Ctrl-C at the bus question: the wait for the key ends with no key.
class CtrlCAtTheQuestion final : public Console {
 public:
  // The console keeps a reference to the caller's signal state, which must therefore outlive it
  // and be the same object the stop request looks at.
  explicit CtrlCAtTheQuestion(StopSignals& signals) : signals_(signals) {}
  void out(std::string_view text) override { out_ += text; }
  void hint(std::string_view text) override { err_ += "nvburn: " + std::string(text) + "\n"; }
  // The signal is recorded before the end of input is returned. That order lets the run tell
  // Ctrl-C from an input that simply ended, which would be treated as a missing answer and bring
  // up the usage.
  int read_key() override {
    signals_.last = SIGINT;
    signals_.count = 1;
    return EOF;
  }
  std::string out_, err_;

 private:
  StopSignals& signals_;
};

TEST(Interruption, CtrlCAtTheBusQuestionIsNoAnswer) {
  BenchRun bench(bench_of({"5170C"}));
  bench.dir().write("5170C.cfg", kFile);
  StopSignals signals;
  CtrlCAtTheQuestion con(signals);
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(bench.dir().path());
  const int status = run({}, bench.pc(), con, StopRequest(signals));
  std::filesystem::current_path(back);
  // The status is that of a signal, 130, and not the 2 of a wrong answer.
  EXPECT_EQ(128 + SIGINT, status);
  EXPECT_EQ(kStart + iobase_line(0xE000) + kBusQuestion, con.out_) << "no usage: the operator gave no wrong answer";
  EXPECT_EQ(bus_question_hint("5170C", 0xE000) + "nvburn: stopped by SIGINT at the bus question; nothing was written\n",
            con.err_);
  EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(0));
  EXPECT_EQ(kFile, bench.dir().read("5170C.cfg"));
}

/// A console whose standard output breaks (a closed pipe, a full disk) at its `breaks_at`-th text.
class BreakingConsole final : public Console {
 public:
  explicit BreakingConsole(int breaks_at) : breaks_at_(breaks_at) {}
  void out(std::string_view text) override {
    // The text that reaches the limit is itself lost, as the flag is set before the text would be
    // stored. With a limit of 5 the first four texts are kept, and the flag never returns to
    // false.
    if (++texts_ >= breaks_at_) failed_ = true;
    if (!failed_) out_ += text;
  }
  void hint(std::string_view text) override { err_ += "nvburn: " + std::string(text) + "\n"; }
  int read_key() override { return EOF; }
  // The failure is not reported by the call that loses the text; the run has to ask for it here.
  bool output_failed() const override { return failed_; }
  std::string out_, err_;

 private:
  int breaks_at_, texts_ = 0;
  bool failed_ = false;
};

// The break comes between two adapters, so the run must notice it before the next one is
// programmed, when the log could no longer record the address.
TEST(Interruption, LostStandardOutputEndsTheRunAfterTheAdapterInHand) {
  BenchRun bench(bench_of({"5176", "5176", "5176"}));
  bench.dir().write("5176.cfg", kFile);
  BreakingConsole con(5);  // banner, mechanism line, IOBASE, success report; the NEXT NIC line is lost
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(bench.dir().path());
  const int status = run({}, bench.pc(), con);
  std::filesystem::current_path(back);
  EXPECT_EQ(2, status);
  EXPECT_EQ(kStart + iobase_line(0xE200) + success_text(address_of(0x701000), kTitle), con.out_);
  EXPECT_EQ("nvburn: standard output could not be written, so the log of the run would miss adapters; stopped with 1 "
            "adapter finished; 5176.cfg holds 00 D5 2A 70 10 01 for the next one\n",
            con.err_);
  EXPECT_EQ(words_of(programmed(0x701000), 64), bench.eeprom(2));
  EXPECT_EQ(std::vector<std::uint16_t>(64, 0xFFFF), bench.eeprom(1));
  EXPECT_EQ(file_at(0x701001), bench.dir().read("5176.cfg"));
}

}  // namespace
}  // namespace nvburn::testing

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

/// A bench of three 5176 whose process gets `signals` ({name, at_us}) at
/// those instants of virtual time; the second adapter is written from about
/// 0.9 s to 1.5 s.
std::string signalled_bench(const std::vector<std::pair<const char*, std::uint64_t>>& signals) {
  ordered_json doc = bench_of({"5176", "5176", "5176"});
  doc["signals"] = ordered_json::array();
  for (const auto& [name, at_us] : signals) doc["signals"].push_back({{"signal", name}, {"at_us", at_us}});
  return doc.dump(2);
}

// The index is the adapter's place in the bench, not its turn: function 2, at E200, is programmed
// first and function 0, at E000, last.
std::string contents_of(const ordered_json& bench, std::size_t n) {
  return bench["functions"][n]["eeprom"]["contents"].get<std::string>();
}

TEST(InterruptedBinary, SignalEndsTheRunAfterTheAdapterInHandWithTheBenchWrittenBack) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("5176.cfg", kFile);
    // The instant of 1.2 s lies inside the second adapter's write, which lasts from about 0.9 s to
    // 1.5 s, so one adapter is finished and one in hand.
    dir.write("pc.json", signalled_bench({{c.name, 1'200'000}}));
    const RunOutcome outcome = run_binary(dir, {}, "pc.json");
    EXPECT_EQ(128 + c.signal, outcome.status) << c.name;
    EXPECT_EQ(kStart + iobase_line(0xE200) + success_text(address_of(0x701000), kTitle) + kNextNic +
                  iobase_line(0xE100) + success_text(address_of(0x701001), kTitle),
              outcome.out)
        << c.name;
    EXPECT_EQ(std::string("nvburn: stopped by ") + c.name +
                  " with 2 adapters finished; 5176.cfg holds 00 D5 2A 70 10 02 for the next one\n",
              outcome.err);
    // The bench file is read again after the exit, so these checks also prove that the tool saved
    // the adapters' state on its way out.
    const ordered_json after = ordered_json::parse(dir.read("pc.json"));
    EXPECT_EQ(hex_text(programmed(0x701000), 128), contents_of(after, 2)) << c.name;
    EXPECT_EQ(hex_text(programmed(0x701001), 128), contents_of(after, 1)) << c.name;
    EXPECT_EQ(hex_text(erased_bytes(), 128), contents_of(after, 0)) << c.name;
    EXPECT_EQ(1, after["functions"][1]["autoloads"]) << c.name;
    EXPECT_EQ(0, after["functions"][0]["autoloads"]) << c.name;
    EXPECT_EQ(file_at(0x701002), dir.read("5176.cfg")) << c.name;
    EXPECT_EQ((std::vector<std::string>{".stderr", ".stdin", ".stdout", "5176.cfg", "pc.json"}), dir.names())
        << c.name << ": no journal, no new file left";
  }
}

TEST(InterruptedBinary, SecondSignalEndsAtOnceLeavingTheControllerInNormalOperation) {
  TempDir dir;
  dir.write("5176.cfg", kFile);
  // The second signal follows 500 microseconds after the first, well before the write would end,
  // and is of another kind so that the status and the message show which of the two is reported.
  dir.write("pc.json", signalled_bench({{"SIGINT", 1'200'000}, {"SIGTERM", 1'200'500}}));
  const RunOutcome outcome = run_binary(dir, {}, "pc.json");
  EXPECT_EQ(128 + SIGTERM, outcome.status);
  EXPECT_EQ(kStart + iobase_line(0xE200) + success_text(address_of(0x701000), kTitle) + kNextNic + iobase_line(0xE100),
            outcome.out);
  EXPECT_EQ("nvburn: stopped at once by SIGTERM in the middle of the write of the adapter at I/O base E100, whose "
            "EEPROM is incomplete; 1 adapter finished; 5176.cfg holds 00 D5 2A 70 10 02 for the next one\n",
            outcome.err);
  const ordered_json after = ordered_json::parse(dir.read("pc.json"));
  EXPECT_EQ("00", after["functions"][1]["control_register"]);
  // The contents must differ both from the complete image and from an erased part, which together
  // mean that the write had begun and was cut short.
  EXPECT_NE(hex_text(programmed(0x701001), 128), contents_of(after, 1)) << "stopped before its last word";
  EXPECT_NE(hex_text(erased_bytes(), 128), contents_of(after, 1)) << "after its first";
  EXPECT_EQ(0, after["functions"][1]["autoloads"]);
  EXPECT_EQ(file_at(0x701002), dir.read("5176.cfg")) << "the address the part may hold is skipped";
  EXPECT_FALSE(dir.exists("pc.json.journal"));
}

// Standard output is flushed with every text, so a log holds each adapter
// that was programmed even when the process is killed.
TEST(InterruptedBinary, KilledRunLeavesTheLogOfEveryAdapterProgrammed) {
  TempDir dir;
  dir.write("5176.cfg", kFile);
  dir.write("pc.json", signalled_bench({{"SIGKILL", 1'200'000}}));
  const RunOutcome outcome = run_binary(dir, {}, "pc.json");
  EXPECT_EQ(128 + SIGKILL, outcome.status);
  // The log ends with the I/O base line of the adapter that was being written, after the full
  // report of the one before it.
  EXPECT_EQ(kStart + iobase_line(0xE200) + success_text(address_of(0x701000), kTitle) + kNextNic + iobase_line(0xE100),
            outcome.out);
  EXPECT_EQ(file_at(0x701002), dir.read("5176.cfg")) << "the next address was on the disk before the first word";
  // The journal is still there because the process had no chance to finish with it, unlike in the
  // runs that stopped on their own.
  EXPECT_TRUE(dir.exists("pc.json.journal"));
}

/// Runs the binary in `dir` with its standard output on a pipe whose
/// reading end is closed before the tool writes anything.
int run_with_closed_stdout(const TempDir& dir, std::string& err) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::close(fds[0]);
  // The reading end is already closed when the child starts, so its first write to standard output
  // fails whatever the timing.
  const pid_t pid = start_program(NVBURN_BINARY, dir, {}, "pc.json", {.err = dir.file(".stderr"), .out_fd = fds[1]});
  ::close(fds[1]);
  // The error text is read only after the child has ended, when it is complete.
  const int status = wait_for(pid);
  err = dir.read(".stderr");
  return status;
}

TEST(InterruptedBinary, ClosedStandardOutputIsAWriteErrorThatEndsTheRunWithNothingWritten) {
  TempDir dir;
  dir.write("5176.cfg", kFile);
  dir.write("pc.json", bench_of({"5176", "5176", "5176"}).dump());
  std::string err;
  // Left at its default, SIGPIPE would kill the process and give 128 + 13 = 141; a status of 2
  // shows that the write error was handled instead.
  EXPECT_EQ(2, run_with_closed_stdout(dir, err)) << "SIGPIPE is ignored: no death by signal 13";
  EXPECT_EQ("nvburn: standard output could not be written (Broken pipe), so the log of the run would miss adapters; "
            "stopped with 0 adapters finished\n",
            err);
  const ordered_json after = ordered_json::parse(dir.read("pc.json"));
  for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(hex_text(erased_bytes(), 128), contents_of(after, n)) << n;
  EXPECT_EQ(kFile, dir.read("5176.cfg"));
}

}  // namespace
}  // namespace nvburn::testing
