// driver.cpp: the run driver: start-up, one pass per adapter, and the end of the run.
#include "main/driver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/messages.h"
#include "util/standard_streams.h"
#include "util/text_format.h"
#include "core/texts.h"
#include "config/assignments.h"
#include "config/reader.h"
#include "hw/discovery.h"
#include "hw/eeprom.h"
#include "hw/presence.h"
#include "image/checksum.h"
#include "image/map_file.h"
#include "image/station_address.h"
#include "main/adapter_list.h"
#include "main/backend.h"
#include "main/change_byte.h"
#include "main/command_line.h"
#include "main/file_use.h"
#include "main/identify.h"
#include "main/map_check.h"
#include "main/pass_files.h"
#include "main/program.h"
#include "main/run_state.h"
#include "main/series_lock.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

constexpr unsigned kMultiFunctionBit = 5;

/// What the file of a pass left beside the image: nothing for a map file,
/// which is refused when damaged and told when of another model.
config::PerFileFlags fill_image(RunState& run, const Options& options, Pass& pass, Console& con) {
  if (pass.MapMode == MapModeKind::LoadMap) {
    const image::MapLoad load = image::load_map(*pass.file, run.EepromImage);
    config::stop_at_read_error(*pass.file, pass.file_name, con);
    if (options.first != FirstSwitch::Change) {  // a /c writes the board's own contents
      refuse_damaged_map(load, where_stopped(run));
      warn_foreign_map(options, pass, run.EepromImage, con);
    }
  }
  if (pass.MapMode != MapModeKind::ConfigFile) return {};
  config::ConfigReader reader(*pass.file, con, pass.file_name);
  return config::apply_configuration(reader, run.EepromImage, pass.variant);
}

[[noreturn]] void beyond_end(const EepromBuffer& EepromImage, const config::PerFileFlags& flags,
                             const std::string& name, Console& con) {
  const std::string file = name.empty() ? "the configuration file" : name;
  if (flags.EndIdRead)
    con.hint(file + ": the next adapter would get " + StationAddress::of_image(EepromImage).node_id_text() +
             ", beyond its ENDID " + flags.EndID.node_id_text() +
             " (of which the last three bytes count); nothing was written to it");
  else
    con.hint(file + ": its ENDID line gives no address (see the warning above), so no adapter is within it; nothing "
                    "was written to it");
  report_and_exit(MessageCode::EndIdBoundary);
}

// The /mf bit counts in the change test; the ENDID bound is checked after it,
// unless the ledger's pool bounds the series instead.
void check_image(RunState& run, bool multi_function, const config::PerFileFlags& flags, const std::string& name,
                 Console& con) {
  if (multi_function) run.EepromImage.set_bit(kOptionByte1F, kMultiFunctionBit, true);
  if (image::differs_from_template(run.EepromImage)) run.ImageChanged = true;
  if (flags.EndIdGiven() && !flags.EndIdInBound && !run.ledger.draws_from_pool())
    beyond_end(run.EepromImage, flags, name, con);
}

void checksum_image(EepromBuffer& EepromImage, ChipVariant variant) {
  if (variant_entry(variant).has_checksum) image::compute_checksum(EepromImage);
}

// Neither the /c patch nor the checksum decides whether anything is written:
// the change test has been made before them. For /c, the address the board
// held before.
std::optional<StationAddress> finish_image(RunState& run, const Options& options, const Pass& pass,
                                           const config::PerFileFlags& flags, Console& con) {
  check_image(run, options.multi_function(), flags, pass.file_name, con);
  std::optional<StationAddress> before;
  if (options.first == FirstSwitch::Change) before = change_byte(options, pass.adapter, run.EepromImage, con);
  checksum_image(run.EepromImage, pass.variant);
  return before;
}

