// adapter.h: an adapter of the family, reached through its I/O base, with its registers by name.
#pragma once

#include <cstdint>

#include "core/platform.h"
#include "hw/registers.h"

namespace nvburn::hw {

/// One byte register of an adapter.
class Register {
 public:
  Register(Platform& hw, std::uint16_t port) : hw_(&hw), port_(port) {}
  std::uint8_t read() const { return hw_->port_in(port_); }
  void write(std::uint8_t value) const { hw_->port_out(port_, value); }
  std::uint16_t port() const { return port_; }

 private:
  Platform* hw_;
  std::uint16_t port_;
};

/// The bytes that tell the controller model, as read.
struct ModelBytes {
  std::uint8_t high;  ///< `reg::kModelHigh`
  std::uint8_t low;   ///< `reg::kModelLow`
};

/// An adapter: the PC it sits in, its I/O base, and where the scan found it.
class Adapter {
 public:
  Adapter(Platform& hw, std::uint16_t io_base, PciLocation location = {})
      : hw_(&hw), io_base_(io_base), location_(location) {}

  std::uint16_t io_base() const { return io_base_; }
  Platform& platform() const { return *hw_; }
  /// The PCI function the scan found at this I/O base.
  PciLocation location() const { return location_; }

  /// The register at `offset` from the I/O base.
  Register at(std::uint8_t offset) const { return {*hw_, static_cast<std::uint16_t>(io_base_ + offset)}; }
  /// The presence test's register.
  Register presence() const { return at(reg::kPresence); }
  /// The model bytes, the high one read first.
  ModelBytes model_bytes() const {
    const std::uint8_t high = at(reg::kModelHigh).read();
    return {high, at(reg::kModelLow).read()};
  }
  /// The register that tells the EEPROM part's size.
  Register eeprom_config() const { return at(reg::kEepromConfig); }
  /// The EEPROM control register: programming mode, the reload, normal operation.
  Register eeprom() const { return at(reg::kEepromControl); }
  /// The free-running timer a live controller advances.
  Register timer() const { return at(reg::kTimer); }

 private:
  Platform* hw_;
  std::uint16_t io_base_;
  PciLocation location_;
};

}  // namespace nvburn::hw
