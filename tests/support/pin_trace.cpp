// pin_trace.cpp: decoding the control-register accesses into pin levels and instructions.
#include "support/pin_trace.h"

#include <algorithm>

#include "util/text_format.h"

namespace nvburn::testing {

namespace {

// CS, SK and DI count as high only while the top two bits read 10; in any other mode the trace
// takes all three as low.
constexpr std::uint8_t kModeMask = 0xC0, kProgramming = 0x80, kCs = 0x08, kSk = 0x04, kDi = 0x02, kDo = 0x01;

// Takes bits most significant first and moves `at` past them: 1, 0 gives 2. It does not check the
// length, so the caller must make sure `count` bits remain.
unsigned take(const std::vector<bool>& bits, std::size_t& at, unsigned count) {
  unsigned value = 0;
  for (unsigned i = 0; i < count; ++i) value = value << 1 | (bits[at++] ? 1u : 0u);
  return value;
}

Instruction decode(const CsCycle& cycle, unsigned address_bits) {
  Instruction in;
  in.cycle = cycle;
  const std::vector<bool>& bits = cycle.bits;
  std::size_t at = 0;
  while (at < bits.size() && !bits[at]) ++at;
  in.leading_zeros = static_cast<unsigned>(at);
  // A cycle without a single clock is a status poll; one that clocked only zeros never sent a
  // start bit.
  if (at == bits.size()) {
    in.op = bits.empty() ? Instruction::Op::Status : Instruction::Op::NoStart;
    return in;
  }
  ++at;  // the start bit
  if (bits.size() - at < 2 + address_bits) {
    in.op = Instruction::Op::Incomplete;
    return in;
  }
  const unsigned opcode = take(bits, at, 2);
  in.address = take(bits, at, address_bits);
  using Op = Instruction::Op;
  static constexpr Op kByOpcode[] = {Op::Ewds, Op::Write, Op::Read, Op::Erase};
  static constexpr Op kSpecial[] = {Op::Ewds, Op::Wral, Op::Eral, Op::Ewen};
  // Opcode 00 carries its real meaning in the top two address bits: with 6 address bits, 110000 is
  // 0x30, and 0x30 >> 4 = 3 selects EWEN. `address_bits` must therefore be at least 2.
  in.op = opcode == 0 ? kSpecial[in.address >> (address_bits - 2)] : kByOpcode[opcode];
  if (in.op == Op::Write || in.op == Op::Wral) {
    if (bits.size() - at < 16) {
      in.op = Op::Incomplete;
      return in;
    }
    in.data = static_cast<std::uint16_t>(take(bits, at, 16));
  }
  // For a READ these include the clocks that shift the data out, since only WRITE and WRAL take
  // data bits above.
  in.extra_clocks = static_cast<unsigned>(bits.size() - at);
  return in;
}

}  // namespace

std::string op_name(Instruction::Op op) {
  switch (op) {
    case Instruction::Op::Status: return "STATUS";
    case Instruction::Op::Read: return "READ";
    case Instruction::Op::Write: return "WRITE";
    case Instruction::Op::Erase: return "ERASE";
    case Instruction::Op::Ewen: return "EWEN";
    case Instruction::Op::Ewds: return "EWDS";
    case Instruction::Op::Eral: return "ERAL";
    case Instruction::Op::Wral: return "WRAL";
    case Instruction::Op::NoStart: return "NO-START";
    case Instruction::Op::Incomplete: return "INCOMPLETE";
  }
  return "?";
}

std::string describe(const Instruction& in) {
  using Op = Instruction::Op;
  std::string text = op_name(in.op);
  if (in.op == Op::Read || in.op == Op::Write || in.op == Op::Erase) text += format_text(" %02X", in.address);
  if (in.op == Op::Write || in.op == Op::Wral) text += format_text(" %04X", in.data);
  if (in.op == Op::Status) {
    // The last sample decides, so a poll that never read the register counts as never ready.
    const bool ready = !in.cycle.reads.empty() && in.cycle.reads.back().level;
    text += ready ? " ready" : " never ready";
  }
  return text;
}

// Replays the log in order, keeping the pin levels of the previous write to find edges. CS rising
// opens a cycle, SK rising adds a bit, and CS falling decodes the cycle; one still open when the
// log ends gives no instruction.
PinTrace::PinTrace(const std::vector<sim::Access>& log, std::uint16_t control_port, unsigned address_bits) {
  bool programming = false, cs = false, sk = false;
  bool settled = false;  // the entry before a read was a pause or a read of the register
  bool gap_open = false;  // no access to the register since its last write
  std::uint64_t gap_pauses = 0;
  CsCycle cycle;
  std::size_t last_clock_write = 0;
  for (const sim::Access& a : log) {
    const bool port_access = a.kind == sim::Access::Kind::PortIn || a.kind == sim::Access::Kind::PortOut;
    const bool ours = port_access && a.port == control_port;
    // Each pause read or access to another port counts as one microsecond, until the register is
    // next read. `pause_after` below goes on past such reads, up to the next write.
    if (gap_open && (a.kind == sim::Access::Kind::Pause || (port_access && !ours))) writes.back().us_after += a.count;
    if (a.kind == sim::Access::Kind::Pause) {
      if (!writes.empty()) writes.back().pause_after += a.count;
      gap_pauses += a.count;
      settled = true;
      continue;
    }
    if (!ours) {
      settled = false;
      continue;
    }
    if (a.kind == sim::Access::Kind::PortIn) {
      if (!settled) reads_without_pause += static_cast<unsigned>(a.count);
      // Only the first read after a write is recorded; later ones find the gap closed.
      if (gap_open) before_reads_.push_back({writes.back().us_after, gap_pauses});
      gap_open = false;
      settled = true;
      if (cs)
        cycle.reads.push_back({cycle.bits.size(), (a.value & kDo) != 0, a.count});
      else if (programming)
        reads_while_deselected += static_cast<unsigned>(a.count);
      continue;
    }
    settled = false;
    gap_open = true;
    gap_pauses = 0;
    const auto value = static_cast<std::uint8_t>(a.value);
    writes.push_back({value, 0});
    programming = (value & kModeMask) == kProgramming;
    const bool new_cs = programming && (value & kCs), new_sk = programming && (value & kSk);
    const bool di = programming && (value & kDi);
    // Clearing at the rise keeps bits and reads of an earlier cycle out of this one.
    if (new_cs && !cs) cycle = CsCycle{};
    // CS must already be high from an earlier write, so raising CS and SK together clocks nothing.
    // Writes 0x88, 0x8A, 0x8E add one bit, a 1.
    if (new_cs && cs && new_sk && !sk) cycle.bits.push_back(di);
    if (cs && new_cs && sk && !new_sk) last_clock_write = writes.size() - 1;
    // Leaving programming mode also ends the cycle, as `new_cs` is then false.
    if (cs && !new_cs) {
      if (!cycle.bits.empty()) {
        cycle.pause_after_last_clock = writes[last_clock_write].pause_after;
        cycle.us_after_last_clock = writes[last_clock_write].us_after;
      }
      instructions.push_back(decode(cycle, address_bits));
    }
    cs = new_cs;
    sk = new_sk;
  }
}

unsigned PinTrace::reads_sooner_than(std::uint64_t min_us) const {
  return static_cast<unsigned>(
      std::count_if(before_reads_.begin(), before_reads_.end(), [&](const Gap& gap) { return gap.us < min_us; }));
}

unsigned PinTrace::reads_with_fewer_pause_reads_than(std::uint64_t min_reads) const {
  return static_cast<unsigned>(std::count_if(before_reads_.begin(), before_reads_.end(),
                                             [&](const Gap& gap) { return gap.pause_reads < min_reads; }));
}

unsigned PinTrace::writes_followed_sooner_than(std::uint64_t min_us) const {
  // The last write has nothing after it and is left out below; `end() - 1` needs at least one
  // element.
  if (writes.empty()) return 0;
  return static_cast<unsigned>(std::count_if(writes.begin(), writes.end() - 1, [&](const ControlWrite& w) {
    return (w.value & kModeMask) == kProgramming && w.us_after < min_us;
  }));
}

}  // namespace nvburn::testing
