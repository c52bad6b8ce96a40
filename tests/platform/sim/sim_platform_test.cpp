// sim_platform_test.cpp: ports, PCI BIOS, virtual clock and access log of the simulated PC.
#include "platform/sim/sim_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sim_bench.h"

namespace nvburn::sim {
namespace {

using nlohmann::ordered_json;
using nvburn::testing::bench_of;
using nvburn::testing::bench_with;
using nvburn::testing::Card;
using nvburn::testing::make_bench;

PciLocation at(std::uint8_t bus, std::uint8_t device, std::uint8_t function = 0) {
  return {.bus = bus, .device = device, .function = function};
}

TEST(SimPlatform, EveryPortAccessAndTickReadCostsOneMicrosecond) {
  const struct {
    const char* name;
    // The operations take the general Platform interface, so the costs are measured through the
    // same calls that a tool makes.
    std::function<void(Platform&)> op;
    std::uint64_t us;
  } cases[] = {
      {"port_in", [](Platform& p) { p.port_in(0xE050); }, 1},
      {"port_in 0x61", [](Platform& p) { p.port_in(0x61); }, 1},
      {"port_in, nothing there", [](Platform& p) { p.port_in(0x0300); }, 1},
      {"port_out", [](Platform& p) { p.port_out(0xE050, 0x80); }, 1},
      {"io_pause(10)", [](Platform& p) { p.io_pause(10); }, 10},
      {"io_pause(1000)", [](Platform& p) { p.io_pause(1000); }, 1000},
      {"bios_tick_count", [](Platform& p) { p.bios_tick_count(); }, 1},
      {"monotonic_us", [](Platform& p) { p.monotonic_us(); }, 1},
      {"pci_bios_present", [](Platform& p) { p.pci_bios_present(); }, 0},
      {"pci_find_class_code", [](Platform& p) { p.pci_find_class_code(kEthernetClass, 0); }, 0},
      {"pci_config_read_word", [](Platform& p) { p.pci_config_read_word(at(0, 1), 0x10); }, 0},
  };
  // Each case runs on a fresh bench, and just the difference in time around the operation is
  // compared. Time is read from the simulator itself, as monotonic_us would add a microsecond of
  // its own.
  for (const auto& c : cases) {
    auto bench = make_bench(bench_of({"5170B"}));
    ASSERT_TRUE(bench);
    const std::uint64_t before = bench->sim().now_us();
    c.op(bench->platform());
    EXPECT_EQ(c.us, bench->sim().now_us() - before) << c.name;
  }
}

TEST(SimPlatform, MonotonicClockReturnsTheAdvancedTime) {
  auto bench = make_bench(bench_with(std::vector<Card>{}));
  ASSERT_TRUE(bench);
  bench->platform().io_pause(500);
  // The call advances the clock before it returns: 500 from the pause plus 1 for the read itself.
  EXPECT_EQ(501u, bench->platform().monotonic_us());
  EXPECT_EQ(502u, bench->platform().monotonic_us());
}

TEST(SimPlatform, TickCountFollowsVirtualTimeAndWrapsAtMidnight) {
  const struct {
    // JSON text, so that both forms the bench accepts can be tried: a plain number, or a
    // hexadecimal value in a quoted string.
    const char* start;
    std::uint64_t elapsed_us;  // at the moment of the tick read
    // A tick lasts 54925 us, so 54924 us still give 0 and 54925 give 1. The day has 0x1800B0 =
    // 1573040 ticks: starting at 1573038, three more make 1573041, which wraps to 1.
    std::uint32_t ticks;
  } cases[] = {
      {"0", 1, 0},
      {"0", 54924, 0},
      {"0", 54925, 1},
      {"1000", 10 * 54925, 1010},
      {"\"0x1800AF\"", 54924, 0x1800AF},
      {"\"0x1800AF\"", 54925, 0},
      {"1573038", 3 * 54925 + 7, 1},  // 0x1800AE, three ticks on
      {"\"0xFFFF\"", 54925, 0x10000},
  };
  for (auto c : cases) {
    auto bench = make_bench(bench_with(std::vector<Card>{}, {{"ticks_at_start", ordered_json::parse(c.start)}}));
    ASSERT_TRUE(bench);
    // Reading the tick count costs a microsecond itself, so the pause is one shorter than the time
    // wanted.
    bench->platform().io_pause(static_cast<unsigned>(c.elapsed_us - 1));
    EXPECT_EQ(c.ticks, bench->platform().bios_tick_count())
        << "start " << c.start << ", " << c.elapsed_us << " us";
  }
}

TEST(SimPlatform, PciBiosAnswersAsTheBenchSays) {
  const struct {
    const char* bios;
    // Bit 0 stands for mechanism 1 and bit 1 for mechanism 2. A BIOS that offers neither still
    // answers with 0x00; an empty value means there is no PCI BIOS at all.
    std::optional<std::uint8_t> mechanisms;
  } cases[] = {{"mechanism1", 0x01},
               {"mechanism2", 0x02},
               {"both", 0x03},
               {"neither", 0x00},
               {"absent", std::nullopt}};
  for (auto c : cases) {
    auto bench = make_bench(bench_with(std::vector<Card>{}, {{"pci_bios", c.bios}}));
    ASSERT_TRUE(bench);
    EXPECT_EQ(c.mechanisms, bench->platform().pci_bios_present()) << c.bios;
  }
  auto plain = make_bench(bench_with(std::vector<Card>{}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::optional<std::uint8_t>(0x01), plain->platform().pci_bios_present()) << "default";
}

TEST(SimPlatform, ClassCodeSearchFindsOnlyThatClassInFileOrder) {
  auto bench = make_bench(bench_with({{.model = "5170B", .more = {{"location", "02:03.1"}}},
                                   {.model = "foreign", .more = {{"class", "030000"}, {"location", "00:02.0"}}},
                                   {.model = "5176", .more = {{"location", "00:0A.0"}}}}));
  ASSERT_TRUE(bench);
  Platform& pc = bench->platform();
  // The card on bus 2 comes first because the file lists it first; locations are not sorted.
  EXPECT_EQ(std::optional(at(2, 3, 1)), pc.pci_find_class_code(kEthernetClass, 0));
  // The index counts matching functions, so the card of class 030000 between the two is skipped
  // and index 1 gives the third card.
  EXPECT_EQ(std::optional(at(0, 0x0A)), pc.pci_find_class_code(kEthernetClass, 1));
  EXPECT_EQ(std::nullopt, pc.pci_find_class_code(kEthernetClass, 2));
  EXPECT_EQ(std::nullopt, pc.pci_find_class_code(kEthernetClass, 100));
}

TEST(SimPlatform, NoPciBiosFindsNothing) {
  // The card is present, so it is the missing BIOS that makes the search come back empty.
  auto bench = make_bench(bench_with({{.model = "5170B"}}, {{"pci_bios", "absent"}}));
  ASSERT_TRUE(bench);
  EXPECT_EQ(std::nullopt, bench->platform().pci_find_class_code(kEthernetClass, 0));
}

TEST(SimPlatform, ConfigurationSpaceHoldsCommandClassAndBar0) {
  auto bench = make_bench(bench_with({{.model = "5170B", .more = {{"bar0", "0x1234E801"}}}}));
  ASSERT_TRUE(bench);
  Platform& pc = bench->platform();
  const PciLocation fn = at(0, 1);
  // The 32-bit BAR is read as two words, the low one first: 0x1234E801 gives 0xE801 at 0x10 and
  // 0x1234 at 0x12.
  EXPECT_EQ(0xE801, pc.pci_config_read_word(fn, 0x10));
  EXPECT_EQ(0x1234, pc.pci_config_read_word(fn, 0x12));
  EXPECT_EQ(0x0200, pc.pci_config_read_word(fn, 0x0A));
  EXPECT_EQ(0x0003, pc.pci_config_read_word(fn, 0x04)) << "as the firmware left it";
  pc.pci_config_write_byte(fn, 0x04, 0x07);
  // The command byte written just before takes effect, while this write is ignored, so the low
  // word of the BAR still reads 0xE801 below.
  pc.pci_config_write_byte(fn, 0x10, 0x00);  // BAR 0 keeps its address
  EXPECT_EQ(0x0007, pc.pci_config_read_word(fn, 0x04));
  EXPECT_EQ(0x07, bench->sim().function(0).command_register());
  EXPECT_EQ(0xE801, pc.pci_config_read_word(fn, 0x10));
  // An absent function reads as all ones, the usual PCI answer when nothing responds.
  EXPECT_EQ(0xFFFF, pc.pci_config_read_word(at(0, 9), 0x10)) << "no function there";
}

TEST(SimPlatform, FunctionAnswersOnlyItsOwnIoRangeWhileIoDecodingIsOn) {
  auto bench = make_bench(bench_with({{.model = "5170B", .more = {{"bar0", "0000E001"}}},
                                   {.model = "5170B", .more = {{"bar0", "0000D001"}, {"command_register", "00"}}},
                                   {.model = "5170B", .more = {{"bar0", "0000C000"}}}}));
  ASSERT_TRUE(bench);
  Platform& pc = bench->platform();
  const struct {
    std::uint16_t port;
    std::uint8_t value;
  } cases[] = {{0xE043, 0x78}, {0xE143, 0xFF}, {0xDFFF, 0xFF}, {0xC043, 0xFF}, {0xD043, 0xFF}};
  // Offset 0x43 of this model reads 0x78. Ports just below the first card's range and 0x100 above
  // it read 0xFF, as do the card with a memory BAR and the one whose command register is 00.
  for (auto c : cases) EXPECT_EQ(c.value, pc.port_in(c.port)) << std::hex << c.port;
  // Bit 0 of the command register enables I/O decoding, and 0x07 includes it. The second card is
  // device 2.
  pc.pci_config_write_byte(at(0, 2), 0x04, 0x07);
  EXPECT_EQ(0x78, pc.port_in(0xD043)) << "decodes once I/O space is enabled";
  pc.pci_config_write_byte(at(0, 2), 0x04, 0x00);
  EXPECT_EQ(0xFF, pc.port_in(0xD043)) << "and stops when it is disabled again";
}

TEST(SimPlatform, AccessLogIsOffByDefault) {
  auto bench = make_bench(bench_of({"5170B"}));
  ASSERT_TRUE(bench);
  bench->platform().port_in(0xE048);
  bench->platform().io_pause(10);
  // Both a port access and a pause are made, so neither may leave an entry behind.
  EXPECT_TRUE(bench->sim().log().entries().empty());
}

TEST(SimPlatform, AccessLogRecordsInOrderAndCoalescesPausesAndPolling) {
  auto bench = make_bench(bench_of({"5170B"}));
  ASSERT_TRUE(bench);
  Platform& pc = bench->platform();
  // Enabled before the first access, so the log begins with the configuration write.
  bench->sim().log().enable();
  pc.pci_config_write_byte(at(0, 1), 0x04, 0x07);
  pc.pci_config_read_word(at(0, 1), 0x10);
  pc.port_out(0xE050, 0x80);
  pc.io_pause(10);
  // Reading port 0x61 is logged as a microsecond of pause, so it joins the pauses on both sides:
  // 10 + 1 + 5 = 16.
  pc.port_in(0x61);
  pc.io_pause(5);
  // Equal reads in a row that return the same value become one entry with a count, so polling does
  // not fill the log.
  for (int i = 0; i < 3; ++i) pc.port_in(0xE050);
  pc.port_in(0xE043);
  pc.port_out(0xE050, 0x00);
  // Repeated writes are not merged, since each one may have an effect: two equal writes stay two
  // entries.
  pc.port_out(0xE050, 0x00);
  std::vector<std::string> seen;
  for (const Access& a : bench->sim().log().entries()) seen.push_back(describe(a));
  const std::vector<std::string> expected = {
      "cfg 00:01.0 04 <- 07", "cfg 00:01.0 10 -> E001", "out E050 <- 80", "pause x16",
      "in E050 -> 80 x3",     "in E043 -> 78",          "out E050 <- 00", "out E050 <- 00"};
  EXPECT_EQ(expected, seen);
}

}  // namespace
}  // namespace nvburn::sim
