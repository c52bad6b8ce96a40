// station_address.h: the 48-bit station address: its place in the image, its two written forms, its advance.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.h"

namespace nvburn {

inline constexpr std::size_t kNodeIdOffset = 0x0E;  ///< the station address, `kNodeIdBytes` from here
inline constexpr std::size_t kNodeIdBytes = 6;

/// A station address, first byte most significant: image bytes 0x0E-0x13
/// read as one number. The first three bytes are the series' prefix, which
/// never changes; the last three a counter that each adapter advances.
class StationAddress {
 public:
  using Bytes = std::array<std::uint8_t, kNodeIdBytes>;
  static constexpr std::uint64_t kLast = 0xFFFF'FFFF'FFFF;

  constexpr StationAddress() = default;
  /// The address of that number; bits above the 48th are dropped.
  constexpr explicit StationAddress(std::uint64_t value) : value_(value & kLast) {}
  /// The address of six bytes, first byte first.
  constexpr explicit StationAddress(const Bytes& bytes) {
    for (std::uint8_t byte : bytes) value_ = value_ << 8 | byte;
  }

  /// The address bytes 0x0E-0x13 of `image` hold.
  static constexpr StationAddress of_image(const EepromBuffer& image) {
    Bytes bytes{};
    for (std::size_t n = 0; n < kNodeIdBytes; ++n) bytes[n] = image.byte(kNodeIdOffset + n);
    return StationAddress(bytes);
  }
  /// Writes the address into bytes 0x0E-0x13 of `image`, every other byte kept.
  constexpr void write_into(EepromBuffer& image) const {
    for (std::size_t n = 0; n < kNodeIdBytes; ++n) image.set_byte(kNodeIdOffset + n, byte(n));
  }

  /// The 48-bit number, as the ledger stores it.
  constexpr std::uint64_t value() const { return value_; }
  /// Byte `n`, 0 first.
  constexpr std::uint8_t byte(std::size_t n) const {
    return static_cast<std::uint8_t>(value_ >> (8 * (kNodeIdBytes - 1 - n)));
  }
  constexpr Bytes bytes() const {
    Bytes all{};
    for (std::size_t n = 0; n < kNodeIdBytes; ++n) all[n] = byte(n);
    return all;
  }
  /// Bytes 0-2, which no advance changes.
  constexpr std::uint32_t prefix() const { return static_cast<std::uint32_t>(value_ >> 24); }
  /// Whether it names one station: the group bit (the low bit of byte 0) is
  /// clear, which also rules out the broadcast address, all ones.
  constexpr bool is_unicast() const { return (byte(0) & 0x01) == 0; }
  /// Bytes 3-5 as one number: what the advance counts in.
  constexpr std::uint32_t counter() const { return static_cast<std::uint32_t>(value_ & 0xFF'FFFF); }

  /// The address `times` adapters on: one more in the counter for each, a
  /// wrap of byte 3 going no further, so bytes 0-2 never change.
  constexpr StationAddress advanced(std::uint64_t times = 1) const {
    return StationAddress(std::uint64_t{prefix()} << 24 | ((counter() + times) & 0xFF'FFFF));
  }

  /// "00 D5 2A 70 00 01": as a NODEID line and the success report write it.
  std::string node_id_text() const;
  /// "00:d5:2a:70:00:35": the lower-case colon form that `ip link` and the ledger print.
  std::string colon_text() const;
  /// Reads the colon form, in either case, or the six blank-separated
  /// two-digit values of a NODEID line ("00 D5 2A 70 00 35"); none for anything else.
  static std::optional<StationAddress> parse(std::string_view text);

  friend constexpr auto operator<=>(const StationAddress&, const StationAddress&) = default;

 private:
  std::uint64_t value_ = 0;
};

static_assert(StationAddress::of_image(EepromTemplate) == StationAddress(0x00D5'2A70'0035), "the template's address");
static_assert(StationAddress(0x00D5'2AFF'FFFF).advanced() == StationAddress(0x00D5'2A00'0000),
              "the counter wraps without a carry into the prefix");

}  // namespace nvburn
