// card_schedule.cpp: the cards' instants read from the bench, checked, scheduled and written back.
#include "platform/sim/card_schedule.h"

#include <limits>

#include "util/text_format.h"
#include "platform/sim/bench_file.h"
#include "platform/sim/hex_text.h"

namespace nvburn::sim {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

Expected<std::optional<std::uint64_t>> instant_of(const Json& f, const char* key, const std::string& where) {
  if (!f.contains(key)) return std::optional<std::uint64_t>();
  const Json& v = f[key];
  if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
    return Failure{where + "." + key + ": " + v.dump() + " is no instant in microseconds"};
  return std::optional<std::uint64_t>(v.get<std::uint64_t>());
}

/// The time the card is in its slot: [from, until), empty when it never is.
struct Window {
  std::uint64_t from, until;
};

Window window_of(const CardPresence& p) {
  const std::uint64_t from = p.present ? 0 : p.in_us.value_or(kNever);
  const std::uint64_t until = p.out_us && *p.out_us >= from ? *p.out_us : kNever;
  return {from, until};
}

}  // namespace

Expected<CardPresence> parse_presence(const Json& f, const std::string& where) {
  CardPresence presence;
  const Expected<std::optional<std::uint64_t>> in = instant_of(f, "in_us", where);
  if (!in) return in.error();
  const Expected<std::optional<std::uint64_t>> out = instant_of(f, "out_us", where);
  if (!out) return out.error();
  presence.in_us = *in;
  presence.out_us = *out;
  presence.present = !presence.in_us;
  if (f.contains("present")) {
    if (!f["present"].is_boolean()) return Failure{where + ".present: " + f["present"].dump() + " is not true or false"};
    presence.present = f["present"].get<bool>();
  }
  return presence;
}

std::optional<std::string> slot_clash(const std::vector<FunctionSetup>& functions) {
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const Window a = window_of(functions[i].presence);
    for (std::size_t j = 0; j < i; ++j) {
      const Window b = window_of(functions[j].presence);
      if (functions[i].config.location == functions[j].config.location && a.from < b.until && b.from < a.until)
        return format_text("functions[%zu].location: ", i) + location_text(functions[i].config.location) +
               format_text(" is also the location of functions[%zu] while both are in their slots", j);
    }
  }
  return std::nullopt;
}

std::vector<CardChange> card_changes(const std::vector<FunctionSetup>& functions) {
  std::vector<CardChange> changes;
  for (std::size_t n = 0; n < functions.size(); ++n) {
    const CardPresence& p = functions[n].presence;
    if (p.in_us) changes.push_back({.at_us = *p.in_us, .function = n, .in = true});
    if (p.out_us) changes.push_back({.at_us = *p.out_us, .function = n, .in = false});
  }
  return changes;
}

void write_presence(Json& f, const SimPlatform& pc, std::size_t n) {
  const bool present = pc.function(n).present();
  if (!f.contains("present") && !f.contains("in_us") && !f.contains("out_us") && present) return;
  f["present"] = present;
  if (f.contains("in_us") && !pc.card_change_pending(n, true)) f.erase("in_us");
  if (f.contains("out_us") && !pc.card_change_pending(n, false)) f.erase("out_us");
}

void fold_presence(CardPresence& presence, bool in) {
  presence.present = in;
  (in ? presence.in_us : presence.out_us).reset();
}

}  // namespace nvburn::sim
