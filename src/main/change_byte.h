// change_byte.h: the /c switch: one byte of the adapter's present EEPROM contents changed.
#pragma once

#include <string>

#include "base/console.h"
#include "base/image.h"
#include "hw/adapter.h"
#include "main/options.h"

namespace nvburn {

/// The base-16 conversion of a whole argument: blanks in front, a sign and a
/// 0x prefix allowed, digits of either case. Anything behind the number, no
/// digits at all, or a number out of range gives -1.
long convert_hex_argument(const std::string& text);

/// Replaces `EepromImage` by the EEPROM contents of `adapter` with the byte at
/// the offset (the second argument) set to the low eight bits of the value
/// (the third). Ends the run with `MessageCode::ChangeByteArguments`, before
/// anything is read, when either is missing, is not a hexadecimal number, or
/// the offset lies outside the image, and with `MessageCode::EepromError`,
/// before anything is written, when the part does not answer the whole read.
/// Returns the station address the part held before the change.
StationAddress change_byte(const Options& options, const hw::Adapter& adapter, EepromBuffer& EepromImage,
                           Console& con);

}  // namespace nvburn
