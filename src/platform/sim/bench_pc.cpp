// bench_pc.cpp: watching the simulated PC after every call, for the journal and the scripted signals.
#include "platform/sim/bench_pc.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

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
  std::stable_sort(signals_.begin(), signals_.end(),
                   [](const ScriptedSignal& a, const ScriptedSignal& b) { return a.at_us < b.at_us; });
  for (std::size_t n = 0; n < pc_.function_count(); ++n) {
    const SimController& controller = pc_.function(n).controller();
    seen_.push_back({cells_of(controller.eeprom()), {}, false, controller.autoloads(), controller.station_address()});
    present_.push_back(pc_.function(n).present());
    schedule(n);
  }
  card_changes_ = pc_.card_changes();
  next_us_ = next_instant_us();
}

// A read changes nothing by itself: what the controller finishes at the
// read (a reload whose time has come) is on the agenda already.
std::uint8_t BenchPc::port_in(std::uint16_t port) {
  const std::uint8_t value = pc_.port_in(port);
  look(std::nullopt);
  return value;
}

void BenchPc::port_out(std::uint16_t port, std::uint8_t value) {
  pc_.port_out(port, value);
  look(pc_.written_function(port));
}

void BenchPc::io_pause(unsigned count) {
  pc_.io_pause(count);
  look(std::nullopt);
}

std::uint32_t BenchPc::bios_tick_count() {
  const std::uint32_t ticks = pc_.bios_tick_count();
  look(std::nullopt);
  return ticks;
}

std::uint64_t BenchPc::monotonic_us() {
  const std::uint64_t now = pc_.monotonic_us();
  look(std::nullopt);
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

// What happened up to now is looked at in the order of its instants. What a
// part or controller did at an instant comes before a signal at that
// instant; so does the write of the call, which happened at `now`.
void BenchPc::look(std::optional<std::size_t> written) {
  reached_ = true;
  if (pc_.card_changes() != card_changes_) look_at_cards();
  const std::uint64_t now = pc_.now_us();
  if (next_us_ <= now) catch_up(now, written ? now : now + 1);
  if (!written) return;
  look_at(*written);
  if (next_us_ <= now) catch_up(now, now + 1);
}

// Looks at each function whose own instant is at most `now_us`, and sends
// each signal of an instant before `signals_before_us`.
void BenchPc::catch_up(std::uint64_t now_us, std::uint64_t signals_before_us) {
  for (;;) {
    const std::uint64_t part_at = agenda_.empty() ? kNever : agenda_.begin()->first;
    const std::uint64_t signal_at = next_signal_us();
    if (part_at <= now_us && part_at <= signal_at) {
      const std::size_t n = agenda_.begin()->second;
      agenda_.erase(agenda_.begin());
      seen_[n].due_us = kNever;
      look_at(n);
    } else if (signal_at < signals_before_us) {
      ::kill(::getpid(), signals_[signals_sent_++].signal);
    } else {
      next_us_ = next_instant_us();
      return;
    }
  }
}

void BenchPc::wait_for_bus(std::uint64_t us) {
  pc_.wait_for_bus(us);
  look(std::nullopt);
}

// A card put in or taken out is journaled at once: a run killed next must
// find the slot as the operator left it.
void BenchPc::look_at_cards() {
  for (std::size_t n = 0; n < present_.size(); ++n) {
    if (pc_.function(n).present() == present_[n]) continue;
    present_[n] = pc_.function(n).present();
    journal_.card(n, present_[n]);
  }
  card_changes_ = pc_.card_changes();
}

std::uint64_t BenchPc::next_signal_us() const {
  return signals_sent_ < signals_.size() ? signals_[signals_sent_].at_us : kNever;
}

std::uint64_t BenchPc::next_instant_us() const {
  return std::min(agenda_.empty() ? kNever : agenda_.begin()->first, next_signal_us());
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
  schedule(n);
}

// The next instant at which function `n` changes with no access: the end
// of the cycle it runs, or the completion of its reload.
void BenchPc::schedule(std::size_t n) {
  const SimController& controller = pc_.function(n).controller();
  Seen& seen = seen_[n];
  std::uint64_t due = seen.busy ? controller.eeprom().cycle_end_us().value_or(kNever) : kNever;
  if (controller.reload_end_us()) due = std::min(due, *controller.reload_end_us());
  if (due == seen.due_us) return;
  if (seen.due_us != kNever) agenda_.erase({seen.due_us, n});
  seen.due_us = due;
  if (due != kNever) agenda_.insert({due, n});
  next_us_ = next_instant_us();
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

}  // namespace nvburn::sim
