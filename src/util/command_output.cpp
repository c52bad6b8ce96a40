// command_output.cpp: a companion command's standard output, passed on as it goes or at its end.
#include "util/command_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/secrets.h"

namespace nvburn {

namespace {

/// Writes `out` to standard output; records the reason once it fails.
void write_out(CommandOutput& output) {
  if (output.write_error == 0) {
    errno = 0;
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) output.write_error = errno != 0 ? errno : EIO;
  }
  output.out.clear();
}

}  // namespace

bool flush_out(CommandOutput& output, std::size_t least) {
  if (output.streamed && output.out.size() >= least) write_out(output);
  return output.write_error == 0;
}

void flush_err(CommandOutput& output) {
  if (!output.streamed || output.err.empty()) return;
  const std::string err = without_secrets_per_line(output.err);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  output.err.clear();
}

int write_command_output(std::string_view program, CommandOutput& output, int status, int write_failure) {
  write_out(output);
  if (output.write_error != 0) {
    output.err += std::string(program) + ": write error: " + std::strerror(output.write_error) + "\n";
    if (status == 0) status = write_failure;
  }
  const std::string err = without_secrets_per_line(output.err);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}

}  // namespace nvburn
