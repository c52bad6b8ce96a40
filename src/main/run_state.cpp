// run_state.cpp: where a run stands, in the words of the lines that tell a stopped or ended run.
#include "main/run_state.h"

#include "util/text_format.h"
#include "image/station_address.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

/// "; 5176.cfg holds ... for the next one" and what the ledger holds for the adapter in hand; or empty.
std::string series_stands(const RunState& run) {
  std::string text;
  if (run.Series)
    text += "; " + run.Series->file + " holds " + run.Series->next.node_id_text() + " for the next one";
  return text + run.ledger.open_reservation();
}

}  // namespace

std::string where_stopped(const RunState& run) {
  const int done = run.Tally.AdaptersDone;
  return format_text("%d adapter%s finished", done, done == 1 ? "" : "s") + series_stands(run);
}

std::string where_ended(const RunState& run) {
  return format_text("the run ended with %d of %d adapters finished", run.Tally.AdaptersDone,
                     run.Tally.PassesPlanned) +
         series_stands(run);
}

void stop_unwritten(const RunState& run, std::uint16_t io_base, const std::string& why) {
  throw RunStopped{2, why + format_text("; nothing was written to the adapter at I/O base %04X; ", io_base) +
                          where_stopped(run)};
}

}  // namespace nvburn
