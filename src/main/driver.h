// driver.h: the run driver: start-up, the pass over each adapter, and the end of the run.
#pragma once

#include <string>
#include <vector>

#include "hw/platform.h"
#include "main/console.h"

namespace nvburn {

/// One whole run over the PC that `hw` reaches, with the command line after
/// the program name. Returns the exit status: 0 when an adapter was written
/// and verified (or /a finished, or /? was asked), 1 when the passes ran out
/// without one, 2 when a message ended the run.
int run(const std::vector<std::string>& args, hw::Platform& hw, Console& con);

/// The process entry: picks the simulated or the real PC and runs.
int main_entry(int argc, char** argv);

}  // namespace nvburn
