// platform_tap.h: a PC passed through to another, with a hand on the bytes that port reads return.
#pragma once

#include <cstdint>
#include <functional>

#include "base/platform.h"

namespace nvburn::testing {

/// Forwards every call to `pc`; `on_read`, when set, may change the byte a
/// port read returns, as a broken line on a board would; `on_write` sees
/// every port write first and `on_tick_read` every read of the tick count.
class PlatformTap final : public Platform {
 public:
  explicit PlatformTap(Platform& pc) : pc_(pc) {}

  std::function<std::uint8_t(std::uint16_t port, std::uint8_t value)> on_read;
  std::function<void(std::uint16_t port, std::uint8_t value)> on_write;
  std::function<void()> on_tick_read;

  std::uint8_t port_in(std::uint16_t port) override {
    const std::uint8_t value = pc_.port_in(port);
    return on_read ? on_read(port, value) : value;
  }
  void port_out(std::uint16_t port, std::uint8_t value) override {
    if (on_write) on_write(port, value);
    pc_.port_out(port, value);
  }
  void io_pause(unsigned count) override { pc_.io_pause(count); }
  std::optional<std::uint8_t> pci_bios_present() override { return pc_.pci_bios_present(); }
  std::optional<PciLocation> pci_find_class_code(std::uint32_t class_code, unsigned index) override {
    return pc_.pci_find_class_code(class_code, index);
  }
  void pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) override {
    pc_.pci_config_write_byte(location, reg, value);
  }
  std::uint16_t pci_config_read_word(PciLocation location, std::uint8_t reg) override {
    return pc_.pci_config_read_word(location, reg);
  }
  std::uint32_t bios_tick_count() override {
    if (on_tick_read) on_tick_read();
    return pc_.bios_tick_count();
  }
  std::uint64_t monotonic_us() override { return pc_.monotonic_us(); }
  bool adapter_still_free(std::uint16_t io_base, Console& con) override {
    return pc_.adapter_still_free(io_base, con);
  }

 private:
  Platform& pc_;
};

}  // namespace nvburn::testing
