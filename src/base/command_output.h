// command_output.h: what a companion command prints, kept until it ends and written out then.
#pragma once

#include <string>
#include <string_view>

namespace nvburn {

/// A command's two streams, filled while it runs, so that a whole run can be
/// captured in-process.
struct CommandOutput {
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Writes `output.out` to standard output, then `output.err` to standard
/// error with every secret of every line hidden, and returns the exit status. A standard output that cannot be
/// written adds "PROGRAM: write error: REASON" to standard error and turns a
/// `status` of 0 into `write_failure`: a full disk is no success.
int write_command_output(std::string_view program, CommandOutput& output, int status, int write_failure);

}  // namespace nvburn
