// command_output.h: what a companion command prints, kept until it ends or passed on as it goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nvburn {

/// A command's two streams, filled while it runs, so that a whole run can be
/// captured in-process.
struct CommandOutput {
  std::string out;  ///< standard output
  std::string err;  ///< standard error
  /// Set by a process whose command may print more than it should hold:
  /// `flush_out` then writes `out` to standard output as the command goes.
  bool streamed = false;
  int write_error = 0;  ///< errno of the first write to standard output that failed
};

/// When `output` is streamed and `out` holds `least` bytes or more, writes
/// them to standard output and empties `out`. False once standard output
/// could not be written: the command should stop making more of it.
bool flush_out(CommandOutput& output, std::size_t least = 64 * 1024);

/// When `output` is streamed, writes what `err` holds to standard error now,
/// every secret of every line hidden, and empties it: for a command that
/// runs until it is stopped, whose words must not wait for its end.
void flush_err(CommandOutput& output);

/// Writes what `output.out` still holds to standard output, then `output.err`
/// to standard error with every secret of every line hidden, and returns the
/// exit status. A standard output that
/// could not be written adds "PROGRAM: write error: REASON" to standard error
/// and turns a `status` of 0 into `write_failure`: a full disk is no success.
int write_command_output(std::string_view program, CommandOutput& output, int status, int write_failure);

}  // namespace nvburn
