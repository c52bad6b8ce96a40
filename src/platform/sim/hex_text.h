// hex_text.h: the hexadecimal forms a bench file writes its values in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace nvburn::sim {

/// Exactly `digits` hexadecimal digits, nothing else.
std::optional<std::uint32_t> parse_hex_digits(std::string_view text, std::size_t digits);

/// One to eight hexadecimal digits, with or without a leading 0x.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

/// Bytes as blank-separated groups of hexadecimal digit pairs: "50 51 7A1D".
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text);

/// "BB:DD.F" in hexadecimal, device 00-1F, function 0-7.
std::optional<PciLocation> parse_location(std::string_view text);

/// Two upper-case hexadecimal digits.
std::string hex_byte_text(std::uint8_t value);

/// Bytes as upper-case digit pairs separated by one blank.
std::string hex_bytes_text(std::span<const std::uint8_t> bytes);

/// "BB:DD.F" as a bench file writes it.
std::string location_text(const PciLocation& location);

}  // namespace nvburn::sim
