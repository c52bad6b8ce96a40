// open_ledger.h: the one place that chooses the engine, by the form of NVBURN_LEDGER's value.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ledger/clock.h"
#include "ledger/database.h"
#include "ledger/ledger.h"
#include "ledger/network_fs.h"
#include "ledger/run_watch.h"
#include "ledger/schema.h"

namespace nvburn::ledger {

/// The two engines a ledger can live on.
enum class Engine { Sqlite, Postgresql };

/// A ledger as NVBURN_LEDGER (or nvledger --ledger) names it.
struct LedgerLocation {
  Engine engine = Engine::Sqlite;
  std::string target;  ///< the SQLite file's path, or the libpq URI
  std::string shown;   ///< for messages: the text given, with any password hidden
};

/// Reads "sqlite:PATH" or a "postgresql://..." / "postgres://..." URI; refuses anything else.
Result<LedgerLocation> parse_ledger_location(std::string_view text);

/// What opening a ledger needs besides its name.
struct OpenOptions {
  std::string station;                          ///< `station_name()`'s answer
  Clock clock = system_clock();                 ///< the time of every row
  /// Whether the rows' times come from the engine's clock instead: the
  /// server's on PostgreSQL (read as the ledger opens, as its offset from
  /// `clock`), so that every station of a line stamps its rows, and judges
  /// their age, on one clock whatever its own says; SQLite's rows are all of
  /// one PC's clock already.
  bool engine_clock = false;
  FileSystemProbe probe = probe_file_system;    ///< tells a SQLite file on a network file system
  ProcessSpace here = this_space();             ///< the processes this PC shows
  ProcessProbe processes = probe_proc;          ///< looks a run's process up
  WaitBounds waits{};                           ///< how long each wait on the ledger may last
  const StopSignals* stop = &process_stop_signals();  ///< the stop signals that end a wait sooner
  WaitTeller tell{};  ///< told what a wait waits for once it has lasted kLongWait; none: nobody is
};

/// Connects to the engine without looking at the schema; `create` lets SQLite
/// create a missing file. SQLite is refused for a file on a network file system.
Result<std::unique_ptr<Database>> open_database(const LedgerLocation& where, const OpenOptions& options, bool create);

/// Refuses a station name that holds a control character (a line end, an
/// escape): it would reach every row the station writes.
Result<Done> check_station(std::string_view station);

/// Connects to the ledger `text` names, whose schema must be this program's,
/// for reads of its own (a report) that go past the `Ledger` interface.
Result<std::unique_ptr<Database>> open_current_database(std::string_view text, const OpenOptions& options);

/// Opens the ledger `text` names for the run driver and nvledger; refuses one
/// that holds no ledger yet or whose schema is not this program's, and a
/// station name that `check_station` refuses.
Result<std::unique_ptr<Ledger>> open_ledger(std::string_view text, const OpenOptions& options);

/// Creates the ledger `text` names, or migrates it to this program's schema.
Result<SchemaChange> init_ledger(std::string_view text, const OpenOptions& options);

}  // namespace nvburn::ledger
