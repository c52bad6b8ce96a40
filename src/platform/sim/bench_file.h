// bench_file.h: the JSON bench file: the PC it describes, checked, and the state written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"
#include "platform/sim/card_schedule.h"
#include "platform/sim/controller_models.h"
#include "platform/sim/sim_controller.h"
#include "platform/sim/sim_eeprom.h"
#include "platform/sim/sim_function.h"
#include "platform/sim/sim_platform.h"

namespace nvburn::sim {

/// The part fitted to a function.
struct EepromSetup {
  unsigned words = 64;
  std::vector<std::uint8_t> contents;  ///< image order; missing bytes read 0xFF
  EepromFault fault = EepromFault::None;
  std::uint64_t cycle_us = kWriteCycleUs;  ///< each self-timed cycle
};

/// One PCI function as the bench describes it.
struct FunctionSetup {
  FunctionConfig config;
  ControllerModel model{};
  RegisterOverrides registers{};
  EepromSetup eeprom;
  ControllerState state;
  CardPresence presence{};
};

/// A signal the operator (or the system) sends the process at an instant of
/// the bench's virtual time: Ctrl-C in the middle of a write, a kill.
struct ScriptedSignal {
  int signal = 0;
  std::uint64_t at_us = 0;
};

/// The whole simulated PC.
struct BenchSetup {
  PciBios pci_bios = PciBios::Mechanism1;
  std::uint32_t ticks_at_start = 0;
  std::vector<FunctionSetup> functions;
  std::vector<ScriptedSignal> signals;
};

/// What a bench document describes, with every default filled in. On a
/// missing, malformed or unknown value, the failure names the key and the
/// fault in one line. Keys the bench does not know are no fault.
Expected<BenchSetup> parse_bench(const nlohmann::ordered_json& doc);

/// A key of a bench document that nothing of the bench reads.
struct UnknownKey {
  std::string path;   ///< "functions[0].eeprom.word"
  std::string known;  ///< the keys known where it stands, comma separated
};

/// The unknown keys of a checked bench document, in its order; `note` is
/// known everywhere.
std::vector<UnknownKey> unknown_keys(const nlohmann::ordered_json& doc);

/// The simulated PC a checked bench describes.
SimPlatform make_platform(const BenchSetup& setup);

/// `doc` with the state of `pc` written into its keys `last_run_us`, and per
/// function `command_register`, `control_register`, `autoloads`,
/// `station_address`, `eeprom.contents` and the card's presence; every other
/// key as it was.
nlohmann::ordered_json write_back(nlohmann::ordered_json doc, const SimPlatform& pc);

}  // namespace nvburn::sim
