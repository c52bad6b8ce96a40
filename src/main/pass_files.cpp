// pass_files.cpp: every file of the passes to come opened once before the first word, and the pool mark's refusal.
#include "main/pass_files.h"

#include "util/text_format.h"
#include "hw/model.h"
#include "image/pool_mark.h"
#include "main/identify.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

// One form's file is enough until the operator says which.
void check_adapter_files(const hw::Adapter& adapter, const Options& options, int BusAnswer, const RunLedger& ledger,
                         Console& con) {
  const ChipVariant model = hw::identify_variant(adapter.model_bytes());
  const std::string needs = format_text("the %s at I/O base %04X, which this run programs later, needs it: nothing "
                                        "was written",
                                        std::string(variant_entry(model).model).c_str(), adapter.io_base());
  const std::vector<ChipVariant> forms = bus_forms(model, options.BusKind, BusAnswer);
  std::string first_problem;
  for (const ChipVariant variant : forms) {
    const std::string& name = options.config_file_names[variant_index(variant)];
    Expected<config::TextStream> file = config::TextStream::open(name, config::OpenMode::Update);
    if (file) {
      if (options.SkipNodeIdRewrite()) return;
      if (const std::optional<std::string> refused = pool_file_refusal(ledger, *file, name))
        throw RunStopped{2, *refused + "; " + needs};
      return;
    }
    if (first_problem.empty())
      first_problem = "cannot open '" + name + "' in the current directory: " + file.error().why;
  }
  cannot_open_config(forms.front(), first_problem + "; " + needs, con);
}

}  // namespace

void check_files_ahead(const std::vector<hw::Adapter>& later, const Options& options, int BusAnswer,
                       const RunLedger& ledger, Console& con) {
  if (options.uses_map()) return;  // every pass works from the one map, open already
  for (const hw::Adapter& adapter : later) check_adapter_files(adapter, options, BusAnswer, ledger, con);
}

std::optional<std::string> pool_file_refusal(const RunLedger& ledger, config::TextStream& file,
                                             const std::string& name) {
  const std::optional<image::PoolMark> mark = image::find_pool_mark(file);
  if (!mark || ledger.draws_from_pool() || (ledger.active() && ledger.name() == mark->ledger)) return std::nullopt;
  const std::string kept = ledger.active() ? "keeps the ledger " + ledger.name() + ", which has no pool"
                                           : "keeps no ledger (NVBURN_LEDGER is not set)";
  return format_text("%s:%d: ", name.c_str(), mark->line) +
         "the station addresses of this file come from the pool of the ledger " + mark->ledger + ", and this run " +
         kept + ": its NODEID may name addresses that boards hold already; run with NVBURN_LEDGER=" + mark->ledger +
         ", or delete that line once the file's NODEID names an address no board holds";
}

}  // namespace nvburn
