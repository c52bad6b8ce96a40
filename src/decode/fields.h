// fields.h: what each keyword's row holds of an image, and the value that gives it back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "config/keywords.h"

namespace nvburn::decode {

/// The bits of the image that one keyword writes: the same bits of each of
/// `bytes` bytes from `first` on; no bytes for a keyword that writes nothing
/// into the image.
struct Field {
  std::size_t first = 0;
  std::size_t bytes = 0;
  std::uint8_t mask = 0;

  bool empty() const { return bytes == 0; }
  /// One bit, a one-bit keyword's.
  bool single_bit() const { return bytes == 1 && (mask & (mask - 1)) == 0 && mask != 0; }
  bool whole_bytes() const { return mask == 0xFF; }
  std::size_t last() const { return first + bytes - 1; }
  /// Whether the two fields share a bit.
  bool overlaps(const Field& other) const;
  friend bool operator==(const Field&, const Field&) = default;
};

/// The field of `row` on `ChipVariant`.
Field field_of(const config::KeywordEntry& row, ChipVariant variant);

/// Bits per image byte.
using BitMap = std::array<std::uint8_t, kImageBytes>;

/// Adds the bits of `field` to `bits`.
void add_field(BitMap& bits, const Field& field);

/// The value tokens of `row` that give back what `map` holds in its field on
/// `ChipVariant`, in the forms the reader accepts; none when no value of the
/// keyword's form gives those bits (or the keyword writes nothing).
std::optional<std::vector<std::string>> value_tokens(const config::KeywordEntry& row, const EepromBuffer& map,
                                                     ChipVariant variant);

}  // namespace nvburn::decode
