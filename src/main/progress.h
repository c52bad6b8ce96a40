// progress.h: how far the EEPROM work on the adapter in hand has come, for a person at a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "util/console.h"
#include "hw/eeprom.h"
#include "main/run_state.h"

namespace nvburn {

/// The progress line of one pass: "adapter 2 of 4 (I/O base D000): 64 of 64
/// words written, 20 of 64 verified", with shorter forms down to "2/4 D000:
/// 20/64 verified" for a narrow terminal. Each call below gives what the
/// EEPROM routines tell each word; it is empty when the console shows no
/// progress, so that a run whose standard error is no terminal makes no line.
class PassProgress {
 public:
  /// The pass that a run of `tally` has in hand: the one after those it has
  /// finished, of the passes it plans, on the adapter at `io_base`.
  PassProgress(Console& con, const RunTally& tally, std::uint16_t io_base);

  /// For the write of the image.
  hw::WordsDone written() const;
  /// For the read-back that verifies it; the write is complete by then.
  hw::WordsDone verified() const;
  /// For the read of a dump.
  hw::WordsDone read() const;

 private:
  hw::WordsDone showing(const char* what) const;

  Console* con_;
  std::string adapter_;  ///< "adapter 2 of 4 (I/O base D000)"
  std::string short_;    ///< "2/4 D000"
};

}  // namespace nvburn
