// file_use.h: whether the file given to /f served any adapter of the run.
#pragma once

#include <string>
#include <vector>

#include "util/console.h"
#include "main/identify.h"

namespace nvburn {

/// Whether `pass` works from the 5170C's file on PCI, the one file /f replaces.
bool works_from_replaced_file(const Pass& pass);

/// When the command line `args` gave /f a file and no pass of the run
/// worked from it (`ReplacedFileUsed`), says so on standard error: a name
/// mistyped, or given for a model it does not replace, must not pass for one
/// that served.
void tell_unused_file(const std::vector<std::string>& args, bool ReplacedFileUsed, Console& con);

}  // namespace nvburn
