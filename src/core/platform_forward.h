// platform_forward.h: a Platform that passes every call on to another, for the ones that watch or change a few.
#pragma once

#include "core/platform.h"

namespace nvburn {

/// Forwards every call to `next`; a derived class overrides the calls it
/// looks at and passes them on itself.
class PlatformForward : public Platform {
 public:
  explicit PlatformForward(Platform& next) : next_(next) {}

  std::uint8_t port_in(std::uint16_t port) override { return next_.port_in(port); }
  void port_out(std::uint16_t port, std::uint8_t value) override { next_.port_out(port, value); }
  void io_pause(unsigned count) override { next_.io_pause(count); }
  unsigned pause_reads_per_access() const override { return next_.pause_reads_per_access(); }
  std::optional<std::uint8_t> pci_bios_present() override { return next_.pci_bios_present(); }
  std::optional<PciLocation> pci_find_class_code(std::uint32_t class_code, unsigned index) override {
    return next_.pci_find_class_code(class_code, index);
  }
  void pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) override {
    next_.pci_config_write_byte(location, reg, value);
  }
  std::uint16_t pci_config_read_word(PciLocation location, std::uint8_t reg) override {
    return next_.pci_config_read_word(location, reg);
  }
  std::uint32_t bios_tick_count() override { return next_.bios_tick_count(); }
  std::uint64_t monotonic_us() override { return next_.monotonic_us(); }
  bool adapter_still_free(std::uint16_t io_base, Console& con) override {
    return next_.adapter_still_free(io_base, con);
  }
  std::vector<FunctionLeftAlone> functions_left_alone() const override { return next_.functions_left_alone(); }
  void wait_for_bus(std::uint64_t us) override { next_.wait_for_bus(us); }

 private:
  Platform& next_;
};

}  // namespace nvburn
