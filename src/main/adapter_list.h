// adapter_list.h: nvburn --list: the functions a run's scan finds, and what each adapter's EEPROM holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/console.h"
#include "core/image.h"
#include "core/station_address.h"
#include "core/platform.h"
#include "main/outcome.h"
#include "main/stop_request.h"

namespace nvburn {

/// What the command line asks of a listing.
enum class ListRequest {
  None,     ///< no --list: a run
  Text,     ///< --list: one line per function
  Json,     ///< --list --json: one JSON document
  Refused,  ///< --list with an argument it does not take
};

/// The listing that `args` (after the program name) ask for.
ListRequest list_request(const std::vector<std::string>& args);

/// Why --list refuses its command line: a hint, and the status 2.
int refuse_list(const std::vector<std::string>& args, Console& con);

/// What the EEPROM of an adapter gave when it was read.
enum class ChecksumState {
  Correct,   ///< words 0 to 31 sum to 0 with the checksum word
  Wrong,     ///< they do not
  NotUsed,   ///< the model keeps no checksum word
  Erased,    ///< every word reads FFFF
  Unread,    ///< the read did not complete: see `eeprom_fault`
};

/// One Ethernet-class function as the scan met it.
struct ListedFunction {
  PciLocation location;
  int adapter = 0;                        ///< its /#n, 0 when the scan did not take it
  std::optional<std::uint16_t> io_base{}; ///< none when BAR 0 is no I/O range or was never read
  std::string reason{};                   ///< why it is no adapter, or was left alone; "" for an adapter read
  /// The reason, or the EEPROM's fault, in fewer words for a narrow terminal; "" for the same words.
  std::string brief_reason{};
  std::string model{};                    ///< the controller model, for an adapter read
  unsigned eeprom_words = 0;              ///< 64 (93C46) or 128 (93C56), for an adapter read
  std::optional<StationAddress> station_address{};  ///< bytes 0x0E-0x13 when the read completed
  ChecksumState checksum = ChecksumState::Unread;
  std::string eeprom_fault{};             ///< why the read did not complete
};

/// Scans the PC as a run does and reads the EEPROM of each adapter found
/// through the routines of /r, in the order of the class-code search, with
/// the functions the PC itself leaves alone in their places. Nothing is
/// written but what the scan and the reads write (the PCI command register,
/// and the EEPROM control register, left in normal operation). A stop
/// signal ends the reads between adapters with `RunStopped`.
std::vector<ListedFunction> list_functions(Platform& hw, const StopRequest& stop, Console& con);

/// nvburn --list [--json]: prints the functions on standard output and
/// returns 0 when the scan found an adapter, 1 when it found none, 2 for a
/// refused command line, a PC without a PCI system or a standard output that
/// could not be written, and 128 plus the signal's number after a stop signal.
int list_adapters(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop);

/// The same, giving `report` each adapter listed, with its model and the
/// address its EEPROM holds.
int list_adapters(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
                  RunReport& report);

}  // namespace nvburn
