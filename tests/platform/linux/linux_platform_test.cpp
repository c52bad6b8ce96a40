// linux_platform_test.cpp: the Linux backend over a fake sysfs tree and port space, with discovery on top.
#include "platform/linux/linux_platform.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <fstream>

#include "hw/discovery.h"
#include "hw/eeprom_batch.h"
#include "main/driver.h"
#include "platform/linux/fake_pc.h"
#include "platform/linux/open_platform.h"
#include "support/capture_console.h"

namespace nvburn::linuxpc {
namespace {

using testing::FakeFunction;
using testing::FakePorts;
using testing::FakeSysfs;
using testing::io_range;
using testing::memory_range;
using testing::PortSpace;

// One function of the test PC together with what the tests expect of it. The tests walk the same
// table, so a new row is laid out in the tree and checked by them at once.
struct Row {
  FakeFunction fn;
  std::uint16_t io_base;  ///< where a live controller of the family answers; 0: none
  bool takes_part;
  // Only the start of the message where its end depends on the temporary directory. Null for a row
  // that takes part, and also for the bridge, which is passed over without a word.
  const char* hint;       ///< what the operator is told when it does not
};

// A PC with family adapters among functions the tool must leave alone, laid
// out in an order that is not the address order.
const Row kMachine[] = {
    {{"0001:00:02.0", io_range(0xA000, 0xA0FF), 0xA001}, 0xA000, true, nullptr},
    {{"0000:0a:00.0", io_range(0xE800, 0xE8FF), 0xE801}, 0xE800, true, nullptr},
    {{"0000:00:1f.6", memory_range(0xFE000000, 0xFE01FFFF), 0xFE000000, "onboard"}, 0, false,
     "0000:00:1f.6 is left alone: its BAR 0 is not an I/O range"},
    {{"0000:03:00.0", io_range(0xD000, 0xD01F), 0xD001}, 0xD000, false,
     "0000:03:00.0 is left alone: its I/O range D000-D01F spans 32 ports"},
    {{"0000:04:00.0", io_range(0xC000, 0xC0FF), 0xC001, "fastnet"}, 0xC000, false,
     "0000:04:00.0 is left alone: the kernel driver fastnet owns it. To free it for nvburn: echo 0000:04:00.0 > "},
    {{"0000:02:01.1", io_range(0xE000, 0xE053), 0xE001}, 0xE000, true, nullptr},
    {{"0000:02:01.0", io_range(0xB000, 0xB07F), 0xB001}, 0xB000, true, nullptr},
    {{"0000:00:1e.0", io_range(0x9000, 0x90FF), 0x9001, "", 0x060400}, 0x9000, false, nullptr},  // a bridge
};

// The functions that take part, in the order the class-code search returns them.
const char* const kTakingPart[] = {"0000:02:01.0", "0000:02:01.1", "0000:0a:00.0", "0001:00:02.0"};
// Runs parallel to kTakingPart: the function at index n answers at kIoBases[n]. The order is that
// of the PCI addresses, not of the ports, so A000 comes last because its function is in domain
// 0001.
const std::uint16_t kIoBases[] = {0xB000, 0xE000, 0xE800, 0xA000};

// Opens the platform over the machine of kMachine before each test. Opening already sorts the
// functions, asks for the ports and prints the hints, so tests may check ports.grants and
// con.err() without a further call.
class LinuxPlatformTest : public ::testing::Test {
 protected:
  LinuxPlatformTest() {
    // The tree must be complete before open_platform reads it. Functions to be left alone get a
    // live controller too, as at C000 and D000, so that a stray access there would meet a real
    // answer and show in the log.
    for (const Row& row : kMachine) {
      sysfs.add(row.fn);
      if (row.io_base != 0) ports.adapters.insert(row.io_base);
    }
    pc = open_platform(sysfs.paths(), con, std::make_unique<FakePorts>(ports));
  }

