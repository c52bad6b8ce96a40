// list_forms.cpp: the listing's columns for a person, and its keys for a script.
#include "main/list_forms.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/console.h"
#include "util/text_format.h"
#include "core/station_address.h"
#include "main/switches.h"

namespace nvburn {

namespace {

using Json = nlohmann::ordered_json;

/// How each checksum state reads in a line, in a line for a narrower
/// terminal, and in the document.
struct ChecksumName {
  ChecksumState state;
  std::string_view text;
  std::string_view brief;
  std::string_view key;
};

constexpr std::array<ChecksumName, 5> kChecksumNames{{
    {ChecksumState::Correct, "checksum correct", "checksum correct", "correct"},
    {ChecksumState::Wrong, "checksum wrong", "checksum wrong", "wrong"},
    {ChecksumState::NotUsed, "no checksum in this model", "no checksum", "not used"},
    {ChecksumState::Erased, "erased, every word FFFF", "erased", "erased"},
    {ChecksumState::Unread, "", "", ""},
}};

const ChecksumName& checksum_name(ChecksumState state) {
  // The result is dereferenced without a comparison with end(), so each state passed in must have
  // its row in kChecksumNames; a new state needs one there first.
  return *std::find_if(kChecksumNames.begin(), kChecksumNames.end(),
                       [state](const ChecksumName& name) { return name.state == state; });
}

// The two parts of the family: 64 and 128 words.
const char* part_name(unsigned words) { return words == 128 ? "93C56" : "93C46"; }

// Only the adapters a /#n can choose get the switch as their label: "#5" is
// no switch, and the command line would refuse "/#5".
std::string adapter_label(int adapter) {
  // Number 0 marks a function that is no adapter; function_json gives null for it and listing_json
  // leaves it out of its count.
  if (adapter == 0) return "--";
  return format_text(adapter <= kMaxAdapterChoice ? "/#%d" : "#%d", adapter);
}

/// A function's line in the forms a terminal may take, the longest first:
/// the columns of a wide terminal; then, for 80 columns, the I/O base
/// without its name, the part without its size and the checksum state in
/// short; then, for 40, the model and the address alone, without blanks.
/// The label and the location stay the first two fields of every form.
std::vector<std::string> listing_forms(const ListedFunction& f) {
  const std::string label = adapter_label(f.adapter);
  const std::string at = format_text("%-4s %s  ", label.c_str(), pci_name(f.location).c_str());
  const std::string io = f.io_base ? format_text("%04X", *f.io_base) : std::string();
  const std::string wide = at + (f.io_base ? "IOBASE " + io + "  " : std::string(13, ' '));
  const std::string brief = at + (f.io_base ? io + "  " : "");
  if (!f.reason.empty()) return {wide + f.reason, brief + (f.brief_reason.empty() ? f.reason : f.brief_reason)};
  const std::string part = format_text("%s (%u words)", part_name(f.eeprom_words), f.eeprom_words);
  const std::string model = format_text("%-6s  ", f.model.c_str());
  if (!f.eeprom_fault.empty())
    return {wide + model + format_text("%-17s  ", part.c_str()) + f.eeprom_fault,
            brief + model + (f.brief_reason.empty() ? f.eeprom_fault : f.brief_reason)};
  const std::string address = f.station_address->node_id_text();
  const ChecksumName& checksum = checksum_name(f.checksum);
  std::string packed = address;
  std::erase(packed, ' ');
  return {wide + model + format_text("%-17s  ", part.c_str()) + "NodeID " + address + "  " + std::string(checksum.text),
          brief + model + part_name(f.eeprom_words) + "  " + address + "  " + std::string(checksum.brief),
          label + " " + pci_name(f.location) + " " + f.model + " " + packed + " " + std::string(checksum.key)};
}

std::string listing_line(const ListedFunction& f, unsigned columns) {
  const std::vector<std::string> forms = listing_forms(f);
  if (forms.size() == 2) return fit_to_width({forms[0], forms[1]}, "", columns) + "\n";
  return fit_to_width({forms[0], forms[1], forms[2]}, "", columns) + "\n";
}

// The value is evaluated before the call even when `given` is false, so a caller with an empty
// optional must pass a substitute such as "" instead of dereferencing it.
template <typename T>
Json or_null(bool given, const T& value) {
  return given ? Json(value) : Json(nullptr);
}

Json function_json(const ListedFunction& f) {
  const bool read = f.reason.empty();
  const bool complete = f.station_address.has_value();
  return Json{
      {"adapter", or_null(f.adapter != 0, f.adapter)},
      {"location", pci_name(f.location)},
      {"io_base", or_null(f.io_base.has_value(), f.io_base ? format_text("%04X", *f.io_base) : "")},
      {"model", or_null(read, f.model)},
      {"eeprom_part", or_null(read, std::string(part_name(f.eeprom_words)))},
      {"eeprom_words", or_null(read, f.eeprom_words)},
      {"station_address", or_null(complete, complete ? f.station_address->node_id_text() : "")},
      {"checksum", or_null(complete, std::string(checksum_name(f.checksum).key))},
      {"eeprom_fault", or_null(!f.eeprom_fault.empty(), f.eeprom_fault)},
      {"reason", or_null(!read, f.reason)},
  };
}

}  // namespace

std::string listing_text(const std::vector<ListedFunction>& functions, unsigned columns) {
  std::string text;
  for (const ListedFunction& f : functions) text += listing_line(f, columns);
  return text;
}

std::string listing_json(const std::vector<ListedFunction>& functions) {
  // Starting from an explicit array makes an empty listing print [] and not null.
  Json listed = Json::array();
  for (const ListedFunction& f : functions) listed.push_back(function_json(f));
  const auto adapters = std::count_if(functions.begin(), functions.end(), [](const auto& f) { return f.adapter != 0; });
  return Json{{"adapters", adapters}, {"functions", listed}}.dump(2) + "\n";
}

}  // namespace nvburn
