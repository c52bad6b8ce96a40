// cli.h: the nvdecode command: a map file told as a configuration file, or a
// configuration file shown as the map of the image nvburn would write.
#pragma once

#include <string>
#include <vector>

#include "util/command_output.h"

namespace nvburn::decode {

/// What a run of nvdecode prints, kept until it ends: on standard output the
/// configuration file, the map, or the help; on standard error diagnostics,
/// and what nvburn would print while reading a file.
using Output = CommandOutput;

/// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFile = 1;   ///< a file that cannot be read, or a configuration nvburn would refuse
inline constexpr int kExitUsage = 2;  ///< a command line that cannot be used

/// nvdecode with the arguments after the program name; returns its exit status.
int run(const std::vector<std::string>& args, Output& output);

/// The process entry: runs, then writes standard output and standard error.
int main_entry(int argc, char** argv);

}  // namespace nvburn::decode
