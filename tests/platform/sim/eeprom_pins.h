// eeprom_pins.h: a test's own three-wire driver for a simulated EEPROM, written from the data sheet.
#pragma once

#include <cstdint>

#include "platform/sim/sim_eeprom.h"

namespace nvburn::sim::testing {

/// Opcodes as the data sheet lists them, after the start bit.
inline constexpr unsigned kRead = 0b10, kWrite = 0b01, kErase = 0b11, kSpecial = 0b00;

/// Drives CS, SK and DI of one part and keeps its own time: one microsecond
/// per pin change, plus whatever `wait` adds.
class EepromPins {
 public:
  explicit EepromPins(SimEeprom& part) : part_(part) {}

  void set(bool cs, bool sk, bool di) {
    ++now_;
    part_.pins(cs, sk, di, now_);
  }
  void select() { set(true, false, false); }
  void deselect() { set(false, false, false); }
  /// One bit into the part: DI set with SK low, then SK rises.
  void clock(bool bit) {
    set(true, false, bit);
    set(true, true, bit);
  }
  void send(unsigned value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) clock((value >> i) & 1);
  }
  /// A start bit, the opcode and the address field.
  void instruction(unsigned opcode, unsigned address) {
    clock(true);
    send(opcode, 2);
    send(address, part_.address_bits());
  }
  /// The special instructions (opcode 00) named by the top two address bits.
  void special(unsigned top_bits) { instruction(kSpecial, top_bits << (part_.address_bits() - 2)); }
  /// One more rising edge with DI low, then the level on DO.
  bool clock_out() {
    clock(false);
    return dout();
  }
  std::uint16_t read_word() {
    unsigned word = 0;
    for (int i = 0; i < 16; ++i) word = word << 1 | (clock_out() ? 1u : 0u);
    return static_cast<std::uint16_t>(word);
  }
  bool dout() const { return part_.data_out(now_); }
  void wait(std::uint64_t us) { now_ += us; }
  std::uint64_t now() const { return now_; }

  // Whole instructions, each in its own CS cycle.
  void ewen() {
    select();
    special(0b11);
    deselect();
  }
  void ewds() {
    select();
    special(0b00);
    deselect();
  }
  void write(unsigned address, std::uint16_t data) {
    select();
    instruction(kWrite, address);
    send(data, 16);
    deselect();
  }
  void erase(unsigned address) {
    select();
    instruction(kErase, address);
    deselect();
  }
  std::uint16_t read(unsigned address) {
    select();
    instruction(kRead, address);
    const std::uint16_t word = read_word();
    deselect();
    return word;
  }
  /// Selects the part and waits for ready on DO, as long as `limit_us` allows.
  bool wait_ready(std::uint64_t limit_us = 20000) {
    select();
    const std::uint64_t end = now_ + limit_us;
    while (!dout())
      if (now_++ > end) return false;
    deselect();
    return true;
  }

 private:
  SimEeprom& part_;
  std::uint64_t now_ = 0;
};

}  // namespace nvburn::sim::testing
