// command_output.cpp: a companion command's streams written out at its end.
#include "base/command_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/secrets.h"

namespace nvburn {

// Standard output is flushed before the error text is masked and written, so a failed write can
// still add its own line there and affect the status.
int write_command_output(std::string_view program, CommandOutput& output, int status, int write_failure) {
  std::fwrite(output.out.data(), 1, output.out.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    output.err += std::string(program) + ": write error: " + std::strerror(errno) + "\n";
    // An earlier failure keeps its own status.
    if (status == 0) status = write_failure;
  }
  const std::string err = without_secrets_per_line(output.err);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}

}  // namespace nvburn
