// driver.cpp: the run driver: start-up, one pass per adapter, and the end of the run.
#include "main/driver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/messages.h"
#include "base/text_format.h"
#include "base/texts.h"
#include "config/assignments.h"
#include "config/reader.h"
#include "hw/discovery.h"
#include "hw/eeprom.h"
#include "hw/presence.h"
#include "image/checksum.h"
#include "image/map_file.h"
#include "image/station_address.h"
#include "main/backend.h"
#include "main/change_byte.h"
#include "main/identify.h"
#include "main/run_state.h"
#include "main/switches.h"

namespace nvburn {

namespace {

constexpr unsigned kMultiFunctionBit = 5;

/// What the file of a pass left beside the image: nothing for a map file.
config::PerFileFlags fill_image(EepromBuffer& EepromImage, Pass& pass, Console& con) {
  if (pass.MapMode == MapModeKind::LoadMap) image::load_map(pass.file, EepromImage);
  if (pass.MapMode != MapModeKind::ConfigFile) return {};
  config::ConfigReader reader(pass.file, con, pass.file_name);
  return config::apply_configuration(reader, EepromImage, pass.variant);
}

// The /mf bit counts in the change test; the ENDID bound is checked after it.
void check_image(RunState& run, bool multi_function, const config::PerFileFlags& flags) {
  if (multi_function) run.EepromImage.set_bit(kOptionByte1F, kMultiFunctionBit, true);
  if (image::differs_from_template(run.EepromImage)) run.ImageChanged = true;
  if (flags.EndIdGiven() && !flags.EndIdInBound) report_and_exit(MessageCode::EndIdBoundary);
}

void checksum_image(EepromBuffer& EepromImage, ChipVariant variant) {
  if (variant_entry(variant).has_checksum) image::compute_checksum(EepromImage);
}

// Neither the /c patch nor the checksum decides whether anything is written:
// the change test has been made before them.
void finish_image(RunState& run, const Options& options, const Pass& pass, const config::PerFileFlags& flags,
                  Console& con) {
  check_image(run, options.multi_function(), flags);
  if (options.first == FirstSwitch::Change) change_byte(options, pass.adapter, run.EepromImage, con);
  checksum_image(run.EepromImage, pass.variant);
}

// One line names the first cause: after a write that stopped, or a read that
// did, the words compared say nothing more about the part.
std::string verify_fault(const hw::EepromReport& written, const hw::EepromReport& read,
                         std::optional<unsigned> mismatch, const EepromBuffer& image, const EepromBuffer& readback,
                         std::uint16_t io_base) {
  if (!written.complete)
    return format_text("EEPROM at I/O base %04X never reported ready at word %u; the write was stopped", io_base,
                       written.word);
  if (!read.complete)
    return format_text("EEPROM at I/O base %04X did not answer the read of word %u", io_base, read.word);
  if (mismatch)
    return format_text("verify failed at word %u: wrote %04X, read %04X", *mismatch, image.word(*mismatch),
                       readback.word(*mismatch));
  return {};
}

/// Writes the image, reads it back and returns what was read; ends the run
/// with `MessageCode::EepromError` when it does not verify. A write that
/// stopped early has failed, whatever the words compared show.
EepromBuffer write_and_verify(const EepromBuffer& image, const hw::Adapter& adapter, Console& con) {
  EepromBuffer readback{};
  const hw::EepromReport written = hw::eeprom_write_all(adapter, image);
  const hw::EepromReport read = hw::eeprom_read_all(adapter, readback);
  const std::optional<unsigned> mismatch = image::first_mismatch(image, readback);
  const std::string fault = verify_fault(written, read, mismatch, image, readback, adapter.io_base());
  if (fault.empty()) return readback;
  con.hint(fault);
  report_and_exit(MessageCode::EepromError);
}

void program_adapter(RunState& run, const Options& options, Pass& pass, Console& con) {
  const EepromBuffer ReadbackImage = write_and_verify(run.EepromImage, pass.adapter, con);
  run.ProgramSucceeded = true;
  con.out(texts::success_report(ReadbackImage, map_title(pass.variant, options.multi_function())));
  hw::autoload(pass.adapter);
  if (!pass.file.rewind()) report_and_exit(MessageCode::FileOperationError);
  if (!options.SkipNodeIdRewrite()) image::advance_and_rewrite_node_id(pass.file, run.EepromImage, con);
}

// A map that does not hold what the part holds must not be reported as
// saved: it would be programmed into the next card with /w.
void dump_adapter(EepromBuffer& EepromImage, Pass& pass, Console& con) {
  const hw::EepromReport read = hw::eeprom_read_all(pass.adapter, EepromImage);
  if (!read.complete) {
    con.hint(format_text("EEPROM at I/O base %04X did not answer the read of word %u; nothing was saved",
                         pass.adapter.io_base(), read.word));
    report_and_exit(MessageCode::EepromError);
  }
  if (read.all_zero) {
    con.hint(format_text("EEPROM at I/O base %04X read 0000 in every word, the signature word too: the part "
                         "looks absent (DO held low); nothing was saved",
                         pass.adapter.io_base()));
    report_and_exit(MessageCode::EepromError);
  }
  if (!image::dump_map(pass.file, EepromImage)) {
    con.hint(format_text("could not write %s", image::kMapFileName));
    report_and_exit(MessageCode::FileOperationError);
  }
  con.out(texts::kMapSaved);
}

void finish_pass(RunState& run, const Options& options, Pass& pass, Console& con) {
  if (pass.MapMode == MapModeKind::DumpMap)
    dump_adapter(run.EepromImage, pass, con);
  else if (run.ImageChanged)
    program_adapter(run, options, pass, con);
  else
    report_and_exit(MessageCode::NoSetting);
}

// /? and /a end the run before the adapter is looked at.
void first_switch_alone(const Options& options, const hw::Adapter& adapter) {
  if (options.first == FirstSwitch::Usage) report_and_exit(MessageCode::Usage, kUsageAsked);
  if (options.first == FirstSwitch::AutoLoad) {
    hw::autoload(adapter);
    report_and_exit(MessageCode::AutoLoadComplete);
  }
}

void run_pass(RunState& run, const Options& options, const hw::Adapter& adapter, Console& con) {
  if (!adapter.platform().adapter_still_free(adapter.io_base(), con)) report_and_exit(MessageCode::NoCardFound);
  first_switch_alone(options, adapter);
  con.out(texts::iobase_line(adapter.io_base()));
  if (hw::presence_test(adapter) != 0) report_and_exit(MessageCode::NoCardFound);
  Pass pass = identify_and_open(options, adapter, run.ProgramSucceeded, run.BusAnswer, con);
  const config::PerFileFlags flags = fill_image(run.EepromImage, pass, con);
  finish_image(run, options, pass, flags, con);
  finish_pass(run, options, pass, con);
}  // the pass's file is closed here

std::string_view mechanism_line(std::uint16_t bios) {
  if (bios == 1) return texts::kMechanismOne;
  if (bios == 2) return texts::kMechanismTwo;
  return {};
}

hw::AdapterTable start_up(Platform& hw, Console& con) {
  con.out(texts::kBanner);
  const std::uint16_t bios = hw::check_pci_bios(hw);
  con.out(mechanism_line(bios));
  if (bios == 0) report_and_exit(MessageCode::NoPciSystem);
  hw::AdapterTable adapters = hw::scan_adapters(hw);
  if (adapters.AdapterCount() == 0) report_and_exit(MessageCode::NoCardFound);
  return adapters;
}

// The passes take the adapters from the last found to the first, or the one
// /#n chose; an entry whose I/O base is 0 ends them when its turn comes. The
// switches are read when the first pass begins.
int run_passes(const std::vector<std::string>& args, Platform& hw, Console& con) {
  const hw::AdapterTable adapters = start_up(hw, con);
  RunState run;
  std::optional<Options> options;
  for (int remaining = adapters.AdapterCount(); remaining > 0 && adapters.entry(remaining).io_base != 0;) {
    if (!options) {
      options = read_switches(args, adapters.AdapterCount());
      if (options->SelectedAdapter != 0) remaining = 1;
    }
    const int entry = options->SelectedAdapter != 0 ? options->SelectedAdapter : remaining;
    run_pass(run, *options, hw::Adapter(hw, adapters.entry(entry).io_base), con);
    if (--remaining > 0) con.out(texts::kNextNic);
  }
  return run.ProgramSucceeded ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& args, Platform& hw, Console& con) {
  try {
    return run_passes(args, hw, con);
  } catch (const RunEnd& end) {
    con.out(texts::message_text(end.code, end.value));
    return exit_status(end.code, end.value);
  }
}

std::optional<EepromBuffer> first_pass_image(ChipVariant variant, bool multi_function, config::TextStream& file,
                                             Console& con, const std::string& name) {
  RunState run;
  try {
    config::ConfigReader reader(file, con, name);
    const config::PerFileFlags flags = config::apply_configuration(reader, run.EepromImage, variant);
    check_image(run, multi_function, flags);
    checksum_image(run.EepromImage, variant);
    if (!run.ImageChanged) report_and_exit(MessageCode::NoSetting);
    return run.EepromImage;
  } catch (const RunEnd& end) {
    con.out(texts::message_text(end.code, end.value));
    return std::nullopt;
  }
}

int main_entry(int argc, char** argv) {
  StdConsole con;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::unique_ptr<Backend> backend = open_backend(std::getenv("NVBURN_BENCH"), con);
  if (!backend) return 2;
  int status = run(args, backend->platform(), con);
  if (!backend->finish(con)) status = 2;
  std::fflush(stdout);
  return status;
}

}  // namespace nvburn
