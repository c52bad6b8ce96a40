// sim_controller_test.cpp: the registers of the simulated controllers and their EEPROM interface.
#include "platform/sim/sim_controller.h"

#include <gtest/gtest.h>

#include <string_view>

#include "util/text_format.h"
#include "hw/registers.h"

namespace nvburn::sim {
namespace {

using namespace hw::reg;
// Bits 7-6 choose the mode: 00 is normal operation, 01 starts a reload, 10 is programming mode. In
// programming mode bit 3 drives CS, bit 2 SK and bit 1 DI, while bit 0 reads back DO.
constexpr std::uint8_t kCtrl = kEepromControl;

// The model a tool should see in the revision bytes, by the family's own
// identification rules, applied in their order.
std::string_view identified(std::uint8_t reg42, std::uint8_t reg43) {
  // Bits 6-2 decide; bit 7 and bits 1-0 are dropped, so 0x74 and 0xF7 both give 0x74.
  const unsigned h = reg43 & 0x7C;
  // Bits 7 and 6 of the low byte separate models that share a high value. With h at 0x74, a low
  // byte of 0x00 gives 5170C, 0x40 gives 5140, 0x80 gives 5170C+ and 0xC0 gives 5141.
  const bool l7 = reg42 & 0x80, l6 = reg42 & 0x40;
  if (h == 0x7C && !l7) return "5176";
  if (h == 0x78 && !l7) return "5170B";
  if (h == 0x74 && !l7 && !l6) return "5170C";
  if (h == 0x74 && l7 && !l6) return "5170C+";
  // The 5140 is reached by two encodings. Combinations that match no rule, such as h 0x7C with bit
  // 7 of the low byte set, fall through to plain 5170.
  if ((h == 0x78 && l7 && !l6) || (h == 0x74 && !l7 && l6)) return "5140";
  if (h == 0x74 && l7 && l6) return "5141";
  if (h == 0x70) return "5170A";
  return "5170";
}

// The model lookup is dereferenced unchecked, so the name must be one that model_named knows. The
// part starts erased unless the test loads it.
SimController controller(std::string_view model, unsigned words = 64, RegisterOverrides overrides = {}) {
  return SimController(*model_named(model), SimEeprom(words), overrides);
}

// Drives the EEPROM through the control register in programming mode, the
// way any host would, one microsecond per write.
struct ControlPort {
  SimController& c;
  // Virtual time of the last access. It is incremented before use, so the first access happens at
  // 101; tests pass it on when they ask the part whether it is busy.
  std::uint64_t now = 100;

