// change_byte.h: the /c switch: one byte of the adapter's present EEPROM contents changed.
#pragma once

#include <string>
#include <vector>

#include "util/console.h"
#include "core/image.h"
#include "core/station_address.h"
#include "hw/adapter.h"
#include "main/options.h"

namespace nvburn {

/// A /c argument as a plain hexadecimal number: digits of either case, a 0x
/// prefix allowed, nothing else (no blank, no sign). Anything else, or a
/// number beyond what a long holds, gives -1.
long convert_hex_argument(const std::string& text);

/// Ends the run before anything is done when the arguments of a leading /c
/// cannot be what was meant: with `MessageCode::ChangeByteArguments` when the
/// offset or the value is missing; with `MessageCode::Usage`, after a hint
/// naming it, when either is no plain hexadecimal number from 00 to FF. A
/// value of 120 or -2 would otherwise be cut to a byte nobody asked for.
void check_change_arguments(const std::vector<std::string>& args, Console& con);

/// Replaces `EepromImage` by the EEPROM contents of `adapter` with the byte at
/// the offset (the second argument, checked by `check_change_arguments`) set
/// to the value (the third). Ends the run with `MessageCode::Usage`, after a
/// hint, before anything is read when the offset lies beyond the part the
/// adapter holds, and with `MessageCode::EepromError`, before anything is
/// written, when the part does not answer the whole read. Returns the
/// station address the part held before the change.
StationAddress change_byte(const Options& options, const hw::Adapter& adapter, EepromBuffer& EepromImage,
                           Console& con);

}  // namespace nvburn
