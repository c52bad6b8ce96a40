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

// The first register that is not 0 ends the test: the later ones are not read.
void test_registers(const Adapter& adapter, ProbedFunction& probed) {
  for (std::uint8_t offset : reg::kMustBeZero) {
    const std::uint8_t value = adapter.at(offset).read();
    if (value == 0) continue;
    probed.refusal = Refusal::RegisterNotZero;
    probed.offset = offset;
    probed.value = value;
    return;
  }
}

}  // namespace

std::uint16_t check_pci_bios(Platform& hw) {
  const std::optional<std::uint8_t> mechanisms = hw.pci_bios_present();
  if (!mechanisms) return 0;
  if (*mechanisms & kMechanism1) return 1;
  if (*mechanisms & kMechanism2) return 2;
  return 3;
}

std::optional<ProbedFunction> probe_function(Platform& hw, unsigned index) {
  const std::optional<PciLocation> location = hw.pci_find_class_code(kEthernetClass, index);
  if (!location) return std::nullopt;
  // The command register is written before any test, so a function that is
  // then rejected stays enabled.
  hw.pci_config_write_byte(*location, kPciCommand, kEnableIoMemoryMaster);
  ProbedFunction probed{.location = *location, .bar0 = hw.pci_config_read_word(*location, kPciBar0)};
  const Adapter adapter(hw, static_cast<std::uint16_t>(probed.bar0 & 0xFFFE));
  if (!timer_runs(hw, adapter)) {
    probed.refusal = Refusal::TimerStill;
    return probed;
  }
  test_registers(adapter, probed);
  // Location 0 doubles as "nothing here", so a function at 00:00.0 is never taken.
  if (probed.taken() && location->word() == 0) probed.refusal = Refusal::AtLocationZero;
  return probed;
}

std::optional<PciLocation> probe_adapter(Platform& hw, unsigned index) {
  const std::optional<ProbedFunction> probed = probe_function(hw, index);
  if (!probed || !probed->taken()) return std::nullopt;
  return probed->location;
}

Survey survey_functions(Platform& hw) {
  Survey survey;
  for (unsigned index = 0; index < kMaxAdapters; ++index) {
    const std::optional<ProbedFunction> probed = probe_function(hw, index);
    if (!probed) continue;
    survey.functions.push_back(*probed);
    if (probed->taken()) survey.adapters.entries.push_back({probed->location, io_base_of(hw, probed->location)});
  }
  return survey;
}

AdapterTable scan_adapters(Platform& hw) { return survey_functions(hw).adapters; }

}  // namespace nvburn::hw
