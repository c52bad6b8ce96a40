// variant.cpp: model identification, the bus question and the opening of the pass's file.
#include "main/variant.h"

#include <optional>

#include "base/messages.h"

namespace nvburn {

namespace {

// Picks the file a pass works from and opens it. A map run takes the map file at once; any other
// run decodes two bytes read from the adapter's ports into a variant number, asks for the bus
// where the model has two forms, and uses the number to look up the file name. Results are kept in
// the run state, and a failed open ends the run, so a returned stream is open.
constexpr std::uint16_t kModelHigh = 0x43, kModelLow = 0x42;
constexpr const char* kMapFile = "5170X.map";

// The PCI variant of each two-form model; its CardBus variant is the next one.
constexpr int kPciVariant5170B = 2, kPciVariant5170C = 5, kPciVariant5170CPlus = 7;

// A bus kind already set in the run state settles the form without a question: for 5, PCI gives 5
// and CardBus 6.
int bus_variant(RunState& run, int pci_variant, Console& con) {
  if (run.BusKind == BusKindValue::Pci) return pci_variant;
  if (run.BusKind == BusKindValue::CardBus) return pci_variant + 1;
  // Asked at most once: a pass that asks either programs its adapter or ends the run.
  if (!run.ProgramSucceeded) run.BusAnswer = ask_bus_kind(con);
  // A key other than 1 or 2, or the end of input, ends the run with the usage message.
  if (run.BusAnswer == '1') return pci_variant;
  if (run.BusAnswer == '2') return pci_variant + 1;
  report_and_exit(MessageCode::Usage);
}

config::TextStream open_map(RunState& run, config::OpenMode mode, MapModeKind map_mode) {
  std::optional<config::TextStream> file = config::TextStream::open(kMapFile, mode);
  if (!file) report_and_exit(MessageCode::CannotOpenMap);
  run.MapMode = map_mode;
  return std::move(*file);
}

}  // namespace

Identification identify_variant(std::uint8_t reg43, std::uint8_t reg42) {
  // The mask keeps bits 2 to 6, so 0x7A counts as 0x78; with bit 7 of reg42 clear, that gives
  // variant 2 and needs the bus.
  const unsigned h = reg43 & 0x7C;
  const bool l7 = reg42 & 0x80, l6 = reg42 & 0x40;
  if (h == 0x7C && !l7) return {4, false};
  if (h == 0x78 && !l7) return {kPciVariant5170B, true};
  if (h == 0x74 && !l7 && !l6) return {kPciVariant5170C, true};
  if (h == 0x74 && l7 && !l6) return {kPciVariant5170CPlus, true};
  if ((h == 0x78 && l7 && !l6) || (h == 0x74 && !l7 && l6)) return {9, false};
  if (h == 0x74 && l7 && l6) return {10, false};
  if (h == 0x70) return {1, false};
  // Combinations not matched above, such as 0x78 with both high bits of reg42 set, fall to variant
  // 0.
  return {0, false};
}

int ask_bus_kind(Console& con) {
  con.out("Command line : NVBURN /pci    for PCI Lan \n");
  con.out("                NVBURN /cb     for Card Bus Lan \n");
  con.out(" Please Enter (1-2)  <1> PCI <2> Card Bus: ");
  return con.read_key();
}

config::TextStream identify_and_open(RunState& run, Platform& hw, Console& con) {
  // Map runs return before the ports are read and leave ChipVariant as it was.
  if (run.RunMode == RunModeKind::WriteMap) return open_map(run, config::OpenMode::Update, MapModeKind::LoadMap);
  if (run.RunMode == RunModeKind::ReadMap) return open_map(run, config::OpenMode::Create, MapModeKind::DumpMap);

  const std::uint8_t reg43 = hw.port_in(static_cast<std::uint16_t>(run.CurrentIoBase + kModelHigh));
  const std::uint8_t reg42 = hw.port_in(static_cast<std::uint16_t>(run.CurrentIoBase + kModelLow));
  const Identification id = identify_variant(reg43, reg42);
  run.ChipVariant = id.needs_bus ? bus_variant(run, id.ChipVariant, con) : id.ChipVariant;

  // ChipVariant can be 0 to 10 here, so the list needs a name at each of those positions.
  const std::string& name = run.config_file_names[static_cast<std::size_t>(run.ChipVariant)];
  std::optional<config::TextStream> file = config::TextStream::open(name, config::OpenMode::Update);
  if (!file) {
    con.hint("cannot open '" + name + "' in the current directory");
    if (run.ChipVariant == 0) report_and_exit(MessageCode::CannotOpenDefaultConfig);
    report_and_exit(MessageCode::CannotOpenVariantConfig, run.ChipVariant);
  }
  run.MapMode = MapModeKind::ConfigFile;
  return std::move(*file);
}

}  // namespace nvburn
