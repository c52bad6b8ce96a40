// driver.cpp: the run driver.
#include "main/driver.h"

#include <cstdio>
#include <cstdlib>

#include "config/reader.h"
#include "hw/eeprom.h"
#include "hw/presence.h"
#include "image/checksum.h"
#include "image/map_file.h"
#include "image/station_address.h"
#include "main/backend.h"
#include "main/change_byte.h"
#include "base/messages.h"
#include "main/run_state.h"
#include "main/switches.h"
#include "base/text_format.h"
#include "main/variant.h"

namespace nvburn {

namespace {

constexpr unsigned kMultiFunctionBit = 5;

// Step 1: the switches, the adapter of the pass, and the one-shot /? and /a.
void choose_adapter(RunState& run, Platform& hw) {
  if (!run.args.empty()) read_switches(run);
  const int entry = run.SelectedAdapter != 0 ? run.SelectedAdapter : run.adapters.AdapterCount;
  run.CurrentIoBase = run.adapters.io_base(entry);
  if (run.args.empty()) return;
  if (switch_matches(run.args[0], "/?")) report_and_exit(MessageCode::Usage, kUsageAsked);
  if (switch_matches(run.args[0], "/a")) {
    hw::autoload(hw, run.CurrentIoBase);
    report_and_exit(MessageCode::AutoLoadComplete);
  }
}

// Steps 5 and 6.
void fill_image(RunState& run, config::TextStream& file, Console& con) {
  if (run.MapMode == MapModeKind::LoadMap) {
    run.SkipNodeIdRewrite = true;
    image::load_map(file, run.EepromImage);
  } else if (run.MapMode == MapModeKind::ConfigFile) {
    config::ConfigReader reader(file, con);
    config::apply_configuration(reader, run.EepromImage, run.file_flags, run.ChipVariant);
  }
}

// Steps 7 to 9: the /mf bit, the change test and the ENDID bound.
void check_image(RunState& run) {
  if (run.RunMode == RunModeKind::MultiFunction) run.EepromImage.set_bit(kOptionByte1F, kMultiFunctionBit, true);
  if (image::differs_from_template(run.EepromImage)) run.ImageChanged = true;
  if (run.file_flags.EndIdGiven() && !run.file_flags.EndIdInBound) report_and_exit(MessageCode::EndIdBoundary);
}

// Step 11.
void checksum_image(RunState& run) {
  if (VariantTable[static_cast<std::size_t>(run.ChipVariant)].has_checksum) image::compute_checksum(run.EepromImage);
}

// Steps 7 to 11; step 10 is the /c patch.
void finish_image(RunState& run, Platform& hw, Console& con) {
  check_image(run);
  if (first_argument_is_change(run)) change_byte(run, hw, con);
  checksum_image(run);
}

void write_and_verify(RunState& run, Platform& hw, Console& con) {
  const hw::EepromReport written = hw::eeprom_write_all(hw, run.CurrentIoBase, run.EepromImage);
  const hw::EepromReport read = hw::eeprom_read_all(hw, run.CurrentIoBase, run.ReadbackImage);
  const std::optional<unsigned> mismatch = image::first_mismatch(run.EepromImage, run.ReadbackImage);
  // One line names the first cause: after a write that stopped, or a read that
  // did, the words compared say nothing more about the part.
  if (!written.complete)
    con.hint(format_text("EEPROM at I/O base %04X never reported ready at word %u; the write was stopped",
                         run.CurrentIoBase, written.word));
  else if (!read.complete)
    con.hint(format_text("EEPROM at I/O base %04X did not answer the read of word %u", run.CurrentIoBase,
                         read.word));
  else if (mismatch)
    con.hint(format_text("verify failed at word %u: wrote %04X, read %04X", *mismatch,
                         run.EepromImage.word(*mismatch), run.ReadbackImage.word(*mismatch)));
  // A write that stopped early has failed, whatever the words compared show.
  run.VerifyFailed = mismatch.has_value() || !written.complete;
  if (run.VerifyFailed) report_and_exit(MessageCode::EepromError);
}

void program_adapter(RunState& run, config::TextStream& file, Platform& hw, Console& con) {
  write_and_verify(run, hw, con);
  run.ProgramSucceeded = true;
  con.out(image::success_report(run.ReadbackImage, run.ChipVariant, run.RunMode == RunModeKind::MultiFunction));
  hw::autoload(hw, run.CurrentIoBase);
  if (!file.rewind()) report_and_exit(MessageCode::FileOperationError);
  if (!run.SkipNodeIdRewrite) image::advance_and_rewrite_node_id(file, run.EepromImage, con);
}

// Step 12.
void finish_pass(RunState& run, config::TextStream& file, Platform& hw, Console& con) {
  if (run.MapMode == MapModeKind::DumpMap) {
    run.SkipNodeIdRewrite = true;
    // A map that does not hold what the part holds must not be reported as
    // saved: it would be programmed into the next card with /w.
    const hw::EepromReport read = hw::eeprom_read_all(hw, run.CurrentIoBase, run.EepromImage);
    if (!read.complete) {
      con.hint(format_text("EEPROM at I/O base %04X did not answer the read of word %u; nothing was saved",
                           run.CurrentIoBase, read.word));
      report_and_exit(MessageCode::EepromError);
    }
    if (!image::dump_map(file, run.EepromImage)) {
      con.hint(format_text("could not write %s", image::kMapFileName));
      report_and_exit(MessageCode::FileOperationError);
    }
    con.out("\n Save EEPROM content to 5170X.map \n");
  } else if (run.ImageChanged) {
    program_adapter(run, file, hw, con);
  } else {
    report_and_exit(MessageCode::NoSetting);
  }
}

void run_pass(RunState& run, Platform& hw, Console& con) {
  choose_adapter(run, hw);
  con.out(format_text("IOBASE = %02X  \n", run.CurrentIoBase));
  if (hw::presence_test(hw, run.CurrentIoBase) != 0) report_and_exit(MessageCode::NoCardFound);
  config::TextStream file = identify_and_open(run, hw, con);
  fill_image(run, file, con);
  finish_image(run, hw, con);
  finish_pass(run, file, hw, con);
}  // the pass's file is closed here

int run_passes(RunState& run, Platform& hw, Console& con) {
  con.out("NVB (v.600) ");
  if (hw::check_pci_bios(hw, con) == 0) report_and_exit(MessageCode::NoPciSystem);
  hw::scan_adapters(hw, run.adapters);
  if (run.adapters.AdapterCount == 0) report_and_exit(MessageCode::NoCardFound);
  while (run.adapters.AdapterCount > 0 && run.adapters.io_base(run.adapters.AdapterCount) != 0) {
    run_pass(run, hw, con);
    config::clear_per_file_flags(run.file_flags);
    --run.adapters.AdapterCount;
    if (run.adapters.AdapterCount > 0) con.out("\n Program the next NIC .........\n");
  }
  return run.ProgramSucceeded ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& args, Platform& hw, Console& con) {
  RunState state(args);
  try {
    return run_passes(state, hw, con);
  } catch (const RunEnd& end) {
    con.out(message_text(end.code, end.value));
    return exit_status(end.code, end.value);
  }
}

std::optional<EepromBuffer> first_pass_image(int ChipVariant, bool multi_function, config::TextStream& file,
                                                    Console& con) {
  RunState state({});
  state.ChipVariant = ChipVariant;
  if (multi_function) state.RunMode = RunModeKind::MultiFunction;
  try {
    fill_image(state, file, con);
    check_image(state);
    checksum_image(state);
    if (!state.ImageChanged) report_and_exit(MessageCode::NoSetting);
    return state.EepromImage;
  } catch (const RunEnd& end) {
    con.out(message_text(end.code, end.value));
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
