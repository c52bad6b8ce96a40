// fields.cpp: the fields of the assignment table, and their values read back out of an image.
#include "decode/fields.h"

#include "util/text_format.h"
#include "config/value_forms.h"

namespace nvburn::decode {

namespace {

using config::Form;

// The station address and `ENDID` take six bytes each.
constexpr std::size_t kAddressBytes = 6;

// Works out which bits of the image a keyword writes and reads them back as value tokens. field_of
// turns the row's form and its place on the model into bytes and a mask, and value_tokens starts
// from that field. Both switch on the form, so a new form needs a case in each. An absent value
// means that the bits match no word of the form, or that the keyword writes nothing.
std::string hex(std::uint8_t byte) { return format_text("%02X", byte); }

std::vector<std::string> hex_tokens(const EepromBuffer& map, std::size_t first, std::size_t count) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < count; ++i) tokens.push_back(hex(map.byte(first + i)));
  return tokens;
}

template <std::size_t N>
std::vector<std::string> word_token(const std::array<std::string_view, N>& words, std::size_t index) {
  return {std::string(words[index])};
}

std::optional<std::vector<std::string>> rom_size_tokens(const EepromBuffer& map, const Field& field) {
  // The masked bits index the word table without a shift, so the mask has to start at bit 0.
  const std::size_t size = map.byte(field.first) & field.mask;
  if (size >= config::kRomSizeWords.size()) return std::nullopt;
  return word_token(config::kRomSizeWords, size);
}

std::optional<std::vector<std::string>> connector_tokens(const EepromBuffer& map, const Field& field) {
  // Compared unshifted, so kConnectorBits must hold its patterns at their place in the byte.
  const std::uint8_t bits = map.byte(field.first) & field.mask;
  for (std::size_t i = 0; i < config::kConnectorBits.size(); ++i)
    if (config::kConnectorBits[i] == bits) return word_token(config::kConnectorWords, i);
  return std::nullopt;
}

}  // namespace

bool Field::overlaps(const Field& other) const {
  // Emptiness is tested first because last() wraps for an empty field. Masks 0x01 and 0x80 share
  // no bit even within the same byte.
  if (empty() || other.empty() || (mask & other.mask) == 0) return false;
  return first <= other.last() && other.first <= last();
}

Field field_of(const config::KeywordEntry& row, ChipVariant variant) {
  const config::Place place = row.place_on(variant);
  switch (row.form) {
    case Form::Word: return {place.offset, 2, 0xFF};
    case Form::Byte: return {place.offset, 1, 0xFF};
    case Form::NodeAddress: return {place.offset, kAddressBytes, 0xFF};
    case Form::ByteString: return {place.offset, row.count, 0xFF};
    case Form::OnOff:
    // Bit 3 gives the mask 0x08.
    case Form::Level: return {place.offset, 1, static_cast<std::uint8_t>(1u << place.bit)};
    case Form::RomSize: return {place.offset, 1, config::kRomSizeMask};
    // The complement of the ROM size mask, so the two forms can share a byte without overlapping.
    case Form::Connector: return {place.offset, 1, static_cast<std::uint8_t>(~config::kRomSizeMask)};
    case Form::EndAddress:
    case Form::Text: return {};
  }
  return {};
}

void add_field(BitMap& bits, const Field& field) {
  // ORs the mask in, so overlapping fields may be added in any order.
  for (std::size_t i = 0; i < field.bytes; ++i) bits[field.first + i] |= field.mask;
}

std::optional<std::vector<std::string>> value_tokens(const config::KeywordEntry& row, const EepromBuffer& map,
                                                     ChipVariant variant) {
  const Field field = field_of(row, variant);
  // Used by the one-bit forms alone, as index 0 or 1 into their words. With mask 0x08, a byte of
  // 0x0A gives 1.
  const bool bit = field.single_bit() && (map.byte(field.first) & field.mask) != 0;
  switch (row.form) {
    case Form::Word:  // the high byte is written first
      return std::vector<std::string>{hex(map.byte(field.first + 1)), hex(map.byte(field.first))};
    case Form::Byte:
    case Form::NodeAddress:
    case Form::ByteString: return hex_tokens(map, field.first, field.bytes);
    case Form::OnOff: return word_token(config::kOnOffWords, bit);
    case Form::Level: return word_token(config::kLevelWords, bit);
    case Form::RomSize: return rom_size_tokens(map, field);
    case Form::Connector: return connector_tokens(map, field);
    case Form::EndAddress:
    case Form::Text: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace nvburn::decode
