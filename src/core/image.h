// image.h: the 128-word EEPROM buffers and the built-in template.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nvburn {

inline constexpr std::size_t kImageBytes = 256;
inline constexpr std::size_t kImageWords = 128;
/// Words 0 to 31 are what the change test, the checksum and the verification look at.
inline constexpr std::size_t kCheckedWords = 32;

/// 128 little-endian words: word n is byte 2n (low) and byte 2n+1 (high).
/// `EepromImage`, `EepromTemplate` and `ReadbackImage` are all of this shape.
struct EepromBuffer {
  std::array<std::uint8_t, kImageBytes> bytes{};

  constexpr std::uint8_t byte(std::size_t offset) const { return bytes[offset]; }
  constexpr void set_byte(std::size_t offset, std::uint8_t value) { bytes[offset] = value; }
  constexpr std::uint16_t word(std::size_t n) const {
    return static_cast<std::uint16_t>(bytes[2 * n] | bytes[2 * n + 1] << 8);
  }
  constexpr void set_word(std::size_t n, std::uint16_t value) {
    bytes[2 * n] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[2 * n + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  /// Sets or clears one bit of a byte, leaving the others as they are.
  constexpr void set_bit(std::size_t offset, unsigned bit, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    bytes[offset] = static_cast<std::uint8_t>(on ? (bytes[offset] | mask) : (bytes[offset] & ~mask));
  }
  constexpr bool bit(std::size_t offset, unsigned bit_number) const {
    return (bytes[offset] >> bit_number) & 1u;
  }
  friend constexpr bool operator==(const EepromBuffer&, const EepromBuffer&) = default;
};

namespace detail {
consteval EepromBuffer make_template() {
  EepromBuffer t{};
  constexpr std::uint8_t head[] = {0x50, 0x51, 0x7A, 0x1D, 0x70, 0x51, 0x7A, 0x1D, 0x70,
                                   0x51, 0x20, 0x40, 0x10, 0xED, 0x00, 0xD5, 0x2A, 0x70,
                                   0x00, 0x35, 0x10, 0x0E, 0xC2, 0xF7, 0x01, 0x80};
  for (std::size_t i = 0; i < sizeof head; ++i) t.bytes[i] = head[i];
  return t;  // everything from 0x1A on is zero
}
}  // namespace detail

/// The built-in defaults: the reference of the change test, never written.
inline constexpr EepromBuffer EepromTemplate = detail::make_template();

static_assert(EepromTemplate.word(0) == 0x5150, "signature word");
static_assert(EepromTemplate.word(0x32 / 2) == 0, "checksum word starts at zero");

/// Offsets of the fields the system itself relies on (the station address: core/station_address.h).
inline constexpr std::size_t kSignatureOffset = 0x00;  ///< the signature word, which no keyword writes
inline constexpr std::size_t kChecksumOffset = 0x32;
inline constexpr std::size_t kOptionByte1F = 0x1F;

}  // namespace nvburn
