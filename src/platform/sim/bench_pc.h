// bench_pc.h: the simulated PC of a bench file as a run sees it: its parts' cycles journaled, the operator's signals delivered.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/platform_forward.h"
#include "platform/sim/bench_file.h"
#include "platform/sim/bench_journal.h"
#include "platform/sim/sim_platform.h"

namespace nvburn::sim {

/// Passes every call to the simulated PC, then looks at what the call did:
/// a self-timed cycle that started or ended, or a reload, goes into the
/// journal at once; a scripted signal whose instant has come is sent to the
/// process.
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

  /// Whether anything reached the PC: a run that ended before its first call
  /// (a command line refused) changed nothing of it.
  bool reached() const { return reached_; }

  /// Journals the cycles still running as ended: at a normal end of the
  /// process a real part finishes them on its own.
  void settle();

 private:
  /// What was last seen of one function's part and controller.
  struct Seen {
    std::vector<std::uint16_t> cells;
    std::vector<unsigned> running;  ///< words whose cycle has started and not yet ended
    bool busy = false;
    unsigned autoloads = 0;
    std::optional<StationAddress> station;  ///< as the last completed reload took it
  };
  void look();
  void look_at(std::size_t n);
  void settle(std::size_t n);
  void deliver_signals();

  SimPlatform& pc_;
  BenchJournal& journal_;
  std::vector<ScriptedSignal> signals_;
  std::vector<Seen> seen_;
  bool reached_ = false;
};

}  // namespace nvburn::sim
