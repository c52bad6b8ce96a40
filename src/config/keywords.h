// keywords.h: the 76 keywords of the configuration language, one row each: name, value form and place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/ascii.h"
#include "core/image.h"
#include "core/station_address.h"
#include "core/variant_table.h"

namespace nvburn::config {

/// The value form of a keyword, and with it what its row's place means.
enum class Form : std::uint8_t {
  Word,         ///< two bytes from `place.offset`: low byte first, as the image holds words
  Byte,         ///< the byte at `place.offset`
  NodeAddress,  ///< the six station address bytes from `place.offset`
  EndAddress,   ///< `EndID`, beside the image, compared with the station address
  ByteString,   ///< `count` bytes from `place.offset`
  OnOff,        ///< one bit
  Level,        ///< one bit
  RomSize,      ///< bits 0-2 of the byte at `place.offset`
  Connector,    ///< bits 3-7 of the byte at `place.offset`
  Text,         ///< nothing stored
};

/// A byte of the image, and for the one-bit forms a bit of it.
struct Place {
  std::uint8_t offset = 0;
  std::uint8_t bit = 0;
};

/// One keyword: its name as the table spells it, its id (its position), its
/// value form and where the value lands.
struct KeywordEntry {
  std::string_view name;
  std::uint8_t id = 0;
  Form form = Form::Text;
  Place place{};
  std::uint8_t count = 0;                   ///< the bytes of a byte string
  std::optional<ChipVariant> variant{};     ///< the variant that puts the keyword at `variant_place` instead
  Place variant_place{};

