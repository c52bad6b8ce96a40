// run_state.h: everything a run keeps from start-up to its end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/assignments.h"
#include "hw/discovery.h"
#include "base/image.h"
#include "base/variant_table.h"

namespace nvburn {

/// What the run does with each adapter; the last of /mf, /w, /r and /f wins.
enum class RunModeKind : int { Configure = 0, WriteMap = 1, ReadMap = 2, AssignFile = 3, MultiFunction = 5 };
/// The bus form given on the command line; the last of /pci and /cb wins.
enum class BusKindValue : int { NotGiven = 0, Pci = 1, CardBus = 2 };
/// What the pass's open file is for.
enum class MapModeKind : int { ConfigFile = 0, LoadMap = 1, DumpMap = 2 };

/// The configuration file of each `ChipVariant`; /f replaces the one of variant 5.
using ConfigFileNames = std::array<std::string, VariantTable.size()>;
ConfigFileNames default_config_file_names();

struct RunState {
  explicit RunState(std::vector<std::string> arguments);

  std::vector<std::string> args;  ///< the command line after the program name
  hw::AdapterTable adapters;      ///< holds `AdapterCount`
  std::uint16_t CurrentIoBase = 0;
  int SelectedAdapter = 0;
  RunModeKind RunMode = RunModeKind::Configure;
  BusKindValue BusKind = BusKindValue::NotGiven;
  int ChipVariant = 0;
  MapModeKind MapMode = MapModeKind::ConfigFile;
  int BusAnswer = 0;  ///< the operator's key at the bus question; 0 until asked

  bool ProgramSucceeded = false;
  bool ImageChanged = false;
  bool VerifyFailed = false;
  bool SkipNodeIdRewrite = false;

  EepromBuffer EepromImage = EepromTemplate;  ///< copied once, at start-up
  EepromBuffer ReadbackImage{};
  config::PerFileFlags file_flags;
  ConfigFileNames config_file_names = default_config_file_names();
};

}  // namespace nvburn
