// digest.h: the SHA-256 of an EEPROM image, as the ledger records it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nvburn::ledger {

/// SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace nvburn::ledger
