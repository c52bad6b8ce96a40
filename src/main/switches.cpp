// switches.cpp: matching and applying the command-line switches.
#include "main/switches.h"

#include "util/ascii.h"
#include "main/run_end.h"

namespace nvburn {

namespace {

constexpr std::string_view kAdapterChoice[] = {"/#1", "/#2", "/#3", "/#4"};

// An accepted /#n leaves one adapter to work on, so a later /#1 still
// replaces the choice while a later /#2 to /#4 is ignored.
void choose_adapter(Options& options, int& AdapterCount, std::string_view arg) {
  for (int n = 1; n <= kMaxAdapterChoice; ++n) {
    if (!switch_matches(arg, kAdapterChoice[n - 1]) || n > AdapterCount) continue;
    options.SelectedAdapter = n;
    AdapterCount = 1;
  }
}

}  // namespace

FirstSwitch first_switch(const std::vector<std::string>& args) {
  if (args.empty()) return FirstSwitch::None;
  if (switch_matches(args[0], "/?")) return FirstSwitch::Usage;
  if (switch_matches(args[0], "/a")) return FirstSwitch::AutoLoad;
  if (switch_matches(args[0], "/c") && !switch_matches(args[0], "/cb")) return FirstSwitch::Change;
  return FirstSwitch::None;
}

ConfigFileNames default_config_file_names() {
  ConfigFileNames names;
  for (const VariantEntry& row : VariantTable) names[variant_index(row.variant)] = std::string(row.config_file);
  return names;
}

bool switch_matches(std::string_view arg, std::string_view name) { return begins_with_folded(arg, name); }

Options read_switches(const std::vector<std::string>& args, int AdapterCount) {
  Options options;
  options.args = args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    choose_adapter(options, AdapterCount, arg);
    if (switch_matches(arg, "/pci")) options.BusKind = BusKindValue::Pci;
    if (switch_matches(arg, "/cb")) options.BusKind = BusKindValue::CardBus;
    if (switch_matches(arg, "/mf")) options.RunMode = RunModeKind::MultiFunction;
    if (switch_matches(arg, "/w")) options.RunMode = RunModeKind::WriteMap;
    if (switch_matches(arg, "/r")) options.RunMode = RunModeKind::ReadMap;
    if (switch_matches(arg, "/f")) {
      options.RunMode = RunModeKind::AssignFile;
      if (i + 1 >= args.size()) report_and_exit(MessageCode::FileNameMissing);
      // The whole name is taken, however long; the next argument is still
      // scanned as a switch in its own turn.
      options.config_file_names[variant_index(kReplaceableVariant)] = args[i + 1];
    }
  }
  options.first = first_switch(args);
  return options;
}

}  // namespace nvburn
