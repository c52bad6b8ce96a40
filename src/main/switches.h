// switches.h: the operator's command-line switches.
#pragma once

#include <string_view>

#include "main/run_state.h"

namespace nvburn {

/// Whether `arg` counts as `name`: its first characters equal the switch's
/// text, letters in either case. "/PCIX" counts as "/pci"; "/p" does not.
bool switch_matches(std::string_view arg, std::string_view name);

/// Scans every argument in order and sets `RunMode`, `BusKind`, the /#n
/// choice and the file of variant 5. Ends the run with message 19 for a /f
/// without a file name.
void read_switches(RunState& run);

/// Whether the first argument is the /c switch (and not /cb).
bool first_argument_is_change(const RunState& run);

}  // namespace nvburn
