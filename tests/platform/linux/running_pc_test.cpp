// running_pc_test.cpp: a PC that keeps running while the tool works: drivers bound and BARs moved after the start.
#include <gtest/gtest.h>

#include <algorithm>

#include "hw/discovery.h"
#include "main/backend.h"
#include "main/driver.h"
#include "platform/linux/fake_pc.h"
#include "platform/linux/open_platform.h"
#include "support/capture_console.h"
#include "support/expected_run.h"

namespace nvburn::linuxpc {
namespace {

using testing::FakeSysfs;
using testing::io_range;
using testing::memory_range;
using testing::PortSpace;

// The spelling is the kernel's own, which parse_address needs: the tests dereference its result
// for this name without checking it.
constexpr const char* kAdapter = "0000:02:00.0";
constexpr const char* kSibling = "0000:02:00.1";  // another function of the same card, not Ethernet
// BAR 0 reads E801. Its bit 0 only marks an I/O range, so the ports themselves begin at E800.
constexpr std::uint16_t kIoBase = 0xE800;

// One adapter of the family, free, on a card whose other function is free too.
class RunningPc : public ::testing::Test {
 protected:
  RunningPc() {
    // The range and the BAR 0 value have to agree, E801 without its flag bit being E800. Otherwise
    // the scan would leave the adapter alone before a test had changed anything.
    sysfs.add({kAdapter, io_range(0xE800, 0xE8FF), 0xE801});
    // Class 070002 keeps this function out of the Ethernet search, so it matters only as a sibling
    // whose driver can block the adapter.
    sysfs.add({kSibling, memory_range(0xFE100000, 0xFE100FFF), 0xFE100000, "", 0x070002});
    ports.adapters.insert(kIoBase);
  }
  // The platform takes the tree as it stands at this call, so whatever a test changes in sysfs
  // afterwards happened "after the start". Each platform gets its own FakePorts, but all of them
  // log into the fixture's one PortSpace.
  std::unique_ptr<Platform> open(Console& to) {
    return open_platform(sysfs.paths(), to, std::make_unique<testing::FakePorts>(ports));
  }
  // Reads are not counted, because the pause reads port 0x61 even in a run that must leave the
  // adapter alone.
  bool any_port_written() const {
    for (const testing::PortAccessRecord& access : ports.log)
      if (access.write) return true;
    return false;
  }

