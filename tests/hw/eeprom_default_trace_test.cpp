// eeprom_default_trace_test.cpp: the default whole read and write, access for access, as recorded before the fast mode came.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "hw/eeprom.h"
#include "support/expected_image.h"
#include "support/platform_tap.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

// The adapters in these scenarios are opened at 0xE000. The taps count reads of 0xE050 as looks at
// DO and pass reads of other ports through uncounted.
constexpr std::uint16_t kIoBase = 0xE000, kControlPort = kIoBase + 0x50;

/// What a whole operation did at the PC: every access in order, folded into
/// one number, with their count and the virtual time they took.
struct Recorded {
  // The 64-bit FNV-1a offset basis, from which the folding in record() starts. Another start value
  // would change each recorded number below.
  std::uint64_t fnv = 14695981039346656037ull;
  std::size_t entries = 0;
  std::uint64_t virtual_us = 0;
  // The comparison takes in all three fields, so the same accesses made at a different pace still
  // fail.
  friend bool operator==(const Recorded&, const Recorded&) = default;
};

Recorded record(const sim::SimPlatform& pc, std::uint64_t start_us) {
  Recorded r;
  for (const sim::Access& access : pc.log().entries()) {
    // The newline closes each access, so the split between accesses counts as well as their text.
    // The number depends on the wording of sim::describe: rewording it changes the records even
    // when the sequence is the same.
    for (const char c : sim::describe(access) + "\n") {
      // FNV-1a takes the XOR before the multiplication, which wraps modulo 2^64. Without the cast
      // a negative char would be sign-extended and flip the upper 56 bits too.
      r.fnv ^= static_cast<unsigned char>(c);
      r.fnv *= 1099511628211ull;
    }
    ++r.entries;
  }
  r.virtual_us = pc.now_us() - start_us;
  return r;
}

// Prints a record in the form of the table's initializers, so a failed comparison shows a line
// that can be set beside the table. std::dec is needed, since the stream would otherwise go on in
// hex for the counts.
std::ostream& operator<<(std::ostream& os, const Recorded& r) {
  return os << "{.fnv = 0x" << std::hex << r.fnv << std::dec << "ull, .entries = " << r.entries
            << ", .virtual_us = " << r.virtual_us << "}";
}

using Work = std::function<void(Platform& pc, sim::SimPlatform& sim)>;

struct Scenario {
  const char* what;
  const char* fault = "";
  std::uint64_t cycle_us = 0;  ///< 0 for the bench's usual part
  Work work;
  Recorded small, large;   ///< as main's code made them on a 93C46 and on a 93C56
};

// Both operations go into one log, so a single record covers the write, the read and the passage
// between them.
void write_then_read(Platform& pc, sim::SimPlatform&) {
  hw::eeprom_write_all(hw::Adapter(pc, kIoBase), patterned_buffer());
  EepromBuffer readback{};
  hw::eeprom_read_all(hw::Adapter(pc, kIoBase), readback);
}

void write_only(Platform& pc, sim::SimPlatform&) { hw::eeprom_write_all(hw::Adapter(pc, kIoBase), patterned_buffer()); }

void read_only(Platform& pc, sim::SimPlatform&) {
  EepromBuffer buffer{};
  hw::eeprom_read_all(hw::Adapter(pc, kIoBase), buffer);
}

// The callback is asked before each word, so its fourth call stands before word 3 and words 0 to 2
// are already done.
void stopped_before_word_three(Platform& pc, sim::SimPlatform&) {
  unsigned asked = 0;
  hw::eeprom_write_all(hw::Adapter(pc, kIoBase), patterned_buffer(), [&asked] { return ++asked == 4; });
}

// The platform throws at the ninth look at DO, inside word 1's erase wait.
void unwound(Platform& pc, sim::SimPlatform&) {
  PlatformTap tap(pc);
  unsigned reads = 0;
  tap.on_read = [&reads](std::uint16_t port, std::uint8_t value) {
    // Equality makes the throw happen once: the count moves on to 10, and looks made on the way
    // out get their value. A second throw during the unwind would end the process.
    if (port == kControlPort && ++reads == 9) throw std::runtime_error("interrupted");
    return value;
  };
  // The exception is caught here so that record() can still fold in the accesses made while
  // unwinding.
  EXPECT_THROW(hw::eeprom_write_all(hw::Adapter(tap, kIoBase), patterned_buffer()), std::runtime_error);
}

