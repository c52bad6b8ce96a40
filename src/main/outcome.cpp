// outcome.cpp: each adapter's pass as far as it got, the run's mode, and the outcome's JSON object.
#include "main/outcome.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "util/text_format.h"
#include "core/station_address.h"
#include "main/adapter_list.h"
#include "main/command_line.h"
#include "main/switches.h"

namespace nvburn {

namespace {

using Json = nlohmann::ordered_json;

struct ResultName {
  AdapterResult result;
  std::string_view name;
};

constexpr std::array<ResultName, 8> kResultNames{{
    {AdapterResult::NotBegun, "not begun"},
    {AdapterResult::NotWritten, "not written"},
    {AdapterResult::Failed, "failed"},
    {AdapterResult::Incomplete, "incomplete"},
    {AdapterResult::Programmed, "programmed"},
    {AdapterResult::Dumped, "dumped"},
    {AdapterResult::Reloaded, "reloaded"},
    {AdapterResult::Listed, "listed"},
}};

// The last of /mf, /w, /r and /f wins, as the switches say; /f's file name is no switch.
std::string_view series_mode(const std::vector<std::string>& args) {
  std::string_view mode = "program";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (switch_matches(args[i], "/w")) mode = "write-map";
    if (switch_matches(args[i], "/r")) mode = "dump";
    if (switch_matches(args[i], "/mf")) mode = "program";
    if (switch_matches(args[i], "/f")) {
      mode = "program";
      ++i;
    }
  }
  return mode;
}

Json adapter_json(const AdapterRecord& record) {
  const auto text_or_null = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
  return Json{
      {"io_base", format_text("%04X", record.io_base)},
      {"location", pci_name(record.location)},
      {"model", text_or_null(record.model)},
      {"station_address", record.address ? Json(record.address->node_id_text()) : Json(nullptr)},
      {"result", result_name(record.result)},
  };
}

}  // namespace

std::string_view result_name(AdapterResult result) {
  return std::find_if(kResultNames.begin(), kResultNames.end(),
                      [result](const ResultName& row) { return row.result == result; })
      ->name;
}

std::vector<AdapterRecord> planned_adapters(const hw::AdapterTable& adapters, int first, int selected) {
  const auto record = [](const hw::AdapterEntry& entry) {
    return AdapterRecord{.io_base = entry.io_base, .location = entry.location};
  };
  if (selected != 0) return {record(adapters.entry(selected))};
  std::vector<AdapterRecord> planned;
  for (int n = first; n > 0 && adapters.entry(n).io_base != 0; --n) planned.push_back(record(adapters.entry(n)));
  return planned;
}

void PassRecords::begin(std::uint16_t io_base, PciLocation location, int done) {
  records_ = ended(done);  // the pass before this one is settled
  auto planned = std::find_if(records_.begin(), records_.end(), [io_base](const AdapterRecord& record) {
    return record.io_base == io_base && record.result == AdapterResult::NotBegun;
  });
  if (planned == records_.end()) planned = records_.insert(records_.end(), AdapterRecord{.io_base = io_base});
  planned->location = location;
  planned->result = AdapterResult::NotWritten;
  open_ = static_cast<std::size_t>(planned - records_.begin());
  done_before_ = done;
  write_begun_ = dump_ = false;
}

void PassRecords::identified(std::string model) {
  if (open_) records_[*open_].model = std::move(model);
}

void PassRecords::writing(const StationAddress& address) {
  if (!open_) return;
  records_[*open_].address = address;
  write_begun_ = true;
}

void PassRecords::dumped(const StationAddress& address) {
  if (!open_) return;
  records_[*open_].address = address;
  dump_ = true;
}

// Only a finished adapter adds to the count of the finished, so the pass in
// hand finished when the count grew since it began.
std::vector<AdapterRecord> PassRecords::ended(int done) const {
  std::vector<AdapterRecord> records = records_;
  if (!open_) return records;
  AdapterRecord& in_hand = records[*open_];
  if (done > done_before_)
    in_hand.result = dump_ ? AdapterResult::Dumped : AdapterResult::Programmed;
  else if (write_begun_)
    in_hand.result = AdapterResult::Failed;
  else
    in_hand.result = AdapterResult::NotWritten;
  return records;
}

// A write that did not finish under a stop signal was cut by the second;
// a failed part ends the run with status 2.
void RunReport::close(int status) {
  for (AdapterRecord& record : adapters) {
    if (status > 128 && record.result == AdapterResult::Failed) record.result = AdapterResult::Incomplete;
    if (status == 0 && mode == "reload" && record.result == AdapterResult::NotWritten)
      record.result = AdapterResult::Reloaded;
  }
}

std::string run_mode(const std::vector<std::string>& args) {
  if (const std::optional<std::string> answer = early_answer(args))
    return *answer == std::string("nvburn ") + NVBURN_VERSION + "\n" ? "version" : "help";
  if (list_request(args) != ListRequest::None) return "list";
  switch (first_switch(args)) {
    case FirstSwitch::Usage: return "usage";
    case FirstSwitch::AutoLoad: return "reload";
    case FirstSwitch::Change: return "change-byte";
    case FirstSwitch::None: break;
  }
  return std::string(series_mode(args));
}

std::string outcome_json(int status, const RunReport& report, const OutcomeText& text) {
  Json adapters = Json::array();
  for (const AdapterRecord& record : report.adapters) adapters.push_back(adapter_json(record));
  return Json{
             {"status", status},
             {"mode", report.mode},
             {"adapters_planned", report.planned},
             {"adapters_finished", report.finished},
             {"adapters", adapters},
             {"message", text.message ? Json(*text.message) : Json(nullptr)},
             {"reasons", text.reasons},
         }
             .dump(2, ' ', false, Json::error_handler_t::replace) +
         "\n";
}

}  // namespace nvburn
