// adapter_list.cpp: the scan of a run, and a read of each adapter's EEPROM, told instead of acted on.
#include "main/adapter_list.h"

#include <algorithm>
#include <string_view>

#include "util/text_format.h"
#include "hw/discovery.h"
#include "hw/eeprom.h"
#include "hw/model.h"
#include "image/checksum.h"
#include "main/list_forms.h"
#include "main/switches.h"

namespace nvburn {

namespace {

constexpr std::string_view kListOption = "--list", kJsonOption = "--json";

bool takes(std::string_view arg) { return arg == kListOption || arg == kJsonOption; }

/// Why the probe did not take a function, in full and in fewer words.
struct Refused {
  std::string reason, brief;
};

// A memory BAR says it before the registers do: its ports are no adapter's.
Refused refusal_reason(const hw::ProbedFunction& probed) {
  // Bit 0 of a PCI base address register is 1 for an I/O range and 0 for memory. For a memory
  // range the probe's own refusal is not looked at.
  if ((probed.bar0 & 1) == 0)
    return {"its BAR 0 is not an I/O range, so it is no adapter of the family",
            "BAR 0 is no I/O range: not of the family"};
  switch (probed.refusal) {
    case hw::Refusal::TimerStill:
      return {"no adapter of the family: its timer at +48 does not run (a controller of another make, or one that "
              "is not running)",
              "not of the family: its timer at +48 does not run"};
    case hw::Refusal::RegisterNotZero:
      return {format_text("no adapter of the family: its register +%02X reads %02X, where a controller of the family "
                          "reads 00",
                          probed.offset, probed.value),
              format_text("not of the family: its register +%02X reads %02X, not 00", probed.offset, probed.value)};
    case hw::Refusal::AtLocationZero:
      return {"not taken: at 00:00.0 the class-code search's answer reads as no function at all",
              "not taken: at 00:00.0 it reads as no function"};
    case hw::Refusal::None: break;
  }
  return {};
}

ListedFunction refused(const hw::ProbedFunction& probed) {
  const Refused why = refusal_reason(probed);
  ListedFunction listed{.location = probed.location, .reason = why.reason, .brief_reason = why.brief};
  // The mask clears the flag in bit 0, so a register of E001 is listed as base E000. For a memory
  // BAR `io_base` stays empty, which tells the listing that there are no ports to name.
  if (probed.bar0 & 1) listed.io_base = static_cast<std::uint16_t>(probed.bar0 & 0xFFFE);
  return listed;
}

ChecksumState checksum_state(const EepromBuffer& contents, unsigned words, ChipVariant variant) {
  bool erased = true;
  // Only the first `words` words count, the ones the part really has. The erased test comes before
  // the model's: a blank part is told as erased even where the model keeps no checksum word.
  for (unsigned n = 0; n < words; ++n) erased = erased && contents.word(n) == 0xFFFF;
  if (erased) return ChecksumState::Erased;
  if (!variant_entry(variant).has_checksum) return ChecksumState::NotUsed;
  return image::checksum_sum(contents) == 0 ? ChecksumState::Correct : ChecksumState::Wrong;
}

// The model bytes as identify_and_open reads them, the part as /r reads it.
void read_adapter(const hw::Adapter& adapter, ListedFunction& listed) {
  const ChipVariant variant = hw::identify_variant(adapter.model_bytes());
  // Model and size are set before the read, so they are listed even when the read then fails.
  listed.model = variant_entry(variant).model;
  listed.eeprom_words = hw::eeprom_words(hw::eeprom_size(adapter));
  EepromBuffer contents{};
  const hw::EepromReport read = hw::eeprom_read_all(adapter, contents);
  // Both faults go into `eeprom_fault`, which also serves as the mark that the contents are of no
  // use. Only the all-zero case has a shorter wording; an incomplete read leaves `brief_reason`
  // empty, which stands for the same words.
  if (!read.complete)
    listed.eeprom_fault = format_text("the EEPROM did not answer the read of word %u", read.word);
  else if (read.all_zero) {
    listed.eeprom_fault = "the EEPROM read 0000 in every word, the signature word too: the part looks absent";
    listed.brief_reason = "no part: it reads 0000 in every word";
  }
  // After a fault the address stays empty and the checksum stays Unread. Without this return, a
  // buffer of zeros would give an address of 00s and be judged as if a part had held it.
  if (!listed.eeprom_fault.empty()) return;
  listed.station_address = StationAddress::of_image(contents);
  listed.checksum = checksum_state(contents, listed.eeprom_words, variant);
}

// A stop between two adapters leaves no part in the middle of a read.
ListedFunction listed_adapter(Platform& hw, const hw::AdapterEntry& entry, int number, const StopRequest& stop,
                              Console& con) {
  // The stop travels as a `RunStopped` exception through `list_functions`, and `list_adapters`
  // turns it into the exit status.
  if (stop.wanted()) end_stopped(stop, "stopped by ", "; nothing was written");
  ListedFunction listed{.location = entry.location, .adapter = number, .io_base = entry.io_base};
  // The scan's finding may be out of date by now, so the ports are checked once more right before
  // the read touches them. If they are no longer free, the entry keeps its number and I/O base but
  // has a reason in place of a model.
  if (hw.adapter_still_free(entry.io_base, con))
    read_adapter(hw::Adapter(hw, entry.io_base), listed);
  else
    listed.reason = "left alone after all, since the scan (the reason is above)";
  return listed;
}

// A number is enough here: an adapter whose read failed, or that was left alone after the scan,
// still counts as found and gives the status 0.
bool any_adapter(const std::vector<ListedFunction>& functions) {
  return std::any_of(functions.begin(), functions.end(), [](const ListedFunction& f) { return f.adapter != 0; });
}

// /#n counts to 4, the passes through every adapter found.
void tell_unchosen(const std::vector<ListedFunction>& functions, Console& con) {
  // The numbers run from 1 without gaps, so the count alone gives both ends: with 6 adapters and a
  // limit of 4, two lie beyond, #5 and #6.
  const int beyond = static_cast<int>(std::count_if(
      functions.begin(), functions.end(), [](const ListedFunction& f) { return f.adapter > kMaxAdapterChoice; }));
  if (beyond == 0) return;
  const int first = kMaxAdapterChoice + 1, last = kMaxAdapterChoice + beyond;
  const std::string which = beyond == 1   ? format_text("adapter #%d has", first)
                            : beyond == 2 ? format_text("adapters #%d and #%d have", first, last)
                                          : format_text("adapters #%d to #%d have", first, last);
  con.hint(which + format_text(" no /#n, which counts to %d: a run without /#n programs ", kMaxAdapterChoice) +
           (beyond == 1 ? "it" : "them") + " too, the last found first, and a run with /#n never");
}

// Functions the scan did not take are passed over. An adapter whose read failed is still recorded,
// without an address, and one left alone after the scan without a model too.
std::vector<AdapterRecord> listed_records(const std::vector<ListedFunction>& functions) {
  std::vector<AdapterRecord> records;
  for (const ListedFunction& f : functions)
    if (f.adapter != 0 && f.io_base)
      records.push_back({.io_base = *f.io_base, .location = f.location, .model = f.model,
                         .address = f.station_address, .result = AdapterResult::Listed});
  return records;
}

}  // namespace

// The order of the arguments does not matter, and a repeated one is accepted. "--json" alone gives
// None, as it asks for no listing; "--list /r" gives Refused.
ListRequest list_request(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), kListOption) == args.end()) return ListRequest::None;
  if (!std::all_of(args.begin(), args.end(), takes)) return ListRequest::Refused;
  return std::find(args.begin(), args.end(), kJsonOption) != args.end() ? ListRequest::Json : ListRequest::Text;
}