  constexpr Place place_on(ChipVariant on) const { return variant == on ? variant_place : place; }
  /// Whether the keyword may be given only once per file: all but the byte
  /// strings and the text, which may be repeated, each later line writing over
  /// the earlier ones.
  constexpr bool guarded() const { return form != Form::ByteString && form != Form::Text; }
};

inline constexpr std::size_t kKeywordCount = 76;
inline constexpr std::size_t kMaxKeywordName = 20;

/// The two 16-bit fields that keywords address bit by bit, by their first
/// byte; each is low byte first.
inline constexpr std::array<std::uint8_t, 2> kBitAddressedWords{0x0C, 0x14};

/// The ROM size's bits 0-2 of its byte; the connector owns bits 3-7.
inline constexpr std::uint8_t kRomSizeMask = 0x07;
/// Bits 3-7 of the connector's byte for each word of the connector form, in
/// `kConnectorWords` order: 10000 for AUTOPCS, 00010 for MII.
inline constexpr std::array<std::uint8_t, 2> kConnectorBits{0x80, 0x10};

namespace rows {
constexpr Place word_bit(std::uint8_t first, unsigned bit) {
  return {static_cast<std::uint8_t>(first + bit / 8), static_cast<std::uint8_t>(bit % 8)};
}
constexpr Place word0C(unsigned bit) { return word_bit(kBitAddressedWords[0], bit); }
constexpr Place word14(unsigned bit) { return word_bit(kBitAddressedWords[1], bit); }
constexpr Place byte19(unsigned bit) { return {0x19, static_cast<std::uint8_t>(bit)}; }
constexpr Place byte1F(unsigned bit) { return {0x1F, static_cast<std::uint8_t>(bit)}; }

constexpr KeywordEntry word(std::string_view k, std::uint8_t low) { return {k, 0, Form::Word, {low, 0}}; }
constexpr KeywordEntry byte(std::string_view k, std::uint8_t at) { return {k, 0, Form::Byte, {at, 0}}; }
constexpr KeywordEntry bytes(std::string_view k, std::uint8_t first, std::uint8_t n) {
  return {k, 0, Form::ByteString, {first, 0}, n};
}
constexpr KeywordEntry on_off(std::string_view k, Place p) { return {k, 0, Form::OnOff, p}; }
constexpr KeywordEntry on_off(std::string_view k, Place p, ChipVariant variant, Place there) {
  return {k, 0, Form::OnOff, p, 0, variant, there};
}
constexpr KeywordEntry level(std::string_view k, Place p) { return {k, 0, Form::Level, p}; }
constexpr KeywordEntry form(std::string_view k, Form f, std::uint8_t at = 0) { return {k, 0, f, {at, 0}}; }

/// The rows with their ids set to their positions.
template <std::size_t N>
constexpr std::array<KeywordEntry, N> numbered(std::array<KeywordEntry, N> table) {
  for (std::size_t i = 0; i < N; ++i) table[i].id = static_cast<std::uint8_t>(i);
  return table;
}
}  // namespace rows

/// The order is behaviour: an abbreviation selects the last row that begins with it.
inline constexpr std::array<KeywordEntry, kKeywordCount> KeywordTable = [] {
  using namespace rows;
  using V = ChipVariant;
  return numbered(std::array<KeywordEntry, kKeywordCount>{{
      word("VID", 0x02), word("DID", 0x04), word("SVID", 0x06), word("SMID", 0x08),
      byte("MNGNT", 0x0A), byte("MXLAT", 0x0B),
      on_off("FUDUP", word0C(0), V::Model5170, word14(14)),  // the 5170 has its duplex bit in word 0x14
      on_off("ANE", word0C(4)), on_off("SPD", word0C(5)), on_off("RXFCE", word0C(6)), on_off("TXFCE", word0C(7)),
      form("NODEID", Form::NodeAddress, kNodeIdOffset),
      form("BOOTROM", Form::RomSize, 0x14),
      on_off("PMEN", word14(8)), on_off("VPD", word14(9)), on_off("IOMAP", word14(10)),
      on_off("MEMMAP", word14(11)), on_off("DRVLOAD", word14(13)), on_off("LEDS0", word14(14)),
      on_off("LEDS1", word14(15)), on_off("PCIWAIT", word14(15)),
      byte("GEP", 0x0C), byte("CTL", 0x0D),
      form("CONNECTOR", Form::Connector, 0x14),
      bytes("PMCX", 0x16, 2), bytes("PMCSR", 0x18, 1), bytes("PHY1_PARM", 0x1A, 4), bytes("PHY2_PARM", 0x1E, 1),
      bytes("TW1_1", 0x20, 4), bytes("TW1_2", 0x28, 2), bytes("TW1_3", 0x2C, 2),
      bytes("TW2_1", 0x30, 4), bytes("TW2_2", 0x38, 2), bytes("TW2_3", 0x3C, 2),
      on_off("GNTSel", word0C(15)), on_off("PARM_En", word0C(14)), on_off("Magic", word0C(13)),
      on_off("LinkUp", word0C(12)), on_off("FBtBEn", word0C(8)),
      bytes("DELAY", 0x1F, 1),
      level("WOL", word14(12)),
      bytes("TW1_PARM", 0x20, 4), bytes("TW2_PARM", 0x24, 4), bytes("TW3_PARM", 0x28, 4), bytes("TW4_PARM", 0x2C, 4),
      on_off("CardB_En", word0C(11)), on_off("CLKRUN_En", word0C(10)), on_off("FuncReg_En", word0C(9)),
      on_off("RxFIFOAutoClr", byte19(7)), on_off("AnaOff", byte19(6)), on_off("LongWF", byte19(5)),
      on_off("LWPME", byte19(4)), on_off("MSWFB", byte19(3)), on_off("LWPTN", byte19(2)),
      on_off("E_PARM_En2", byte19(1)), on_off("Rd_Aux", byte19(0)),
      on_off("MLinkActiveState", word0C(3)), on_off("MDupActiveState", word0C(2)),
      on_off("Medium0", byte1F(6), V::Model5176, word0C(10)),  // the 5176 selects its medium in word 0x0C
      on_off("Medium1", byte1F(7), V::Model5176, word0C(11)),
      bytes("CISPointer", 0x30, 2), bytes("E_VPDDATA", 0x40, 64), bytes("CISDATA", 0x80, 128),
      on_off("LWACT", word14(12)), on_off("MIIAUI", word0C(9)), on_off("DisNwayFlowControl", word0C(1)),
      bytes("PXE", 0x3F, 1),
      form("Version", Form::Text),
      on_off("LDPS", byte1F(2)), on_off("LANWake", byte1F(1)), on_off("PME_STS", byte1F(0)),
      form("ENDID", Form::EndAddress),
      on_off("PBWakeup", byte19(0)),
      bytes("ROMconfig", 0x3F, 1),
      on_off("DAC", byte1F(4)), on_off("MultiFun", byte1F(5)),
  }});
}();

/// The id of a keyword named exactly as the table spells it; for code that
/// refers to keywords by name, checked at compile time.
consteval std::uint8_t keyword_id(std::string_view name) {
  for (const KeywordEntry& entry : KeywordTable)
    if (entry.name == name) return entry.id;
  throw "no such keyword";  // not a constant expression: the build stops here
}

/// The row a keyword token selects: the last row, in table order, whose name
/// begins with the token, compared without regard to case; none when the
/// token begins no name. The empty token selects the last row.
std::optional<KeywordEntry> lookup_keyword(std::string_view token);

namespace detail {
consteval bool names_fit() {
  for (const KeywordEntry& entry : KeywordTable)
    if (entry.name.empty() || entry.name.size() > kMaxKeywordName) return false;
  return true;
}
// Every full name must select its own row, so no name may begin another.
consteval bool no_name_begins_another() {
  for (const KeywordEntry& a : KeywordTable)
    for (const KeywordEntry& b : KeywordTable)
      if (a.id != b.id && begins_with_folded(b.name, a.name)) return false;
  return true;
}
consteval bool places_inside_image() {
  for (const KeywordEntry& row : KeywordTable) {
    const std::size_t span = row.form == Form::Word ? 2 : row.form == Form::NodeAddress ? kNodeIdBytes : row.count;
    if (row.place.offset + span > kImageBytes || row.place.bit > 7 || row.variant_place.bit > 7) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::names_fit(), "keyword names are 1 to 20 characters");
static_assert(detail::no_name_begins_another(), "an exact name must select its own row");
static_assert(detail::places_inside_image(), "every destination lies inside the image");

}  // namespace nvburn::config
