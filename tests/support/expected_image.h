// expected_image.h: EEPROM contents that tests expect, built from the defaults and rules of the system.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/image.h"

namespace nvburn::testing {

/// 256 bytes in image order: word n is bytes 2n (low) and 2n+1 (high).
using Bytes = std::array<std::uint8_t, 256>;

/// The built-in defaults, written out here on their own so that a test never
/// takes them from the code it checks.
inline Bytes template_bytes() {
  Bytes b{};
  const std::uint8_t head[] = {0x50, 0x51, 0x7A, 0x1D, 0x70, 0x51, 0x7A, 0x1D, 0x70, 0x51, 0x20, 0x40, 0x10,
                               0xED, 0x00, 0xD5, 0x2A, 0x70, 0x00, 0x35, 0x10, 0x0E, 0xC2, 0xF7, 0x01, 0x80};
  for (std::size_t i = 0; i < sizeof head; ++i) b[i] = head[i];
  return b;
}

/// Word n as the part's data sheet numbers it: low byte 2n, high byte 2n + 1.
inline std::uint16_t word_at(const Bytes& b, std::size_t n) {
  return static_cast<std::uint16_t>(b[2 * n] | b[2 * n + 1] << 8);
}
inline std::uint16_t word_at(const EepromBuffer& buffer, std::size_t n) { return word_at(buffer.bytes, n); }

/// An erased part: every byte 0xFF.
inline Bytes erased_bytes() {
  Bytes b;
  b.fill(0xFF);
  return b;
}

/// `base` (expected bytes, or an image buffer) with the listed bytes replaced.
inline Bytes edited(Bytes base, const std::vector<std::pair<std::size_t, int>>& edits) {
  for (auto [offset, value] : edits) base[offset] = static_cast<std::uint8_t>(value);
  return base;
}
inline EepromBuffer edited(EepromBuffer base, const std::vector<std::pair<std::size_t, int>>& edits) {
  for (auto [offset, value] : edits) base.set_byte(offset, static_cast<std::uint8_t>(value));
  return base;
}

/// The station address of a series: the fixed prefix 00 D5 2A and a 24-bit counter.
inline std::array<std::uint8_t, 6> address_of(std::uint32_t counter, std::array<std::uint8_t, 3> prefix = {0x00, 0xD5, 0x2A}) {
  return {prefix[0], prefix[1], prefix[2], static_cast<std::uint8_t>(counter >> 16),
          static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
}

/// `base` with bytes 0x0E-0x13 holding `address`.
inline Bytes with_address(Bytes base, const std::array<std::uint8_t, 6>& address) {
  for (std::size_t i = 0; i < 6; ++i) base[0x0E + i] = address[i];
  return base;
}

/// The six bytes as "00 D5 2A 70 10 00", as a configuration line writes them.
inline std::string address_text(const std::array<std::uint8_t, 6>& address) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < 6; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", address[i]);
    text += pair;
  }
  return text;
}

/// `base` with its checksum word at 0x32 set so that words 0-31, byte 0x3F
/// counted as zero, add up to zero modulo 0x10000.
inline Bytes with_checksum(Bytes base) {
  base[0x32] = base[0x33] = 0;
  unsigned sum = 0;
  for (std::size_t n = 0; n < 32; ++n) {
    const unsigned high = 2 * n + 1 == 0x3F ? 0 : base[2 * n + 1];
    sum += base[2 * n] | high << 8;
  }
  const unsigned checksum = (0x10000 - (sum & 0xFFFF)) & 0xFFFF;
  base[0x32] = static_cast<std::uint8_t>(checksum & 0xFF);
  base[0x33] = static_cast<std::uint8_t>(checksum >> 8);
  return base;
}

/// Stores in `b` the checksum word of `with_checksum`.
inline void put_checksum(Bytes& b) { b = with_checksum(b); }

/// The first `count` words of `bytes`, as a part of that many words holds them.
inline std::vector<std::uint16_t> words_of(const Bytes& bytes, unsigned count) {
  std::vector<std::uint16_t> words;
  for (unsigned n = 0; n < count; ++n) words.push_back(word_at(bytes, n));
  return words;
}

/// What an image that held `image` holds after a read of a part of `words`
/// words that held `part`: the part's bytes, and the image's own beyond them.
inline Bytes as_read(const Bytes& part, unsigned words, const Bytes& image) {
  Bytes out = image;
  for (std::size_t i = 0; i < 2u * words; ++i) out[i] = part[i];
  return out;
}

/// The first `count` bytes as "50 51 7A ...", the form a bench file takes EEPROM contents in.
inline std::string hex_text(const Bytes& bytes, std::size_t count = 256) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += pair;
  }
  return text;
}

/// The map file as a dump writes it: 16 lines of 16 "XX " each, every line ended by a newline.
inline std::string map_text(const Bytes& bytes) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < 256; ++i) {
    std::snprintf(pair, sizeof pair, "%02X ", bytes[i]);
    text += pair;
    if (i % 16 == 15) text += '\n';
  }
  return text;
}

/// An image whose every byte differs from its neighbours and, but by chance
/// of `seed`, from the erased 0xFF: each word's value tells where it belongs.
inline EepromBuffer patterned_buffer(unsigned seed = 0x2B) {
  EepromBuffer image;
  for (std::size_t i = 0; i < kImageBytes; ++i) image.bytes[i] = static_cast<std::uint8_t>(i * 37 + seed);
  return image;
}

/// Bytes that differ from the template everywhere and from one another:
/// what an adapter in the field might hold.
inline Bytes pattern_bytes(std::uint8_t seed) {
  Bytes b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

}  // namespace nvburn::testing
