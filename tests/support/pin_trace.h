// pin_trace.h: what a 93C46/93C56 saw on its pins, decoded from the simulated PC's access log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/access_log.h"

namespace nvburn::testing {

/// One chip-select cycle as the part sees it: the DI level at every rising SK
/// edge taken while CS was already high, and every read of DO.
struct CsCycle {
  struct DoRead {
    std::size_t after_bits;  ///< rising edges taken before the read
    bool level;
    std::uint64_t count;  ///< the same read repeated, as a polling loop does
  };
  std::vector<bool> bits;
  std::vector<DoRead> reads;
  /// Pause reads after the write that ended the last clock of the cycle (SK
  /// falling), before the next access to the control register.
  std::uint64_t pause_after_last_clock = 0;
  /// The same stretch in microseconds of virtual time: its pause reads and
  /// the accesses made to other ports meanwhile, one each.
  std::uint64_t us_after_last_clock = 0;
};

/// An instruction decoded from a cycle the way the data sheet defines it:
/// leading zeros, a start bit, two opcode bits, the address field, and data.
struct Instruction {
  enum class Op {
    Status,      ///< no clock at all: the host only looks at DO
    Read, Write, Erase, Ewen, Ewds, Eral, Wral,
    NoStart,     ///< clocks, but never a start bit
    Incomplete,  ///< CS fell before the instruction's last bit
  };
  Op op = Op::NoStart;
  unsigned leading_zeros = 0;
  unsigned address = 0;
  std::uint16_t data = 0;     ///< WRITE and WRAL: D15..D0 as clocked in
  unsigned extra_clocks = 0;  ///< clocks after the instruction's last bit
  CsCycle cycle;
};

std::string op_name(Instruction::Op op);
/// "ERASE 05", "WRITE 05 1234", "STATUS", for messages.
std::string describe(const Instruction& instruction);

/// Every write to the control register, with the pause reads that followed it
/// before the next write to that register, and the time that passed before
/// the next access to it.
struct ControlWrite {
  std::uint8_t value;
  std::uint64_t pause_after;
  /// Microseconds of virtual time before the next access to the register:
  /// pause reads, and the accesses made to other ports meanwhile, one each
  /// (a clock reading, which the log does not hold, adds to it on the bench).
  std::uint64_t us_after = 0;
};

/// Decodes the accesses made to the EEPROM control register at `control_port`
/// of a part with `address_bits` address bits (6 or 8).
struct PinTrace {
  PinTrace(const std::vector<sim::Access>& log, std::uint16_t control_port, unsigned address_bits);

  std::vector<ControlWrite> writes;
  std::vector<Instruction> instructions;
  /// Reads of the control register that did not come right after a pause or
  /// after another read of it (a read must wait for the pins to settle).
  unsigned reads_without_pause = 0;
  /// Accesses to the control register while CS was low in programming mode
  /// that read it (DO floats there: nothing may depend on it).
  unsigned reads_while_deselected = 0;
  /// Reads of the control register that came sooner than `min_us` after the
  /// write before them, whatever happened at other ports meanwhile; a read
  /// right after another read of it is a poll, which needs no pause.
  unsigned reads_sooner_than(std::uint64_t min_us) const;
  /// The same, counting only the reads of port 0x61 made meanwhile.
  unsigned reads_with_fewer_pause_reads_than(std::uint64_t min_reads) const;
  /// Writes of the control register in programming mode, the last one
  /// excepted, that the next access to it followed sooner than `min_us`.
  unsigned writes_followed_sooner_than(std::uint64_t min_us) const;

 private:
  /// For each read of the register that follows a write of it: the time
  /// since that write, and the pause reads made meanwhile.
  struct Gap {
    std::uint64_t us, pause_reads;
  };
  std::vector<Gap> before_reads_;
};

}  // namespace nvburn::testing