  // The tree and the ports belong to the fixture and so outlive the platform that each test holds
  // in a local variable.
  FakeSysfs sysfs;
  PortSpace ports;
  nvburn::testing::CaptureConsole con;
};

// Each case goes through the same steps: scan a free card, confirm it is free, change one thing,
// then expect a refusal with one hint and a platform that no longer reaches the adapter.
TEST_F(RunningPc, AnAdapterTakenAfterTheStartIsLeftAloneWhenItsPassBegins) {
  const struct {
    const char* what;
    // A plain function pointer holds only lambdas without captures, so the tree is passed in as an
    // argument.
    void (*change)(const FakeSysfs&);
    const char* hint;
  } cases[] = {
      {.what = "a driver bound to the adapter",
       .change = [](const FakeSysfs& s) { s.bind(kAdapter, "fastnet"); },
       .hint = "nvburn: 0000:02:00.0 is left alone after all: the kernel driver fastnet owns it. To free it for "
               "nvburn: echo 0000:02:00.0 > "},
      {.what = "a driver bound to the card's other function",
       .change = [](const FakeSysfs& s) { s.bind(kSibling, "serialcard"); },
       .hint = "nvburn: 0000:02:00.0 is left alone after all: 0000:02:00.1, another function of the same card, "
               "is driven by the kernel driver serialcard, and the adapter's reload may disturb it. To free it "
               "for nvburn: echo 0000:02:00.1 > "},
      {.what = "BAR 0 moved by another tool",
       .change = [](const FakeSysfs& s) { s.set_bar0(kAdapter, 0x0000D001); },
       .hint = "nvburn: 0000:02:00.0 is left alone after all: its BAR 0 changed from 0000E801 to 0000D001 after "
               "nvburn started\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The port log is shared by all cases, so accesses of the previous one would otherwise count
    // here.
    ports.log.clear();
    nvburn::testing::CaptureConsole console;
    const std::unique_ptr<Platform> pc = open(console);
    // The adapter has to be found first. Without that, the refusal below could come from the
    // screening at the start and not from the change.
    ASSERT_EQ(1, hw::scan_adapters(*pc).AdapterCount());
    EXPECT_EQ("", console.err());
    EXPECT_TRUE(pc->adapter_still_free(kIoBase, console)) << "nothing has changed yet";
    c.change(sysfs);
    EXPECT_FALSE(pc->adapter_still_free(kIoBase, console));
    // Position 0 means the hint opens the error text. The unbind hints are compared only up to the
    // path, which depends on where the fake tree lies.
    EXPECT_EQ(0u, console.err().find(c.hint)) << console.err();
    // One newline means one hint: the successful check before the change added nothing, and the
    // refusal is reported once.
    EXPECT_EQ(1, std::count(console.err().begin(), console.err().end(), '\n')) << console.err();
    // From then on nothing of the adapter is reached.
    ports.log.clear();
    // Once refused, the platform drops writes and answers reads with all ones, FF for a port and
    // FFFF for a configuration word, as a bus does where no device responds. The empty log shows
    // that neither access got as far as the ports.
    pc->port_out(kIoBase + 0x37, 0x10);
    EXPECT_EQ(0xFF, pc->port_in(kIoBase + 0x50));
    EXPECT_TRUE(ports.log.empty());
    EXPECT_EQ(0xFFFF, pc->pci_config_read_word(*parse_address(kAdapter), 0x00));
    // Start again from a free card.
    std::filesystem::remove(sysfs.dir(kAdapter) / "driver");
    // std::filesystem::remove returns false for a link that is not there, so both removals can run
    // whichever function the case had bound, or neither.
    std::filesystem::remove(sysfs.dir(kSibling) / "driver");
    sysfs.set_bar0(kAdapter, 0xE801);
  }
}

// The driver arrives between opening the platform and the run, so the check made when the
// adapter's pass begins has to catch it. The run then ends with status 2, as if no card were
// there.
TEST_F(RunningPc, ARunWhoseAdapterWasBoundMeanwhileWritesNoPortAndEndsWithNoCardFound) {
  const std::unique_ptr<Platform> pc = open(con);
  sysfs.bind(kAdapter, "fastnet");  // while the operator reads the bus question of another adapter
  const int status = run({"/pci"}, *pc, con);
  EXPECT_EQ(2, status);
  EXPECT_EQ(nvburn::testing::kStart + nvburn::testing::kNoCard, con.out()) << "no I/O base line: nothing was touched";
  EXPECT_NE(std::string::npos, con.err().find("0000:02:00.0 is left alone after all: the kernel driver fastnet"))
      << con.err();
  EXPECT_FALSE(any_port_written());
}

// The moved BAR reads 0000002B, which is base 002A plus the I/O flag, and 002A + 37 = 0061. A
// write meant for the presence register would then land on a system board port that is already
// granted, so the port grant alone would not stop it.
TEST_F(RunningPc, BarMovedBehindTheToolNeverAimsAWriteAtPort61) {
  // I/O base 002A puts the presence register on port 0x61, which the pause's reads are granted.
  const struct {
    const char* what;
    bool before_the_probe;
  } cases[] = {{.what = "moved before the probe", .before_the_probe = true},
               {.what = "moved between the probe and the scan's second read", .before_the_probe = false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ports.log.clear();
    nvburn::testing::CaptureConsole console;
    // The previous case left the BAR at 0000002B. It must be back at E801 before the platform
    // opens, because that is the value later reads are compared with.
    sysfs.set_bar0(kAdapter, 0xE801);
    const std::unique_ptr<Platform> pc = open(console);
    if (c.before_the_probe) sysfs.set_bar0(kAdapter, 0x0000002B);
    // Moves the BAR from inside a port read: the change happens when register +53 of the adapter
    // is read, so the probe has begun with the old base and the scan's next look at BAR 0 finds
    // the new one.
    ports.on_read = [&](std::uint16_t port) {
      if (port == kIoBase + 0x53) sysfs.set_bar0(kAdapter, 0x0000002B);
    };
    run({"/pci"}, *pc, console);
    ports.on_read = nullptr;
    // Only the end is compared, so text printed before the refusal does not matter here.
    EXPECT_TRUE(console.out().ends_with(nvburn::testing::kNoCard)) << console.out();
    EXPECT_NE(std::string::npos,
              console.err().find("0000:02:00.0 is left alone after all: its BAR 0 changed from 0000E801 to 0000002B"))
        << console.err();
    EXPECT_FALSE(any_port_written());
    // Reads may touch port 0x61 for the pause and E800 to E853, the adapter's 0x54 registers. A
    // port from 002A upwards, apart from 0x61, would show that the moved base had been used.
    for (const testing::PortAccessRecord& access : ports.log)
      EXPECT_TRUE(access.port == 0x61 || (access.port >= kIoBase && access.port < kIoBase + 0x54))
          << std::hex << access.port;
  }
}

// Here the sibling is bound before the platform opens, so the hint says "left alone" without
// "after all", and not even a read reaches the ports.
TEST_F(RunningPc, AFunctionWhoseCardHasABoundSiblingIsLeftAloneFromTheStart) {
  sysfs.bind(kSibling, "serialcard");
  const std::unique_ptr<Platform> pc = open(con);
  EXPECT_EQ(0, hw::scan_adapters(*pc).AdapterCount());
  EXPECT_EQ(0u, con.err().find("nvburn: 0000:02:00.0 is left alone: 0000:02:00.1, another function of the same "
                               "card, is driven by the kernel driver serialcard, and the adapter's reload may "
                               "disturb it. To free it for nvburn: echo 0000:02:00.1 > " +
                               (sysfs.root() / "drivers/serialcard/unbind\n").string()))
      << con.err();
  EXPECT_TRUE(ports.log.empty());
}

// Both links lead to the adapter's own directory. If their names were accepted, the adapter would
// be listed more than once and could be programmed twice.
TEST_F(RunningPc, OneFunctionUnderTwoSpellingsOfItsNameIsFoundOnce) {
  // A tree that also shows the adapter under a padded domain: only the kernel's own name counts.
  std::filesystem::create_directory_symlink(sysfs.dir(kAdapter), sysfs.root() / "devices/00000:02:00.0");
  std::filesystem::create_directory_symlink(sysfs.dir(kAdapter), sysfs.root() / "devices/0000:02:00.0x");
  const std::vector<SysfsFunction> found = list_functions(sysfs.paths(), kEthernetClass);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(kAdapter, found[0].address);
  ASSERT_EQ(1u, found[0].siblings.size()) << "the card's other function, once";
  EXPECT_EQ(kSibling, found[0].siblings[0].address);
  const std::unique_ptr<Platform> pc = open(con);
  EXPECT_EQ(1, hw::scan_adapters(*pc).AdapterCount());
}

// The tree does not exist, so the test touches no hardware even on a PC that has adapters. The
// notice about the missing NVBURN_BENCH must come first and the failure to list last; what stands
// between them is not compared.
TEST(RealPc, AListingOnTheRealPcSaysItWritesNoEeprom) {
  nvburn::testing::CaptureConsole con;
  const std::unique_ptr<Backend> real =
      open_backend(nullptr, con, Paths{.sysfs_root = "/nonexistent/nvburn"}, BackendUse::List);
  ASSERT_TRUE(real);
  EXPECT_EQ(0u, con.err().find("nvburn: listing the adapters of this PC without writing their EEPROMs: NVBURN_BENCH "
                               "is not set (under sudo, keep it with sudo --preserve-env=NVBURN_BENCH)\n"))
      << con.err();
  EXPECT_EQ(2, run({"--list"}, real->platform(), con));
  EXPECT_EQ("", con.out());
  EXPECT_TRUE(con.err().ends_with("nvburn: no PCI system answered, so there is nothing to list\n")) << con.err();
}

// Without a BackendUse argument the notice speaks of programming, not of listing. It must be the
// first text on the error stream, and standard output stays empty until a run begins.
TEST(RealPc, ARunOnTheRealPcSaysSoBeforeAnything) {
  nvburn::testing::CaptureConsole con;
  // A tree that is not there: the backend opens, and touches no hardware at all.
  const std::unique_ptr<Backend> real = open_backend(nullptr, con, Paths{.sysfs_root = "/nonexistent/nvburn"});
  ASSERT_TRUE(real);
  EXPECT_EQ(0u, con.err().find("nvburn: programming the adapters of this PC: NVBURN_BENCH is not set (under sudo, "
                               "keep it with sudo --preserve-env=NVBURN_BENCH)\n"))
      << con.err();
  EXPECT_EQ("", con.out());
  EXPECT_FALSE(real->platform().pci_bios_present());
}

}  // namespace
}  // namespace nvburn::linuxpc