void finish_pass(RunState& run, const Options& options, Pass& pass, const config::PerFileFlags& flags,
                 const std::optional<StationAddress>& before, const StopRequest& stop, Console& con) {
  if (pass.MapMode == MapModeKind::DumpMap)
    dump_adapter(run, pass, con);
  else if (run.ImageChanged)
    program_adapter(run, options, pass, flags, before, stop, con);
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

// A stop asked for before the adapter's first word is written ends the run
// with nothing of it done; once the write has begun, the adapter is finished.
// The first pass looks at the files of the adapters `later` before it writes.
void run_pass(RunState& run, const Options& options, const hw::Adapter& adapter, const std::vector<hw::Adapter>& later,
              const StopRequest& stop, Console& con) {
  check_stop(run, stop, con);
  require_still_free(adapter, con);  // /a's reload follows at once
  first_switch_alone(options, adapter);
  con.out(texts::iobase_line(adapter.io_base()));
  if (hw::presence_test(adapter) != 0) report_and_exit(MessageCode::NoCardFound);
  Pass pass = identify_and_open(options, adapter, run.ProgramSucceeded, run.BusAnswer, stop, con);
  note_file_use(run, pass);
  const config::PerFileFlags flags = fill_image(run, options, pass, con);
  const std::optional<StationAddress> before = finish_image(run, options, pass, flags, con);
  if (pass.MapMode == MapModeKind::ConfigFile && !options.SkipNodeIdRewrite())
    refuse_pool_file(run.ledger, *pass.file, pass.file_name,
                     format_text("nothing was written to the adapter at I/O base %04X; ", adapter.io_base()) +
                         where_stopped(run));
  check_files_ahead(later, options, run, con);
  finish_pass(run, options, pass, flags, before, stop, con);
}  // the pass's file is closed here

std::string_view mechanism_line(std::uint16_t bios) {
  if (bios == 1) return texts::kMechanismOne;
  if (bios == 2) return texts::kMechanismTwo;
  return {};
}

/// What start-up hands to the passes: the adapters found and the options.
/// Once no /#n names an adapter beyond those found, the options read for
/// the most adapters /#n can choose are those the passes work with.
struct StartUp {
  hw::AdapterTable adapters;
  Options options;
};

// Everything the arguments alone decide comes before the first hardware
// access, and the series' files are locked before it too.
StartUp start_up(const std::vector<std::string>& args, const LedgerSetting& ledger, Platform& hw, RunState& run,
                 Console& con) {
  con.out(texts::kBanner);
  Options asked = check_arguments(args, con);
  run.lock = SeriesLock::take(asked);
  run.ledger = RunLedger::open(ledger, asked, con);
  const std::uint16_t bios = hw::check_pci_bios(hw);
  con.out(mechanism_line(bios));
  if (bios == 0) report_and_exit(MessageCode::NoPciSystem);
  hw::AdapterTable adapters = hw::scan_adapters(hw);
  if (adapters.AdapterCount() == 0) report_and_exit(MessageCode::NoCardFound);
  check_adapter_choice(args, adapters.AdapterCount(), con);
  return {std::move(adapters), std::move(asked)};
}

/// The adapters of the passes that follow the first, `remaining` of them
/// from the last found on, up to an entry whose I/O base is 0.
std::vector<hw::Adapter> later_adapters(const hw::AdapterTable& adapters, int remaining, Platform& hw) {
  std::vector<hw::Adapter> later;
  for (int n = remaining - 1; n > 0 && adapters.entry(n).io_base != 0; --n)
    later.emplace_back(hw, adapters.entry(n).io_base, adapters.entry(n).location);
  return later;
}

// The passes take the adapters from the last found to the first, or the one
// /#n chose; an entry whose I/O base is 0 ends them when its turn comes (the
// last entry's is looked at first, even when /#n chose another).
int passes(const StartUp& started, RunState& run, Platform& hw, const StopRequest& stop, Console& con) {
  const hw::AdapterTable& adapters = started.adapters;
  const Options& options = started.options;
  std::vector<hw::Adapter> later;
  bool first_pass = true;
  for (int remaining = adapters.AdapterCount(); remaining > 0 && adapters.entry(remaining).io_base != 0;) {
    if (first_pass) {
      if (options.SelectedAdapter != 0) remaining = 1;
      else later = later_adapters(adapters, remaining, hw);
      run.PassesPlanned = remaining;
    }
    const int entry = options.SelectedAdapter != 0 ? options.SelectedAdapter : remaining;
    const hw::AdapterEntry& found = adapters.entry(entry);
    run_pass(run, options, hw::Adapter(hw, found.io_base, found.location), later, stop, con);
    later.clear();
    first_pass = false;
    if (--remaining > 0) {
      check_stop(run, stop, con);  // no next adapter is announced that will not come
      con.out(texts::kNextNic);
    }
  }
  check_stop(run, stop, con);
  return run.ProgramSucceeded || run.MapSaved ? 0 : 1;
}

// A message that ends a run over several adapters before its last says how
// far the run got: which adapters have their addresses, and what the file
// gives next.
int run_passes(const std::vector<std::string>& args, const LedgerSetting& ledger, Platform& hw,
               const StopRequest& stop, Console& con) {
  RunState run;
  const StartUp started = start_up(args, ledger, hw, run, con);
  try {
    const int status = passes(started, run, hw, stop, con);
    tell_unused_file(args, run, con);
    return status;
  } catch (const RunEnd& end) {
    con.out(texts::message_text(end.code, end.value));
    const int status = exit_status(end.code, end.value);
    if (status != 0 && run.PassesPlanned > 1 && run.AdaptersDone < run.PassesPlanned) con.hint(where_ended(run));
    return status;
  }
}

}  // namespace

