// switches.cpp: matching and applying the command-line switches.
#include "main/switches.h"

#include <cctype>

#include "base/messages.h"

namespace nvburn {

namespace {

constexpr std::string_view kAdapterChoice[] = {"/#1", "/#2", "/#3", "/#4"};

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A later /#1 still replaces an accepted choice, since 1 is never greater than
// the AdapterCount of 1 that the choice leaves.
void choose_adapter(RunState& run, std::string_view arg) {
  for (int n = 1; n <= 4; ++n) {
    if (!switch_matches(arg, kAdapterChoice[n - 1]) || n > run.adapters.AdapterCount) continue;
    run.SelectedAdapter = n;
    run.adapters.AdapterCount = 1;
  }
}

}  // namespace

bool switch_matches(std::string_view arg, std::string_view name) {
  if (arg.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (fold(arg[i]) != fold(name[i])) return false;
  return true;
}

void read_switches(RunState& run) {
  for (std::size_t i = 0; i < run.args.size(); ++i) {
    const std::string& arg = run.args[i];
    choose_adapter(run, arg);
    if (switch_matches(arg, "/pci")) run.BusKind = BusKindValue::Pci;
    if (switch_matches(arg, "/cb")) run.BusKind = BusKindValue::CardBus;
    if (switch_matches(arg, "/mf")) run.RunMode = RunModeKind::MultiFunction;
    if (switch_matches(arg, "/w")) run.RunMode = RunModeKind::WriteMap;
    if (switch_matches(arg, "/r")) run.RunMode = RunModeKind::ReadMap;
    if (switch_matches(arg, "/f")) {
      run.RunMode = RunModeKind::AssignFile;
      if (i + 1 >= run.args.size()) report_and_exit(MessageCode::FileNameMissing);
      // The whole name is taken, however long; the next argument is still
      // scanned as a switch in its own turn.
      run.config_file_names[kReplaceableVariant] = run.args[i + 1];
    }
  }
}

bool first_argument_is_change(const RunState& run) {
  return !run.args.empty() && switch_matches(run.args[0], "/c") && !switch_matches(run.args[0], "/cb");
}

}  // namespace nvburn