int refuse_list(const std::vector<std::string>& args, Console& con) {
  const auto other = std::find_if_not(args.begin(), args.end(), takes);
  // The end iterator must not be dereferenced, so arguments that are all accepted give an empty
  // name here.
  con.hint("--list takes no argument but --json, not '" + (other != args.end() ? *other : std::string()) +
           "'; nothing was done");
  return 2;
}

std::vector<ListedFunction> list_functions(Platform& hw, const StopRequest& stop, Console& con) {
  const hw::Survey survey = hw::survey_functions(hw);
  const std::vector<FunctionLeftAlone> left_alone = hw.functions_left_alone();
  std::vector<ListedFunction> listed;
  auto alone = left_alone.begin();
  int adapters = 0;
  // This merges two lists in one pass: `searched_before` says how many surveyed functions come
  // before one left alone. With 1, it is listed at n = 1, after functions[0] and before
  // functions[1]. The loop goes one turn past the last function to list what remains. `alone` only
  // moves forward, so the entries must come in rising order of `searched_before`; one out of order
  // would be listed late.
  for (std::size_t n = 0; n <= survey.functions.size(); ++n) {
    const bool last = n == survey.functions.size();  // the rest, beyond the 16 indexes too, come last
    for (; alone != left_alone.end() && (alone->searched_before <= n || last); ++alone)
      listed.push_back({.location = alone->location, .reason = "left alone: " + alone->reason});
    if (last) break;
    const hw::ProbedFunction& probed = survey.functions[n];
    if (!probed.taken()) {
      listed.push_back(refused(probed));
      continue;
    }
    ++adapters;
    // `adapters` is raised first because the entries count from 1. The number fits the entry only
    // while the survey keeps its adapters in the order in which its functions were taken.
    listed.push_back(listed_adapter(hw, survey.adapters.entry(adapters), adapters, stop, con));
  }
  return listed;
}

int list_adapters(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop) {
  RunReport report;
  return list_adapters(args, hw, con, stop, report);
}

int list_adapters(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
                  RunReport& report) {
  const ListRequest request = list_request(args);
  // The command line is judged before the PC is touched, so a refused one causes no scan.
  if (request == ListRequest::Refused) return refuse_list(args, con);
  if (hw::check_pci_bios(hw) == 0) {
    con.hint("no PCI system answered, so there is nothing to list");
    return 2;
  }
  try {
    const std::vector<ListedFunction> functions = list_functions(hw, stop, con);
    if (functions.empty()) con.hint("the class-code search found no Ethernet-class function");
    // The report is filled before anything is printed, so it has the adapters even when standard
    // output fails. A stop during the reads skips this line and the printing: no partial listing
    // appears.
    report.adapters = listed_records(functions);
    con.out(request == ListRequest::Json ? listing_json(functions) : listing_text(functions, con.output_columns()));
    tell_unchosen(functions, con);
    // Output is checked after the last text was handed over. A failed one outweighs what was found
    // and falls through to the status 2.
    if (!con.output_failed()) return any_adapter(functions) ? 0 : 1;
    con.hint(output_failure(con) + ", so the listing is not whole");
  } catch (const RunStopped& stopped) {
    con.hint(stopped.why);
    return stopped.status;
  }
  return 2;
}

}  // namespace nvburn
