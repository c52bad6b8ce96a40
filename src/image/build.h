// build.h: the EEPROM image of a pass built from its configuration file or its map, with nothing done but what it gives back.
#pragma once

#include <string>

#include "util/console.h"
#include "util/expected.h"
#include "core/image.h"
#include "core/messages.h"
#include "core/variant_table.h"
#include "config/assignments.h"
#include "config/reader.h"
#include "config/text_stream.h"
#include "image/map_file.h"
#include "image/station_address.h"

namespace nvburn::image {

/// What bounds the station addresses a series gives out.
enum class SeriesBound {
  EndId,  ///< the file's own ENDID line
  Pool,   ///< the ledger's pool, whose last address takes the place of every file's ENDID
};

/// How a pass builds its image, besides the file it builds it from.
struct BuildSpec {
  ChipVariant variant = ChipVariant::Model5170;  ///< places keywords, and says whether the image has a checksum
  bool multi_function = false;                   ///< /mf: bit 5 of option byte 0x1F set
  SeriesBound bound = SeriesBound::EndId;
};

/// What a build gave.
struct Built {
  EepromBuffer image{};
  /// Words 0 to 31 differ from the template, the /mf bit counted: only then
  /// is anything written.
  bool changed = false;
  config::PerFileFlags flags{};  ///< what a configuration file left beside the image; none for a map
  MapLoad load{};                ///< what the load of a map found; none for a configuration file
};

/// The image that `start` becomes with the configuration file of `reader`
/// applied, the /mf bit of `spec` and the checksum of its model. The reader's
/// warnings go to its console as it reads. Gives back the end of the run
/// instead: the message `apply_configuration` ends with, or
/// `MessageCode::EndIdBoundary` when the file's ENDID bounds the series and
/// the image's address lies beyond it.
Expected<Built, MessageEnd> build_from_config(config::ConfigReader& reader, const EepromBuffer& start,
                                              const BuildSpec& spec);

/// The image that `start` becomes with the map `file` (named `name`) loaded
/// over it, the /mf bit of `spec` and the checksum of its model; the end of
/// the run with `MessageCode::FileOperationError` instead when a read of the
/// map failed. A damaged map is given back with what its load found.
Expected<Built, MessageEnd> build_from_map(config::TextStream& file, const std::string& name, const EepromBuffer& start,
                                           const BuildSpec& spec);

/// Stores the checksum word where the model of `variant` has one.
void checksum_image(EepromBuffer& image, ChipVariant variant);

/// The address lines of the configuration file `file` (named `name`), which
/// the series rewrites, looked for from its start; the end of the run with
/// `MessageCode::NodeIdMissing` instead when no NODEID line was taken into
/// the image (`flags`) or the lines cannot be rewritten in place, and with
/// `MessageCode::FileOperationError` when the file cannot be rewound or read.
/// The reader of the scan is given `con`, and says nothing on it.
Expected<NodeIdLines, MessageEnd> address_lines(config::TextStream& file, const std::string& name,
                                                const config::PerFileFlags& flags, Console& con);

/// The image that the first pass of a run without switches (or with /mf,
/// `multi_function`) would write from the configuration file `file` on an
/// adapter of `variant`: the template, the file, the change test, the
/// `ENDID` bound and the checksum, with the file's address lines as the
/// series rewrites them. The reader's warnings go to `con`; where the pass
/// would end the run instead of writing, its message. `name` names the file
/// in the reasons for the lines the reader skips.
Expected<EepromBuffer, MessageEnd> first_pass_image(ChipVariant variant, bool multi_function, config::TextStream& file,
                                                    Console& con, const std::string& name = {});

}  // namespace nvburn::image
