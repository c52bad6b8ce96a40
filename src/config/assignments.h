// assignments.h: applying a configuration file to the EEPROM image.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "util/expected.h"
#include "core/image.h"
#include "core/messages.h"
#include "core/station_address.h"
#include "config/assignment_start.h"
#include "config/reader.h"

namespace nvburn::config {

/// What one configuration file leaves beside the image; each file starts
/// with none of them set.
struct PerFileFlags {
  KeywordFlags SeenFlags;                ///< the once-per-file guard, by keyword id
  StationAddress EndID{};   ///< the `ENDID` line's six bytes, in the order read
  bool EndIdRead = false;                ///< `EndID` holds a value the line gave
  /// The file's own station address is not above `EndID`, wherever either
  /// line stands; set too when no NODEID value was taken, which the run
  /// refuses for that.
  bool EndIdInBound = false;
  bool NodeIdAccepted = false;           ///< a `NODEID` value was taken into the image

  /// Whether the file held an `ENDID` line (its "=" was read).
  bool EndIdGiven() const { return SeenFlags.test(keyword_id("ENDID")); }
  /// Whether the file held a `NODEID` line (its "=" was read).
  bool NodeIdGiven() const { return SeenFlags.test(keyword_id("NODEID")); }
};

/// Reads the file of `reader` from where it stands to its end and applies each
/// assignment to `EepromImage`, warning about and skipping unusable lines, and
/// returns what the file left beside the image. `variant` places `FUDUP`,
/// `Medium0` and `Medium1`. Stops where the run ends instead, and gives back
/// its message: `MessageCode::DuplicatedCommand` at a guarded keyword given
/// twice, `MessageCode::FileOperationError` at a read the system refused, and
/// `MessageCode::NodeIdMissing` when the file held no `NODEID` line.
Expected<PerFileFlags, MessageEnd> apply_configuration(ConfigReader& reader, EepromBuffer& EepromImage,
                                                       ChipVariant variant);

}  // namespace nvburn::config
