// bench_state.cpp: building the simulated PC from a bench, and writing its state back.
#include "platform/sim/bench_file.h"

#include "platform/sim/hex_text.h"

namespace nvburn::sim {

namespace {

void write_function(nlohmann::ordered_json& f, const SimFunction& function) {
  const SimController& controller = function.controller();
  f["command_register"] = hex_byte_text(function.command_register());
  f["control_register"] = hex_byte_text(controller.control_register());
  f["autoloads"] = controller.autoloads();
  if (controller.station_address()) f["station_address"] = hex_bytes_text(controller.station_address()->bytes());
  f["eeprom"]["contents"] = hex_bytes_text(controller.eeprom().contents());
}

}  // namespace

SimPlatform make_platform(const BenchSetup& setup) {
  std::vector<SimFunction> functions;
  for (const FunctionSetup& f : setup.functions) {
    SimEeprom eeprom(f.eeprom.words, f.eeprom.fault, f.eeprom.cycle_us);
    eeprom.load(f.eeprom.contents);
    functions.emplace_back(f.config, SimController(f.model, std::move(eeprom), f.registers, f.state));
    functions.back().set_present(f.presence.present);
  }
  SimPlatform pc(setup.pci_bios, setup.ticks_at_start, std::move(functions));
  pc.schedule_cards(card_changes(setup.functions));
  return pc;
}

nlohmann::ordered_json write_back(nlohmann::ordered_json doc, const SimPlatform& pc) {
  doc["last_run_us"] = pc.now_us();
  for (std::size_t i = 0; i < pc.function_count(); ++i) {
    write_function(doc["functions"][i], pc.function(i));
    write_presence(doc["functions"][i], pc, i);
  }
  return doc;
}

}  // namespace nvburn::sim
