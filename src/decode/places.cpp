// places.cpp: byte, word and bit names of fields, and their contents as text.
#include "decode/places.h"

#include <bit>
#include <optional>

#include "util/text_format.h"
#include "config/keywords.h"

namespace nvburn::decode {

namespace {

// Writes the places and contents of fields as text, and finds the bits that no field covers.
// byte_place numbers bits within their byte, while line_place numbers them within a bit-addressed
// word where one holds the byte. The bit helpers need a mask other than 0.
unsigned low_bit(std::uint8_t mask) { return static_cast<unsigned>(std::countr_zero(mask)); }
unsigned high_bit(std::uint8_t mask) { return 7u - static_cast<unsigned>(std::countl_zero(mask)); }

std::string bits_text(std::uint8_t mask, unsigned shift) {
  const unsigned low = low_bit(mask) + shift, high = high_bit(mask) + shift;
  return low == high ? format_text("bit %u", low) : format_text("bits %u-%u", low, high);
}

// The first byte of the bit-addressed word that holds `offset`, if one does.
std::optional<std::size_t> word_holding(std::size_t offset) {
  for (const std::uint8_t first : config::kBitAddressedWords)
    if (offset == first || offset == first + 1u) return first;
  return std::nullopt;
}

// One field for each run of set bits in `mask`.
void add_bit_runs(std::vector<Field>& fields, std::size_t offset, std::uint8_t mask) {
  while (mask != 0) {
    const unsigned low = low_bit(mask);
    // For mask 0xE6 the lowest bit is 1 and the run is 2 long, giving 0x06; the next round takes
    // 0xE0 as bits 5-7.
    const unsigned run = static_cast<unsigned>(std::countr_one(static_cast<std::uint8_t>(mask >> low)));
    const auto bits = static_cast<std::uint8_t>(((1u << run) - 1u) << low);
    fields.push_back({offset, 1, bits});
    mask = static_cast<std::uint8_t>(mask & ~bits);
  }
}

}  // namespace

std::string byte_place(const Field& field) {
  if (!field.whole_bytes()) return format_text("byte 0x%02zX ", field.first) + bits_text(field.mask, 0);
  if (field.bytes == 1) return format_text("byte 0x%02zX", field.first);
  return format_text("bytes 0x%02zX-0x%02zX", field.first, field.last());
}

std::string line_place(const Field& field) {
  const std::optional<std::size_t> word = field.bytes == 1 ? word_holding(field.first) : std::nullopt;
  if (!word) return byte_place(field);
  // 0 for the word's first byte and 8 for its second, so bit 0 of the second byte becomes bit 8.
  const unsigned shift = static_cast<unsigned>(field.first - *word) * 8;
  const std::string in_word = format_text("word 0x%02zX ", *word) + bits_text(field.mask, shift);
  if (field.whole_bytes()) return byte_place(field) + " (" + in_word + ")";
  // In the first byte both numberings agree, so the byte name is left out.
  return shift == 0 ? in_word : in_word + " (" + byte_place(field) + ")";
}

std::string field_value(const EepromBuffer& image, const Field& field) {
  std::string text;
  if (field.whole_bytes()) {
    for (std::size_t b = field.first; b <= field.last(); ++b)
      text += format_text(b == field.first ? "%02X" : " %02X", image.byte(b));
    return text;
  }
  // Starts one above the highest bit and decrements in the test, so the unsigned counter can reach
  // bit 0: mask 0x07 prints bits 2, 1, 0.
  for (unsigned bit = high_bit(field.mask) + 1; bit-- > low_bit(field.mask);)
    text += image.bit(field.first, bit) ? '1' : '0';
  return text;
}

std::vector<Field> uncovered_fields(const BitMap& covered) {
  std::vector<Field> fields;
  for (std::size_t b = 0; b < covered.size(); ++b) {
    if (covered[b] == 0) {
      // Only a whole-byte gap ending just before this byte grows; a partly covered byte in between
      // starts a new one.
      if (!fields.empty() && fields.back().whole_bytes() && fields.back().last() + 1 == b)
        ++fields.back().bytes;
      else
        fields.push_back({b, 1, 0xFF});
    } else {
      // A fully covered byte leaves mask 0 and adds nothing.
      add_bit_runs(fields, b, static_cast<std::uint8_t>(~covered[b]));
    }
  }
  return fields;
}

}  // namespace nvburn::decode
