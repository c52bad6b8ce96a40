// discovery.cpp: PCI BIOS check and the scan for adapters.
#include "hw/discovery.h"

#include "hw/adapter.h"

namespace nvburn::hw {

namespace {

constexpr std::uint8_t kEnableIoMemoryMaster = 0x07;
constexpr unsigned kLivenessPause = 1000;

std::uint16_t io_base_of(Platform& hw, PciLocation location) {
  return static_cast<std::uint16_t>(hw.pci_config_read_word(location, kPciBar0) & 0xFFFE);
}

// A live controller of the family runs a timer: two reads a pause apart
// differ. Both of two tries must see it move.
bool timer_runs(Platform& hw, const Adapter& adapter) {
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint8_t before = adapter.timer().read();
    hw.io_pause(kLivenessPause);
    if (adapter.timer().read() == before) return false;
  }
  return true;
}

}  // namespace

std::uint16_t check_pci_bios(Platform& hw) {
  const std::optional<std::uint8_t> mechanisms = hw.pci_bios_present();
  if (!mechanisms) return 0;
  if (*mechanisms & kMechanism1) return 1;
  if (*mechanisms & kMechanism2) return 2;
  return 3;
}

std::optional<PciLocation> probe_adapter(Platform& hw, unsigned index) {
  const std::optional<PciLocation> location = hw.pci_find_class_code(kEthernetClass, index);
  if (!location) return std::nullopt;
  // The command register is written before any test, so a function that is
  // then rejected stays enabled.
  hw.pci_config_write_byte(*location, kPciCommand, kEnableIoMemoryMaster);
  const Adapter adapter(hw, io_base_of(hw, *location));
  if (!timer_runs(hw, adapter)) return std::nullopt;
  for (std::uint8_t offset : reg::kMustBeZero)
    if (adapter.at(offset).read() != 0) return std::nullopt;
  // Location 0 doubles as "nothing here", so a function at 00:00.0 is never taken.
  if (location->word() == 0) return std::nullopt;
  return location;
}

AdapterTable scan_adapters(Platform& hw) {
  AdapterTable table;
  for (unsigned index = 0; index < kMaxAdapters; ++index)
    if (const std::optional<PciLocation> location = probe_adapter(hw, index))
      table.entries.push_back({*location, io_base_of(hw, *location)});
  return table;
}

}  // namespace nvburn::hw
