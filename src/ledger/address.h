// address.h: the 48-bit station address as the ledger keeps, reads and shows it.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.h"

namespace nvburn::ledger {

/// A station address, first byte most significant: the six image bytes
/// 0x0E-0x13 read as one number, so that a series counts up by one.
struct Address {
  std::uint64_t value = 0;  ///< at most 0xFFFFFFFFFFFF
  friend auto operator<=>(const Address&, const Address&) = default;
};

inline constexpr std::uint64_t kLastAddress = 0xFFFF'FFFF'FFFF;

/// The station address an image holds in bytes 0x0E-0x13.
Address address_of_image(const EepromBuffer& image);

/// The lower-case colon form that `ip link` prints: "00:d5:2a:70:00:35".
std::string address_text(Address address);

/// Reads the colon form, in either case, or the six blank-separated
/// two-digit values of a NODEID line ("00 D5 2A 70 00 35"); none for anything else.
std::optional<Address> parse_address(std::string_view text);

/// A range of addresses that a whole line draws from, both ends included.
struct Pool {
  Address first;  ///< the lowest address of the range
  Address last;   ///< the highest
  friend bool operator==(const Pool&, const Pool&) = default;
};

/// Why a pool cannot be used, or empty when it can: the ends must be in order
/// and share the three prefix bytes, which a series never advances.
std::string pool_problem(Pool pool);

}  // namespace nvburn::ledger
