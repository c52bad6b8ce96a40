// station_address.h: the station address of a series: its advance and its rewrite in the configuration file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "util/console.h"
#include "util/expected.h"
#include "core/image.h"
#include "core/messages.h"
#include "core/station_address.h"
#include "config/text_stream.h"

namespace nvburn::image {

/// Where the six values of one address line stand in the file, and what they read.
struct AddressLine {
  int line;                                      ///< the line counter at the values
  std::array<long, kNodeIdBytes> value_at;       ///< byte position of each two-digit value
  std::array<std::string, kNodeIdBytes> text;    ///< each value as the file wrote it
};

/// Every line of a configuration file whose first token begins with
/// "NodeID", in file order; the rewrite overwrites their values in place.
struct NodeIdLines {
  std::vector<AddressLine> lines;
};

/// Scans the rewound configuration file for its address lines without
/// changing it; the failure names the line or the lack of one when no line
/// begins with NODEID written in full or a line's values are not six
/// two-character hexadecimal values that can be overwritten in place. A read
/// that the system refuses ends the scan as the file's end does (the
/// stream's `read_failed` tells it).
Expected<NodeIdLines> find_node_id_lines(config::TextStream& file, Console& con);

/// The address each line holds, in file order.
std::vector<StationAddress> line_addresses(const NodeIdLines& found);

/// What `write_node_ids(file, found, address)` writes: for each of `lines`
/// lines, one address more after `address`.
std::vector<StationAddress> written_addresses(const StationAddress& address, std::size_t lines);

/// Writes over the address lines the addresses that follow `address`, one
/// more for each line, and puts the file on the disk; every other byte is
/// kept. False when the file could not be written or synced.
bool write_node_ids(config::TextStream& file, const NodeIdLines& found, const StationAddress& address);

/// Writes back the values the address lines held when they were found, and
/// puts the file on the disk. False when that failed.
bool restore_node_ids(config::TextStream& file, const NodeIdLines& found);

/// Advances the station address that `image` holds by one adapter
/// (`StationAddress::advanced`).
void advance_node_id(EepromBuffer& image);

/// Finds every line of the rewound
/// configuration file whose first token begins with "NodeID", advances the
/// image's station address once for each, and writes it over that line's six
/// values in place, every other byte of the file kept. The file is on the
/// disk when this returns. Gives back the end of the run with
/// `MessageCode::FileOperationError`, with nothing written and the image
/// as it was, when no such line exists, a line's values are not six
/// two-character values that can be overwritten in place, or the file cannot
/// be read or written.
Expected<Done, MessageEnd> advance_and_rewrite_node_id(config::TextStream& file, EepromBuffer& image, Console& con);

}  // namespace nvburn::image
