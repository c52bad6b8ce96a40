// driver.cpp: the run driver: start-up, one pass per adapter, and the end of the run.
#include "main/driver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "util/text_format.h"
#include "core/texts.h"
#include "config/assignments.h"
#include "config/reader.h"
#include "hw/discovery.h"
#include "hw/eeprom.h"
#include "hw/presence.h"
#include "image/build.h"
#include "image/map_file.h"
#include "main/adapter_list.h"
#include "main/change_byte.h"
#include "main/command_line.h"
#include "main/file_use.h"
#include "main/identify.h"
#include "main/map_check.h"
#include "main/pass_files.h"
#include "main/program.h"
#include "main/run_end.h"
#include "main/run_state.h"
#include "main/series_lock.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

// The ledger's pool, when it has one, bounds the series in the place of the files' ENDID.
image::BuildSpec build_spec(const Options& options, const Pass& pass, bool pool) {
  return {.variant = pass.variant,
          .multi_function = options.multi_function(),
          .bound = pool ? image::SeriesBound::Pool : image::SeriesBound::EndId};
}

// A /c writes the board's own contents: its map is neither refused nor told.
image::Built built_from_map(const RunState& run, const Options& options, Pass& pass, Console& con) {
  const image::BuildSpec spec = build_spec(options, pass, run.ledger.draws_from_pool());
  image::Built built = value_or_end(image::build_from_map(*pass.file, pass.file_name, run.EepromImage, spec), con);
  if (options.first == FirstSwitch::Change) return built;
  if (const std::string problem = image::map_problem(built.load); !problem.empty())
    throw RunStopped{2, std::string(image::kMapFileName) + ": " + problem + "; nothing was written from it; " +
                            where_stopped(run)};
  warn_foreign_map(options, pass, built.image, con);
  return built;
}

/// The pass's image built from its file (none for a dump, which reads the
/// board instead), and what the file left beside it: nothing for a map.
config::PerFileFlags build_pass_image(RunState& run, const Options& options, Pass& pass, Console& con) {
  if (pass.MapMode == MapModeKind::DumpMap) return {};
  image::Built built;
  if (pass.MapMode == MapModeKind::LoadMap) {
    built = built_from_map(run, options, pass, con);
  } else {
    config::ConfigReader reader(*pass.file, con, pass.file_name);
    const image::BuildSpec spec = build_spec(options, pass, run.ledger.draws_from_pool());
    built = value_or_end(image::build_from_config(reader, run.EepromImage, spec), con);
  }
  run.EepromImage = built.image;
  if (built.changed) run.ImageChanged = true;
  return built.flags;
}

