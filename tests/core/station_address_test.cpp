// station_address_test.cpp: the station address in its two written forms, its advance, and its bytes in the image.
#include "core/station_address.h"

#include <gtest/gtest.h>

namespace nvburn {
namespace {

TEST(StationAddress, WritesBothFormsFirstByteFirst) {
  const struct {
    std::uint64_t value;
    const char* node_id, *colon;
  } cases[] = {
      {.value = 0x00D52A700035, .node_id = "00 D5 2A 70 00 35", .colon = "00:d5:2a:70:00:35"},
      {.value = 0x0A0B0C0D0E0F, .node_id = "0A 0B 0C 0D 0E 0F", .colon = "0a:0b:0c:0d:0e:0f"},
      {.value = 0, .node_id = "00 00 00 00 00 00", .colon = "00:00:00:00:00:00"},
      {.value = StationAddress::kLast, .node_id = "FF FF FF FF FF FF", .colon = "ff:ff:ff:ff:ff:ff"},
  };
  for (const auto& c : cases) {
    const StationAddress address(c.value);
    EXPECT_EQ(c.node_id, address.node_id_text());
    EXPECT_EQ(c.colon, address.colon_text());
    EXPECT_EQ(std::optional(address), StationAddress::parse(address.node_id_text())) << c.node_id;
    EXPECT_EQ(std::optional(address), StationAddress::parse(address.colon_text())) << c.colon;
  }
}

TEST(StationAddress, ReadsBothWrittenFormsAndNothingLikeThem) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {.text = "00:d5:2a:70:00:35", .value = 0x00D52A700035},
      {.text = "00:D5:2a:70:00:35", .value = 0x00D52A700035},
      {.text = "00 D5 2A 70 00 35", .value = 0x00D52A700035},
      {.text = "00 d5 2a 70 00 35", .value = 0x00D52A700035},
      {.text = "  00\tD5  2A 70 00 35 ", .value = 0x00D52A700035},
      {.text = "ff:ff:ff:ff:ff:ff", .value = 0xFFFFFFFFFFFF},
      {.text = "00:d5:2a:70:00", .value = std::nullopt},
      {.text = "00:d5:2a:70:00:35:01", .value = std::nullopt},
      {.text = "0:d5:2a:70:00:35", .value = std::nullopt},
      {.text = "00:d5:2a:70:00:3g", .value = std::nullopt},
      {.text = "00:d5:2a:70::35", .value = std::nullopt},
      {.text = "00:d5:2a:70:00:35 ", .value = std::nullopt},
      {.text = "00 D5 2A 70 00", .value = std::nullopt},
      {.text = "00 D5 2A 70 00 35 36", .value = std::nullopt},
      {.text = "00 D5 2A 70 0 035", .value = std::nullopt},
      {.text = "00 D5:2A 70 00 35", .value = std::nullopt},
      {.text = "00D52A700035", .value = std::nullopt},
      {.text = "00-d5-2a-70-00-35", .value = std::nullopt},
      {.text = "+0 d5 2a 70 00 35", .value = std::nullopt},
      {.text = "", .value = std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<StationAddress> address = StationAddress::parse(c.text);
    EXPECT_EQ(c.value, address ? std::optional(address->value()) : std::nullopt) << "'" << c.text << "'";
  }
}

// Only the counter of the last three bytes moves; a wrap of byte 3 goes no
// further, so the prefix is the same for every adapter of a series.
TEST(StationAddress, AdvancesTheCounterOfTheLastThreeBytesOnly) {
  const struct {
    std::uint64_t before;
    std::uint64_t times;
    std::uint64_t after;
  } cases[] = {
      {.before = 0x00D52A700035, .times = 1, .after = 0x00D52A700036},
      {.before = 0x00D52A7000FF, .times = 1, .after = 0x00D52A700100},  // byte 5 carries into byte 4
      {.before = 0x00D52A70FFFF, .times = 1, .after = 0x00D52A710000},  // and byte 4 into byte 3
      {.before = 0x00D52A00FF00, .times = 1, .after = 0x00D52A00FF01},  // no carry without a wrap
      {.before = 0xAABBCCFFFFFF, .times = 1, .after = 0xAABBCC000000},  // byte 3 wraps: the prefix never moves
      {.before = 0xFFFFFFFFFFFE, .times = 1, .after = 0xFFFFFFFFFFFF},
      {.before = 0xFFFFFFFFFFFF, .times = 1, .after = 0xFFFFFF000000},
      {.before = 0x00D52AFFFFFE, .times = 3, .after = 0x00D52A000001},  // several at once wrap alike
      {.before = 0x00D52A700035, .times = 0, .after = 0x00D52A700035},
      {.before = 0x00D52A700035, .times = 0x1000000, .after = 0x00D52A700035},  // a whole turn of the counter
  };
  for (const auto& c : cases) {
    const StationAddress before(c.before);
    EXPECT_EQ(StationAddress(c.after), before.advanced(c.times)) << before.node_id_text() << " + " << c.times;
    if (c.times < 4) {
      StationAddress stepped = before;
      for (std::uint64_t n = 0; n < c.times; ++n) stepped = stepped.advanced();
      EXPECT_EQ(before.advanced(c.times), stepped) << "one step at a time: " << before.node_id_text();
    }
    EXPECT_EQ(before.prefix(), before.advanced(c.times).prefix());
  }
}

TEST(StationAddress, IsTheImagesSixBytesFromOffset0E) {
  EXPECT_EQ(StationAddress(0x00D52A700035), StationAddress::of_image(EepromTemplate)) << "the template's";
  EepromBuffer image = EepromTemplate;
  image.set_byte(kNodeIdOffset - 1, 0xA5);
  image.set_byte(kNodeIdOffset + kNodeIdBytes, 0x5A);
  const EepromBuffer before = image;
  const StationAddress address(StationAddress::Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  address.write_into(image);
  const std::uint8_t expected[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  for (std::size_t n = 0; n < kImageBytes; ++n) {
    const bool inside = n >= 0x0E && n <= 0x13;
    EXPECT_EQ(inside ? expected[n - 0x0E] : before.byte(n), image.byte(n)) << "byte " << n;
  }
  EXPECT_EQ(address, StationAddress::of_image(image)) << "read back as written; the neighbours do not count";
  EXPECT_EQ(0x123456789ABCu, address.value());
  EXPECT_EQ(0x123456u, address.prefix());
  EXPECT_EQ(0x789ABCu, address.counter());
  EXPECT_EQ((StationAddress::Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), address.bytes());
}

TEST(StationAddress, ANumberBeyondFortyEightBitsKeepsItsLowBits) {
  EXPECT_EQ(StationAddress(0x00D52A700035), StationAddress(0xFF00'00D5'2A70'0035));
}

}  // namespace
}  // namespace nvburn
