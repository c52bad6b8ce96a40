// presence_test.cpp: the tick wait, on a clock that the test steps by hand.
#include "hw/presence.h"

#include <gtest/gtest.h>

#include <vector>

namespace nvburn::hw {
namespace {

// A PC whose tick count moves on by `step` ticks at every read; nothing else.
class TickingPc final : public Platform {
 public:
  TickingPc(std::uint32_t start, std::uint32_t step, std::uint32_t wrap) : now_(start), step_(step), wrap_(wrap) {}
  std::uint8_t port_in(std::uint16_t) override { return 0; }
  void port_out(std::uint16_t, std::uint8_t) override {}
  void io_pause(unsigned) override {}
  std::optional<std::uint8_t> pci_bios_present() override { return std::nullopt; }
  std::optional<PciLocation> pci_find_class_code(std::uint32_t, unsigned) override { return std::nullopt; }
  void pci_config_write_byte(PciLocation, std::uint8_t, std::uint8_t) override {}
  std::uint16_t pci_config_read_word(PciLocation, std::uint8_t) override { return 0; }
  std::uint32_t bios_tick_count() override {
    const std::uint32_t value = now_;
    reads.push_back(value);
    const std::uint64_t next = std::uint64_t{now_} + step_;
    now_ = static_cast<std::uint32_t>(wrap_ ? next % wrap_ : next);
    return value;
  }
  std::uint64_t monotonic_us() override { return 0; }

  std::vector<std::uint32_t> reads;

 private:
  std::uint32_t now_, step_, wrap_;
};

// Ticks that passed between the first and the last read, counted on the reads themselves.
std::uint64_t ticks_waited(const TickingPc& pc, std::uint32_t step) { return (pc.reads.size() - 1) * std::uint64_t{step}; }

TEST(WaitTicks, EndsOnceMoreThanNTicksHavePassed) {
  const struct {
    const char* what;
    std::uint32_t start, wrap;
  } cases[] = {
      {"an ordinary morning", 1000, kTicksPerDay},
      {"across midnight", kTicksPerDay - 2, kTicksPerDay},
      {"target carries into the high word", 0xFFFF, kTicksPerDay},
      {"a monotonic count at the end of 32 bits", 0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    TickingPc pc(c.start, 1, c.wrap);
    wait_ticks(pc, 2);
    EXPECT_EQ(3u, ticks_waited(pc, 1)) << c.what << ": n + 1 ticks, not more and not less";
  }
}

TEST(WaitTicks, ZeroReadsNoClock) {
  TickingPc pc(5, 1, kTicksPerDay);
  wait_ticks(pc, 0);
  EXPECT_TRUE(pc.reads.empty());
}

TEST(WaitTicks, NeverEndsEarlyWhenTheClockIsReadRarely) {
  // A clock read that lands far behind the target still ends the wait at once.
  TickingPc pc(kTicksPerDay - 1, 5, kTicksPerDay);
  wait_ticks(pc, 2);
  EXPECT_EQ(2u, pc.reads.size());
}

}  // namespace
}  // namespace nvburn::hw
