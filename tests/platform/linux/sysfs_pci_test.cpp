// sysfs_pci_test.cpp: reading addresses, ranges and functions from the kernel's PCI tree.
#include "platform/linux/sysfs_pci.h"

#include <gtest/gtest.h>

#include "platform/linux/fake_pc.h"

namespace nvburn::linuxpc {
namespace {

using testing::FakeSysfs;
using testing::io_range;

// All four fields are hexadecimal, so device 1f is 31. That is the highest device number, as 7 is
// the highest function.
TEST(ParseAddress, TakesDomainBusDeviceAndFunction) {
  const struct {
    const char* name;
    PciLocation at;
  } cases[] = {
      {"0000:00:00.0", {0, 0, 0, 0}},
      {"0000:03:1f.7", {0, 0x03, 0x1F, 7}},
      {"0001:ff:00.1", {1, 0xFF, 0, 1}},
      {"abcd:0a:1f.2", {0xABCD, 0x0A, 0x1F, 2}},
  };
  for (const auto& c : cases) {
    const std::optional<PciLocation> at = parse_address(c.name);
    ASSERT_TRUE(at) << c.name;
    EXPECT_EQ(c.at, *at) << c.name;
  }
}

// Device 20 and function 8 lie one past the limits. The signs, blanks, extra digits and capitals
// are forms that a lenient number parser would let through.
TEST(ParseAddress, RefusesEverythingElse) {
  // Only the kernel's own form names a function: another spelling of the same
  // location would let one adapter be taken twice.
  const char* names[] = {"",           "pci0000:00",    "0000:00:20.0",  "0000:00:1f.8", "0000:00:1f",
                         "000:00:1f.0", "10000:00:00.0", "0000:0:01.0",   "0000:00:01.0x", "0000:00:01.0 ",
                         "0000-00:01.0", "00g0:00:01.0", "0000:00:01.-1", "00000:02:00.0", "abcd:0A:1F.2",
                         "ABCD:0a:1f.2", "0000:02:00.00", "0000:002:00.0", "0000:02:000.0", "+000:02:00.0",
                         "0000:+2:00.0", "0000:02:00.+"};
  // The quotes make the empty name and the one with a trailing blank visible in a failure message.
  for (const char* name : names) EXPECT_FALSE(parse_address(name)) << "'" << name << "'";
}

TEST(ParseResourceLine, ReadsStartEndAndFlags) {
  const std::optional<BarResource> io = parse_resource_line(io_range(0xE800, 0xE8FF));
  ASSERT_TRUE(io);
  EXPECT_EQ(0xE800u, io->start);
  EXPECT_EQ(0xE8FFu, io->end);
  // The end is inclusive, so the length is E8FF - E800 + 1 = 100.
  EXPECT_EQ(0x100u, io->length());
  EXPECT_TRUE(io->is_io());
  EXPECT_TRUE(io->is_placed());
  // This range lies above 4 GB, so a start or end cut to 32 bits would fail the checks below.
  const std::optional<BarResource> memory =
      parse_resource_line("0x0000004000100000 0x000000400017ffff 0x0000000000140204");
  ASSERT_TRUE(memory);
  EXPECT_EQ(0x4000100000u, memory->start);
  EXPECT_EQ(0x80000u, memory->length());
  EXPECT_FALSE(memory->is_io());
  // In turn: an empty line, a missing flags field, numbers without the 0x prefix, and flags that
  // are not hexadecimal.
  for (const char* bad : {"", "0x1000 0x10ff", "1000 10ff 101", "0x1000 0x10ff zz"})
    EXPECT_FALSE(parse_resource_line(bad)) << "'" << bad << "'";
}

// Being placed takes more than being parsed: the start must not be zero, the end must not lie
// before the start, and neither flag that marks a range as unusable may be set.
TEST(BarResource, OnlyARangeTheKernelPlacedCountsAsPlaced) {
  const struct {
    std::string line;
    bool placed;
  } cases[] = {
      {io_range(0xE800, 0xE8FF), true},
      {io_range(0, 0, 0), false},                     // no BAR at all
      {io_range(0, 0x7F), false},                     // sized, but never placed
      {io_range(0xE800, 0xE8FF, 0x20040101), false},  // IORESOURCE_UNSET
      {io_range(0xE800, 0xE8FF, 0x10040101), false},  // IORESOURCE_DISABLED
      {io_range(0xE8FF, 0xE800), false},
  };
  // The result is dereferenced unchecked, so every row must be a well-formed line, even the one
  // whose end lies before its start.
  for (const auto& c : cases) EXPECT_EQ(c.placed, parse_resource_line(c.line)->is_placed()) << c.line;
}

TEST(ListFunctions, ReturnsTheClassInAddressOrderWhateverTheDirectoryOrder) {
  FakeSysfs sysfs;
  // Created out of order on purpose. The expected order compares domain, bus, device and function
  // as numbers, so bus 10 follows bus 0a and domain 0001 comes last.
  const char* created[] = {"0001:00:00.0", "0000:0a:00.0", "0000:02:01.1", "0000:00:1f.6",
                           "0000:02:01.0", "0000:02:00.7", "0000:10:00.0", "0000:09:00.0"};
  for (const char* address : created) sysfs.add({address, io_range(0xE000, 0xE0FF), 0xE001});
  // The directory is complete but for its class, so only the class filter can keep it out of the
  // result.
  sysfs.add({"0000:00:1e.0", io_range(0xD000, 0xD0FF), 0xD001, "", 0x060400});  // a bridge
  std::filesystem::create_directories(sysfs.root() / "devices" / "notes");         // no PCI address
  std::filesystem::create_directories(sysfs.dir("0000:05:00.0"));                   // no class file
  const char* expected[] = {"0000:00:1f.6", "0000:02:00.7", "0000:02:01.0", "0000:02:01.1",
                            "0000:09:00.0", "0000:0a:00.0", "0000:10:00.0", "0001:00:00.0"};
  const std::vector<SysfsFunction> found = list_functions(sysfs.paths(), kEthernetClass);
  // Stops the test on a wrong count, since the loop below indexes the expected names by the number
  // found.
  ASSERT_EQ(std::size(expected), found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(expected[i], found[i].address) << "position " << i;
    EXPECT_EQ(parse_address(expected[i]), found[i].location) << "position " << i;
  }
}

TEST(ListFunctions, ReadsRangeAndDriverOfEachFunction) {
  FakeSysfs sysfs;
  sysfs.add({"0000:03:00.0", io_range(0xC000, 0xC07F), 0xC001, "fastnet"});
  sysfs.add({"0000:04:00.0", io_range(0xB000, 0xB0FF), 0xB001});
  // A function without its resource file must still be listed, only with no range. The screening
  // can then refuse it with a reason instead of never seeing it.
  std::filesystem::remove(sysfs.dir("0000:04:00.0") / "resource");
  const std::vector<SysfsFunction> found = list_functions(sysfs.paths(), kEthernetClass);
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(std::optional<std::string>("fastnet"), found[0].driver);
  // The range must be known to exist before the next lines dereference it.
  ASSERT_TRUE(found[0].bar0);
  EXPECT_EQ(0xC000u, found[0].bar0->start);
  EXPECT_EQ(0xC07Fu, found[0].bar0->end);
  EXPECT_EQ(sysfs.dir("0000:03:00.0"), found[0].dir);
  EXPECT_FALSE(found[1].driver);
  EXPECT_FALSE(found[1].bar0);
}

// A fresh FakeSysfs holds no functions yet counts as present, so an empty tree differs from a
// missing one. Listing a missing tree gives an empty result and does not throw.
TEST(PciTreePresent, NeedsTheDevicesDirectory) {
  FakeSysfs sysfs;
  EXPECT_TRUE(pci_tree_present(sysfs.paths()));
  EXPECT_FALSE(pci_tree_present(Paths{.sysfs_root = sysfs.root() / "absent"}));
  EXPECT_TRUE(list_functions(Paths{.sysfs_root = sysfs.root() / "absent"}, kEthernetClass).empty());
}

}  // namespace
}  // namespace nvburn::linuxpc