// A process stopped for 150 ms right after the second look at DO of the first erase.
void slept_past_the_bound(Platform& pc, sim::SimPlatform& sim) {
  PlatformTap tap(pc);
  unsigned reads = 0;
  tap.on_read = [&](std::uint16_t port, std::uint8_t value) {
    // The value was taken before the stall, so the driver receives an old busy level together with
    // a clock 150 ms further on.
    if (port == kControlPort && ++reads == 2) sim.stall(150'000);
    return value;
  };
  hw::eeprom_write_all(hw::Adapter(tap, kIoBase), patterned_buffer());
}

// Rows can be checked against each other. The slept write has as many entries as the
// write-protected one, 23556, and takes 784759 - 638733 = 146026 us longer: the 150 ms stall less
// the rest of the roughly 4 ms cycle that ran during it.
const Scenario kScenarios[] = {
    {.what = "a write over a numbered part, then its read",
     .work = write_then_read,
     .small = {.fnv = 0xd8aa8432bd05fd96ull, .entries = 31816, .virtual_us = 679258},
     .large = {.fnv = 0x364ae198800f0165ull, .entries = 85128, .virtual_us = 1476762}},
    {.what = "a part that never reports ready",
     .fault = "never_ready",
     .work = write_only,
     .small = {.fnv = 0x64436e40d0af0913ull, .entries = 205, .virtual_us = 101125},
     .large = {.fnv = 0x66094d2dada71199ull, .entries = 313, .virtual_us = 101719}},
    {.what = "a write-protected part",
     .fault = "write_protect",
     .work = write_only,
     .small = {.fnv = 0xea67271f3ec1c091ull, .entries = 23556, .virtual_us = 638733},
     .large = {.fnv = 0x10e5cd733a5bf673ull, .entries = 65540, .virtual_us = 1378829}},
    {.what = "a part whose cycle outlasts the bound",
     .cycle_us = 16'000,
     .work = write_only,
     .small = {.fnv = 0x9bb169fadeaea6b3ull, .entries = 206, .virtual_us = 17113},
     .large = {.fnv = 0xe6abfae3ede55011ull, .entries = 314, .virtual_us = 17707}},
    {.what = "a cycle over before the first look",
     .cycle_us = 1,
     .work = write_only,
     .small = {.fnv = 0xbb7ea0278a189a9eull, .entries = 205, .virtual_us = 1135},
     .large = {.fnv = 0xa81ed5773df45ebcull, .entries = 313, .virtual_us = 1729}},
    {.what = "a dead part's read",
     .fault = "dead",
     .work = read_only,
     .small = {.fnv = 0x42ce8b7a2ea66275ull, .entries = 53, .virtual_us = 278},
     .large = {.fnv = 0x51a9fdd26161cef9ull, .entries = 77, .virtual_us = 410}},
    {.what = "a write stopped before word 3",
     .work = stopped_before_word_three,
     .small = {.fnv = 0x6a5811d4a3b16543ull, .entries = 1108, .virtual_us = 29953},
     .large = {.fnv = 0xe8154b833e8bc6a7ull, .entries = 1540, .virtual_us = 32329}},
    {.what = "an unwind in the middle of word 1's erase",
     .work = unwound,
     .small = {.fnv = 0xa177d0fc5690b44dull, .entries = 206, .virtual_us = 5113},
     .large = {.fnv = 0x85aeb785044900dbull, .entries = 314, .virtual_us = 5707}},
    {.what = "a process that slept past the bound",
     .work = slept_past_the_bound,
     .small = {.fnv = 0x727f9c8a503337b2ull, .entries = 23556, .virtual_us = 784759},
     .large = {.fnv = 0xc940ef6e715a2014ull, .entries = 65540, .virtual_us = 1524855}},
};

// The default sequence is the specified one: any change to it, a pause or a
// look included, shows here as a different record.
TEST(DefaultEepromTrace, EveryAccessOfTheDefaultReadAndWriteIsAsRecorded) {
  for (const Scenario& s : kScenarios) {
    for (const unsigned words : {64u, 128u}) {
      SCOPED_TRACE(std::string(s.what) + (words == 64 ? ", 93C46" : ", 93C56"));
      nlohmann::ordered_json doc = bench_with({{.model = "5176", .words = words, .fault = s.fault}});
      if (s.cycle_us != 0) doc["functions"][0]["eeprom"]["cycle_us"] = s.cycle_us;
      // Each pass has a bench of its own, built after the document is complete, so no clock,
      // contents or log entries carry over between scenarios.
      std::unique_ptr<sim::Bench> bench = make_bench(doc);
      ASSERT_TRUE(bench);
      sim::SimPlatform& pc = bench->sim();
      for (unsigned n = 0; n < words; ++n)
        pc.function(0).controller().eeprom().set_word(n, static_cast<std::uint16_t>(0xC300 + n));
      // The log starts after the part is loaded and before the start time is taken, so entries and
      // time both cover the work alone.
      pc.log().enable();
      const std::uint64_t start_us = pc.now_us();
      // Both arguments are the same PC: one as the interface the driver uses, one for what just
      // the simulation offers, such as stall().
      s.work(pc, pc);
      EXPECT_EQ(words == 64 ? s.small : s.large, record(pc, start_us));
    }
  }
}

}  // namespace
}  // namespace nvburn::testing
