// entry.cpp: the process entry: the PC opened, a run or a station on it, the outcome file written last.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "util/standard_streams.h"
#include "main/adapter_list.h"
#include "main/backend.h"
#include "main/command_line.h"
#include "main/driver.h"
#include "main/outcome_file.h"
#include "main/station.h"

namespace nvburn {

namespace {

using PcWork = std::function<int(Platform& hw, const StopRequest& stop, const LedgerSetting& ledger)>;

// The stop signals are heard from before the PC is opened; the bench is
// written back however the work ended.
int on_the_pc(Console& con, BackendUse use, const PcWork& work) {
  const StopRequest stop = install_stop_handlers();
  std::unique_ptr<Backend> backend = open_backend(std::getenv("NVBURN_BENCH"), con, use);
  if (!backend) return 2;
  int status =
      work(backend->platform(), stop, LedgerSetting::from(std::getenv("NVBURN_LEDGER"), std::getenv("NVBURN_STATION")));
  if (!backend->finish(con)) status = 2;
  return status;
}

// The process's run on the simulated or the real PC, told to `con`.
int run_process(const std::vector<std::string>& args, Console& con, RunReport& report) {
  if (const std::optional<std::string> answer = early_answer(args))  // no bench, no PC needed
    return print_answer(*answer, con);
  const ListRequest list = list_request(args);
  if (list == ListRequest::Refused) return refuse_list(args, con);  // before the PC is opened
  const BackendUse use = list == ListRequest::None ? BackendUse::Run : BackendUse::List;
  return on_the_pc(con, use, [&](Platform& hw, const StopRequest& stop, const LedgerSetting& ledger) {
    return run(args, hw, con, stop, ledger, report);
  });
}

// Each run of a station has an outcome file of its own, written as it ends,
// and texts of its own in it.
int station_process(const std::vector<std::string>& args, RecordingConsole& con, OutcomeFile& outcome) {
  RunReport refused{.mode = run_mode(args)};
  if (const std::string why = station_refusal(args); !why.empty()) {
    con.hint(why);
    return outcome.write(2, std::move(refused), con);
  }
  const StationHooks hooks{.begins = [&con] { con.forget(); },
                           .ended = [&](int status, RunReport report) {
                             return outcome.write(status, std::move(report), con);
                           }};
  return on_the_pc(con, BackendUse::Run, [&](Platform& hw, const StopRequest& stop, const LedgerSetting& ledger) {
    return run_station(args, hw, con, stop, ledger, refused.mode, hooks);
  });
}

}  // namespace

// The outcome file is written last, so it holds the status the process ends with.
int main_entry(int argc, char** argv) {
  if (!keep_standard_descriptors()) return 2;  // before anything is opened
  StdConsole shown;
  RecordingConsole con(shown);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Expected<OutcomeFile> outcome = OutcomeFile::from(std::getenv("NVBURN_OUTCOME"));
  if (!outcome) {
    con.hint(outcome.error().why);
    return 2;
  }
  int status = 0;
  if (const std::optional<std::vector<std::string>> station = station_arguments(args)) {
    status = station_process(*station, con, *outcome);
  } else {
    RunReport report{.mode = run_mode(args)};
    const int ran = run_process(args, con, report);
    status = outcome->write(ran, std::move(report), con);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace nvburn
