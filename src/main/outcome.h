// outcome.h: how a run ended, adapter by adapter, in a form made for line software.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/station_address.h"
#include "core/platform.h"
#include "hw/discovery.h"

namespace nvburn {

/// How far the pass of one adapter got.
enum class AdapterResult {
  NotBegun,    ///< planned, but the run ended before its pass
  NotWritten,  ///< its pass ended before the first word was written
  Failed,      ///< written, but the write or its verification failed
  Incomplete,  ///< a second stop signal cut its write short
  Programmed,  ///< written and verified
  Dumped,      ///< read into the map file
  Reloaded,    ///< /a made it reload its EEPROM
  Listed,      ///< --list read it
};

/// The name of a result in the outcome: "programmed", "not written", ...
std::string_view result_name(AdapterResult result);

/// One adapter of the run, as far as its pass got.
struct AdapterRecord {
  std::uint16_t io_base = 0;
  PciLocation location{};
  std::string model{};  ///< "5170B-pci"; "" while the pass has not told it
  /// What its EEPROM holds: the address written to it or read from it; none
  /// while nothing was written or read.
  std::optional<StationAddress> address{};
  AdapterResult result = AdapterResult::NotBegun;
};

/// The adapters that the passes take, in their order: the one /#n chose
/// (`selected`), or from entry `first` down to the first found, up to an
/// entry whose I/O base is 0, as the passes go.
std::vector<AdapterRecord> planned_adapters(const hw::AdapterTable& adapters, int first, int selected);

/// The adapters of one run, in the order of its passes, each as far as it
/// got. The run's state owns it; the driver tells it each step.
class PassRecords {
 public:
  /// The adapters the passes will take, in their order.
  void plan(std::vector<AdapterRecord> planned) { records_ = std::move(planned); }
  /// The pass of the adapter at `io_base` begins, after `done` adapters were finished.
  void begin(std::uint16_t io_base, PciLocation location, int done);
  /// The pass knows the model it works as.
  void identified(std::string model);
  /// The first word of `address` is about to be written to the adapter in hand.
  void writing(const StationAddress& address);
  /// The adapter in hand was read into the map, holding `address`.
  void dumped(const StationAddress& address);
  /// The records once the run has ended with `done` adapters finished: the
  /// pass in hand finished when `done` grew during it.
  std::vector<AdapterRecord> ended(int done) const;

 private:
  std::vector<AdapterRecord> records_;
  std::optional<std::size_t> open_;  ///< the pass in hand
  int done_before_ = 0;
  bool write_begun_ = false;
  bool dump_ = false;
};

/// What the process tells line software of its run: the run's own facts;
/// the console's texts come beside them (`OutcomeText`).
struct RunReport {
  std::string mode{};  ///< "program", "write-map", "dump", "change-byte", "reload", "usage", "list", "help", "version"
  int planned = 0;   ///< the passes the run meant to make
  int finished = 0;  ///< the adapters it finished: programmed or dumped
  std::vector<AdapterRecord> adapters{};

  /// Settles the results that only the run's status tells: a cut write
  /// under a stop signal, and the reload of /a.
  void close(int status);
};

/// The mode that `args` (after the program name) ask for, as `RunReport::mode` names it.
std::string run_mode(const std::vector<std::string>& args);

/// What the console carried that line software reads: the last text of
/// standard output, whole, and every line of standard error, masked as it
/// was shown.
struct OutcomeText {
  std::optional<std::string> message;
  std::vector<std::string> reasons;
};

/// The outcome as one JSON object, with a line end.
std::string outcome_json(int status, const RunReport& report, const OutcomeText& text);

}  // namespace nvburn
