// eeprom_steps.cpp: the bits of each instruction and the shapes that clock them in.
#include "hw/eeprom_steps.h"

#include "hw/registers.h"

namespace nvburn::hw {

namespace {

using namespace ctrl;
using Kind = PinStep::Kind;

// Opcodes; EWEN and EWDS share 00 and differ in the address field.
constexpr unsigned kRead = 0b10, kWrite = 0b01, kErase = 0b11, kExtended = 0b00;

struct Bits {
  std::uint16_t value;  ///< first bit in the highest position
  unsigned count;
};

unsigned address_bits(EepromSize size) { return size == EepromSize::Large ? 8 : 6; }

/// Leading zeros (one on a Small part, five on a Large one), the start bit,
/// the opcode and the address field.
Bits instruction(EepromSize size, unsigned opcode, unsigned address_field) {
  const unsigned leading_zeros = size == EepromSize::Large ? 5 : 1;
  const unsigned value = 1u << (address_bits(size) + 2) | opcode << address_bits(size) | address_field;
  return {static_cast<std::uint16_t>(value), leading_zeros + 3 + address_bits(size)};
}

/// EWEN and EWDS put 11 or 00 in the two top bits of the address field.
Bits extended(EepromSize size, bool enable) {
  return instruction(size, kExtended, enable ? 0b11u << (address_bits(size) - 2) : 0u);
}

PinStep put(std::uint8_t pins) { return {.kind = Kind::Put, .pins = pins}; }
PinStep look(Kind kind) { return {.kind = kind}; }

void append(PinSteps& to, const PinSteps& steps) { to.insert(to.end(), steps.begin(), steps.end()); }

// READ leaves the clock high after each bit.
void read_shape(PinSteps& steps, Bits bits) {
  for (unsigned i = bits.count; i-- > 0;) {
    const std::uint8_t d = (bits.value >> i) & 1u ? kDi : 0;
    steps.push_back(put(kCs | d));
    steps.push_back(put(kCs | kSk | d));
  }
}

// Every other instruction ends each bit with the clock low. `arming` marks the
// last rising clock: the one that completes an ERASE or a WRITE.
void write_shape(PinSteps& steps, Bits bits, bool arming = false) {
  for (unsigned i = bits.count; i-- > 0;) {
    const std::uint8_t d = (bits.value >> i) & 1u ? kDi : 0;
    steps.push_back(put(kCs | d));
    steps.push_back({.kind = Kind::Put, .pins = static_cast<std::uint8_t>(kCs | kSk | d), .arms = arming && i == 0});
    steps.push_back(put(kCs | d));
  }
}

// Deselecting after an ERASE or WRITE starts the self-timed cycle; selecting
// again makes DO show busy (0) or ready (1).
void launch_and_wait(PinSteps& steps) {
  steps.push_back(put(kCs));
  steps.push_back({.kind = Kind::Launch, .pins = 0});
  steps.push_back(put(kCs));
  steps.push_back(look(Kind::AwaitReady));
  steps.push_back(put(0));
}

// EWEN and EWDS take effect when the part is deselected behind them.
void take_effect(PinSteps& steps) {
  steps.push_back({.kind = Kind::Pause});
  steps.push_back(put(kCs));
  steps.push_back(put(0));
}

}  // namespace

unsigned eeprom_words(EepromSize size) { return size == EepromSize::Large ? 128 : 64; }

PinSteps read_steps(EepromSize size, unsigned address) {
  PinSteps steps{put(kCs)};
  read_shape(steps, instruction(size, kRead, address));
  steps.push_back(put(kCs | kSk));  // DI back to 0, the clock still high
  steps.push_back(put(kCs));        // the clock falls
  steps.push_back(look(Kind::DummyBit));
  for (int bit = 0; bit < 16; ++bit) {
    steps.push_back(put(kCs | kSk));
    steps.push_back(put(kCs));
    steps.push_back(look(Kind::DataBit));
  }
  steps.push_back(put(0));
  return steps;
}

PinSteps ewen_steps(EepromSize size) {
  PinSteps steps{put(kCs)};
  write_shape(steps, extended(size, true));
  take_effect(steps);
  return steps;
}

PinSteps erase_steps(EepromSize size, unsigned address) {
  PinSteps steps{put(kCs)};
  write_shape(steps, instruction(size, kErase, address), true);
  launch_and_wait(steps);
  return steps;
}

PinSteps write_steps(EepromSize size, unsigned address, std::uint16_t word) {
  PinSteps steps;
  write_shape(steps, instruction(size, kWrite, address));
  write_shape(steps, {word, 16}, true);
  launch_and_wait(steps);
  return steps;
}

PinSteps ewds_steps(EepromSize size) {
  PinSteps steps;
  write_shape(steps, extended(size, false));
  take_effect(steps);
  return steps;
}

PinSteps word_write_steps(EepromSize size, unsigned address, std::uint16_t word, bool erase) {
  PinSteps steps = ewen_steps(size);
  if (erase) append(steps, erase_steps(size, address));
  append(steps, write_steps(size, address, word));
  append(steps, ewds_steps(size));
  return steps;
}

// A busy part ignores EWDS: a stopped cycle must end before it is sent.
PinSteps end_write_steps(EepromSize size, bool selected, bool cycle_pending) {
  PinSteps steps;
  if (cycle_pending) {
    if (!selected) steps.push_back(put(kCs));
    steps.push_back(look(Kind::AwaitEnd));
    selected = true;
  }
  if (selected) steps.push_back(put(0));
  append(steps, ewds_steps(size));
  return steps;
}

}  // namespace nvburn::hw
