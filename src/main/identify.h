// identify.h: which controller model the pass's adapter carries, and which file the pass works from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/console.h"
#include "util/folder.h"
#include "core/variant_table.h"
#include "config/text_stream.h"
#include "hw/adapter.h"
#include "main/options.h"
#include "main/stop_request.h"

namespace nvburn {

/// What the pass's open file is for.
enum class MapModeKind : int { ConfigFile = 0, LoadMap = 1, DumpMap = 2 };

/// One adapter's pass: the adapter, its model and the file it works from.
struct Pass {
  hw::Adapter adapter;
  ChipVariant variant = ChipVariant::Model5170;  ///< the 5170 in a map-file run: no checksum, no title
  MapModeKind MapMode = MapModeKind::ConfigFile;
  std::string file_name;
  std::optional<config::TextStream> file{};  ///< none for a dump, which makes a new map file
  std::optional<FileIdentity> map_before{};  ///< for a dump: what the map's name stood for when the pass began
  /// The operator's key at the bus question, this pass's or an earlier
  /// one's: once asked, it holds for the run. 0 until it has been asked.
  int BusAnswer = 0;
};

/// The pass's model as the ledger and the outcome name it: with its bus form
/// for a pass from a configuration file ("5170B-pci"); a pass of the map
/// (/w, /r) knows no bus form, so the controller's model alone, as its model
/// bytes tell it.
std::string pass_model(const Pass& pass);

/// The forms that an adapter of `model` may be programmed as, as far as the
/// run knows: its one form; for a model made as a PCI adapter and as a
/// CardBus card, the one that /pci or /cb (`given`) names, else the one that
/// the operator's `BusAnswer` names ('1' PCI, '2' CardBus), else both, PCI
/// first. The pass, the look at the files ahead and the map's check all ask it.
std::vector<ChipVariant> bus_forms(ChipVariant model, BusKindValue given, int BusAnswer);

/// Prints the bus question and returns the first key typed (EOF at the end of input).
int ask_bus_kind(Console& con);

/// Ends the run with `MessageCode::NoCardFound` when the platform says that
/// `adapter` must be left alone after all (on a running PC: a kernel driver
/// bound to it or to another function of its card, or its BAR 0 moved); the
/// platform's hint says why. Asked at the start of each pass, after every
/// wait for a person, and right before the first EEPROM word of the pass.
void require_still_free(const hw::Adapter& adapter, Console& con);

/// The model of `adapter` and the file of the pass: the map file in a /w or
/// /r run, else the model's configuration file. The bus form of a two-form
/// model comes from /pci or /cb, else from the operator, asked only while no
/// adapter has been programmed (`ProgramSucceeded`), else from the answer an
/// earlier pass was given (`BusAnswer`), which the pass keeps; a stop signal
/// while the operator is asked ends the run with `RunStopped`.
/// A file to update must be a regular file with a write permission bit; for
/// a dump, the map's name must hold no file that could not be replaced.
/// Ends the run with `MessageCode::CannotOpenDefaultConfig`,
/// `CannotOpenVariantConfig`, `Usage` or `CannotOpenMap`, after a hint
/// saying why, when it cannot.
Pass identify_and_open(const Options& options, const hw::Adapter& adapter, bool ProgramSucceeded, int BusAnswer,
                       const StopRequest& stop, Console& con);

/// Ends the run with the "Can not open file" message of the file of
/// `variant` (`MessageCode::CannotOpenDefaultConfig` or
/// `CannotOpenVariantConfig`), after `why` on standard error.
[[noreturn]] void cannot_open_config(ChipVariant variant, const std::string& why, Console& con);

}  // namespace nvburn
