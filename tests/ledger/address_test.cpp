// address_test.cpp: station addresses from the image, in ip link's form and a NODEID line's, and pools.
#include "ledger/address.h"

#include <gtest/gtest.h>

namespace nvburn::ledger {
namespace {

// The colon form is strict: six pairs of digits, with no blank even at the end. The spaced form
// accepts tabs, runs of blanks and blanks around it. In both, the first byte becomes the highest
// of the 48-bit value.
TEST(Address, ReadsBothWrittenFormsAndNothingLikeThem) {
  const struct {
    const char* text;
    // Empty for a text that must be refused.
    std::optional<std::uint64_t> value;
  } cases[] = {
      {.text = "00:d5:2a:70:00:35", .value = 0x00D52A700035},
      {.text = "00:D5:2a:70:00:35", .value = 0x00D52A700035},
      {.text = "00 D5 2A 70 00 35", .value = 0x00D52A700035},
      {.text = "  00\tD5  2A 70 00 35 ", .value = 0x00D52A700035},
      {.text = "ff:ff:ff:ff:ff:ff", .value = 0xFFFFFFFFFFFF},
      {.text = "00:d5:2a:70:00", .value = std::nullopt},
      {.text = "00:d5:2a:70:00:35:01", .value = std::nullopt},
      {.text = "0:d5:2a:70:00:35", .value = std::nullopt},
      {.text = "00:d5:2a:70:00:3g", .value = std::nullopt},
      {.text = "00:d5:2a:70::35", .value = std::nullopt},
      {.text = "00:d5:2a:70:00:35 ", .value = std::nullopt},
      {.text = "00 D5 2A 70 00", .value = std::nullopt},
      {.text = "00D52A700035", .value = std::nullopt},
      {.text = "00-d5-2a-70-00-35", .value = std::nullopt},
      {.text = "", .value = std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Address> address = parse_address(c.text);
    // Turning the result into an optional number lets one comparison cover accepted and refused
    // texts. The quotes in the message make outer blanks visible.
    EXPECT_EQ(c.value, address ? std::optional(address->value) : std::nullopt) << "'" << c.text << "'";
  }
}

// Leading zeros are kept, so address 0 still shows six pairs.
TEST(Address, ShowsTheLowerCaseColonFormFirstByteFirst) {
  EXPECT_EQ("00:d5:2a:70:00:35", address_text({0x00D52A700035}));
  EXPECT_EQ("00:00:00:00:00:00", address_text({0}));
  EXPECT_EQ("ff:ff:ff:ff:ff:ff", address_text({kLastAddress}));
  // Each byte here is below 0x10; a dropped leading zero would leave one digit, which the parser
  // refuses.
  EXPECT_EQ(std::optional(Address{0x0A0B0C0D0E0F}), parse_address(address_text({0x0A0B0C0D0E0F})));
}

TEST(Address, IsTheImagesSixBytesFromOffset0E) {
  EepromBuffer image = EepromTemplate;
  EXPECT_EQ(Address{0x00D52A700035}, address_of_image(image)) << "the template's";
  // Six different values, so that bytes read in the wrong order give another address.
  const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  for (std::size_t n = 0; n < 6; ++n) image.set_byte(kNodeIdOffset + n, bytes[n]);
  // With FF on both sides, a read that starts one byte early or late, or takes a seventh byte,
  // gives a different value.
  image.set_byte(kNodeIdOffset - 1, 0xFF);
  image.set_byte(kNodeIdOffset + 6, 0xFF);
  EXPECT_EQ(Address{0x123456789ABC}, address_of_image(image)) << "the neighbours do not count";
}

// Both ends may be the same address, which makes a pool of one. The last case has neighbouring
// numbers, yet counting from FF FF FF returns to 00:d5:2a:00:00:00 and never reaches 00:d5:2b.
TEST(Pool, EndsInOrderWithinOnePrefix) {
  const struct {
    std::uint64_t first, last;
    // Empty for a usable pool, otherwise the full message, with both ends written as addresses.
    const char* problem;
  } cases[] = {
      {.first = 0x00D52A700000, .last = 0x00D52AFFFFFF, .problem = ""},
      {.first = 0x00D52A700035, .last = 0x00D52A700035, .problem = ""},
      {.first = 0x00D52A700036, .last = 0x00D52A700035,
       .problem = "the pool's first address 00:d5:2a:70:00:36 lies above its last 00:d5:2a:70:00:35"},
      {.first = 0x00D52AFFFFFF, .last = 0x00D52B000000,
       .problem = "the pool's ends 00:d5:2a:ff:ff:ff and 00:d5:2b:00:00:00 differ in their first three bytes, which "
                  "a series never advances"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.problem, pool_problem({.first = {c.first}, .last = {c.last}}));
}

}  // namespace
}  // namespace nvburn::ledger
