// sim_bench.h: the one way tests write a simulated PC: cards in a bench document, as a bench file holds them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/bench.h"

namespace nvburn::testing {

/// One PCI function of a test bench, in the keys of a bench file.
struct Card {
  std::string model;
  unsigned words = 64;                         ///< `eeprom.words`
  std::string contents{};                      ///< `eeprom.contents`; "" for an erased part
  std::string fault{};                         ///< `eeprom.fault`; "" for a sound part
  nlohmann::ordered_json registers = nullptr;  ///< `registers`, e.g. {{"37", "01"}}
  nlohmann::ordered_json more = nullptr;       ///< any other key: `bar0`, `location`, `control_register` ...
};

/// A bench document of `cards`, in the order the class-code search finds
/// them, with the top-level keys of `top` (`pci_bios`, `ticks_at_start` ...).
inline nlohmann::ordered_json bench_with(const std::vector<Card>& cards,
                                         nlohmann::ordered_json top = nlohmann::ordered_json::object()) {
  nlohmann::ordered_json functions = nlohmann::ordered_json::array();
  for (const Card& card : cards) {
    nlohmann::ordered_json f = {{"model", card.model}, {"eeprom", {{"words", card.words}}}};
    if (!card.contents.empty()) f["eeprom"]["contents"] = card.contents;
    if (!card.fault.empty()) f["eeprom"]["fault"] = card.fault;
    if (!card.registers.is_null()) f["registers"] = card.registers;
    if (card.more.is_object())
      for (const auto& [key, value] : card.more.items()) f[key] = value;
    functions.push_back(f);
  }
  top["functions"] = functions;
  return top;
}

/// One card of each model given, each with a part of `words` words.
inline nlohmann::ordered_json bench_of(const std::vector<std::string>& models, unsigned words = 64) {
  std::vector<Card> cards;
  for (const std::string& model : models) cards.push_back({.model = model, .words = words});
  return bench_with(cards);
}

/// A bench is a document, never a string: text goes through `ordered_json::parse`.
std::unique_ptr<sim::Bench> make_bench(const char* text) = delete;

/// The simulated PC of a bench document; a test failure and nullptr when it is not a valid bench.
inline std::unique_ptr<sim::Bench> make_bench(const nlohmann::ordered_json& doc) {
  Expected<std::unique_ptr<sim::Bench>> bench = sim::Bench::from_json(doc);
  if (!bench) ADD_FAILURE() << "bench not accepted: " << bench.error().why;
  return bench ? std::move(*bench) : nullptr;
}

}  // namespace nvburn::testing
