// station_address.h: the station address of a series: its advance and its rewrite in the configuration file.
#pragma once

#include "base/console.h"
#include "base/image.h"
#include "config/text_stream.h"

namespace nvburn::image {

/// Adds one to the 24-bit counter in bytes 0x11-0x13 of the station address;
/// a wrap of byte 0x11 goes no further, so bytes 0x0E-0x10 never change.
void advance_node_id(EepromBuffer& image);

/// After an adapter has been programmed: finds every line of the rewound
/// configuration file whose first token begins with "NodeID", advances the
/// image's station address once for each, and writes it over that line's six
/// values in place, every other byte of the file kept. The file is on the
/// disk when this returns. Ends the run with `MessageCode::FileOperationError`, before anything is
/// written, when no such line exists or a line's values are not six
/// two-character values that can be overwritten in place.
void advance_and_rewrite_node_id(config::TextStream& file, EepromBuffer& image, Console& con);

}  // namespace nvburn::image
