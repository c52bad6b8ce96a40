// sim_controller.cpp: register reads and writes of the simulated controller, and its EEPROM reload.
#include "platform/sim/sim_controller.h"

#include "hw/registers.h"

namespace nvburn::sim {

namespace {

using namespace hw::ctrl;
using hw::kLargePart;
namespace reg = hw::reg;

constexpr std::uint8_t kEnables = 0x0C, kBufferEmpty = 0x01;
constexpr std::uint8_t kForeignNonZero = 0x06;
constexpr unsigned kReadOpcode = 0b110;  // start bit, then 10
constexpr unsigned kStationWord = 0x0E / 2, kStationWords = 3;

}  // namespace

SimController::SimController(ControllerModel model, SimEeprom eeprom, RegisterOverrides overrides,
                             ControllerState state)
    : model_(model), eeprom_(std::move(eeprom)), overrides_(overrides), state_(state) {
  const std::uint8_t mode = state_.control_register & kModeMask;
  if (mode == kProgramming) write_control(state_.control_register, 0);
  // A reload that an earlier run left under way has long completed.
  if (mode == kAutoLoad) {
    reload(0);
    state_.control_register &= static_cast<std::uint8_t>(~kModeMask);
  }
}

std::uint8_t SimController::read(std::uint8_t offset, std::uint64_t now_us) const {
  if (overrides_[offset]) return *overrides_[offset];
  return model_read(offset, now_us);
}

std::uint8_t SimController::model_read(std::uint8_t offset, std::uint64_t now_us) const {
  if (!model_.family) return offset == kForeignNonZero ? 0x01 : 0x00;
  if (offset >= reg::kTimer && offset < reg::kTimer + 4) {
    const std::uint64_t counts = now_us * kTimerCountsPerUs;
    return static_cast<std::uint8_t>(counts >> (8 * (offset - reg::kTimer)));
  }
  switch (offset) {
    case reg::kPresence: return presence_;
    case reg::kModelLow: return model_.reg42;
    case reg::kModelHigh: return model_.reg43;
    case reg::kEepromConfig: return eeprom_.words() == 128 ? kLargePart : 0x00;
    case reg::kEepromControl:
      return static_cast<std::uint8_t>((state_.control_register & ~kDo) |
                                       (eeprom_.data_out(now_us) ? kDo : 0));
    default: return 0x00;
  }
}

void SimController::write(std::uint8_t offset, std::uint8_t value, std::uint64_t now_us) {
  if (!model_.family) return;
  settle(now_us);
  if (offset == reg::kEepromControl) return write_control(value, now_us);
  if (offset == reg::kPresence) write_presence(value);
}

// Only the reset bit empties the buffer; without it the two enable bits take
// the value written and the frames stay where they are.
void SimController::write_presence(std::uint8_t value) {
  if (value & hw::kPresenceReset)
    presence_ = kBufferEmpty;
  else
    presence_ = static_cast<std::uint8_t>((value & kEnables) | (presence_ & kBufferEmpty));
}

// Any write of the register ends a reload under way before the controller
// took the station address; a write of mode 01 starts a new one.
void SimController::write_control(std::uint8_t value, std::uint64_t now_us) {
  state_.control_register = static_cast<std::uint8_t>(value & ~kDo);
  reload_done_us_.reset();
  const std::uint8_t mode = value & kModeMask;
  if (mode == kProgramming) return eeprom_.pins(value & kCs, value & kSk, value & kDi, now_us);
  // In every other mode the host drives nothing and the part is deselected.
  eeprom_.pins(false, false, false, now_us);
  if (mode != kAutoLoad) return;
  ++state_.autoloads;
  reload_done_us_ = now_us + kReloadUs;
}

// When its time has come, the reload completes and the controller goes back
// to normal operation by itself.
void SimController::settle(std::uint64_t now_us) {
  if (!reload_done_us_ || now_us < *reload_done_us_) return;
  reload(*reload_done_us_);
  reload_done_us_.reset();
  state_.control_register &= static_cast<std::uint8_t>(~kModeMask);
}

// The controller reads the part itself, with the same READ instruction any
// host would clock: what it gets is what the part puts on DO.
void SimController::reload(std::uint64_t now_us) {
  eeprom_.pins(true, false, false, now_us);
  clock_out(kReadOpcode, 3, now_us);
  clock_out(kStationWord, eeprom_.address_bits(), now_us);
  StationAddress::Bytes station{};
  for (unsigned w = 0; w < kStationWords; ++w) {
    const std::uint16_t word = clock_in_word(now_us);
    station[2 * w] = static_cast<std::uint8_t>(word & 0xFF);
    station[2 * w + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  eeprom_.pins(false, false, false, now_us);
  state_.station_address = StationAddress(station);
}

void SimController::clock_out(unsigned value, unsigned bits, std::uint64_t now_us) {
  for (unsigned i = bits; i-- > 0;) {
    const bool bit = (value >> i) & 1;
    eeprom_.pins(true, false, bit, now_us);
    eeprom_.pins(true, true, bit, now_us);
  }
}

std::uint16_t SimController::clock_in_word(std::uint64_t now_us) {
  unsigned word = 0;
  for (int i = 0; i < 16; ++i) {
    eeprom_.pins(true, false, false, now_us);
    eeprom_.pins(true, true, false, now_us);
    word = word << 1 | (eeprom_.data_out(now_us) ? 1u : 0u);
  }
  return static_cast<std::uint16_t>(word);
}

}  // namespace nvburn::sim