  // The order of these members matters: pc is declared last and so destroyed first, while the port
  // space it refers to through FakePorts, the console and the tree still exist.
  FakeSysfs sysfs;
  PortSpace ports;
  nvburn::testing::CaptureConsole con;
  std::unique_ptr<Platform> pc;
};

TEST_F(LinuxPlatformTest, ClassCodeSearchReturnsTheFunctionsThatTakePartInAddressOrder) {
  for (unsigned index = 0; index < std::size(kTakingPart); ++index)
    EXPECT_EQ(parse_address(kTakingPart[index]), pc->pci_find_class_code(kEthernetClass, index)) << index;
  // The index one past the last function gives an empty result, which is how a caller knows that
  // the search is over.
  EXPECT_FALSE(pc->pci_find_class_code(kEthernetClass, std::size(kTakingPart)));
  // The bridge does exist in the tree with this class code, but the search offers Ethernet
  // functions only.
  EXPECT_FALSE(pc->pci_find_class_code(0x060400, 0));
  EXPECT_EQ(std::optional<std::uint8_t>(kMechanism1), pc->pci_bios_present());
}

TEST_F(LinuxPlatformTest, DiscoveryFindsTheAdaptersAndTouchesNothingElse) {
  EXPECT_EQ(1, hw::check_pci_bios(*pc));
  const hw::AdapterTable table = hw::scan_adapters(*pc);
  ASSERT_EQ(static_cast<int>(std::size(kIoBases)), table.AdapterCount());
  // Adapters are numbered from 1, the array from 0: adapter 1 is kIoBases[0], at B000.
  for (int n = 1; n <= table.AdapterCount(); ++n)
    EXPECT_EQ(kIoBases[n - 1], table.entry(n).io_base) << "adapter " << n;
  // Compares all 256 configuration bytes of every function, so a write to any other register, or
  // to a function that is left alone, shows up here.
  for (const Row& row : kMachine) {
    std::vector<std::uint8_t> expected = FakeSysfs::initial_config(row.fn);
    if (row.takes_part) expected[0x04] = 0x07;  // I/O, memory and bus master on
    EXPECT_EQ(expected, sysfs.config(row.fn.address)) << row.fn.address;
    if (row.io_base != 0) {
      // Checks both directions: ports of an adapter that takes part must have been accessed, those
      // of any other must not.
      EXPECT_EQ(row.takes_part, ports.touched(row.io_base, 0x100)) << row.fn.address;
    }
  }
}

TEST_F(LinuxPlatformTest, EveryEthernetFunctionLeftAloneIsNamedWithItsReason) {
  for (const Row& row : kMachine) {
    if (!row.hint) continue;
    const std::size_t at = con.err().find(std::string("nvburn: ") + row.hint);
    EXPECT_NE(std::string::npos, at) << row.hint << "\nin\n" << con.err();
  }
  // The table's hint for fastnet ends before the path, since the root of the tree is a new
  // temporary directory in each run; the rest of the command is checked here.
  EXPECT_NE(std::string::npos, con.err().find((sysfs.root() / "drivers/fastnet/unbind\n").string())) << con.err();
  for (const char* address : kTakingPart) EXPECT_EQ(std::string::npos, con.err().find(address)) << address;
  // A function of another class gets no hint at all: the operator is told about Ethernet functions
  // only.
  EXPECT_EQ(std::string::npos, con.err().find("0000:00:1e.0"));
  EXPECT_EQ("", con.out());
}

// A listing names them among the adapters, each where the walk of the tree met it.
TEST_F(LinuxPlatformTest, FunctionsLeftAloneAreKeptWithTheirPlaceInTheSearch) {
  // searched_before counts the functions that the search returns ahead of this one. In address
  // order 02:01.0 and 02:01.1 precede 03:00.0, so it has 2; 04:00.0 has 2 as well, because 03:00.0
  // is itself left alone and does not count.
  const struct {
    const char* address;
    unsigned searched_before;
    const char* reason;
  } expected[] = {
      {.address = "0000:00:1f.6", .searched_before = 0,
       .reason = "its BAR 0 is not an I/O range, so it is no adapter of the family"},
      {.address = "0000:03:00.0", .searched_before = 2,
       .reason = "its I/O range D000-D01F spans 32 ports, fewer than the 0x54 that nvburn reads and writes"},
      {.address = "0000:04:00.0", .searched_before = 2, .reason = "the kernel driver fastnet owns it. To free it"},
  };
  // The kind of notice decides only whether the hints are printed. The list of functions left
  // alone must be the same for both.
  for (LeftAloneNotice notice : {LeftAloneNotice::Hint, LeftAloneNotice::Listed}) {
    nvburn::testing::CaptureConsole console;
    const std::unique_ptr<Platform> opened =
        open_platform(sysfs.paths(), console, std::make_unique<FakePorts>(ports), notice);
    const std::vector<FunctionLeftAlone> left_alone = opened->functions_left_alone();
    ASSERT_EQ(std::size(expected), left_alone.size());
    for (std::size_t n = 0; n < left_alone.size(); ++n) {
      SCOPED_TRACE(expected[n].address);
      EXPECT_EQ(parse_address(expected[n].address), left_alone[n].location);
      EXPECT_EQ(expected[n].searched_before, left_alone[n].searched_before);
      // A find result of 0 means that the reason begins with the expected text; what follows may
      // vary.
      EXPECT_EQ(0u, left_alone[n].reason.find(expected[n].reason)) << left_alone[n].reason;
    }
    // With Hint each function takes exactly one line, three in all; with Listed nothing goes to
    // standard error, as the listing itself will name them.
    EXPECT_EQ(notice == LeftAloneNotice::Hint ? std::size(expected) : 0u,
              static_cast<std::size_t>(std::count(console.err().begin(), console.err().end(), '\n')))
        << console.err();
  }
}

TEST_F(LinuxPlatformTest, ListingNamesTheFunctionsLeftAloneInTheirPlacesAndWritesOnlyWhatTheScanWrites) {
  nvburn::testing::CaptureConsole console;
  ports.log.clear();
  // A second platform over the same tree and ports, since the one of the fixture was opened with
  // the default notice and has already printed its hints.
  const std::unique_ptr<Platform> listed =
      open_platform(sysfs.paths(), console, std::make_unique<FakePorts>(ports), LeftAloneNotice::Listed);
  EXPECT_EQ(0, run({"--list"}, *listed, console));
  // The fake ports hold no part: DO reads low throughout.
  const std::string absent = "5170    93C46 (64 words)   the EEPROM read 0000 in every word, the signature word "
                             "too: the part looks absent\n";
  // Lines of functions left alone stand between the adapters without using up a number: two of
  // them separate /#2 from /#3.
  EXPECT_EQ("--   0000:00:1f.6               left alone: its BAR 0 is not an I/O range, so it is no adapter of the "
            "family\n"
            "/#1  0000:02:01.0  IOBASE B000  " + absent +
            "/#2  0000:02:01.1  IOBASE E000  " + absent +
            "--   0000:03:00.0               left alone: its I/O range D000-D01F spans 32 ports, fewer than the 0x54 "
            "that nvburn reads and writes\n"
            "--   0000:04:00.0               left alone: the kernel driver fastnet owns it. To free it for nvburn: "
            "echo 0000:04:00.0 > " + (sysfs.root() / "drivers/fastnet/unbind").string() + "\n"
            "/#3  0000:0a:00.0  IOBASE E800  " + absent +
            "/#4  0001:00:02.0  IOBASE A000  " + absent,
            console.out());
  EXPECT_EQ("", console.err());
  for (const Row& row : kMachine) {
    std::vector<std::uint8_t> expected = FakeSysfs::initial_config(row.fn);
    if (row.takes_part) expected[0x04] = 0x07;
    EXPECT_EQ(expected, sysfs.config(row.fn.address)) << row.fn.address;
  }
  // A write may fall only on the port at offset 0x50 of an adapter that takes part: E850 less 0x50
  // is E800, which is in kIoBases. A write to port 0x61 would give 0x11 and fail.
  for (const testing::PortAccessRecord& access : ports.log) {
    if (!access.write) continue;
    EXPECT_NE(std::end(kIoBases), std::find(std::begin(kIoBases), std::end(kIoBases), access.port - 0x50))
        << std::hex << access.port;
  }
}

// The grants are compared in order: port 0x61 first, then the adapters as the search returns them.
// Each adapter gets 0x54 ports, even where its range spans 0x100.
TEST_F(LinuxPlatformTest, GrantsExactlyPort61AndTheRegistersOfEachAdapter) {
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
      {0x61, 1}, {0xB000, 0x54}, {0xE000, 0x54}, {0xE800, 0x54}, {0xA000, 0x54}};
  EXPECT_EQ(expected, ports.grants);
  hw::scan_adapters(*pc);
  // Without this check the loop below would pass on an empty log and prove nothing.
  ASSERT_FALSE(ports.log.empty());
  for (const auto& access : ports.log) EXPECT_TRUE(ports.granted(access.port)) << std::hex << access.port;
}

TEST_F(LinuxPlatformTest, PortsOutsideTheGrantsAreNeverReached) {
  // Neighbours of the grants (0x60 and 0x62 around 0x61, AFFF and B054 around B000-B053) and ports
  // of live controllers that are left alone. A read of C048 that got through would return the
  // fake's running count, not 0xFF.
  const std::uint16_t outside[] = {0x0000, 0x0060, 0x0062, 0xAFFF, 0xB054, 0xC000, 0xC048, 0xD000, 0x9048, 0xFFFF};
  for (std::uint16_t port : outside) {
    EXPECT_EQ(0xFF, pc->port_in(port)) << std::hex << port;
    pc->port_out(port, 0x10);
  }
  // The fake itself answers 0xFF where no controller lives, so the value alone does not show that
  // a port was left untouched; the empty log does.
  EXPECT_TRUE(ports.log.empty());
  // Port 0x61 is granted for the pause's reads: a write there is never passed on.
  pc->port_out(0x0061, 0x10);
  EXPECT_TRUE(ports.log.empty());
  pc->port_in(0x0061);
  ASSERT_EQ(1u, ports.log.size());
  EXPECT_TRUE(!ports.log[0].write && ports.log[0].port == 0x61);
  ports.log.clear();
  // Takes in both ends of one grant, B000 and B053. Each port is written and then read, so port i
  // fills log entries 2i (the write) and 2i + 1 (the read).
  const std::uint16_t inside[] = {0xB000, 0xB053, 0xE037, 0xA050};
  for (std::uint16_t port : inside) {
    pc->port_out(port, 0x10);
    pc->port_in(port);
  }
  ASSERT_EQ(2 * std::size(inside), ports.log.size());
  for (std::size_t i = 0; i < std::size(inside); ++i) {
    EXPECT_TRUE(ports.log[2 * i].write && ports.log[2 * i].value == 0x10);
    EXPECT_EQ(inside[i], ports.log[2 * i].port);
    EXPECT_EQ(inside[i], ports.log[2 * i + 1].port);
  }
}

TEST_F(LinuxPlatformTest, ConfigurationAccessReachesOnlyFunctionsThatTakePart) {
  const PciLocation adapter = *parse_address("0000:02:01.0");
  EXPECT_EQ(testing::kFakeVendor, pc->pci_config_read_word(adapter, 0x00));
  EXPECT_EQ(testing::kFakeDevice, pc->pci_config_read_word(adapter, 0x02));
  EXPECT_EQ(0xB001, pc->pci_config_read_word(adapter, 0x10));
  // initial_config stores each offset from 0x40 up as its own value, so the bytes at 0x41 and 0x42
  // make 0x4241.
  EXPECT_EQ(0x4241, pc->pci_config_read_word(adapter, 0x41));  // unaligned, low byte first
  pc->pci_config_write_byte(adapter, 0x0D, 0x40);
  // Index 6 is the row of 0000:02:01.0, so this line must follow if kMachine is reordered. Byte
  // 0x04 is expected unchanged: the scan turns it on, not the opening, and no scan runs in this
  // test.
  std::vector<std::uint8_t> expected = FakeSysfs::initial_config(kMachine[6].fn);
  expected[0x0D] = 0x40;

  // The same bus, device and function in another domain is another function.
  for (const char* address : {"0000:04:00.0", "0000:03:00.0", "0000:00:1f.6", "0000:00:1e.0", "0001:02:01.0"}) {
    const PciLocation location = *parse_address(address);
    // 0001:02:01.0 has no directory in the tree, so its configuration reads as empty, before and
    // after: the write must not create a file for it.
    const std::vector<std::uint8_t> before = sysfs.config(address);
    pc->pci_config_write_byte(location, 0x04, 0x07);
    EXPECT_EQ(0xFFFF, pc->pci_config_read_word(location, 0x00)) << address;
    EXPECT_EQ(before, sysfs.config(address)) << address;
  }
  EXPECT_EQ(expected, sysfs.config("0000:02:01.0"));
}

TEST_F(LinuxPlatformTest, IoPauseReadsPort61AsOftenAsAsked) {
  // A count of 0 must make no read at all, and each unit of the count exactly one.
  for (unsigned count : {0u, 1u, 10u, 1000u}) {
    ports.log.clear();
    pc->io_pause(count);
    EXPECT_EQ(count, ports.log.size()) << count;
    for (const auto& access : ports.log) EXPECT_TRUE(!access.write && access.port == 0x61);
  }
}

// On a real PC an adapter access is not known to last as long as a read of
// port 0x61: a batch makes every pause a part is owed of port 0x61 reads,
// shared by the parts it clocks between them. No part answers on these
// ports (DO reads 0), so each write stops at its first word, as the
// sequential one would, after its bounded waits.
TEST_F(LinuxPlatformTest, ABatchWriteMakesEveryPauseOfPort61ReadsAlone) {
  std::vector<hw::BatchEntry> entries;
  for (const std::uint16_t base : kIoBases) entries.push_back({.adapter = hw::Adapter(*pc, base), .image = EepromTemplate});
  // From here on the log holds the accesses of the batch alone.
  ports.log.clear();
  const std::vector<hw::BatchReport> reports = hw::eeprom_write_batch(entries);
  // All adapters share one log. It is replayed once for each of them, seen from its own control
  // port.
  for (std::size_t n = 0; n < reports.size(); ++n) {
    SCOPED_TRACE(format_text("adapter at %04X", kIoBases[n]));
    EXPECT_FALSE(reports[n].write.complete);
    EXPECT_EQ(0u, reports[n].write.word);
    const std::uint16_t control = kIoBases[n] + 0x50;
    // The value written by the latest access to this control port; empty if that access was a read
    // or if there was none yet.
    std::optional<std::uint8_t> last_write;
    unsigned pause_reads = 0, writes = 0, others = 0;
    for (const testing::PortAccessRecord& access : ports.log) {
      if (access.port == 0x61) ++pause_reads;
      if (access.port != control) {
        // Accesses to other adapters are counted only while a write to this one is the latest
        // thing it saw, that is, within its pause. They do not add to pause_reads.
        others += access.port != 0x61 && last_write.has_value();
        continue;
      }
      // A write with bit 0x80 set and bit 0x40 clear, such as 0x80, must be followed by at least
      // 10 reads of port 0x61 before this control port is accessed again. After 0xC0 or 0x00
      // nothing is demanded here.
      const bool pins_changed = last_write && (*last_write & 0xC0) == 0x80;
      ASSERT_TRUE(!pins_changed || pause_reads >= 10) << pause_reads << " port 0x61 reads after write " << writes;
      // Cleared only after the check above has used it, then set again if this access is a write;
      // the count of pause reads restarts with every access to the control port.
      last_write.reset();
      if (access.write) last_write = access.value;
      writes += access.write;
      pause_reads = 0;
    }
    EXPECT_EQ(0x00, *last_write) << "normal operation last";
    EXPECT_GT(others, 0u) << "the other adapters were clocked within its pauses";
  }
}

std::uint64_t clock_monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Both parts are widened to 64 bits before the arithmetic, as 32 bits of microseconds would wrap
  // after about 71 minutes. 2 s and 5000 ns give 2000005.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

TEST_F(LinuxPlatformTest, ClocksFollowClockMonotonic) {
  // The test's own readings bracket those of the platform, so the checks hold however long the
  // calls take. Ticks are whole units of 54925 microseconds: 1000000 gives 18.
  const std::uint64_t before = clock_monotonic_us();
  const std::uint64_t us = pc->monotonic_us();
  const std::uint32_t ticks = pc->bios_tick_count();
  const std::uint64_t after = clock_monotonic_us();
  EXPECT_LE(before, us);
  EXPECT_LE(us, after);
  EXPECT_LE(static_cast<std::uint32_t>(before / 54925), ticks);
  EXPECT_LE(ticks, static_cast<std::uint32_t>(after / 54925));
}

}  // namespace
}  // namespace nvburn::linuxpc

