// discovery.cpp: PCI BIOS check and the scan for adapters.
#include "hw/discovery.h"

#include "base/console.h"

namespace nvburn::hw {

namespace {

constexpr std::uint8_t kCommandRegister = 0x04, kBar0 = 0x10;
constexpr std::uint8_t kEnableIoMemoryMaster = 0x07;
constexpr std::uint16_t kTimerPort = 0x48;
constexpr std::uint16_t kMustBeZero[] = {0x06, 0x07, 0x53};
constexpr unsigned kLivenessPause = 1000;

std::uint16_t io_base_of(Platform& hw, PciLocation location) {
  return static_cast<std::uint16_t>(hw.pci_config_read_word(location, kBar0) & 0xFFFE);
}

// A live controller of the family runs a timer at +0x48: two reads a pause
// apart differ. Both of two tries must see it move.
bool timer_runs(Platform& hw, std::uint16_t io_base) {
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint8_t before = hw.port_in(static_cast<std::uint16_t>(io_base + kTimerPort));
    hw.io_pause(kLivenessPause);
    if (hw.port_in(static_cast<std::uint16_t>(io_base + kTimerPort)) == before) return false;
  }
  return true;
}

}  // namespace

std::uint16_t check_pci_bios(Platform& hw, Console& con) {
  const std::optional<std::uint8_t> mechanisms = hw.pci_bios_present();
  if (!mechanisms) return 0;
  if (*mechanisms & kMechanism1) {
    con.out(" \n This is Mechanism One PCI system. \n\n");
    return 1;
  }
  if (*mechanisms & kMechanism2) {
    con.out(" \n\nThis is Mechanism Two PCI system. \n\n");
    return 2;
  }
  return 3;
}

std::optional<PciLocation> probe_adapter(Platform& hw, unsigned index) {
  const std::optional<PciLocation> location = hw.pci_find_class_code(kEthernetClass, index);
  if (!location) return std::nullopt;
  // The command register is written before any test, so a function that is
  // then rejected stays enabled.
  hw.pci_config_write_byte(*location, kCommandRegister, kEnableIoMemoryMaster);
  const std::uint16_t io_base = io_base_of(hw, *location);
  if (!timer_runs(hw, io_base)) return std::nullopt;
  for (std::uint16_t offset : kMustBeZero)
    if (hw.port_in(static_cast<std::uint16_t>(io_base + offset)) != 0) return std::nullopt;
  // Location 0 doubles as "nothing here", so a function at 00:00.0 is never taken.
  if (location->word() == 0) return std::nullopt;
  return location;
}

void scan_adapters(Platform& hw, AdapterTable& table) {
  table.AdapterCount = 0;
  for (unsigned index = 0; index < kMaxAdapters; ++index) {
    const std::optional<PciLocation> location = probe_adapter(hw, index);
    if (!location) continue;
    table.entries[static_cast<std::size_t>(table.AdapterCount)].io_base = io_base_of(hw, *location);
    ++table.AdapterCount;
  }
}

}  // namespace nvburn::hw
