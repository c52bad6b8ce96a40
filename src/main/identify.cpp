// identify.cpp: the bus question and the opening of the pass's file.
#include "main/identify.h"

#include <sys/stat.h>

#include <optional>

#include "core/texts.h"
#include "hw/model.h"
#include "image/map_file.h"
#include "main/bus_question.h"
#include "main/run_end.h"

namespace nvburn {

namespace {

ChipVariant bus_form(ChipVariant pci, const Options& options, const hw::Adapter& adapter, bool ProgramSucceeded,
                     int& BusAnswer, const StopRequest& stop, Console& con) {
  if (options.BusKind != BusKindValue::NotGiven) return bus_forms(pci, options.BusKind, 0).front();
  // Asked at most once: a pass that asks either programs its adapter or ends the run.
  if (!ProgramSucceeded) {
    con.hint(bus_question_hint(pci, adapter.io_base(), options.config_file_names));
    BusAnswer = ask_bus_kind(con);
  }
  // A Ctrl-C at the question ends the wait for the key: it is no answer.
  if (stop.wanted()) end_stopped(stop, "stopped by ", " at the bus question; nothing was written");
  // While the operator thought, a driver may have taken the adapter.
  if (!ProgramSucceeded) require_still_free(adapter, con);
  const std::vector<ChipVariant> forms = bus_forms(pci, options.BusKind, BusAnswer);
  if (forms.size() == 1) return forms.front();
  con.hint(bus_answer_refusal(BusAnswer, !ProgramSucceeded, pci, adapter.io_base()));
  report_and_exit(MessageCode::Usage);
}

[[noreturn]] void cannot_open_map(Console& con, const std::string& why) {
  con.hint(std::string("cannot open '") + image::kMapFileName + "' in the current directory: " + why);
  report_and_exit(MessageCode::CannotOpenMap);
}

Pass open_map(const hw::Adapter& adapter, int BusAnswer, Console& con) {
  Expected<config::TextStream> file = config::TextStream::open(image::kMapFileName, config::OpenMode::Update);
  if (!file) cannot_open_map(con, file.error().why);
  return {.adapter = adapter,
          .MapMode = MapModeKind::LoadMap,
          .file_name = image::kMapFileName,
          .file = std::move(*file),
          .BusAnswer = BusAnswer};
}

// The dump replaces the map through a rename, which would take the place of
// a read-only map or a FIFO, device or directory planted at its name: each
// is refused as a map that cannot be opened would be. A link is replaced,
// never written through.
Pass prepare_dump(const hw::Adapter& adapter, int BusAnswer, Console& con) {
  struct stat status {};
  if (::lstat(image::kMapFileName, &status) == 0) {
    if (S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ||
        S_ISSOCK(status.st_mode))
      cannot_open_map(con, "it is not a regular file");
    if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0)
      cannot_open_map(con, "it is read-only (no write permission in its mode)");
  }
  const Expected<Folder> here = Folder::current();
  if (!here) cannot_open_map(con, here.error().why);
  return {.adapter = adapter,
          .MapMode = MapModeKind::DumpMap,
          .file_name = image::kMapFileName,
          .map_before = here->identity(image::kMapFileName),
          .BusAnswer = BusAnswer};
}

}  // namespace

std::string pass_model(const Pass& pass) {
  if (pass.MapMode != MapModeKind::ConfigFile)
    return std::string(variant_entry(hw::identify_variant(pass.adapter.model_bytes())).model);
  return model_name(pass.variant);
}

void require_still_free(const hw::Adapter& adapter, Console& con) {
  if (!adapter.platform().adapter_still_free(adapter.io_base(), con)) report_and_exit(MessageCode::NoCardFound);
}

int ask_bus_kind(Console& con) {
  con.out(texts::kBusQuestion);
  return con.read_key();
}

std::vector<ChipVariant> bus_forms(ChipVariant model, BusKindValue given, int BusAnswer) {
  if (!has_two_bus_forms(model) || given == BusKindValue::Pci) return {model};
  if (given == BusKindValue::CardBus) return {cardbus_form(model)};
  if (BusAnswer == '1') return {model};
  if (BusAnswer == '2') return {cardbus_form(model)};
  return {model, cardbus_form(model)};
}

Pass identify_and_open(const Options& options, const hw::Adapter& adapter, bool ProgramSucceeded, int BusAnswer,
                       const StopRequest& stop, Console& con) {
  if (options.RunMode == RunModeKind::WriteMap) return open_map(adapter, BusAnswer, con);
  if (options.RunMode == RunModeKind::ReadMap) return prepare_dump(adapter, BusAnswer, con);

  ChipVariant variant = hw::identify_variant(adapter.model_bytes());
  if (has_two_bus_forms(variant))
    variant = bus_form(variant, options, adapter, ProgramSucceeded, BusAnswer, stop, con);

  const std::string& name = options.config_file_names[variant_index(variant)];
  Expected<config::TextStream> file = config::TextStream::open(name, config::OpenMode::Update);
  if (!file)
    cannot_open_config(variant, "cannot open '" + name + "' in the current directory: " + file.error().why, con);
  return {.adapter = adapter,
          .variant = variant,
          .MapMode = MapModeKind::ConfigFile,
          .file_name = name,
          .file = std::move(*file),
          .BusAnswer = BusAnswer};
}

void cannot_open_config(ChipVariant variant, const std::string& why, Console& con) {
  con.hint(why);
  if (variant == ChipVariant::Model5170) report_and_exit(MessageCode::CannotOpenDefaultConfig);
  report_and_exit(MessageCode::CannotOpenVariantConfig, static_cast<int>(variant));
}

}  // namespace nvburn
