// card_schedule.h: the bench's cards put in and taken out at instants of a run's virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"
#include "platform/sim/sim_platform.h"

namespace nvburn::sim {

struct FunctionSetup;

/// When a card of the bench is in its slot.
struct CardPresence {
  bool present = true;                  ///< at the start of the run
  std::optional<std::uint64_t> in_us;   ///< the instant it is put in, if it is out then
  std::optional<std::uint64_t> out_us;  ///< the instant it is taken out, if it is in then
};

/// The keys `present`, `in_us` and `out_us` of the function `f`, which the
/// bench calls `where`; a card with `in_us` and no `present` starts out of
/// its slot. The failure names the key and the fault.
Expected<CardPresence> parse_presence(const nlohmann::ordered_json& f, const std::string& where);

/// "functions[3].location: 00:0B.0 is also the location of functions[1] at
/// that time": the first two cards in one slot at once, or none. Cards may
/// share a slot one after the other.
std::optional<std::string> slot_clash(const std::vector<FunctionSetup>& functions);

/// The changes that the cards' instants make, for the simulated PC.
std::vector<CardChange> card_changes(const std::vector<FunctionSetup>& functions);

/// Writes back the presence of card `n` of `pc` into its object `f`, where
/// the bench gives one or the card is out: `present` as it is now, and
/// without the instants that have come, so the next run starts from what
/// this one left.
void write_presence(nlohmann::ordered_json& f, const SimPlatform& pc, std::size_t n);

/// What a journal record of a card put in (`in`) or taken out makes of the
/// card's presence: the instant that came is spent.
void fold_presence(CardPresence& presence, bool in);

}  // namespace nvburn::sim
