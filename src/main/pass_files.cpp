// pass_files.cpp: every file of the passes to come opened once before the first word, and the pool mark's refusal.
#include "main/pass_files.h"

#include "util/text_format.h"
#include "hw/model.h"
#include "image/pool_mark.h"
#include "main/identify.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

/// The forms a pass may give the adapter's model: one, or both where the
/// bus is not known before the operator answers.
std::vector<ChipVariant> forms_of(ChipVariant variant, const Options& options, const RunState& run) {
  if (!has_two_bus_forms(variant)) return {variant};
  if (options.BusKind == BusKindValue::CardBus) return {cardbus_form(variant)};
  if (options.BusKind == BusKindValue::Pci || run.BusAnswer == '1') return {variant};
  if (run.BusAnswer == '2') return {cardbus_form(variant)};
  return {variant, cardbus_form(variant)};
}

/// Why the file of `variant` cannot be opened as a pass opens it, or "" when it can; the file then in `open`.
std::string open_problem(ChipVariant variant, const Options& options, std::optional<config::TextStream>& open) {
  const std::string& name = options.config_file_names[variant_index(variant)];
  std::string why;
  open = config::TextStream::open(name, config::OpenMode::Update, &why);
  return open ? std::string() : "cannot open '" + name + "' in the current directory: " + why;
}

void check_adapter_files(const hw::Adapter& adapter, const Options& options, const RunState& run, Console& con) {
  const ChipVariant model = hw::identify_variant(adapter.model_bytes());
  const std::string needs = format_text("; the %s at I/O base %04X, which this run programs later, needs it: nothing "
                                        "was written",
                                        std::string(variant_entry(model).model).c_str(), adapter.io_base());
  std::string first_problem;
  for (const ChipVariant variant : forms_of(model, options, run)) {
    std::optional<config::TextStream> file;
    const std::string problem = open_problem(variant, options, file);
    if (problem.empty()) {
      if (!options.SkipNodeIdRewrite())
        refuse_pool_file(run.ledger, *file, options.config_file_names[variant_index(variant)], needs.substr(2));
      return;  // one form's file is enough until the operator says which
    }
    if (first_problem.empty()) first_problem = problem;
  }
  cannot_open_config(forms_of(model, options, run).front(), first_problem + needs, con);
}

}  // namespace

void check_files_ahead(const std::vector<hw::Adapter>& later, const Options& options, const RunState& run,
                       Console& con) {
  if (options.uses_map()) return;  // every pass works from the one map, open already
  for (const hw::Adapter& adapter : later) check_adapter_files(adapter, options, run, con);
}

void refuse_pool_file(const RunLedger& ledger, config::TextStream& file, const std::string& name,
                      const std::string& then) {
  const std::optional<image::PoolMark> mark = image::find_pool_mark(file);
  if (!mark || ledger.draws_from_pool() || (ledger.active() && ledger.name() == mark->ledger)) return;
  const std::string kept = ledger.active() ? "keeps the ledger " + ledger.name() + ", which has no pool"
                                           : "keeps no ledger (NVBURN_LEDGER is not set)";
  throw RunStopped{2, format_text("%s:%d: ", name.c_str(), mark->line) +
                          "the station addresses of this file come from the pool of the ledger " + mark->ledger +
                          ", and this run " + kept + ": its NODEID may name addresses that boards hold already; run "
                          "with NVBURN_LEDGER=" + mark->ledger + ", or delete that line once the file's NODEID "
                          "names an address no board holds; " + then};
}

}  // namespace nvburn
