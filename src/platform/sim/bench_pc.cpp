// bench_pc.cpp: watching the simulated PC after every call, for the journal and the scripted signals.
#include "platform/sim/bench_pc.h"

#include <signal.h>
#include <unistd.h>

namespace nvburn::sim {

namespace {

std::vector<std::uint16_t> cells_of(const SimEeprom& part) {
  std::vector<std::uint16_t> cells(part.words());
  for (unsigned w = 0; w < part.words(); ++w) cells[w] = part.word(w);
  return cells;
}

}  // namespace

BenchPc::BenchPc(SimPlatform& pc, BenchJournal& journal, std::vector<ScriptedSignal> signals)
    : PlatformForward(pc), pc_(pc), journal_(journal), signals_(std::move(signals)) {
  for (std::size_t n = 0; n < pc_.function_count(); ++n) {
    const SimController& controller = pc_.function(n).controller();
    seen_.push_back({cells_of(controller.eeprom()), {}, false, controller.autoloads(), controller.station_address()});
  }
}

std::uint8_t BenchPc::port_in(std::uint16_t port) {
  const std::uint8_t value = pc_.port_in(port);
  look();
  return value;
}

void BenchPc::port_out(std::uint16_t port, std::uint8_t value) {
  pc_.port_out(port, value);
  look();
}

void BenchPc::io_pause(unsigned count) {
  pc_.io_pause(count);
  look();
}

std::uint32_t BenchPc::bios_tick_count() {
  const std::uint32_t ticks = pc_.bios_tick_count();
  look();
  return ticks;
}

std::uint64_t BenchPc::monotonic_us() {
  const std::uint64_t now = pc_.monotonic_us();
  look();
  return now;
}

std::optional<std::uint8_t> BenchPc::pci_bios_present() {
  reached_ = true;
  return pc_.pci_bios_present();
}

std::optional<PciLocation> BenchPc::pci_find_class_code(std::uint32_t class_code, unsigned index) {
  reached_ = true;
  return pc_.pci_find_class_code(class_code, index);
}

void BenchPc::pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) {
  reached_ = true;
  pc_.pci_config_write_byte(location, reg, value);
}

std::uint16_t BenchPc::pci_config_read_word(PciLocation location, std::uint8_t reg) {
  reached_ = true;
  return pc_.pci_config_read_word(location, reg);
}

void BenchPc::look() {
  reached_ = true;
  for (std::size_t n = 0; n < seen_.size(); ++n) look_at(n);
  deliver_signals();
}

// The part changes its cells when a cycle starts; the journal holds them
// only once the cycle has had its time, as a real part's cells are settled
// only then.
void BenchPc::look_at(std::size_t n) {
  SimController& controller = pc_.function(n).controller();
  controller.settle(pc_.now_us());  // a reload completes at its time, looked at or not
  const SimEeprom& part = controller.eeprom();
  Seen& seen = seen_[n];
  const bool busy = part.busy(pc_.now_us());
  if (busy && !seen.busy) {
    for (unsigned w = 0; w < part.words(); ++w)
      if (part.word(w) != seen.cells[w]) {
        journal_.cycle_started(n, w);
        seen.running.push_back(w);
      }
  }
  if (!busy && seen.busy) settle(n);
  seen.busy = busy;
  // A reload counts when it starts; the address it takes is there when it completes.
  if (controller.autoloads() != seen.autoloads || controller.station_address() != seen.station) {
    seen.autoloads = controller.autoloads();
    seen.station = controller.station_address();
    journal_.reloaded(n, seen.autoloads, seen.station);
  }
}

void BenchPc::settle(std::size_t n) {
  const SimEeprom& part = pc_.function(n).controller().eeprom();
  for (unsigned w : seen_[n].running) {
    journal_.cycle_ended(n, w, part.word(w));
    seen_[n].cells[w] = part.word(w);
  }
  seen_[n].running.clear();
}

void BenchPc::settle() {
  for (std::size_t n = 0; n < seen_.size(); ++n) settle(n);
}

void BenchPc::deliver_signals() {
  const std::uint64_t now = pc_.now_us();
  for (ScriptedSignal& s : signals_) {
    if (s.sent || now < s.at_us) continue;
    s.sent = true;
    ::kill(::getpid(), s.signal);
  }
}

}  // namespace nvburn::sim
