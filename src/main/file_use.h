// file_use.h: whether the file given to /f served any adapter of the run.
#pragma once

#include <string>
#include <vector>

#include "util/console.h"
#include "main/identify.h"
#include "main/run_state.h"

namespace nvburn {

/// Keeps in `run` that the pass worked from the 5170C's file on PCI, the
/// one file /f replaces.
void note_file_use(RunState& run, const Pass& pass);

/// When the command line `args` gave /f a file and the run's passes ended
/// without working from it, says so on standard error: a name mistyped, or
/// given for a model it does not replace, must not pass for one that served.
void tell_unused_file(const std::vector<std::string>& args, const RunState& run, Console& con);

}  // namespace nvburn
