// bench_pc.h: the simulated PC of a bench file as a run sees it: its parts' cycles journaled, the operator's signals delivered.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/platform_forward.h"
#include "platform/sim/bench_file.h"
#include "platform/sim/bench_journal.h"
#include "platform/sim/sim_platform.h"

namespace nvburn::sim {

/// Passes every call to the simulated PC, then looks at what the call did:
/// a self-timed cycle that started or ended, or a reload, goes into the
/// journal at once; a scripted signal whose instant has come is sent to the
/// process.
///
/// A call costs the same whatever the number of functions. A write is looked
/// at in the function whose registers it reached; a function is looked at by
/// itself when an instant of its own comes (a cycle that ends, a reload that
/// completes), and a signal is sent when its instant comes: all in the order
/// of those instants, so the journal follows virtual time.
class BenchPc final : public PlatformForward {
 public:
  BenchPc(SimPlatform& pc, BenchJournal& journal, std::vector<ScriptedSignal> signals);

  std::uint8_t port_in(std::uint16_t port) override;
  void port_out(std::uint16_t port, std::uint8_t value) override;
  void io_pause(unsigned count) override;
  std::uint32_t bios_tick_count() override;
  std::uint64_t monotonic_us() override;
  std::optional<std::uint8_t> pci_bios_present() override;
  std::optional<PciLocation> pci_find_class_code(std::uint32_t class_code, unsigned index) override;
  void pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) override;
  std::uint16_t pci_config_read_word(PciLocation location, std::uint8_t reg) override;
  void wait_for_bus(std::uint64_t us) override;

  /// Whether anything reached the PC: a run that ended before its first call
  /// (a command line refused) changed nothing of it.
  bool reached() const { return reached_; }

  /// Journals the cycles still running as ended: at a normal end of the
  /// process a real part finishes them on its own.
  void settle();

 private:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  /// What was last seen of one function's part and controller.
  struct Seen {
    std::vector<std::uint16_t> cells;
    std::vector<unsigned> running;  ///< words whose cycle has started and not yet ended
    bool busy = false;
    unsigned autoloads = 0;
    std::optional<StationAddress> station;  ///< as the last completed reload took it
    std::uint64_t due_us = kNever;          ///< when the function must be looked at again by itself
  };
  void look(std::optional<std::size_t> written);
  void catch_up(std::uint64_t now_us, std::uint64_t signals_before_us);
  void look_at(std::size_t n);
  void schedule(std::size_t n);
  void settle(std::size_t n);
  std::uint64_t next_signal_us() const;
  std::uint64_t next_instant_us() const;
  void look_at_cards();

  SimPlatform& pc_;
  BenchJournal& journal_;
  std::vector<ScriptedSignal> signals_;  ///< in the order of their instants
  std::size_t signals_sent_ = 0;
  std::vector<Seen> seen_;
  bool reached_ = false;
  /// The functions with an instant of their own to come, by that instant.
  std::set<std::pair<std::uint64_t, std::size_t>> agenda_;
  std::uint64_t next_us_ = kNever;  ///< the earliest instant of the agenda and of the signals to send
  unsigned card_changes_ = 0;       ///< the card changes journaled
  std::vector<bool> present_;       ///< each card as last journaled
};

}  // namespace nvburn::sim
