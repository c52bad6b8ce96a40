// change_byte.h: the /c switch: one byte of the adapter's present EEPROM contents changed.
#pragma once

#include <optional>
#include <string>

#include "base/platform.h"
#include "base/console.h"
#include "main/run_state.h"

namespace nvburn {

/// The base-16 conversion of a whole argument: blanks in front, a sign and a
/// 0x prefix allowed, digits of either case. Anything behind the number, no
/// digits at all, or a number out of range gives -1.
long convert_hex_argument(const std::string& text);

/// Replaces `EepromImage` by the EEPROM contents of the pass's adapter with
/// the byte at the offset (second argument) set to the low eight bits of the
/// value (third argument), and sets `SkipNodeIdRewrite`. Ends the run with
/// message 17, before anything is read, when either is missing, is not a
/// hexadecimal number, or the offset lies outside the image.
void change_byte(RunState& run, Platform& hw, Console& con);

}  // namespace nvburn
