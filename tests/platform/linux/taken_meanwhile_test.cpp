// taken_meanwhile_test.cpp: an adapter taken by a kernel driver while the operator answers, or while its pass runs, gets no EEPROM word.
#include <gtest/gtest.h>

#include <functional>

#include "main/driver.h"
#include "platform/linux/fake_pc.h"
#include "platform/linux/open_platform.h"
#include "support/bench_run.h"
#include "support/expected_run.h"

namespace nvburn::linuxpc {
namespace {

using nvburn::testing::Bytes;
using nvburn::testing::CaptureConsole;

constexpr const char* kAdapter = "0000:02:00.0";
constexpr std::uint16_t kIoBase = 0xE800;

/// The ports of a simulated controller of the family: the Linux backend
/// reaches its registers and its EEPROM as it would reach a real adapter's.
class SimulatedPorts final : public PortAccess {
 public:
  SimulatedPorts(sim::SimPlatform& pc, std::function<void(std::uint16_t, std::uint8_t)> on_write)
      : pc_(pc), on_write_(std::move(on_write)) {}
  std::error_code grant_range(std::uint16_t, std::uint16_t) override { return {}; }
  std::uint8_t inb(std::uint16_t port) override { return pc_.port_in(port); }
  void outb(std::uint16_t port, std::uint8_t value) override {
    if (on_write_) on_write_(port, value);
    pc_.port_out(port, value);
  }

 private:
  sim::SimPlatform& pc_;
  std::function<void(std::uint16_t, std::uint8_t)> on_write_;
};

/// A console on which answering a question runs `on_question` first.
class AnsweringConsole final : public Console {
 public:
  AnsweringConsole(CaptureConsole& to, std::function<void()> on_question)
      : to_(to), on_question_(std::move(on_question)) {}
  void out(std::string_view text) override { to_.out(text); }
  void hint(std::string_view text) override { to_.hint(text); }
  int read_key() override {
    if (on_question_) on_question_();
    return to_.read_key();
  }

 private:
  CaptureConsole& to_;
  std::function<void()> on_question_;
};

struct Case {
  const char* what;
  const char* model;
  std::vector<std::string> args;
  bool at_the_question;  ///< bound while the bus question waits, else when the pass's presence test runs
  const char* file;      ///< the configuration file the pass uses, "" for none
};

TEST(TakenMeanwhile, AnAdapterBoundToADriverAfterItsPassBeganGetsNoEepromWordAndItsAddressGoesBack) {
  const Case cases[] = {
      {"bound while the operator answers the bus question", "5170B", {}, true, "5170B.cfg"},
      {"bound after the pass began, before the first word of the write", "5176", {"/pci"}, false, "5176.cfg"},
      {"bound before /c reads the part", "5176", {"/c", "1F", "20"}, false, "5176.cfg"},
      {"bound before /r reads the part", "5176", {"/r"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string config = "NODEID = 00 D5 2A 7B 00 00\r\nGEP = 11\r\n";
    nvburn::testing::BenchRun bench(nvburn::testing::bench_with(
        {{.model = c.model, .contents = nvburn::testing::hex_text(nvburn::testing::pattern_bytes(0x21), 128),
          .more = {{"bar0", "0000E801"}}}}));
    bench.dir().write("5170B.cfg", config);
    bench.dir().write("5176.cfg", config);
    const std::vector<std::uint16_t> before = bench.eeprom(0);
    testing::FakeSysfs sysfs;
    sysfs.add({kAdapter, testing::io_range(0xE800, 0xE8FF), 0xE801});
    const auto bind = [&] {
      if (!std::filesystem::exists(sysfs.dir(kAdapter) / "driver")) sysfs.bind(kAdapter, "fastnet");
    };
    auto ports = std::make_unique<SimulatedPorts>(bench.pc(), [&](std::uint16_t port, std::uint8_t) {
      if (!c.at_the_question && port == kIoBase + 0x37) bind();  // the presence test's reset
    });
    CaptureConsole captured("1\n");
    AnsweringConsole con(captured, [&] {
      if (c.at_the_question) bind();
    });
    const std::unique_ptr<Platform> pc = open_platform(sysfs.paths(), con, std::move(ports));
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(bench.dir().path());
    const int status = run(c.args, *pc, con);
    std::filesystem::current_path(back);
    EXPECT_EQ(2, status) << captured.out() << captured.err();
    EXPECT_TRUE(captured.out().ends_with(nvburn::testing::kNoCard)) << captured.out();
    EXPECT_NE(std::string::npos, captured.err().find("nvburn: 0000:02:00.0 is left alone after all: the kernel driver "
                                                     "fastnet owns it"))
        << captured.err();
    EXPECT_EQ(before, bench.eeprom(0)) << "no word written";
    EXPECT_EQ(0u, bench.pc().function(0).controller().autoloads());
    EXPECT_EQ(config, bench.dir().read("5176.cfg")) << "the address is the next adapter's again";
    EXPECT_FALSE(bench.dir().exists("5170X.map"));
  }
}

}  // namespace
}  // namespace nvburn::linuxpc
