// command_line.cpp: refusing a mistyped command line before it costs an adapter.
#include "main/command_line.h"

#include <array>
#include <string_view>

#include "util/secrets.h"
#include "util/text_format.h"
#include "main/change_byte.h"
#include "main/help.h"
#include "main/run_end.h"
#include "main/switches.h"

namespace nvburn {

namespace {

// Judges the command line by its text alone. early_answer picks out requests for help or version,
// check_arguments refuses unknown or misplaced switches and returns the options, and
// check_adapter_choice runs later, once the number of adapters is known. All three walk the
// arguments and skip those that is_value marks as a file name or a /c operand, so such a value is
// not mistaken for a switch.
constexpr std::array<std::string_view, 13> kSwitchNames = {"/#1", "/#2", "/#3", "/#4", "/pci", "/cb", "/mf",
                                                           "/w",  "/r",  "/f",  "/?",  "/a",  "/c"};
// Each of these does what it says only as the first argument.
constexpr std::array<std::string_view, 3> kFirstOnly = {"/?", "/a", "/c"};

bool is_switch(std::string_view arg) {
  for (std::string_view name : kSwitchNames)
    if (switch_matches(arg, name)) return true;
  return false;
}

bool is_first_only(std::string_view arg) {
  // /cb is valid in any position, so it is let through before the loop compares the argument with
  // /c.
  if (switch_matches(arg, "/cb")) return false;
  for (std::string_view name : kFirstOnly)
    if (switch_matches(arg, name)) return true;
  return false;
}

/// Whether argument `i` is a value rather than a switch: /f's file name, or
/// the offset or value behind a leading /c.
bool is_value(const std::vector<std::string>& args, std::size_t i) {
  if (i > 0 && switch_matches(args[i - 1], "/f")) return true;
  // Behind a leading /c exactly positions 1 and 2 are values: in /c 1F 20 /#1 the last argument is
  // judged as a switch again.
  return i > 0 && i < 3 && first_switch(args) == FirstSwitch::Change;
}

[[noreturn]] void refuse(Console& con, const std::string& why) {
  con.hint(why);
  report_and_exit(MessageCode::Usage);
}

}  // namespace

std::optional<std::string> early_answer(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_value(args, i)) continue;
    // The first request in the line wins: --version --help prints the version.
    if (args[i] == "--help" || args[i] == "-h") return std::string(help_text());
    if (args[i] == "--version") return std::string("nvburn ") + NVBURN_VERSION + "\n";
  }
  return std::nullopt;
}

int print_answer(const std::string& answer, Console& con) {
  con.out(answer);
  if (!con.output_failed()) return 0;
  con.hint(output_failure(con));
  return 2;
}

Options check_arguments(const std::vector<std::string>& args, Console& con) {
  Options asked = read_switches(args, kMaxAdapterChoice);  // a /f without a name has its own message
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_value(args, i)) continue;
    const std::string& arg = args[i];
    if (!is_switch(arg))
      refuse(con, format_text("'%s' is not a switch; nothing was done (switches: /pci /cb /mf /w /r /f FILE /#1-/#4, "
                              "first only: /? /a /c OFFSET VALUE)",
                              without_secrets(arg).c_str()));
    if (i > 0 && is_first_only(arg)) refuse(con, "'" + arg + "' counts only as the first argument; nothing was done");
  }
  if (asked.first == FirstSwitch::Change) check_change_arguments(args, con);
  return asked;
}

void check_adapter_choice(const std::vector<std::string>& args, int found, Console& con) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_value(args, i)) continue;
    // Only numbers above `found` are tried: with two adapters these are /#3 and /#4, and with four
    // or more the loop does nothing.
    for (int n = found + 1; n <= kMaxAdapterChoice; ++n)
      if (switch_matches(args[i], "/#" + std::to_string(n)))
        refuse(con, format_text("'%s': there is no adapter %d, %d %s found; nothing was done", args[i].c_str(), n,
                                found, found == 1 ? "was" : "were"));
  }
}

}  // namespace nvburn
