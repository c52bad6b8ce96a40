// discovery.h: finding the adapters of the family on the PCI bus.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform.h"

namespace nvburn::hw {

/// One adapter found: where it sits and its I/O base (BAR 0 with bit 0 cleared).
struct AdapterEntry {
  PciLocation location;
  std::uint16_t io_base = 0;
};

/// The class-code search looks at this many indexes, so no more adapters are ever found.
inline constexpr unsigned kMaxAdapters = 16;

/// The adapters found, first found first. Entry n of the operator's
/// numbering (/#n, the order of the passes) is `entries[n - 1]`.
struct AdapterTable {
  std::vector<AdapterEntry> entries;

  int AdapterCount() const { return static_cast<int>(entries.size()); }
  /// Entry n, counting from 1.
  const AdapterEntry& entry(int n) const { return entries.at(static_cast<std::size_t>(n - 1)); }
};

/// Why the probe did not take a function that the class-code search handed out.
enum class Refusal {
  None,             ///< taken: a live controller of the family
  TimerStill,       ///< the timer at `reg::kTimer` did not move: another make, or no live controller
  RegisterNotZero,  ///< a byte of `reg::kMustBeZero` did not read 0
  AtLocationZero,   ///< it sits at 00:00.0, which a PCI BIOS's answer cannot tell from none
};

/// One function the class-code search handed out, and what the probe made of it.
struct ProbedFunction {
  PciLocation location;    ///< where the search found it
  std::uint16_t bar0 = 0;  ///< the low word of BAR 0 as the probe read it
  Refusal refusal = Refusal::None;
  std::uint8_t offset = 0;  ///< for `RegisterNotZero`: the register that did not read 0 ...
  std::uint8_t value = 0;   ///< ... and what it read

  /// Whether the probe took it as an adapter.
  bool taken() const { return refusal == Refusal::None; }
};

/// What the scan found: every function the search handed out at indexes 0
/// to 15, in that order, and the adapters among them.
struct Survey {
  std::vector<ProbedFunction> functions;  ///< in the order of the search's indexes
  AdapterTable adapters;                  ///< those the probe took, as a run numbers them
};

/// 0: no PCI BIOS; 1: mechanism #1; 2: only mechanism #2; 3: neither reported.
std::uint16_t check_pci_bios(Platform& hw);

/// Switches on the `index`-th Ethernet-class function and says what it is;
/// none when the search has no function at that index.
std::optional<ProbedFunction> probe_function(Platform& hw, unsigned index);

/// The location of the `index`-th Ethernet-class function when it answers
/// like a live controller of the family.
std::optional<PciLocation> probe_adapter(Platform& hw, unsigned index);

/// Tries every index from 0 to 15 and keeps what each function made of the
/// probe; an adapter's I/O base is read from BAR 0 once more.
Survey survey_functions(Platform& hw);

/// The adapters of `survey_functions`.
AdapterTable scan_adapters(Platform& hw);

}  // namespace nvburn::hw