int run(const std::vector<std::string>& args, Platform& hw, Console& con) { return run(args, hw, con, StopRequest()); }

int run(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop) {
  return run(args, hw, con, stop, LedgerSetting{});
}

int run(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
        const LedgerSetting& ledger) {
  if (const std::optional<std::string> answer = early_answer(args)) return print_answer(*answer, con);
  if (list_request(args) != ListRequest::None) return list_adapters(args, hw, con, stop);
  try {
    return run_passes(args, ledger, hw, stop, con);
  } catch (const RunEnd& end) {
    con.out(texts::message_text(end.code, end.value));
    return exit_status(end.code, end.value);
  } catch (const RunStopped& stopped) {
    con.hint(stopped.why);
    // A wait that a stop signal ended (on the ledger) ends the run as the signal does.
    return stop.wanted() && stopped.status == 2 ? 128 + stop.signal() : stopped.status;
  }
}

std::optional<EepromBuffer> first_pass_image(ChipVariant variant, bool multi_function, config::TextStream& file,
                                             Console& con, const std::string& name) {
  RunState run;
  try {
    config::ConfigReader reader(file, con, name);
    const config::PerFileFlags flags = config::apply_configuration(reader, run.EepromImage, variant);
    check_image(run, multi_function, flags, name, con);
    checksum_image(run.EepromImage, variant);
    if (!run.ImageChanged) report_and_exit(MessageCode::NoSetting);
    address_lines(file, name.empty() ? "the configuration file" : name, flags, con);
    return run.EepromImage;
  } catch (const RunEnd& end) {
    con.out(texts::message_text(end.code, end.value));
    return std::nullopt;
  }
}

int main_entry(int argc, char** argv) {
  if (!keep_standard_descriptors()) return 2;  // before anything is opened
  StdConsole con;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<std::string> answer = early_answer(args))  // no bench, no PC needed
    return print_answer(*answer, con);
  const ListRequest list = list_request(args);
  if (list == ListRequest::Refused) return refuse_list(args, con);  // before the PC is opened
  const StopRequest stop = install_stop_handlers();
  const BackendUse use = list == ListRequest::None ? BackendUse::Run : BackendUse::List;
  std::unique_ptr<Backend> backend = open_backend(std::getenv("NVBURN_BENCH"), con, use);
  if (!backend) return 2;
  int status = run(args, backend->platform(), con, stop,
                   LedgerSetting::from(std::getenv("NVBURN_LEDGER"), std::getenv("NVBURN_STATION")));
  if (!backend->finish(con)) status = 2;
  std::fflush(stdout);
  return status;
}

}  // namespace nvburn
