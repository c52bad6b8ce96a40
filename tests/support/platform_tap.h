// platform_tap.h: a PC passed through to another, with a hand on the bytes that port reads return.
#pragma once

#include <cstdint>
#include <functional>

#include "core/platform_forward.h"

namespace nvburn::testing {

/// Forwards every call to `pc`; `on_read`, when set, may change the byte a
/// port read returns, as a broken line on a board would; `on_write` sees
/// every port write first and `on_tick_read` every read of the tick count.
class PlatformTap final : public PlatformForward {
 public:
  explicit PlatformTap(Platform& pc) : PlatformForward(pc), pc_(pc) {}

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
  std::uint32_t bios_tick_count() override {
    if (on_tick_read) on_tick_read();
    return pc_.bios_tick_count();
  }

 private:
  Platform& pc_;
};

}  // namespace nvburn::testing
