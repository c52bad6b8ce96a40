// sim_function.h: one PCI function of the simulated PC: its configuration space and its controller.
#pragma once

#include <cstdint>
#include <optional>

#include "core/platform.h"
#include "platform/sim/sim_controller.h"

namespace nvburn::sim {

/// Command register bit 0: the function decodes its I/O range.
inline constexpr std::uint8_t kIoSpaceEnable = 0x01;
/// Every controller of the family decodes 256 bytes of I/O space.
inline constexpr std::uint32_t kIoRangeBytes = 0x100;

/// What a function shows in its configuration space at power-up.
struct FunctionConfig {
  PciLocation location;
  std::uint32_t class_code = 0x020000;
  std::uint32_t bar0 = 0x0000E001;
  /// As the PC's firmware left it: I/O and memory decoding on, bus master off.
  std::uint8_t command_register = 0x03;
};

class SimFunction {
 public:
  SimFunction(FunctionConfig config, SimController controller)
      : config_(config), controller_(std::move(controller)) {}

  const PciLocation& location() const { return config_.location; }
  /// Whether the card is in its slot: a card taken out answers nothing, in
  /// its configuration space or its I/O range, and keeps its part as it was.
  bool present() const { return present_; }
  void set_present(bool present) { present_ = present; }
  std::uint32_t class_code() const { return config_.class_code; }
  /// The low byte of the command register, as last written.
  std::uint8_t command_register() const { return config_.command_register; }

  /// The configuration word at `reg` (bytes `reg` and `reg` + 1).
  std::uint16_t config_read_word(std::uint8_t reg) const;
  /// A configuration byte write; only the command register takes it.
  void config_write_byte(std::uint8_t reg, std::uint8_t value);

  /// The register offset of `port` when the function decodes it: BAR 0 is an
  /// I/O BAR, I/O decoding is on and the port lies in its range.
  std::optional<std::uint8_t> io_offset(std::uint16_t port) const;

  SimController& controller() { return controller_; }
  const SimController& controller() const { return controller_; }

 private:
  std::uint8_t config_byte(unsigned reg) const;

  FunctionConfig config_;
  SimController controller_;
  bool present_ = true;
};

}  // namespace nvburn::sim
