// assignments.h: applying a configuration file to the EEPROM image.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "config/assignment_start.h"
#include "config/reader.h"
#include "base/image.h"

namespace nvburn::config {

/// What one configuration file leaves beside the image; cleared together
/// after each adapter's pass.
struct PerFileFlags {
  KeywordFlags SeenFlags;                ///< the once-per-file guard, by keyword id
  std::array<std::uint8_t, 6> EndID{};   ///< the `ENDID` line's six bytes, in the order read
  bool EndIdInBound = false;             ///< the station address was found not above `EndID`

  /// Whether the file held an `ENDID` line (its "=" was read).
  bool EndIdGiven() const { return SeenFlags.test(keyword_id("ENDID")); }
  /// Whether the file held a `NODEID` line (its "=" was read).
  bool NodeIdGiven() const { return SeenFlags.test(keyword_id("NODEID")); }
};

/// Clears every per-file flag, for the next adapter's file.
void clear_per_file_flags(PerFileFlags& flags);

/// Reads the file of `reader` from where it stands to its end and applies each
/// assignment to `EepromImage`, warning about and skipping unusable lines.
/// `ChipVariant` places `FUDUP`, `Medium0` and `Medium1`. Ends the run with
/// MessageCode 3 for a guarded keyword given twice and with MessageCode 6 when
/// the file held no `NODEID` line.
void apply_configuration(ConfigReader& reader, EepromBuffer& EepromImage, PerFileFlags& flags,
                         int ChipVariant);

}  // namespace nvburn::config
