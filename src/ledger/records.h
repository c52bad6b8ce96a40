// records.h: the ledger's rows, and what each of its steps answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/station_address.h"
#include "ledger/pool.h"
#include "ledger/result.h"
#include "ledger/run_watch.h"
#include "ledger/states.h"

namespace nvburn::ledger {

/// One row of the ledger: an address reserved for one adapter, and what became of it.
struct Record {
  std::int64_t id = 0;            ///< the row, in the order rows were made
  StationAddress address;         ///< the station address
  State state = State::Reserved;  ///< what became of it
  std::string at;                 ///< when it came to this state (UTC, ISO 8601)
  std::string reserved_at;        ///< when the address was reserved
  std::string station;            ///< the station that reserved it
  std::string run;                ///< the run that reserved it
  std::string location;           ///< the adapter's PCI location
  std::string model;              ///< the adapter's model
  std::string image_sha256;       ///< of the image written, once programmed
  std::string process;            ///< the run's process, `identity_text`'s form; empty where not on record
  std::string failure_message{};  ///< for a failed row, its run's closing message; empty where not on record
  std::string failure_reason{};   ///< and the line on standard error that said why
  std::string token{};            ///< the run's token (`run_token`); empty for a row no run of a station made
};

/// Why an adapter failed, as its run said it.
struct FailureCause {
  std::string message{};  ///< the run's closing message, without its bells and blanks ("EEPROM Error !")
  std::string reason{};   ///< the line on standard error that said why, without the program's name
};
/// "EEPROM Error ! (EEPROM at I/O base E000 failed its verification at word 5: ...)"; the one
/// of the two that is known, or empty.
std::string cause_text(const FailureCause& cause);

/// The line for standard error when `holder` keeps an address from an adapter:
/// "00:d5:2a:70:00:35 is already programmed on the ledger (station line-2, 2026-12-24T09:57:18Z)";
/// a writing row's board by its model and the time its write began, and its slot as where it was then.
std::string held_text(const Record& holder);

/// The run that asks: `run_id()`'s answer, the same for every adapter of one
/// run, its process (`this_process()`), by which a later run tells whether
/// it still runs, and its token (`run_token()`), which its rows and its
/// outbox records carry, so that a record is matched to the row its own run
/// made and to no row that merely looks like it.
struct RunInfo {
  std::string run;
  std::string process{};
  std::string token{};
};

/// The adapter an address goes to, as the run knows it before writing.
struct AdapterInfo {
  std::string location;  ///< "0000:03:00.0"
  std::string model;     ///< "5170C+-pci"
};

/// An address the ledger holds for one adapter of this run.
struct Reservation {
  std::int64_t id = 0;  ///< the row
  StationAddress address;  ///< the address reserved
  /// Reservations of runs that ended before writing their adapters, which
  /// the same step freed (Abandoned); one of them may be of `address` itself.
  std::vector<Record> freed{};
};

/// The address is already held; `holder` says where and when, and
/// `standing` whether its run may still be running.
struct Held {
  Record holder;       ///< the row that holds the address
  Standing standing{};  ///< of the holder's run
};
/// Every address of the pool is held.
struct PoolExhausted {
  Pool pool;  ///< the pool that has no address left
};
/// The ledger has no pool: the configuration file's NODEID decides.
struct NoPool {};

using ReserveOutcome = std::variant<Reservation, Held, Error>;
using PoolOutcome = std::variant<Reservation, PoolExhausted, NoPool, Error>;

/// What the record of a programmed adapter adds to its reservation.
struct ProgrammedDetails {
  std::string image_sha256;  ///< `sha256_hex` of the image written and verified
  /// When the adapter was verified (`utc_text`'s form), for a record that
  /// waited on the station; empty: the time of the step.
  std::string at{};
};

/// The service runs that write an adapter without a reservation.
enum class ServiceKind { WriteMap, ChangeByte };  ///< /w, /c
/// "/w" or "/c".
std::string_view service_switch(ServiceKind kind);

/// A /w or /c run on one adapter.
struct ServiceEvent {
  ServiceKind kind = ServiceKind::WriteMap;  ///< /w or /c
  std::string run;                           ///< `run_id()` of the service run
  std::string location;                      ///< the adapter's PCI location
  std::string model;                         ///< the adapter's model
  std::optional<StationAddress> address;  ///< the address the adapter holds afterwards, where known
  std::string image_sha256;        ///< of the image written
  std::string detail;              ///< for /c, the byte and its value
  /// The address the board held before, where it was read. A board that
  /// comes to hold another address moves on the ledger: its programmed row
  /// of the old address becomes Moved, and the new address gets a programmed
  /// row of the board's, unless some row holds it already. The event is
  /// found under both addresses.
  std::optional<StationAddress> before{};
};

/// A service event on record.
struct ServiceRecord {
  std::int64_t id = 0;  ///< the row
  std::string at;       ///< when it was recorded (UTC, ISO 8601)
  std::string station;  ///< the station that recorded it
  ServiceEvent event;   ///< what was done
};

/// Everything the ledger knows of one address.
struct Findings {
  std::vector<Record> adapters;         ///< every row of the address, oldest first
  std::vector<ServiceRecord> services;  ///< every service run on it, oldest first
};

/// `OutboxReport::waiting` of a run that could not read its station's outbox.
inline constexpr std::int64_t kOutboxUnread = -1;

/// How the last run of a station that opened the ledger found the
/// station's outbox, once it had delivered what it could.
struct OutboxReport {
  std::string station;
  std::string run;
  std::string at;  ///< when (UTC, ISO 8601)
  /// The station's records of this ledger left in it (kept for a conflict),
  /// 0 for none, or kOutboxUnread.
  std::int64_t waiting = 0;
};

/// A run's log, kept on the ledger by a station that has no disk of its own (a network boot).
struct RunLog {
  std::int64_t id = 0;  ///< the row
  std::string at;       ///< when it was kept (UTC, ISO 8601)
  std::string station;  ///< the station that kept it
  std::string text;     ///< the log, as the station wrote it
};

/// The address is neither reserved nor programmed: nothing to release.
struct NotHeld {};
/// A programmed address is on a shipped adapter and is never released.
struct IsProgrammed {
  Record row;  ///< the programmed row
};
/// The run that holds the address may still write or record its adapter.
struct MayBeRunning {
  Record row;         ///< the row that holds the address
  Standing standing;  ///< why its run may be running
};
/// The row an operator released, as it now stands, and what the release was judged on.
struct Released {
  Record row;         ///< the released row
  Record before;      ///< the row as it stood before, reserved or writing
  Standing standing;  ///< why its run was taken to have ended
};
/// The released row, or why not.
using ReleaseOutcome = std::variant<Released, NotHeld, IsProgrammed, MayBeRunning, Error>;

/// Which rows a listing gives: every row, or those that meet each filter given.
struct RowFilter {
  std::optional<std::string> since{};    ///< that reached their state at this time (`utc_text`'s form) or later
  std::optional<std::string> station{};  ///< of this station
  std::optional<State> state{};          ///< in this state
};

/// Takes the rows of a listing one at a time; returns false to end the listing there.
using RecordHandler = std::function<bool(const Record&)>;

/// One adapter of an earlier record, as an import brings it onto the ledger: a programmed row.
struct ImportRow {
  std::size_t line = 0;      ///< where the source holds it, for messages
  StationAddress address;    ///< the station address
  std::string at;            ///< when it was programmed (`utc_text`'s form)
  std::string station;       ///< the station that programmed it
  std::string run;           ///< the run that programmed it
  std::string location;      ///< the adapter's PCI location, or empty
  std::string model;         ///< the adapter's model, or empty
  std::string image_sha256;  ///< of the image, or empty
};

/// Hands an import's rows, in order, to `each`, which returns false to stop;
/// the source's own failure (a line that cannot be read, a stop signal) is its error.
using ImportRows = std::function<Result<Done>(const std::function<bool(const ImportRow&)>& each)>;

/// An import: where its rows come from and what to do with an address that is held.
struct ImportRequest {
  std::string source;  ///< the file as messages name it
  ImportRows rows;     ///< its rows
  /// Leave out a row whose address a station holds, telling `left_out`,
  /// instead of stopping the import and taking it back.
  bool skip_held = false;
  std::function<void(const ImportRow& row, const Record& holder)> left_out{};
};

/// Every row of the import is on the ledger, but those left out.
struct Imported {
  std::int64_t rows = 0;  ///< rows added
};
/// The import stopped, and took back every row it had added.
struct ImportStopped {
  Error why;                        ///< what stopped it
  std::optional<ImportRow> row{};      ///< the row whose address a station took meanwhile, if that stopped it
  std::optional<Record> holder{};      ///< and the row that holds it now
  std::optional<Error> left_behind{};  ///< why its rows could not be taken back (the next import takes them back)
};
using ImportOutcome = std::variant<Imported, ImportStopped>;

/// An import that ended before it was done (killed, its ledger lost), whose rows a later import took back.
struct TakenBack {
  std::string source, station, begun_at;  ///< as that import gave them
  std::int64_t rows = 0;                  ///< rows taken back
};

}  // namespace nvburn::ledger
