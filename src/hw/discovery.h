// discovery.h: finding the adapters of the family on the PCI bus.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/platform.h"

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

/// 0: no PCI BIOS; 1: mechanism #1; 2: only mechanism #2; 3: neither reported.
std::uint16_t check_pci_bios(Platform& hw);

/// Switches on the `index`-th Ethernet-class function and returns its location
/// when it answers like a live controller of the family.
std::optional<PciLocation> probe_adapter(Platform& hw, unsigned index);

/// Tries every index from 0 to 15 and returns what answered.
AdapterTable scan_adapters(Platform& hw);

}  // namespace nvburn::hw
