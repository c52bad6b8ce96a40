// discovery.h: finding the adapters of the family on the PCI bus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/platform.h"

namespace nvburn {
struct Console;
}

namespace nvburn::hw {

/// The I/O base of one adapter: BAR 0 with bit 0 cleared.
struct AdapterEntry {
  std::uint16_t io_base = 0;
};

inline constexpr unsigned kMaxAdapters = 16;

/// The adapters found, first found first; `AdapterCount` is how many remain
/// to be worked on once the passes have begun.
struct AdapterTable {
  std::array<AdapterEntry, kMaxAdapters> entries{};
  std::int16_t AdapterCount = 0;

  /// Entry n, counting from 1, as the passes and /#n number them.
  std::uint16_t io_base(int n) const { return entries[static_cast<std::size_t>(n - 1)].io_base; }
};

/// 0: no PCI BIOS; 1: mechanism #1; 2: only mechanism #2; 3: neither reported.
/// Prints the mechanism line itself.
std::uint16_t check_pci_bios(Platform& hw, Console& con);

/// Switches on the `index`-th Ethernet-class function and returns its location
/// when it answers like a live controller of the family.
std::optional<PciLocation> probe_adapter(Platform& hw, unsigned index);

/// Tries every index from 0 to 15 and fills the table.
void scan_adapters(Platform& hw, AdapterTable& table);

}  // namespace nvburn::hw
