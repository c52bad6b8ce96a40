// sim_platform.h: the simulated PC behind nvburn::Platform.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform.h"
#include "platform/sim/access_log.h"
#include "platform/sim/sim_function.h"
#include "platform/sim/virtual_clock.h"

namespace nvburn::sim {

/// A card put into its slot, or taken out, at an instant of the run's
/// virtual time, as an operator changes CardBus cards or hot-plugged PCI
/// cards while the PC runs.
struct CardChange {
  std::uint64_t at_us = 0;
  std::size_t function = 0;  ///< the card, by its index among the functions
  bool in = false;           ///< put in; else taken out
};

/// What the PCI BIOS installation check reports.
enum class PciBios { Mechanism1, Mechanism2, Both, Neither, Absent };

/// A PC with a PCI BIOS, the given functions in the order its class-code
/// search finds them, and a virtual clock. Every port access and every tick
/// read costs one microsecond of virtual time, and no real time.
class SimPlatform final : public Platform {
 public:
  SimPlatform(PciBios bios, std::uint32_t ticks_at_start, std::vector<SimFunction> functions);

  std::uint8_t port_in(std::uint16_t port) override;
  void port_out(std::uint16_t port, std::uint8_t value) override;
  void io_pause(unsigned count) override;
  /// One: a port access costs the microsecond that a read of port 0x61 costs.
  unsigned pause_reads_per_access() const override { return 1; }
  std::optional<std::uint8_t> pci_bios_present() override;
  std::optional<PciLocation> pci_find_class_code(std::uint32_t class_code, unsigned index) override;
  void pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) override;
  std::uint16_t pci_config_read_word(PciLocation location, std::uint8_t reg) override;
  std::uint32_t bios_tick_count() override;
  std::uint64_t monotonic_us() override;
  /// Lets the time pass; the cards change as their instants come.
  void wait_for_bus(std::uint64_t us) override { advance(us); }

  /// The cards to put in and take out as virtual time passes, in any order;
  /// a card put in that is in, or taken out that is out, stays as it is.
  void schedule_cards(std::vector<CardChange> changes);
  /// Whether the change of card `function` (`in`: putting it in) is still to come.
  bool card_change_pending(std::size_t function, bool in) const;
  /// How many card changes have taken place, for a watcher to compare.
  unsigned card_changes() const { return card_changes_; }

  std::size_t function_count() const { return functions_.size(); }
  /// The index of the function whose registers a write to `port` reaches
  /// now, or nullopt when no function decodes the port.
  std::optional<std::size_t> written_function(std::uint16_t port);
  SimFunction& function(std::size_t n) { return functions_.at(n); }
  const SimFunction& function(std::size_t n) const { return functions_.at(n); }
  /// The virtual time since the run started, in microseconds.
  std::uint64_t now_us() const { return clock_.now_us(); }
  /// Lets `us` microseconds pass with no access at all, as when the process
  /// is stopped or descheduled; nothing is logged.
  void stall(std::uint64_t us);
  /// How many times `bios_tick_count` has been called.
  unsigned tick_reads() const { return tick_reads_; }
  AccessLog& log() { return log_; }
  const AccessLog& log() const { return log_; }

 private:
  SimFunction* decoder_of(std::uint16_t port, std::uint8_t& offset);
  std::size_t search_decoder(std::uint16_t port, std::uint8_t& offset);
  SimFunction* function_at(PciLocation location);
  /// The clock moved on by `us`, and the cards whose instants it passed changed.
  void advance(std::uint64_t us);
  void change_cards();

  PciBios bios_;
  VirtualClock clock_;
  std::vector<SimFunction> functions_;
  AccessLog log_;
  unsigned tick_reads_ = 0;
  std::vector<CardChange> cards_;  ///< by their instants; those before `next_card_` took place
  std::size_t next_card_ = 0;
  std::uint64_t next_card_us_ = UINT64_MAX;
  unsigned card_changes_ = 0;
  /// The answer of the last search for a port's decoder; the tool polls and
  /// bit-bangs one port for long stretches. A configuration write may move a
  /// decoder, so it forgets the answer.
  struct DecoderCache {
    bool valid = false;
    std::uint16_t port = 0;
    std::size_t function = 0;  ///< index, or the function count for none
    std::uint8_t offset = 0;
  } decoder_cache_;
};

}  // namespace nvburn::sim
