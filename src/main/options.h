// options.h: what the operator's command line asks of a run, read once.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/variant_table.h"

namespace nvburn {

/// What the run does with each adapter; the last of /mf, /w, /r and /f wins.
/// /f's value replaces an earlier /mf, /w or /r and programs from the files.
enum class RunModeKind : int { Configure = 0, WriteMap = 1, ReadMap = 2, AssignFile = 3, MultiFunction = 5 };
/// The bus form given on the command line; the last of /pci and /cb wins.
enum class BusKindValue : int { NotGiven = 0, Pci = 1, CardBus = 2 };
/// The one-shot operations that count only as the first argument.
enum class FirstSwitch { None, Usage, AutoLoad, Change };

/// The configuration file of each `ChipVariant`; /f replaces the 5170C's on PCI.
using ConfigFileNames = std::array<std::string, VariantTable.size()>;
ConfigFileNames default_config_file_names();

/// The switches, as every pass of the run sees them.
struct Options {
  std::vector<std::string> args;  ///< the command line after the program name
  RunModeKind RunMode = RunModeKind::Configure;
  BusKindValue BusKind = BusKindValue::NotGiven;
  int SelectedAdapter = 0;  ///< 1 to 4, the adapter /#n chose; 0 for every adapter
  FirstSwitch first = FirstSwitch::None;
  ConfigFileNames config_file_names = default_config_file_names();

  /// Whether the pass works from the map file instead of a configuration file.
  bool uses_map() const { return RunMode == RunModeKind::WriteMap || RunMode == RunModeKind::ReadMap; }
  /// Whether /mf is in force.
  bool multi_function() const { return RunMode == RunModeKind::MultiFunction; }
  /// After /c, /w and /r the station address is neither advanced nor rewritten.
  bool SkipNodeIdRewrite() const { return first == FirstSwitch::Change || uses_map(); }
};

}  // namespace nvburn