namespace nvburn::linuxpc {
namespace {

// Lists the functions the class-code search returns now, by name. The loop ends at the first empty
// result, so it relies on the indices having no gaps.
std::vector<std::string> searched(Platform& pc) {
  std::vector<std::string> found;
  for (unsigned n = 0; const std::optional<PciLocation> at = pc.pci_find_class_code(kEthernetClass, n); ++n)
    found.push_back(pci_name(*at));
  return found;
}

// A station's look at the bus between runs: a card put in shows in the
// class-code search after it, one taken out no longer does, one the tool
// must leave alone is said with its reason, each change once; the kernel
// is asked to look for new cards through the tree's rescan file.
TEST(LinuxBusLook, ACardPutInOrTakenOutShowsAfterTheNextLookAndIsToldOnce) {
  FakeSysfs sysfs;
  PortSpace ports;
  sysfs.add({"0000:02:00.0", io_range(0xE800, 0xE8FF), 0xE801});
  // FakeSysfs makes no rescan file, so the test supplies one. The temporary stream closes at the
  // end of the statement, so the '0' is in the file before the platform is opened.
  std::ofstream(sysfs.root() / "rescan").put('0');
  nvburn::testing::CaptureConsole con;
  const std::unique_ptr<Platform> pc = open_platform(sysfs.paths(), con, std::make_unique<FakePorts>(ports));
  EXPECT_EQ(std::vector<std::string>{"0000:02:00.0"}, searched(*pc));
  // Both cards arrive after the opening, so only a look at the bus can find them. The second has a
  // memory range as BAR 0 and must be reported but not searched.
  sysfs.add({"0000:03:00.0", io_range(0xE400, 0xE4FF), 0xE401});
  sysfs.add({"0000:04:00.0", memory_range(0xFE000000, 0xFE01FFFF), 0xFE000000});
  pc->wait_for_bus(1000);
  EXPECT_EQ((std::vector<std::string>{"0000:02:00.0", "0000:03:00.0"}), searched(*pc));
  std::filesystem::remove_all(sysfs.dir("0000:02:00.0"));
  pc->wait_for_bus(1000);
  // A second look with nothing changed must add no line, neither for the card already gone nor for
  // the one still left alone.
  pc->wait_for_bus(1000);
  EXPECT_EQ(std::vector<std::string>{"0000:03:00.0"}, searched(*pc));
  // The card present at the opening is not announced as put in; only later changes are, in the
  // order in which the looks found them.
  EXPECT_EQ("nvburn: 0000:03:00.0 was put in\n"
            "nvburn: 0000:04:00.0 was put in: left alone: its BAR 0 is not an I/O range, so it is no adapter of the "
            "family\n"
            "nvburn: 0000:02:00.0 was taken out\n",
            con.err());
  std::ifstream rescan(sysfs.root() / "rescan");
  EXPECT_EQ('1', rescan.get()) << "the kernel was asked to look for cards";
}

}  // namespace
}  // namespace nvburn::linuxpc
