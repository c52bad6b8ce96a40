// sim_eeprom.cpp: the instruction decoder and the self-timed cycle of the simulated EEPROM.
#include "platform/sim/sim_eeprom.h"

namespace nvburn::sim {

SimEeprom::SimEeprom(unsigned words, EepromFault fault, std::uint64_t cycle_us)
    : cells_(words == 128 ? 128u : 64u, 0xFFFF), fault_(fault), cycle_us_(cycle_us) {}

std::vector<std::uint8_t> SimEeprom::contents() const {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t cell : cells_) {
    bytes.push_back(static_cast<std::uint8_t>(cell & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(cell >> 8));
  }
  return bytes;
}

void SimEeprom::load(std::span<const std::uint8_t> bytes) {
  const auto byte = [&](std::size_t i) -> unsigned { return i < bytes.size() ? bytes[i] : 0xFFu; };
  for (std::size_t n = 0; n < cells_.size(); ++n)
    cells_[n] = static_cast<std::uint16_t>(byte(2 * n) | byte(2 * n + 1) << 8);
}

void SimEeprom::pins(bool cs, bool sk, bool di, std::uint64_t now_us) {
  if (absent()) return;
  const bool cs_rises = cs && !cs_, cs_falls = !cs && cs_;
  // A clock edge counts only while the part stays selected across it: an edge
  // in the same instant as CS rises or falls violates the CS setup and hold times.
  const bool sk_rises = cs && cs_ && sk && !sk_;
  cs_ = cs;
  sk_ = sk;
  if (cs_rises) begin_instruction();
  if (sk_rises) take_bit(di, now_us);
  if (cs_falls) end_instruction(now_us);
}

// With no part, DO is a floating line that its pull resistor holds: high
// for a dead board, low for one pulled low, in every phase alike.
bool SimEeprom::data_out(std::uint64_t now_us) const {
  if (fault_ == EepromFault::Dead) return true;
  if (fault_ == EepromFault::DoLow) return false;
  if (!cs_) return false;
  if (status_) return !busy(now_us);
  return driving_ && out_bit_;
}

void SimEeprom::begin_instruction() {
  phase_ = Phase::WaitStart;
  driving_ = false;
}

void SimEeprom::take_bit(bool di, std::uint64_t now_us) {
  if (busy(now_us)) return;  // the part ignores everything while its cycle runs
  switch (phase_) {
    case Phase::WaitStart:
      if (!di) return;  // leading zeros before the start bit are ignored
      status_ = false;
      shift_ = count_ = 0;
      phase_ = Phase::Opcode;
      return;
    case Phase::Opcode:
      if (!shifted_in(di, 2)) return;
      opcode_ = shift_;
      shift_ = count_ = 0;
      phase_ = Phase::Address;
      return;
    case Phase::Address:
      if (shifted_in(di, address_bits())) decode_address();
      return;
    case Phase::Data:
      if (!shifted_in(di, 16)) return;
      data_ = static_cast<std::uint16_t>(shift_);
      phase_ = Phase::Armed;
      return;
    case Phase::Reading: next_read_bit(); return;
    default: return;  // idle, or extra clocks after a complete instruction
  }
}

bool SimEeprom::shifted_in(bool di, unsigned bits) {
  shift_ = shift_ << 1 | (di ? 1u : 0u);
  return ++count_ == bits;
}

void SimEeprom::decode_address() {
  // Masking with the word count makes A7 of a 93C56 don't care.
  address_ = shift_ & (words() - 1);
  static constexpr Op kOps[] = {Op::Ewds, Op::Write, Op::Read, Op::Erase};
  op_ = opcode_ == 0 ? special_op() : kOps[opcode_];
  shift_ = count_ = 0;
  switch (op_) {
    case Op::Read:
      // The edge that takes A0 puts the dummy 0 on DO.
      driving_ = true;
      out_bit_ = false;
      read_pos_ = -1;
      phase_ = Phase::Reading;
      return;
    case Op::Ewen:
      write_enabled_ = true;
      phase_ = Phase::Done;
      return;
    case Op::Ewds:
      write_enabled_ = false;
      phase_ = Phase::Done;
      return;
    case Op::Write:
    case Op::Wral: phase_ = Phase::Data; return;
    default: phase_ = Phase::Armed; return;
  }
}

// Opcode 00 tells its four instructions apart by the top two address bits.
SimEeprom::Op SimEeprom::special_op() const {
  static constexpr Op kSpecial[] = {Op::Ewds, Op::Wral, Op::Eral, Op::Ewen};
  return kSpecial[(shift_ >> (address_bits() - 2)) & 3];
}

void SimEeprom::next_read_bit() {
  if (++read_pos_ == 16) {  // past D0 the read goes on with the next word
    read_pos_ = 0;
    address_ = (address_ + 1) % words();
  }
  out_bit_ = (cells_[address_] >> (15 - read_pos_)) & 1;
}

void SimEeprom::end_instruction(std::uint64_t now_us) {
  if (phase_ == Phase::Armed) launch(now_us);
  phase_ = Phase::Idle;
  driving_ = false;
}

void SimEeprom::launch(std::uint64_t now_us) {
  if (!write_enabled_) return;  // write-disabled: the instruction is ignored
  status_ = true;
  if (fault_ == EepromFault::NeverReady) {
    busy_until_ = kForever;  // the cycle never completes, so nothing is committed
    return;
  }
  busy_until_ = now_us + cycle_us_;
  if (fault_ != EepromFault::WriteProtect) apply(op_);
}

void SimEeprom::apply(Op op) {
  switch (op) {
    case Op::Erase: cells_[address_] = 0xFFFF; return;
    case Op::Write: cells_[address_] = data_; return;
    case Op::Eral: cells_.assign(cells_.size(), 0xFFFF); return;
    case Op::Wral: cells_.assign(cells_.size(), data_); return;
    default: return;
  }
}

}  // namespace nvburn::sim
