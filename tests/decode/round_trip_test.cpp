// round_trip_test.cpp: a decoded map, built again from its text, gives the map back wherever a keyword can say it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "util/text_format.h"
#include "decode/decode.h"
#include "decode_fixture.h"

namespace nvburn::decode::testing {
namespace {


// The models whose bytes 0x32-0x33 carry the checksum word: all but the
// 5170, the 5170A and the 5176.
constexpr std::array<bool, 11> kHasChecksum{false, false, true, true, false, true, true, true, true, true, true};

// What no keyword can give back, worked out from the layout of the image:
// the signature word, bytes 0x34-0x37, 0x3A-0x3B and 0x3E; the checksum word
// where the model computes one; the ROM size 7; a connector pattern other
// than 10000 and 00010.
Bits inexpressible(const EepromBuffer& map, int ChipVariant) {
  Bits bits{};
  for (std::size_t b : {0x00, 0x01, 0x34, 0x35, 0x36, 0x37, 0x3A, 0x3B, 0x3E}) bits[b] = 0xFF;
  if (kHasChecksum[static_cast<std::size_t>(ChipVariant)]) bits[0x32] = bits[0x33] = 0xFF;
  if ((map.byte(0x14) & 0x07) == 0x07) bits[0x14] |= 0x07;
  const unsigned connector = map.byte(0x14) & 0xF8;
  if (connector != 0x80 && connector != 0x10) bits[0x14] |= 0xF8;
  return bits;
}

// A note's value as the map holds it: hexadecimal pairs for whole bytes,
// binary digits (highest first) for bits.
std::string held(const EepromBuffer& map, const Bits& bits) {
  std::string text;
  for (std::size_t b = 0; b < bits.size(); ++b) {
    if (bits[b] == 0xFF) {
      text += format_text(text.empty() ? "%02X" : " %02X", map.byte(b));
    } else {
      for (int bit = 7; bit >= 0; --bit)
        if (bits[b] >> bit & 1) text += map.bit(b, static_cast<unsigned>(bit)) ? '1' : '0';
    }
  }
  return text;
}

std::vector<EepromBuffer> demo_cards() {
  std::vector<EepromBuffer> cards;
  for (int v = 0; v < kVariants; ++v) {
    const Built card = build_first_pass(demo_file(VariantTable[static_cast<std::size_t>(v)].config_file), nth_variant(v));
    EXPECT_TRUE(card.image.has_value()) << "demo card of variant " << v;
    if (card.image) cards.push_back(*card.image);
  }
  return cards;
}

// Uniform bytes; then bytes near the template, with 00 and FF mixed in, half
// of them with a correct checksum word, so that every connector pattern and
// both checksum outcomes turn up.
std::vector<EepromBuffer> generated_maps() {
  std::mt19937 random(0x5170);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 5);
  std::vector<EepromBuffer> maps;
  for (int n = 0; n < 60; ++n) {
    EepromBuffer map;
    for (auto& b : map.bytes) b = static_cast<std::uint8_t>(byte(random));
    maps.push_back(map);
  }
  for (int n = 0; n < 60; ++n) {
    EepromBuffer map = EepromTemplate;
    for (auto& b : map.bytes) {
      const int how = pick(random);
      if (how == 0) b = 0x00;
      if (how == 1) b = 0xFF;
      if (how == 2) b = static_cast<std::uint8_t>(byte(random));
    }
    if (n % 2 == 0) {
      map.set_word(0x32 / 2, 0);
      map.set_word(0x32 / 2, static_cast<std::uint16_t>(0x10000 - word_sum(map)));
    }
    maps.push_back(map);
  }
  return maps;
}

void check_round_trip(const EepromBuffer& map, int v, const std::string& which) {
  const ChipVariant variant = nth_variant(v);
  SCOPED_TRACE(which + " on variant " + std::to_string(v));
  const std::string text = decode_map(map, variant, "card.map");
  const std::vector<std::string> keywords = lines_of(text);
  const auto first = std::find_if(keywords.begin(), keywords.end(), [](const std::string& l) { return l[0] != ';'; });
  ASSERT_NE(keywords.end(), first);
  EXPECT_EQ(0u, first->rfind("NODEID", 0)) << "NODEID comes first: " << *first;

  const Built built = build_first_pass(text, variant);
  ASSERT_TRUE(built.image.has_value()) << built.out;
  EXPECT_EQ("", built.out) << "every line reads without a warning";

  const Bits expected = inexpressible(map, v);
  Bits named{};
  for (const Note& note : notes_of(text)) {
    EXPECT_EQ(held(map, note.bits), note.value) << "a note shows what the map holds";
    for (std::size_t b = 0; b < named.size(); ++b) named[b] |= note.bits[b];
  }
  for (std::size_t b = 0; b < kImageBytes; ++b) {
    EXPECT_EQ(expected[b], named[b]) << format_text("bits named as no keyword's in byte 0x%02zX", b);
    EXPECT_EQ(0, (built.image->byte(b) ^ map.byte(b)) & ~expected[b]) << format_text("byte 0x%02zX given back", b);
    const bool checksum = (b == 0x32 || b == 0x33) && kHasChecksum[static_cast<std::size_t>(v)];
    if (!checksum) {
      EXPECT_EQ(0, (built.image->byte(b) ^ EepromTemplate.byte(b)) & expected[b])
          << format_text("byte 0x%02zX: what no keyword says stays the template's", b);
    }
  }
  if (kHasChecksum[static_cast<std::size_t>(v)]) {
    EXPECT_EQ(0u, word_sum(*built.image));
  }
}

TEST(RoundTrip, DemoCardsOnEveryModel) {
  const std::vector<EepromBuffer> cards = demo_cards();
  ASSERT_EQ(static_cast<std::size_t>(kVariants), cards.size());
  for (std::size_t card = 0; card < cards.size(); ++card)
    for (int v = 0; v < kVariants; ++v) check_round_trip(cards[card], v, "demo card " + std::to_string(card));
}

TEST(RoundTrip, GeneratedMapsOnEveryModel) {
  const std::vector<EepromBuffer> maps = generated_maps();
  for (std::size_t n = 0; n < maps.size(); ++n)
    for (int v = 0; v < kVariants; ++v) check_round_trip(maps[n], v, "generated map " + std::to_string(n));
}

// A model made in both bus forms keeps its EEPROM alike in both: only the
// header, which names the model and nvburn's file, tells the names apart.
// That is what lets --model take the model alone, as the listing names it.
TEST(RoundTrip, BothBusFormsOfAModelDecodeAlike) {
  std::vector<EepromBuffer> maps = generated_maps();
  maps.push_back(EepromTemplate);
  const auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
  for (const VariantEntry& row : VariantTable) {
    if (row.bus != "pci") continue;
    SCOPED_TRACE(std::string(row.model));
    for (const EepromBuffer& map : maps) {
      const std::string pci = decode_map(map, row.variant, "card.map");
      EXPECT_EQ(body(pci), body(decode_map(map, cardbus_form(row.variant), "card.map")));
      EXPECT_EQ(body(pci), body(decode_map(map, row.variant, "card.map", false)));
    }
  }
}

// The decoded file states every bit it can, so it gives the map back over
// whatever an earlier adapter left in the image, not only over the template.
TEST(RoundTrip, NeedsNothingFromTheImageItIsAppliedTo) {
  std::mt19937 random(75);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::vector<EepromBuffer> maps = generated_maps();
  for (std::size_t n = 0; n < maps.size(); n += 7) {
    for (int v = 0; v < kVariants; ++v) {
      EepromBuffer start;
      for (auto& b : start.bytes) b = static_cast<std::uint8_t>(byte(random));
      const config::testing::Applied a = config::testing::apply_file(decode_map(maps[n], nth_variant(v), "m"), nth_variant(v), start);
      ASSERT_FALSE(a.end);
      const Bits left = inexpressible(maps[n], v);
      for (std::size_t b = 0; b < kImageBytes; ++b)
        EXPECT_EQ(0, (a.image.byte(b) ^ maps[n].byte(b)) & ~left[b])
            << format_text("map %zu, variant %d, byte 0x%02zX", n, v, b);
    }
  }
}

TEST(RoundTrip, ChecksumLineSaysCorrectWrongOrNone) {
  for (const EepromBuffer& map : generated_maps()) {
    for (int v = 0; v < kVariants; ++v) {
      const std::vector<std::string> lines = lines_beginning(decode_map(map, nth_variant(v), "m"), "; checksum: ");
      ASSERT_EQ(1u, lines.size());
      const std::string said = lines[0].substr(12);
      if (!kHasChecksum[static_cast<std::size_t>(v)]) {
        EXPECT_EQ(0u, said.rfind("not used by the ", 0)) << said;
      } else if (word_sum(map) == 0) {
        EXPECT_EQ("correct", said);
      } else {
        EXPECT_EQ(0u, said.rfind("wrong", 0)) << said;
      }
    }
  }
}

}  // namespace
}  // namespace nvburn::decode::testing
