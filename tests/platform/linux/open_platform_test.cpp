// open_platform_test.cpp: a PC the tool may not use answers as one without a PCI BIOS, and says why.
#include "platform/linux/open_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "hw/discovery.h"
#include "platform/linux/fake_pc.h"
#include "support/capture_console.h"

namespace nvburn::linuxpc {
namespace {

using testing::FakePorts;
using testing::FakeSysfs;
using testing::io_range;
using testing::PortSpace;

constexpr const char* kAdapter = "0000:02:00.0";

// What a run over an unusable PC sees: no PCI BIOS, so no mechanism line,
// and nothing of the PC touched.
void expect_no_pci_bios(Platform& pc, const nvburn::testing::CaptureConsole& con) {
  EXPECT_FALSE(pc.pci_bios_present());
  EXPECT_EQ(0, hw::check_pci_bios(pc));
  EXPECT_EQ("", con.out());
  EXPECT_FALSE(pc.pci_find_class_code(kEthernetClass, 0));
}

TEST(OpenPlatform, WithoutAPciTreeThereIsNoPciBios) {
  FakeSysfs sysfs;
  PortSpace ports;
  nvburn::testing::CaptureConsole con;
  const Paths paths{.sysfs_root = sysfs.root() / "bus/pci"};
  const std::unique_ptr<Platform> pc = open_platform(paths, con, std::make_unique<FakePorts>(ports));
  expect_no_pci_bios(*pc, con);
  EXPECT_EQ("nvburn: no PCI devices at " + (paths.sysfs_root / "devices").string() +
                ": the kernel's sysfs must be mounted (mount -t sysfs sysfs /sys)\n",
            con.err());
  EXPECT_TRUE(ports.grants.empty());
}

TEST(OpenPlatform, RefusedPortsEndTheRunAsIfNoPciBiosAnswered) {
  const struct {
    std::errc refusal;
    const char* hint;
  } cases[] = {
      {std::errc::operation_not_permitted,
       "nvburn: no permission for I/O ports 0061-0061 (ioperm: Operation not permitted): run nvburn as root; "
       "if it runs as root, the kernel is locked down (as Secure Boot makes it) and refuses port access to every "
       "program: turn Secure Boot off in the firmware setup or boot a kernel without lockdown\n"},
      {std::errc::function_not_supported,
       "nvburn: cannot use I/O ports 0061-0061 (ioperm: Function not implemented)\n"},
  };
  for (const auto& c : cases) {
    FakeSysfs sysfs;
    sysfs.add({kAdapter, io_range(0xE800, 0xE8FF), 0xE801});
    PortSpace ports;
    ports.adapters.insert(0xE800);
    ports.refusal = std::make_error_code(c.refusal);
    nvburn::testing::CaptureConsole con;
    const std::unique_ptr<Platform> pc = open_platform(sysfs.paths(), con, std::make_unique<FakePorts>(ports));
    expect_no_pci_bios(*pc, con);
    EXPECT_EQ(c.hint, con.err());
    const hw::AdapterTable table = hw::scan_adapters(*pc);
    pc->io_pause(10);
    EXPECT_EQ(0, table.AdapterCount());
    EXPECT_TRUE(ports.log.empty());
    EXPECT_EQ(FakeSysfs::initial_config({kAdapter, io_range(0xE800, 0xE8FF), 0xE801}), sysfs.config(kAdapter));
  }
}

// Runs in a child process: opens the PC as a user who may not write
// configuration space, reports the hints on standard error and exits 0 when
// the PC answered as one without a PCI BIOS and no port was asked for.
[[noreturn]] void open_as_unprivileged_user(const FakeSysfs& sysfs) {
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    std::fputs("cannot leave root\n", stderr);
    std::_Exit(3);
  }
  PortSpace ports;
  nvburn::testing::CaptureConsole con;
  const std::unique_ptr<Platform> pc = open_platform(sysfs.paths(), con, std::make_unique<FakePorts>(ports));
  std::fputs(con.err().c_str(), stderr);
  std::_Exit(!pc->pci_bios_present() && ports.grants.empty() && con.out().empty() ? 0 : 1);
}

TEST(OpenPlatformDeathTest, WithoutRightsToConfigurationSpaceThereIsNoPciBios) {
  FakeSysfs sysfs;
  sysfs.add({kAdapter, io_range(0xE800, 0xE8FF), 0xE801});
  // As the kernel has it: everyone may read the tree, only root may write `config`.
  std::filesystem::permissions(sysfs.root(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
  std::filesystem::permissions(sysfs.dir(kAdapter) / "config", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::group_read |
                                                                   std::filesystem::perms::others_read);
  EXPECT_EXIT(open_as_unprivileged_user(sysfs), ::testing::ExitedWithCode(0),
              "^nvburn: no permission to write PCI configuration space \\(.*/devices/0000:02:00.0/config: "
              "Permission denied\\): run nvburn as root, for example with sudo\n$");
  EXPECT_EQ(FakeSysfs::initial_config({kAdapter, io_range(0xE800, 0xE8FF), 0xE801}), sysfs.config(kAdapter));
}

}  // namespace
}  // namespace nvburn::linuxpc
