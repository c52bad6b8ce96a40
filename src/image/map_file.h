// map_file.h: the map file 5170X.map: 256 EEPROM bytes as hexadecimal pairs.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>

#include "core/image.h"
#include "config/text_stream.h"

namespace nvburn::image {

/// The map file's fixed name, in the current directory.
inline constexpr const char* kMapFileName = "5170X.map";

/// What a load found in the file, for callers that tell a person about it.
struct MapLoad {
  std::size_t pairs = 0;                    ///< pairs read, surplus ones included
  std::bitset<kImageBytes> unconverted;     ///< bytes whose pair did not convert and kept their value
};

/// Loads the map file into `image` from byte 0x00 on: non-blank characters
/// taken two at a time, spaces, tabs and line ends ignored even inside a pair.
/// A pair that does not convert leaves its byte; a last lone character and
/// pairs beyond the 256th are ignored.
MapLoad load_map(config::TextStream& file, EepromBuffer& image);

/// What is wrong with a map that `load` read, in words for a person: fewer
/// than 256 bytes, or a pair that is no hexadecimal byte (its byte would keep
/// what the image held there); "" for a whole map.
std::string map_problem(const MapLoad& load);

/// The 256 bytes of `image` as the dump writes them: 16 lines of 16 "%02X ".
std::string map_text(const EepromBuffer& image);

/// Writes `map_text(image)` and puts it on the disk; false when that failed.
bool dump_map(config::TextStream& file, const EepromBuffer& image);

}  // namespace nvburn::image
