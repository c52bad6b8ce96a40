// sim_discovery_test.cpp: the simulated PC answers the adapter scan as a PC with these cards would.
#include <gtest/gtest.h>

#include <set>

#include "util/console.h"
#include "hw/discovery.h"
#include "platform/sim/bench.h"
#include "support/capture_console.h"
#include "support/sim_bench.h"

namespace nvburn::sim {
namespace {

using nvburn::testing::bench_of;
using nvburn::testing::bench_with;
using nvburn::testing::make_bench;

// Two adapters of the family among functions the probe must refuse, each for another reason.
const std::vector<nvburn::testing::Card> kMixedFunctions = {
    {.model = "5170B", .more = {{"bar0", "0x0000E801"}}},
    {.model = "foreign"},
    {.model = "5176", .registers = {{"48", "5A"}}},
    {.model = "5170C", .registers = {{"07", "01"}}},
    {.model = "5170C+", .more = {{"location", "00:00.0"}}},
    {.model = "5141", .more = {{"class", "020001"}}},
    {.model = "5140", .more = {{"bar0", "0x000000A1"}}},
    {.model = "5170", .registers = {{"53", "80"}}},
    {.model = "5140", .more = {{"bar0", "0xFE000000"}}},
};

// Builds simulated PCs from bench documents, lets the adapter search run on them and checks both
// what it reports and what it did to the hardware. Two tests share one list of nine cards, of
// which the first and the seventh are to be accepted; the survey test also runs the plain scan on
// a twin bench to compare accesses. The last test applies the scan to the demo bench file instead.
// Each test makes its own bench, as a search leaves traces in the simulated functions.
TEST(SimDiscovery, ScanKeepsFamilyControllersAndSkipsTheRest) {
  auto bench = make_bench(bench_with(kMixedFunctions));
  ASSERT_TRUE(bench);
  const hw::AdapterTable table = hw::scan_adapters(bench->platform());
  ASSERT_EQ(2, table.AdapterCount());
  // Bit 0 of an I/O BAR marks the address space and is no part of the address, so the card's
  // 0xE801 becomes base 0xE800. Table entries count from 1.
  EXPECT_EQ(0xE800, table.entry(1).io_base);
  EXPECT_EQ((PciLocation{0, 0x00, 0x01, 0}), table.entry(1).location);
  EXPECT_EQ(0x00A0, table.entry(2).io_base);
  // The second accepted card is the seventh of the list and keeps device number 7: refused cards
  // take no table entry but still occupy their place on the bus.
  EXPECT_EQ((PciLocation{0, 0x00, 0x07, 0}), table.entry(2).location);
  const SimPlatform& pc = bench->sim();
  for (std::size_t i = 0; i < pc.function_count(); ++i) {
    const bool searched = pc.function(i).class_code() == kEthernetClass;
    // 0x07 is 0x03 plus the bus master bit 0x04. Functions that the scan looked at and refused are
    // expected to carry it too; the one function of another class must stay at 0x03.
    EXPECT_EQ(searched ? 0x07 : 0x03, pc.function(i).command_register()) << "function " << i;
  }
}

// The listing tells each function's fate from the scan itself, so the two
// must agree function by function and make the same accesses.
TEST(SimDiscovery, SurveySaysWhyEachFunctionOfTheSearchWasNotTaken) {
  // Rows follow the searched functions, not the cards: the sixth card has another class, so from
  // row 5 on row n belongs to card n + 1, counting both from 0. Rows without an offset and value
  // expect zero in both.
  const struct {
    hw::Refusal refusal;
    std::uint16_t bar0;
    std::uint8_t offset = 0, value = 0;
  } expected[] = {
      {.refusal = hw::Refusal::None, .bar0 = 0xE801},
      {.refusal = hw::Refusal::TimerStill, .bar0 = 0xE101},
      {.refusal = hw::Refusal::TimerStill, .bar0 = 0xE201},
      {.refusal = hw::Refusal::RegisterNotZero, .bar0 = 0xE301, .offset = 0x07, .value = 0x01},
      {.refusal = hw::Refusal::AtLocationZero, .bar0 = 0xE401},
      {.refusal = hw::Refusal::None, .bar0 = 0x00A1},
      {.refusal = hw::Refusal::RegisterNotZero, .bar0 = 0xE701, .offset = 0x53, .value = 0x80},
      {.refusal = hw::Refusal::TimerStill, .bar0 = 0x0000},  // a memory BAR decodes no port
  };
  // Two equal benches, because the first search changes command registers and fills the log, and a
  // second one on the same PC would not start from the same state.
  auto surveyed = make_bench(bench_with(kMixedFunctions));
  auto scanned = make_bench(bench_with(kMixedFunctions));
  ASSERT_TRUE(surveyed && scanned);
  surveyed->sim().log().enable();
  scanned->sim().log().enable();
  const hw::Survey survey = hw::survey_functions(surveyed->platform());
  const hw::AdapterTable table = hw::scan_adapters(scanned->platform());
  // Fatal on a mismatch, since the loop below indexes both lists with the same n.
  ASSERT_EQ(std::size(expected), survey.functions.size()) << "the function of another class is not searched";
  for (std::size_t n = 0; n < survey.functions.size(); ++n) {
    SCOPED_TRACE(n);
    const hw::ProbedFunction& f = survey.functions[n];
    EXPECT_EQ(expected[n].refusal, f.refusal);
    // The survey reports the low 16 bits as read, flag bit included: 0xE801 here against base
    // 0xE800 in the table, and 0x0000 for the memory BAR 0xFE000000.
    EXPECT_EQ(expected[n].bar0, f.bar0);
    EXPECT_EQ(expected[n].offset, f.offset);
    EXPECT_EQ(expected[n].value, f.value);
  }
  ASSERT_EQ(2, survey.adapters.AdapterCount());
  EXPECT_EQ(0xE800, survey.adapters.entry(1).io_base);
  EXPECT_EQ(0x00A0, survey.adapters.entry(2).io_base);
  ASSERT_EQ(2, table.AdapterCount());
  EXPECT_EQ(table.entry(2).location, survey.adapters.entry(2).location);
  // Equal results could still come from different probing; equal logs also pin down the accesses
  // themselves and their order.
  EXPECT_EQ(scanned->sim().log().entries(), surveyed->sim().log().entries());
}

TEST(SimDiscovery, DemoBenchHoldsAdaptersOfDifferentModelsThatTheScanAccepts) {
  nvburn::testing::CaptureConsole con;
  auto bench = open_bench(NVBURN_SOURCE_DIR "/bench/demo.json", con);
  ASSERT_TRUE(bench) << con.err();
  const SimPlatform& pc = bench->sim();
  // At least four functions are needed for three models with one of them twice.
  ASSERT_GE(pc.function_count(), 4u);
  std::set<std::string_view> models;
  std::set<unsigned> sizes;
  for (std::size_t i = 0; i < pc.function_count(); ++i) {
    models.insert(pc.function(i).controller().model().name);
    sizes.insert(pc.function(i).controller().eeprom().words());
  }
  EXPECT_EQ(pc.function_count() - 1, models.size()) << "three models, and a second card of one to clone onto";
  // Comparing whole sets demands that both EEPROM sizes occur and that no third one does.
  EXPECT_EQ((std::set<unsigned>{64, 128}), sizes);
  EXPECT_EQ(1u, hw::check_pci_bios(bench->platform()));
  EXPECT_EQ(static_cast<int>(pc.function_count()), hw::scan_adapters(bench->platform()).AdapterCount());
}

}  // namespace
}  // namespace nvburn::sim