// Neither the /c patch nor its checksum decides whether anything is written:
// the change test has been made before them. For /c, the address the board
// held before.
std::optional<StationAddress> change_pass_image(EepromBuffer& EepromImage, const Options& options, const Pass& pass,
                                                Console& con) {
  if (options.first != FirstSwitch::Change) return std::nullopt;
  const StationAddress before = change_byte(options, pass.adapter, EepromImage, con);
  image::checksum_image(EepromImage, pass.variant);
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

// A series must not give out the NODEID of a file that a ledger's pool gives.
void check_pool_file(const RunState& run, const Options& options, Pass& pass) {
  if (pass.MapMode != MapModeKind::ConfigFile || options.SkipNodeIdRewrite()) return;
  if (const std::optional<std::string> refused = pool_file_refusal(run.ledger, *pass.file, pass.file_name))
    stop_unwritten(run, pass.adapter.io_base(), *refused);
}

// A stop asked for before the adapter's first word is written ends the run
// with nothing of it done; once the write has begun, the adapter is finished.
// The first pass looks at the files of the adapters `later` before it writes.
// The pass hands the operator's bus answer on to the next.
int run_pass(RunState& run, const Options& options, const hw::Adapter& adapter, int BusAnswer,
             const std::vector<hw::Adapter>& later, const StopRequest& stop, Console& con) {
  check_stop(run, stop, con);
  run.Passes.begin(adapter.io_base(), adapter.location(), run.Tally.AdaptersDone);
  require_still_free(adapter, con);  // /a's reload follows at once
  first_switch_alone(options, adapter);
  con.out(texts::iobase_line(adapter.io_base()));
  if (hw::presence_test(adapter) != 0) report_and_exit(MessageCode::NoCardFound);
  Pass pass = identify_and_open(options, adapter, run.ProgramSucceeded, BusAnswer, stop, con);
  run.Passes.identified(pass_model(pass));
  if (works_from_replaced_file(pass)) run.ReplacedFileUsed = true;
  const config::PerFileFlags flags = build_pass_image(run, options, pass, con);
  const std::optional<StationAddress> before = change_pass_image(run.EepromImage, options, pass, con);
  check_pool_file(run, options, pass);
  check_files_ahead(later, options, pass.BusAnswer, run.ledger, con);
  finish_pass(run, options, pass, flags, before, stop, con);
  return pass.BusAnswer;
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
  int BusAnswer = 0;
  for (int remaining = adapters.AdapterCount(); remaining > 0 && adapters.entry(remaining).io_base != 0;) {
    if (first_pass) {
      if (options.SelectedAdapter != 0) remaining = 1;
      else later = later_adapters(adapters, remaining, hw);
      run.Tally.PassesPlanned = remaining;
      run.Passes.plan(planned_adapters(adapters, remaining, options.SelectedAdapter));
    }
    const int entry = options.SelectedAdapter != 0 ? options.SelectedAdapter : remaining;
    const hw::AdapterEntry& found = adapters.entry(entry);
    BusAnswer = run_pass(run, options, hw::Adapter(hw, found.io_base, found.location), BusAnswer, later, stop, con);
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

/// However the run ends, the report gets its counts and each adapter as far
/// as its pass got.
struct ReportOnEnd {
  const RunState& run;
  RunReport& report;
  ~ReportOnEnd() {
    report.planned = run.Tally.PassesPlanned;
    report.finished = run.Tally.AdaptersDone;
    report.adapters = run.Passes.ended(run.Tally.AdaptersDone);
  }
};

// A message that ends a run over several adapters before its last says how
// far the run got: which adapters have their addresses, and what the file
// gives next.
int run_passes(const std::vector<std::string>& args, const LedgerSetting& ledger, Platform& hw,
               const StopRequest& stop, Console& con, RunReport& report) {
  RunState run;
  const ReportOnEnd reported{run, report};
  const StartUp started = start_up(args, ledger, hw, run, con);
  try {
    const int status = passes(started, run, hw, stop, con);
    tell_unused_file(args, run.ReplacedFileUsed, con);
    return status;
  } catch (const RunEnd& end) {
    con.out(texts::message_text(end.code, end.value));
    const int status = exit_status(end.code, end.value);
    const RunTally& tally = run.Tally;
    if (status != 0 && tally.PassesPlanned > 1 && tally.AdaptersDone < tally.PassesPlanned) con.hint(where_ended(run));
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
  RunReport report;
  return run(args, hw, con, stop, ledger, report);
}

int run(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
        const LedgerSetting& ledger, RunReport& report) {
  if (const std::optional<std::string> answer = early_answer(args)) return print_answer(*answer, con);
  if (list_request(args) != ListRequest::None) return list_adapters(args, hw, con, stop, report);
  try {
    return run_passes(args, ledger, hw, stop, con, report);
  } catch (const RunEnd& end) {
    con.out(texts::message_text(end.code, end.value));
    return exit_status(end.code, end.value);
  } catch (const RunStopped& stopped) {
    con.hint(stopped.why);
    // A wait that a stop signal ended (on the ledger) ends the run as the signal does.
    return stop.wanted() && stopped.status == 2 ? 128 + stop.signal() : stopped.status;
  }
}

}  // namespace nvburn
