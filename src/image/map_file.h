// map_file.h: the map file 5170X.map: 256 EEPROM bytes as hexadecimal pairs.
#pragma once

#include "config/text_stream.h"
#include "image/image.h"

namespace nvburn::image {

/// The map file's fixed name, in the current directory.
inline constexpr const char* kMapFileName = "5170X.map";

/// Loads the map file into `image` from byte 0x00 on: non-blank characters
/// taken two at a time, spaces, tabs and line ends ignored even inside a pair.
/// A pair that does not convert leaves its byte; a last lone character and
/// pairs beyond the 256th are ignored.
void load_map(config::TextStream& file, EepromBuffer& image);

/// Writes the 256 bytes of `image` as 16 lines of 16 "%02X " and puts them on
/// the disk; false when that failed.
bool dump_map(config::TextStream& file, const EepromBuffer& image);

}  // namespace nvburn::image
