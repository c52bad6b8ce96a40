// command_line.h: the command lines a run refuses before it touches the PC, and the answers that need no PC.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/console.h"
#include "main/options.h"

namespace nvburn {

/// The help for --help or -h, or "nvburn VERSION\n" for --version, when the
/// command line asks for one of them; none otherwise. Either ends the run
/// at once (`print_answer`).
std::optional<std::string> early_answer(const std::vector<std::string>& args);

/// Prints an early answer and returns its status: 0, or 2 after a hint when
/// standard output could not take it (a help lost to a full disk is no help).
int print_answer(const std::string& answer, Console& con);

/// Ends the run before any hardware access when the arguments alone show
/// that it cannot do what was meant: `MessageCode::FileNameMissing` for a
/// /f without a name; `MessageCode::Usage`, after a hint naming the argument
/// and why, for an argument that is no switch (nor /f's name, nor a value of
/// a leading /c) and for /?, /a or /c anywhere but first; for a leading /c,
/// as `check_change_arguments` says. Otherwise returns the options the
/// arguments ask for.
Options check_arguments(const std::vector<std::string>& args, Console& con);

/// Ends the run with `MessageCode::Usage`, after a hint, when a /#n names an
/// adapter beyond the `found` ones: the run would otherwise work on others.
void check_adapter_choice(const std::vector<std::string>& args, int found, Console& con);

}  // namespace nvburn
