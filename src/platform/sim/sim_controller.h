// sim_controller.h: the I/O registers of a simulated controller and the EEPROM wired to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/image.h"
#include "core/station_address.h"
#include "platform/sim/controller_models.h"
#include "platform/sim/sim_eeprom.h"

namespace nvburn::sim {

/// Per register offset, a value that the byte always reads instead of the model's.
using RegisterOverrides = std::array<std::optional<std::uint8_t>, 256>;

/// What a controller carries over from an earlier run of the same bench.
struct ControllerState {
  std::uint8_t control_register = 0x00;
  unsigned autoloads = 0;
  std::optional<StationAddress> station_address;
};

/// The controller's free-running timer counts the 33 MHz PCI clock.
inline constexpr std::uint64_t kTimerCountsPerUs = 33;

/// How long the controller takes to reload its configuration from the EEPROM
/// once mode 01 is written.
inline constexpr std::uint64_t kReloadUs = 2000;

/// A controller's 256 bytes of I/O registers, addressed by offset from its I/O base.
class SimController {
 public:
  SimController(ControllerModel model, SimEeprom eeprom, RegisterOverrides overrides = {},
                ControllerState state = {});

  /// The byte the host reads at `offset` at time `now_us`, once `settle` has
  /// brought the controller to that time.
  std::uint8_t read(std::uint8_t offset, std::uint64_t now_us) const;
  /// Lets the controller finish by itself what it does up to `now_us`: a
  /// reload whose time has come completes.
  void settle(std::uint64_t now_us);
  /// The host writes `value` at `offset` at time `now_us`.
  void write(std::uint8_t offset, std::uint8_t value, std::uint64_t now_us);

  const ControllerModel& model() const { return model_; }
  SimEeprom& eeprom() { return eeprom_; }
  const SimEeprom& eeprom() const { return eeprom_; }
  /// The EEPROM control register as last written (bit 0 excluded: it is DO).
  std::uint8_t control_register() const { return state_.control_register; }
  /// How many times mode 01 has told the controller to reload its EEPROM.
  unsigned autoloads() const { return state_.autoloads; }
  /// Bytes 0x0E-0x13 as the last completed reload took them from the EEPROM.
  const std::optional<StationAddress>& station_address() const { return state_.station_address; }
  /// Whether a reload started and has neither completed nor been aborted by
  /// the last access.
  bool reloading() const { return reload_done_us_.has_value(); }
  /// The instant the reload under way completes, or nullopt when none is.
  const std::optional<std::uint64_t>& reload_end_us() const { return reload_done_us_; }

 private:
  std::uint8_t model_read(std::uint8_t offset, std::uint64_t now_us) const;
  void write_control(std::uint8_t value, std::uint64_t now_us);
  void write_presence(std::uint8_t value);
  void reload(std::uint64_t now_us);
  void clock_out(unsigned value, unsigned bits, std::uint64_t now_us);
  std::uint16_t clock_in_word(std::uint64_t now_us);

  ControllerModel model_;
  SimEeprom eeprom_;
  RegisterOverrides overrides_;
  ControllerState state_;
  /// A running controller: receiver and transmitter on, frames in its buffer.
  std::uint8_t presence_ = 0x0C;
  std::optional<std::uint64_t> reload_done_us_;  ///< when the reload under way completes
};

}  // namespace nvburn::sim
