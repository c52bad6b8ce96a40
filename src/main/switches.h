// switches.h: the operator's command-line switches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/options.h"

namespace nvburn {

/// The highest adapter /#n can choose.
inline constexpr int kMaxAdapterChoice = 4;

/// Which of /?, /a and /c the first argument is, if any ("/cb" is none).
FirstSwitch first_switch(const std::vector<std::string>& args);

/// Whether `arg` counts as `name`: its first characters equal the switch's
/// text, letters in either case. "/PCIX" counts as "/pci"; "/p" does not.
bool switch_matches(std::string_view arg, std::string_view name);

/// Scans every argument in order. `AdapterCount` is the number of adapters
/// found: a /#n above it is ignored. Ends the run with
/// `MessageCode::FileNameMissing` for a /f without a file name. The same
/// arguments always give the same options.
Options read_switches(const std::vector<std::string>& args, int AdapterCount);

}  // namespace nvburn
