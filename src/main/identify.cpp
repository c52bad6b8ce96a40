// identify.cpp: the bus question and the opening of the pass's file.
#include "main/identify.h"

#include <optional>

#include "base/messages.h"
#include "base/texts.h"
#include "hw/model.h"
#include "image/map_file.h"

namespace nvburn {

namespace {

ChipVariant bus_form(ChipVariant pci, const Options& options, bool ProgramSucceeded, int& BusAnswer, Console& con) {
  if (options.BusKind == BusKindValue::Pci) return pci;
  if (options.BusKind == BusKindValue::CardBus) return cardbus_form(pci);
  // Asked at most once: a pass that asks either programs its adapter or ends the run.
  if (!ProgramSucceeded) BusAnswer = ask_bus_kind(con);
  if (BusAnswer == '1') return pci;
  if (BusAnswer == '2') return cardbus_form(pci);
  report_and_exit(MessageCode::Usage);
}

Pass open_map(const hw::Adapter& adapter, config::OpenMode mode, MapModeKind map_mode) {
  std::optional<config::TextStream> file = config::TextStream::open(image::kMapFileName, mode);
  if (!file) report_and_exit(MessageCode::CannotOpenMap);
  return {adapter, ChipVariant::Model5170, map_mode, image::kMapFileName, std::move(*file)};
}

}  // namespace

int ask_bus_kind(Console& con) {
  con.out(texts::kBusQuestion);
  return con.read_key();
}

Pass identify_and_open(const Options& options, const hw::Adapter& adapter, bool ProgramSucceeded, int& BusAnswer,
                       Console& con) {
  if (options.RunMode == RunModeKind::WriteMap) return open_map(adapter, config::OpenMode::Update, MapModeKind::LoadMap);
  if (options.RunMode == RunModeKind::ReadMap) return open_map(adapter, config::OpenMode::Create, MapModeKind::DumpMap);

  ChipVariant variant = hw::identify_variant(adapter.model_bytes());
  if (has_two_bus_forms(variant)) variant = bus_form(variant, options, ProgramSucceeded, BusAnswer, con);

  const std::string& name = options.config_file_names[variant_index(variant)];
  std::optional<config::TextStream> file = config::TextStream::open(name, config::OpenMode::Update);
  if (!file) {
    con.hint("cannot open '" + name + "' in the current directory");
    if (variant == ChipVariant::Model5170) report_and_exit(MessageCode::CannotOpenDefaultConfig);
    report_and_exit(MessageCode::CannotOpenVariantConfig, static_cast<int>(variant));
  }
  return {adapter, variant, MapModeKind::ConfigFile, name, std::move(*file)};
}

}  // namespace nvburn
