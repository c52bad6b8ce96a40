// options.h: nvledger's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nvburn::nvledger {

/// How the rows of list, find and reserved are printed.
enum class Form { Text, Csv, Json };

/// What the command line asks for.
struct Options {
  bool help = false;
  bool version = false;
  std::optional<std::string> ledger;  ///< --ledger, in place of NVBURN_LEDGER
  Form form = Form::Text;
  bool csv = false, json = false;     ///< --csv, --json stood on the line
  std::optional<std::string> since;   ///< --since TIME, as given
  std::optional<std::string> station; ///< --station NAME
  std::optional<std::string> state;   ///< --state STATE, as given
  std::optional<std::string> until;   ///< --until TIME, as given
  std::optional<std::string> html;    ///< --html FILE
  std::optional<std::string> watch;   ///< --watch SECONDS, as given
  std::optional<std::string> warn_below;  ///< --warn-below N, as given
  std::optional<std::string> warn_days;   ///< --warn-days D, as given
  bool skip_held = false;             ///< --skip-held
  std::vector<std::string> operands;  ///< the command and its arguments
};

/// Reads the arguments after the program name, options anywhere among the
/// operands; sets `error` and returns none when they cannot be read.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

}  // namespace nvburn::nvledger
