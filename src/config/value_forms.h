// value_forms.h: the forms keyword values take, and the readers that parse them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/image.h"
#include "core/station_address.h"
#include "config/reader.h"

namespace nvburn::config {

/// A token as a base-16 number: an optional sign, an optional 0x or 0X, then
/// hexadecimal digits, nothing left over; the low 8 bits of the number. Fails
/// for anything else and for the number minus one.
std::optional<std::uint8_t> parse_hex_byte(std::string_view token);

/// A hex byte token: exactly two characters that `parse_hex_byte` accepts.
/// None (the end of the file) is not one.
std::optional<std::uint8_t> hex_byte_token(std::optional<std::string_view> token);

/// The words of the forms that take a word, in the order their readers test
/// them; a word's index is the value it gives. "NOTUSED" comes before "USED",
/// which is tested only when the token does not begin with "NOTUSED".
inline constexpr std::array<std::string_view, 2> kOnOffWords{"NOTUSED", "USED"};
inline constexpr std::array<std::string_view, 2> kLevelWords{"HIGH", "LOW"};
inline constexpr std::array<std::string_view, 7> kRomSizeWords{"DISABLE", "8K", "16K", "32K", "64K", "128K", "256K"};
inline constexpr std::array<std::string_view, 2> kConnectorWords{"AUTOPCS", "MII"};

/// The two words of the connector form, as their index in `kConnectorWords`.
enum class Connector { AutoPcs = 0, Mii = 1 };

// Each reader below reads the tokens of one assignment's value. A value it
// cannot accept has its line given to `reject_line`; the reader then returns
// none and nothing may be stored.

/// One hex byte token.
std::optional<std::uint8_t> read_byte_value(ConfigReader& reader);
/// Two hex byte tokens, the high byte first.
std::optional<std::uint16_t> read_word_value(ConfigReader& reader);
/// Six hex byte tokens, in the order read.
std::optional<StationAddress> read_address_value(ConfigReader& reader);
/// "NOTUSED" gives false (0), "USED" true (1).
std::optional<bool> read_on_off(ConfigReader& reader);
/// "HIGH" gives false (0), "LOW" true (1).
std::optional<bool> read_level(ConfigReader& reader);
/// "DISABLE", "8K", "16K", "32K", "64K", "128K", "256K" give 0 to 6.
std::optional<std::uint8_t> read_rom_size(ConfigReader& reader);
/// "AUTOPCS" or "MII".
std::optional<Connector> read_connector(ConfigReader& reader);

/// Reads `count` tokens into the bytes of `EepromImage` from `first` on: a hex
/// byte token replaces its byte, any other token leaves it and moves on. Never
/// rejects the line. Bytes beyond the image are never touched.
void read_byte_string(ConfigReader& reader, EepromBuffer& EepromImage, std::size_t first, std::size_t count);

/// Reads one token and discards it; false only at the end of the file.
bool read_text_value(ConfigReader& reader);

}  // namespace nvburn::config
