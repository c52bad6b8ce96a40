// ledger.cpp: the ledger's words for its states and service runs.
#include "ledger/ledger.h"

#include <array>

namespace nvburn::ledger {

namespace {

constexpr std::array<std::string_view, 7> kStateNames{"reserved", "writing",   "programmed", "failed",
                                                      "released", "abandoned", "moved"};

}  // namespace

std::string_view state_name(State state) { return kStateNames[static_cast<std::size_t>(state)]; }

std::span<const std::string_view> state_names() { return kStateNames; }

std::optional<State> state_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i)
    if (kStateNames[i] == name) return static_cast<State>(i);
  return std::nullopt;
}

bool holds_address(State state) {
  return state == State::Reserved || state == State::Writing || state == State::Programmed;
}

std::string held_text(const Record& holder) {
  const std::string where = " on the ledger (station " + holder.station + ", " + holder.at + ")";
  if (holder.state == State::Writing)
    return address_text(holder.address) + " is already held" + where + " for the adapter at " + holder.location +
           ", whose EEPROM its run began to write";
  return address_text(holder.address) + " is already " + std::string(state_name(holder.state)) + where;
}

Result<std::vector<Record>> Ledger::list() {
  std::vector<Record> rows;
  Result<Done> done = list({}, [&rows](const Record& row) {
    rows.push_back(row);
    return true;
  });
  if (!done) return done.error();
  return rows;
}

std::string cause_text(const FailureCause& cause) {
  if (cause.message.empty() || cause.reason.empty()) return cause.message + cause.reason;
  return cause.message + " (" + cause.reason + ")";
}

std::string_view service_switch(ServiceKind kind) { return kind == ServiceKind::WriteMap ? "/w" : "/c"; }

}  // namespace nvburn::ledger
