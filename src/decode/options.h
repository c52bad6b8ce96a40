// options.h: nvdecode's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/expected.h"

namespace nvburn::decode {

/// What the command line asks for.
struct Options {
  bool help = false;
  bool version = false;
  bool image = false;           ///< --image: build the image from a configuration file
  bool multi_function = false;  ///< --mf: build it as nvburn /mf does
  std::optional<std::string> model;
  std::vector<std::string> files;
};

/// Reads the arguments after the program name, as getopt_long would: long
/// options as --name or --name=value, short ones as -x, clustered, a value
/// behind its letter or in the next argument, and "--" ends the options. The
/// failure says why for an unknown option or a missing value.
Expected<Options> parse_options(const std::vector<std::string>& args);

}  // namespace nvburn::decode
