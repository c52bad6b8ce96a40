// help.h: nvburn --help: what the tool does, each switch and option, its environment and its manual.
#pragma once

#include <string_view>

namespace nvburn {

/// The help of --help and -h, ending with a line end. The usage of /? is
/// the tool's fixed text; this one is for a person who meets the tool.
std::string_view help_text();

}  // namespace nvburn
