// gnu_options.h: a command line read as getopt_long reads it, from a table of option rows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace nvburn {

/// One option a command knows: its long name, its letter, and whether it takes a value.
struct OptionRow {
  std::string_view name;  ///< the long form, without "--"
  char letter;            ///< the short form, or 0 for none
  bool takes_value;       ///< a value follows, behind "=" or the letter, or in the next argument
  int id;                 ///< what the caller calls the option
};

/// An option as it stood on the command line.
struct GivenOption {
  int id;             ///< the row's id
  std::string value;  ///< empty for an option without a value
};

/// The options in the order given, and the operands in theirs.
struct ParsedCommandLine {
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
};

/// Reads the arguments after the program name as getopt_long would: long
/// options as --name or --name=value, short ones as -x, clustered, a value
/// behind its letter or in the next argument; "--" ends the options and a lone
/// "-" is an operand. Options and operands may come in any order. The
/// failure, in getopt's own wording, for an unknown option, a missing value
/// or a value given to an option without one.
Expected<ParsedCommandLine> parse_command_line(std::span<const OptionRow> rows, const std::vector<std::string>& args);

/// A command's own options read from the command line: `set` takes each
/// option in the order given, and the operands land in `operands`.
template <class Options>
Expected<Options> read_options(std::span<const OptionRow> rows, const std::vector<std::string>& args,
                               void (*set)(Options&, const GivenOption&), std::vector<std::string> Options::*operands) {
  Expected<ParsedCommandLine> line = parse_command_line(rows, args);
  if (!line) return line.error();
  Options options;
  for (const GivenOption& given : line->options) set(options, given);
  options.*operands = std::move(line->operands);
  return options;
}

}  // namespace nvburn
