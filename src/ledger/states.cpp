// states.cpp: the states' words, and the words of a set of them as the schema's indexes have them.
#include "ledger/states.h"

namespace nvburn::ledger {

namespace {

constexpr std::array<std::string_view, kStateCount> kStateNames{"reserved", "writing",   "programmed", "failed",
                                                                "released", "abandoned", "moved"};

}  // namespace

std::string_view state_name(State state) { return kStateNames[static_cast<std::size_t>(state)]; }

std::span<const std::string_view> state_names() { return kStateNames; }

std::optional<State> state_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i)
    if (kStateNames[i] == name) return static_cast<State>(i);
  return std::nullopt;
}

std::string state_predicate(States states) {
  std::string words;
  std::size_t count = 0;
  for (std::size_t n = 0; n < kStateCount; ++n)
    if (states.contains(static_cast<State>(n))) {
      words += std::string(count++ == 0 ? "'" : ", '") + std::string(kStateNames[n]) + "'";
    }
  return count == 1 ? "state = " + words : "state IN (" + words + ")";
}

std::string held_predicate() { return state_predicate(kHeldStates); }

std::string open_predicate() { return state_predicate(kOpenStates); }

std::string every_state_predicate() {
  States every;
  for (std::size_t n = 0; n < kStateCount; ++n) every = every | States{static_cast<State>(n)};
  return state_predicate(every);
}

}  // namespace nvburn::ledger
