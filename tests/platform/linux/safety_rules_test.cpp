// safety_rules_test.cpp: which functions nvburn may touch, and what the operator is told about the rest.
#include "platform/linux/safety_rules.h"

#include <gtest/gtest.h>

#include "platform/linux/fake_pc.h"

namespace nvburn::linuxpc {
namespace {

using testing::io_range;
using testing::memory_range;

// Builds an Ethernet function with no siblings. A resource text that does not parse, such as an
// empty one, leaves it without a BAR 0 range, and a missing driver means that it is unbound.
SysfsFunction function_at(const std::string& resource, std::optional<std::string> driver = std::nullopt) {
  return {"0000:04:00.0", *parse_address("0000:04:00.0"), "/sys/bus/pci/devices/0000:04:00.0", 0x020000,
          parse_resource_line(resource), std::move(driver)};
}

// The range must hold registers +00 to +53, which is 0x54 ports. E000-E053 has exactly that many,
// and FFAC + 53 = FFFF still ends on the last port.
TEST(ScreenFunction, TakesAnUnboundFunctionWhoseIoRangeHoldsEveryRegister) {
  const struct {
    std::string resource;
    std::uint32_t bar0;
    std::uint16_t io_base;
  } cases[] = {
      {io_range(0xE800, 0xE8FF), 0xE801, 0xE800},
      {io_range(0xE000, 0xE053), 0xE001, 0xE000},  // exactly up to +0x53
      {io_range(0x1000, 0x107F), 0x1001, 0x1000},
      {io_range(0xFF00, 0xFF7F), 0xFF01, 0xFF00},
      {io_range(0xFFAC, 0xFFFF), 0xFFAD, 0xFFAC},  // +0x53 is the last port
      {io_range(0x0100, 0x01FF), 0x0101, 0x0100},  // the first port a PCI function may have
  };
  for (const auto& c : cases) {
    // Default paths are enough here, since they matter only for the unbind command in a refusal.
    const Verdict verdict = screen_function(function_at(c.resource), c.bar0, Paths{});
    EXPECT_EQ(std::optional<std::uint16_t>(c.io_base), verdict.io_base) << c.resource;
    EXPECT_EQ("", verdict.reason) << c.resource;
  }
}

// Several rows break more than one rule, and the expected reason shows which is tested first. A
// memory BAR with a driver is refused for its BAR, and the range 00FF-017F for its low ports
// although its BAR value does not match either.
TEST(ScreenFunction, LeavesAloneWhatTheProbeWouldHurt) {
  const struct {
    std::string resource;
    // An empty optional stands for configuration space that could not be read. That differs from a
    // BAR that reads 0, and it has a reason of its own.
    std::optional<std::uint32_t> bar0;
    const char* driver;
    // Port counts include both ends: D000-D01F is 32 ports, and D100-D152 is 83, one short of
    // 0x54. The BAR is compared in all 32 bits, so 0001E801 is refused although its lower half
    // would match.
    const char* reason;
  } cases[] = {
      {memory_range(0xFE000000, 0xFE01FFFF), 0xFE000000, nullptr,
       "its BAR 0 is not an I/O range, so it is no adapter of the family"},
      {memory_range(0xFE000000, 0xFE01FFFF), 0xFE000000, "fastnet",  // not ours, so unbinding would not help
       "its BAR 0 is not an I/O range, so it is no adapter of the family"},
      {"", 0xE801, nullptr, "its BAR 0 is not an I/O range, so it is no adapter of the family"},
      {io_range(0, 0, 0), 0, nullptr, "its BAR 0 is not an I/O range, so it is no adapter of the family"},
      {io_range(0, 0x7F), 0x1, nullptr, "the kernel has not assigned an I/O range to its BAR 0"},
      {io_range(0xE800, 0xE8FF, 0x20040101), 0xE801, nullptr, "the kernel has not assigned an I/O range to its BAR 0"},
      {io_range(0xD000, 0xD01F), 0xD001, nullptr,
       "its I/O range D000-D01F spans 32 ports, fewer than the 0x54 that nvburn reads and writes"},
      {io_range(0xD100, 0xD152), 0xD101, nullptr,
       "its I/O range D100-D152 spans 83 ports, fewer than the 0x54 that nvburn reads and writes"},
      {io_range(0xFFE0, 0x1005F), 0xFFE1, nullptr, "its I/O range FFE0-1005F lies beyond port FFFF"},
      {io_range(0x0010, 0x010F), 0x0011, nullptr,  // interrupt controller, timer, keyboard controller
       "its I/O range 0010-010F reaches below port 0100, among the system board's ports"},
      {io_range(0x0040, 0x00FF), 0x0041, nullptr,
       "its I/O range 0040-00FF reaches below port 0100, among the system board's ports"},
      {io_range(0x00FF, 0x017F), 0x00FF, nullptr,
       "its I/O range 00FF-017F reaches below port 0100, among the system board's ports"},
      {io_range(0xE800, 0xE8FF), std::nullopt, nullptr, "its configuration space cannot be read"},
      {io_range(0xE800, 0xE8FF), 0xD001, nullptr,
       "BAR 0 in its configuration space (0000D001) does not match its I/O range E800-E8FF"},
      {io_range(0xE800, 0xE8FF), 0xE800, nullptr,  // a memory BAR in the device's own view
       "BAR 0 in its configuration space (0000E800) does not match its I/O range E800-E8FF"},
      {io_range(0xE800, 0xE8FF), 0xE803, nullptr,  // the probe would take E802 as its base
       "BAR 0 in its configuration space (0000E803) does not match its I/O range E800-E8FF"},
      {io_range(0xE800, 0xE8FF), 0x0001E801, nullptr,
       "BAR 0 in its configuration space (0001E801) does not match its I/O range E800-E8FF"},
      {io_range(0xE800, 0xE8FF), 0xE801, "fastnet",
       "the kernel driver fastnet owns it. To free it for nvburn: "
       "echo 0000:04:00.0 > /sys/bus/pci/drivers/fastnet/unbind"},
  };
  for (const auto& c : cases) {
    // A null pointer has to become an empty optional here, because building a std::string from
    // null is undefined.
    const std::optional<std::string> driver = c.driver ? std::optional<std::string>(c.driver) : std::nullopt;
    const Verdict verdict = screen_function(function_at(c.resource, driver), c.bar0, Paths{});
    // This asks whether a base was given at all, not whether it is zero: a refused function must
    // not hand the caller a base to probe.
    EXPECT_FALSE(verdict.io_base) << c.reason;
    EXPECT_EQ(std::string("0000:04:00.0 is left alone: ") + c.reason, verdict.reason);
  }
}

// The adapter's reload may disturb the whole card, so one driven sibling is enough to refuse the
// function, wherever it stands in the list. Unbound siblings do no harm.
TEST(ScreenFunction, EveryOtherFunctionOfTheCardMustBeFreeToo) {
  // The directory is always built under the default tree, which matches the default Paths passed
  // to the screening below.
  const auto sibling = [](const char* address, const char* driver) {
    return SiblingFunction{address, std::string("/sys/bus/pci/devices/") + address,
                           driver ? std::optional<std::string>(driver) : std::nullopt};
  };
  const struct {
    std::vector<SiblingFunction> siblings;
    const char* driver;
    const char* reason;  ///< nullptr: the function takes part
  } cases[] = {
      {.siblings = {sibling("0000:04:00.1", nullptr)}, .driver = nullptr, .reason = nullptr},
      {.siblings = {sibling("0000:04:00.1", nullptr), sibling("0000:04:00.3", nullptr)},
       .driver = nullptr,
       .reason = nullptr},
      {.siblings = {sibling("0000:04:00.1", "serialcard")},
       .driver = nullptr,
       .reason = "0000:04:00.1, another function of the same card, is driven by the kernel driver serialcard, and "
                 "the adapter's reload may disturb it. To free it for nvburn: echo 0000:04:00.1 > "
                 "/sys/bus/pci/drivers/serialcard/unbind"},
      {.siblings = {sibling("0000:04:00.1", nullptr), sibling("0000:04:00.5", "modemcard")},
       .driver = nullptr,
       .reason = "0000:04:00.5, another function of the same card, is driven by the kernel driver modemcard, and "
                 "the adapter's reload may disturb it. To free it for nvburn: echo 0000:04:00.5 > "
                 "/sys/bus/pci/drivers/modemcard/unbind"},
      {.siblings = {sibling("0000:04:00.1", "serialcard")},
       .driver = "fastnet",  // its own driver is named first: unbinding the sibling alone would not do
       .reason = "the kernel driver fastnet owns it. To free it for nvburn: "
                 "echo 0000:04:00.0 > /sys/bus/pci/drivers/fastnet/unbind"},
  };
  for (const auto& c : cases) {
    SysfsFunction fn = function_at(io_range(0xE800, 0xE8FF), c.driver ? std::optional<std::string>(c.driver)
                                                                        : std::nullopt);
    // function_at leaves the siblings empty, so they are filled in before screening.
    fn.siblings = c.siblings;
    const Verdict verdict = screen_function(fn, 0xE801, Paths{});
    // A null reason must be handled before the comparison below, where appending it to a
    // std::string would be undefined.
    if (!c.reason) {
      EXPECT_EQ(std::optional<std::uint16_t>(0xE800), verdict.io_base) << c.siblings.size();
      EXPECT_EQ("", verdict.reason);
      continue;
    }
    EXPECT_FALSE(verdict.io_base) << c.reason;
    EXPECT_EQ(std::string("0000:04:00.0 is left alone: ") + c.reason, verdict.reason);
  }
}

// The operator pastes this command into a shell, so its path has to follow the configured root.
// The test creates nothing under that root: the command is built from the names alone.
TEST(ScreenFunction, TheUnbindCommandNamesTheDriverUnderTheTreeInUse) {
  const Verdict verdict = screen_function(function_at(io_range(0xE800, 0xE8FF), "fastnet"), 0xE801,
                                          Paths{.sysfs_root = "/tmp/pci"});
  EXPECT_NE(std::string::npos, verdict.reason.find("echo 0000:04:00.0 > /tmp/pci/drivers/fastnet/unbind"))
      << verdict.reason;
}

}  // namespace
}  // namespace nvburn::linuxpc