  void put(std::uint8_t value) { c.write(kCtrl, value, ++now); }
  // A read costs a microsecond too, so sampling DO moves time on just as a write does.
  bool dout() { return c.read(kCtrl, ++now) & 0x01; }
  // DI is set up while SK is low and taken when the second write raises SK. A 1 is sent as 0x8A,
  // 0x8E and a 0 as 0x88, 0x8C. SK stays high afterwards; the first write of the next clock brings
  // it down.
  void clock(bool bit) {
    const std::uint8_t di = bit ? 0x02 : 0x00;
    put(0x88 | di);
    put(0x8C | di);
  }
  // Sends the most significant bit first: send(0b110, 3) clocks 1, 1, 0. The test decrements
  // before the body runs, so i goes from bits - 1 down to 0 and zero bits send nothing.
  void send(unsigned value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) clock((value >> i) & 1);
  }
  void start_read(unsigned address) {
    // CS is low here and rises in the next write with SK still low, which gives the part a fresh
    // CS cycle with no clock edge in it.
    put(0x80);
    put(0x88);
    // Start bit 1, then the read opcode 10. The address that follows must have exactly as many
    // bits as the part expects, so its width is asked of the part.
    send(0b110, 3);
    send(address, c.eeprom().address_bits());
  }
  // Expects the dummy bit to be on DO already, as start_read leaves it. Each clock then brings the
  // next data bit, beginning with D15, and DO is sampled after the rising edge.
  std::uint16_t read_word() {
    unsigned word = 0;
    for (int i = 0; i < 16; ++i) {
      clock(false);
      word = word << 1 | (dout() ? 1u : 0u);
    }
    return static_cast<std::uint16_t>(word);
  }
};

TEST(SimController, EachFamilyModelShowsRevisionBytesThatIdentifyIt) {
  for (const ControllerModel& model : ControllerModels) {
    if (!model.family) continue;
    SimController c = controller(model.name);
    EXPECT_EQ(model.name, identified(c.read(kModelLow, 0), c.read(kModelHigh, 0)));
  }
}

TEST(SimController, FamilyTimerRunsAndTheProbedBytesAreZero) {
  for (const ControllerModel& model : ControllerModels) {
    if (!model.family) continue;
    const SimController c = controller(model.name);
    const std::uint64_t starts[] = {0, 1, 255, 4096, 123457};
    // A byte-wide reading repeats after a full turn, so two different gaps are tried: a period
    // that divides 1000 would still have to show a change over 1001.
    for (std::uint64_t t : starts) {
      EXPECT_NE(c.read(kTimer, t), c.read(kTimer, t + 1000)) << model.name << " at " << t;
      EXPECT_NE(c.read(kTimer, t), c.read(kTimer, t + 1001)) << model.name << " at " << t;
    }
    // The unary plus in the message turns the byte into an int, so that it prints as a number and
    // not as a character.
    for (std::uint8_t offset : {std::uint8_t{0x06}, std::uint8_t{0x07}, std::uint8_t{0x53}})
      EXPECT_EQ(0, c.read(offset, 5)) << model.name << " +" << +offset;
  }
}

TEST(SimController, ForeignControllerHasAStillTimerAndANonZeroByteAtSix) {
  SimController c = controller("foreign");
  EXPECT_EQ(c.read(kTimer, 0), c.read(kTimer, 1000));
  EXPECT_EQ(c.read(kTimer, 0), c.read(kTimer, 54321));
  EXPECT_NE(0, c.read(0x06, 0));
  c.write(kPresence, 0x10, 1);
  EXPECT_NE(0x01, c.read(kPresence, 2)) << "no presence register of the family";
  // On a family controller this write would start a reload and count it. The counter staying at 0
  // shows that the foreign one has no such EEPROM interface.
  c.write(kCtrl, 0x40, 3);
  EXPECT_EQ(0u, c.autoloads());
}

TEST(SimController, PresenceRegisterReadsOneOnlyAfterAReset) {
  // A running controller holds frames in its buffer: only the reset bit empties it.
  const struct {
    // Bit 4 is the reset: it clears the enables and sets bit 0, so 0x1C reads 0x01. Without it
    // just bits 3-2 are kept, so 0xEF reads 0x0C, and bit 0 can't be set by writing it.
    std::uint8_t written, read;
  } cases[] = {{0x10, 0x01}, {0x1C, 0x01}, {0x11, 0x01}, {0x0C, 0x0C}, {0x00, 0x00},
               {0x04, 0x04}, {0x01, 0x00}, {0x20, 0x00}, {0xEF, 0x0C}};
  for (auto c : cases) {
    // Each case needs its own controller, because the empty buffer left by one reset would show up
    // as bit 0 in the cases after it.
    SimController sc = controller("5170C");
    EXPECT_NE(0x01, sc.read(kPresence, 0) & 0x0F) << "a running controller is not fresh from reset";
    sc.write(kPresence, c.written, 1);
    EXPECT_EQ(c.read, sc.read(kPresence, 2)) << "written " << +c.written;
  }
  // After a reset the buffer stays empty while the enables follow what is written.
  SimController sc = controller("5170C");
  sc.write(kPresence, 0x10, 1);
  // The enables 0x0C come back together with bit 0, which still reports the empty buffer: 0x0C |
  // 0x01 = 0x0D.
  sc.write(kPresence, 0x0C, 2);
  EXPECT_EQ(0x0D, sc.read(kPresence, 3));
  sc.write(kPresence, 0x00, 4);
  EXPECT_EQ(0x01, sc.read(kPresence, 5));
}

TEST(SimController, ConfigRegisterBitSixTellsALargePart) {
  EXPECT_EQ(0x00, controller("5170B", 64).read(kEepromConfig, 0) & 0x40);
  EXPECT_EQ(0x40, controller("5170B", 128).read(kEepromConfig, 0) & 0x40);
}

TEST(SimController, OverriddenBytesAlwaysReadTheirValue) {
  RegisterOverrides overrides{};
  overrides[0x06] = 0x01;
  overrides[kPresence] = 0x03;
  overrides[kEepromConfig] = 0x00;
  overrides[kTimer] = 0x77;
  overrides[kModelHigh] = 0x60;
  // The 128-word part would set bit 6 of the configuration register, so reading 0x00 there shows
  // that the override wins over the value derived from the part.
  SimController c = controller("5170B", 128, overrides);
  // A reset would otherwise make this register read 0x01. The override must hold against writes as
  // well.
  c.write(kPresence, 0x10, 1);
  const struct {
    std::uint8_t offset, value;
  } cases[] = {{0x06, 0x01}, {kPresence, 0x03}, {kEepromConfig, 0x00}, {kModelHigh, 0x60}};
  for (auto o : cases) EXPECT_EQ(o.value, c.read(o.offset, 2)) << "+" << +o.offset;
  EXPECT_EQ(0x77, c.read(kTimer, 10));
  EXPECT_EQ(0x77, c.read(kTimer, 1010));
  EXPECT_EQ(0x00, c.read(0x07, 2)) << "bytes not overridden keep the model's value";
}

TEST(SimController, ProgrammingModeDrivesThePinsAndBitZeroReadsDataOut) {
  for (unsigned words : {64u, 128u}) {
    SimController c = controller("5176", words);
    // The last word has an address of all ones, and 0xC3A5 has a 1 at both ends, so a read shifted
    // by one bit against the dummy 0 would not match.
    c.eeprom().set_word(words - 1, 0xC3A5);
    ControlPort port{c};
    port.start_read(words - 1);
    EXPECT_FALSE(port.dout()) << "dummy bit, words " << words;
    EXPECT_EQ(0xC3A5, port.read_word()) << "words " << words;
    // The last write of read_word raised SK with DI low, hence 0x80 | 0x08 | 0x04.
    EXPECT_EQ(0x8C, c.control_register()) << "bits as last written, without DO";
  }
}

TEST(SimController, NormalModeDeselectsThePart) {
  SimController c = controller("5170C+");
  ControlPort port{c};
  port.put(0x80);
  port.put(0x88);
  port.send(0b10011, 5);  // EWEN on a small part: 1 00 11xxxx
  port.send(0, 4);
  // Leaving programming mode drops CS, which ends EWEN. The next write selects the part again for
  // a new instruction.
  port.put(0x00);
  port.put(0x88);
  port.send(0b101, 3);  // WRITE word 2
  port.send(2, 6);
  port.send(0x1234, 16);
  // All 16 data bits are in, but CS is still high, so the word is still erased.
  EXPECT_EQ(0xFFFF, c.eeprom().word(2));
  port.put(0x00);  // normal operation: CS falls and the write starts
  // The new contents are visible through word() as soon as the cycle is launched, although the
  // part goes on reporting busy.
  EXPECT_EQ(0x1234, c.eeprom().word(2));
  EXPECT_TRUE(c.eeprom().busy(port.now));
  EXPECT_EQ(0x00, c.read(kCtrl, port.now) & 0x01) << "deselected: DO floats";
}

const std::uint8_t kStationImage[0x14] = {0x50, 0x51, 0, 0, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0, 0, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
constexpr StationAddress kStation({0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56});

TEST(SimController, ModeOneReloadsTheStationAddressFromBytesEToThirteenAfterTwoMilliseconds) {
  for (unsigned words : {64u, 128u}) {
    SCOPED_TRACE(format_text("%u words", words));
    SimController c = controller("5170B", words);
    c.eeprom().load(kStationImage);
    EXPECT_FALSE(c.station_address());
    // Mode 01 with bits 1 and 0 set. Bit 0 reads DO and is not stored, so the register reads 0x42
    // during the reload and 0x02 after it.
    c.write(kCtrl, 0x43, 10);
    EXPECT_EQ(1u, c.autoloads());
    // The reload began at 10, so this stops one microsecond short of its end; the settle below
    // lands exactly on it.
    c.settle(10 + kReloadUs - 1);
    EXPECT_EQ(0x42, c.read(kCtrl, 10 + kReloadUs - 1)) << "mode 01 reads back while the reload runs";
    EXPECT_FALSE(c.station_address()) << "not taken before the reload completes";
    c.settle(10 + kReloadUs);
    EXPECT_EQ((std::optional<StationAddress>(kStation)), c.station_address());
    EXPECT_EQ(0x02, c.read(kCtrl, 10 + kReloadUs)) << "back in normal operation by itself, bits 5-0 kept";
    c.write(kCtrl, 0x00, 10 + kReloadUs + 1);
    EXPECT_EQ(0x5150, c.eeprom().word(0)) << "a reload changes nothing in the part";
  }
}

TEST(SimController, AnyWriteOfTheRegisterBeforeTheReloadCompletesAbortsIt) {
  const struct {
    std::uint8_t next;
    std::uint64_t after_us;
    bool taken;
    unsigned autoloads;
  } cases[] = {
      {.next = 0x00, .after_us = 1, .taken = false, .autoloads = 1},
      {.next = 0x00, .after_us = kReloadUs - 1, .taken = false, .autoloads = 1},
      {.next = 0x80, .after_us = kReloadUs - 1, .taken = false, .autoloads = 1},
      {.next = 0x00, .after_us = kReloadUs, .taken = true, .autoloads = 1},
      {.next = 0x40, .after_us = kReloadUs - 1, .taken = false, .autoloads = 2},  // starts anew
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_text("%02X after %llu us", c.next, static_cast<unsigned long long>(c.after_us)));
    SimController sc(*model_named("5176"), SimEeprom(64), {},
                     {.control_register = 0x00, .autoloads = 0, .station_address = StationAddress({1, 2, 3, 4, 5, 6})});
    sc.eeprom().load(kStationImage);
    sc.write(kCtrl, 0x40, 100);
    sc.write(kCtrl, c.next, 100 + c.after_us);
    const StationAddress expected = c.taken ? kStation : StationAddress({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(std::optional<StationAddress>(expected), sc.station_address());
    EXPECT_EQ(c.autoloads, sc.autoloads());
    sc.settle(100 + c.after_us + kReloadUs - 1);
    EXPECT_EQ(std::optional<StationAddress>(expected), sc.station_address()) << "an aborted reload stays aborted";
  }
}

TEST(SimController, ReloadFromADeadPartTakesAllOnes) {
  SimController c(*model_named("5176"), SimEeprom(64, EepromFault::Dead));
  c.write(kCtrl, 0x40, 1);
  c.settle(1 + kReloadUs);
  ASSERT_TRUE(c.station_address());
  EXPECT_EQ((StationAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), *c.station_address());
}

TEST(SimController, StateFromAnEarlierRunCarriesOver) {
  ControllerState state{
      .control_register = 0x00, .autoloads = 3, .station_address = StationAddress({1, 2, 3, 4, 5, 6})};
  SimController c(*model_named("5141"), SimEeprom(64), {}, state);
  EXPECT_EQ(3u, c.autoloads());
  c.write(kCtrl, 0x40, 1);
  EXPECT_EQ(4u, c.autoloads());
  c.write(kCtrl, 0x00, 1 + kReloadUs);
  EXPECT_EQ((StationAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), *c.station_address()) << "erased part";
}

TEST(SimController, AReloadAnEarlierRunLeftUnderWayHasCompleted) {
  SimEeprom part(64);
  part.load(kStationImage);
  // The saved register 0x46 is mode 01 with bits 2-1 set. Construction finishes the reload from
  // the part it is given, so the image must be loaded before the part is moved in.
  SimController c(*model_named("5176"), std::move(part), {}, {.control_register = 0x46, .autoloads = 1, .station_address = std::nullopt});
  EXPECT_EQ((std::optional<StationAddress>(kStation)), c.station_address());
  EXPECT_EQ(0x06, c.read(kCtrl, 0)) << "normal operation, bits 5-1 kept";
}

}  // namespace
}  // namespace nvburn::sim
