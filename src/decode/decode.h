// decode.h: an EEPROM image told back as a configuration file.
#pragma once

#include <string>
#include <string_view>

#include "core/image.h"
#include "core/variant_table.h"

namespace nvburn::decode {

/// The configuration file that gives `map` back on an adapter of
/// `ChipVariant`: a header of comments naming `source`, then `NODEID`, then one
/// line per keyword that the EEPROM holds, in the order of their bytes, each
/// with a comment naming its bytes. What no keyword can give back stands in
/// comments that begin "; no keyword: ", each naming its bytes and bits and
/// what the map holds there; one comment that begins "; checksum: " tells
/// whether the checksum word is right, or that the model has none. Without
/// `bus_named`, a model of two bus forms is named alone, with both its files.
std::string decode_map(const EepromBuffer& map, ChipVariant variant, std::string_view source, bool bus_named = true);

}  // namespace nvburn::decode
