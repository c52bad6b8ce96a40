// ledger.h: the production ledger: every adapter's station address on record, none handed out twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ledger/address.h"
#include "ledger/pool_outlook.h"
#include "ledger/result.h"
#include "ledger/run_watch.h"

namespace nvburn::ledger {

/// Where an adapter's address stands. The three first hold the address
/// against every station; the others leave it free for the next adapter.
///
///   Reserved    a run took the address for its adapter and has written no
///               word of it yet. Once that run is no longer running, the
///               next run takes the address over, or frees it (Abandoned).
///   Writing     the run is about to write, or has written, its adapter's
///               EEPROM, committed just before the first word: the part may
///               hold the address, so it stays held until the row is
///               programmed, or failed by a part that cannot hold it, or an
///               operator who has read the board releases it.
///   Programmed  the adapter was written and verified; never released.
///   Failed      the write or the verification failed, and the part cannot hold the address.
///   Released    an operator freed it (`nvledger release`).
///   Abandoned   its run ended before it wrote a word to its adapter.
///   Moved       a /w or /c run gave the board another address.
enum class State { Reserved, Writing, Programmed, Failed, Released, Abandoned, Moved };

/// Whether a row of `state` holds its address.
bool holds_address(State state);

/// "reserved", "writing", "programmed", "failed", "released", "abandoned", "moved": the ledger's own words.
std::string_view state_name(State state);
/// Every state's word, in the order of State.
std::span<const std::string_view> state_names();
/// The state of one of those words; none for any other.
std::optional<State> state_of_name(std::string_view name);

/// One row of the ledger: an address reserved for one adapter, and what became of it.
struct Record {
  std::int64_t id = 0;            ///< the row, in the order rows were made
  Address address;                ///< the station address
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
/// "00:d5:2a:70:00:35 is already programmed on the ledger (station line-2, 2026-12-24T09:57:18Z)".
std::string held_text(const Record& holder);

/// The run that asks: `run_id()`'s answer, the same for every adapter of one
/// run, and its process (`this_process()`), by which a later run tells
/// whether it still runs.
struct RunInfo {
  std::string run;
  std::string process{};
};

/// The adapter an address goes to, as the run knows it before writing.
struct AdapterInfo {
  std::string location;  ///< "0000:03:00.0"
  std::string model;     ///< "5170C+-pci"
};

/// An address the ledger holds for one adapter of this run.
struct Reservation {
  std::int64_t id = 0;  ///< the row
  Address address;      ///< the address reserved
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
  std::optional<Address> address;  ///< the address the adapter holds afterwards, where known
  std::string image_sha256;        ///< of the image written
  std::string detail;              ///< for /c, the byte and its value
  /// The address the board held before, where it was read. A board that
  /// comes to hold another address moves on the ledger: its programmed row
  /// of the old address becomes Moved, and the new address gets a programmed
  /// row of the board's, unless some row holds it already. The event is
  /// found under both addresses.
  std::optional<Address> before{};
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
/// The released row as it now stands, or why not.
using ReleaseOutcome = std::variant<Record, NotHeld, IsProgrammed, MayBeRunning, Error>;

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
  Address address;           ///< the station address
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

/// The ledger as the run driver and nvledger see it; one engine behind it.
/// Each step that writes is one atomic transaction of the engine.
class Ledger {
 public:
  virtual ~Ledger() = default;

  /// "sqlite:/srv/line.db" or the URI with any password hidden, for messages.
  virtual const std::string& name() const = 0;
  /// The station this ledger writes as.
  virtual const std::string& station() const = 0;

  /// Reserves `address` for one adapter, in one step that fails when the
  /// address is held anywhere on the ledger. The same step first frees every
  /// reservation whose run is no longer running and never began to write
  /// (Abandoned), so such a run's address is taken over, never lost.
  virtual ReserveOutcome reserve(Address address, const RunInfo& run, const AdapterInfo& adapter) = 0;
  /// Reserves the lowest address of the pool that no row holds, in one step,
  /// so stations drawing at the same moment get distinct addresses; frees the
  /// reservations of ended runs first, as `reserve` does.
  virtual PoolOutcome reserve_from_pool(const RunInfo& run, const AdapterInfo& adapter) = 0;
  /// The run is about to write the reservation's adapter: the row becomes
  /// writing. Fails when the reservation is no longer the run's (taken over
  /// or released meanwhile): then nothing may be written.
  virtual Result<Done> mark_writing(const Reservation& reservation) = 0;
  /// The adapter was written and verified: its row becomes programmed.
  /// Fails when the reservation is no longer held (an operator released it).
  virtual Result<Done> record_programmed(const Reservation& reservation, const ProgrammedDetails& details) = 0;
  /// The write or the verification failed, or nothing was written: the row
  /// becomes failed, with `cause`, and its address is free again.
  virtual Result<Done> mark_failed(const Reservation& reservation, const FailureCause& cause) = 0;
  /// The same where no cause is known.
  Result<Done> mark_failed(const Reservation& reservation) { return mark_failed(reservation, {}); }
  /// Records a /w or /c run, and the board's move to another address. Fails
  /// when the address the board now holds is held by another row; the event
  /// and the move are on record even then.
  virtual Result<Done> record_service(const ServiceEvent& event) = 0;
  /// The programmed row of `address`, if there is one.
  virtual Result<std::optional<Record>> programmed(Address address) = 0;
  /// The row that holds `address` (reserved, writing or programmed), if any, and where its run stands.
  virtual Result<std::optional<Held>> holder(Address address) = 0;
  /// The row of a reservation, as it now stands.
  virtual Result<std::optional<Record>> row(std::int64_t id) = 0;

  /// The rows that `filter` lets through, in the order they reached their
  /// state (rows of one second in the order they were made), handed to `each`
  /// as the engine gives them: a listing holds one row at a time.
  virtual Result<Done> list(const RowFilter& filter, const RecordHandler& each) = 0;
  /// Every row, in the same order, as one vector: for a ledger small enough to hold.
  Result<std::vector<Record>> list();
  /// Every row of `address` and every service event that left a board
  /// holding it or took it from one, oldest first.
  virtual Result<Findings> find(Address address) = 0;
  /// The rows still reserved or writing, in the order of `list`: runs under
  /// way, or that ended between reservation and record.
  virtual Result<std::vector<Record>> reserved() = 0;
  /// An operator frees a reserved or writing address. A programmed one is
  /// refused, and so is one whose run may still be running.
  virtual ReleaseOutcome release(Address address) = 0;
  /// The line's pool, if it has one.
  virtual Result<std::optional<Pool>> pool() = 0;
  /// Gives the line `pool`, in place of any earlier one; refuses one that `pool_problem` names.
  virtual Result<Done> set_pool(Pool pool) = 0;
  /// How the pool stands now, if there is one: its addresses left and the last week's rate.
  virtual Result<std::optional<PoolOutlook>> pool_outlook() = 0;
  /// The same, only where the pool is under a threshold its line set; cheap
  /// where the line set none.
  virtual Result<std::optional<PoolOutlook>> pool_warning() = 0;
  /// Sets the pool's thresholds, in place of the earlier ones; fails without a pool.
  virtual Result<Done> set_pool_warning(const PoolWarning& warning) = 0;
  /// Keeps `text`, a run's log, as this station's.
  virtual Result<Done> record_log(const std::string& text) = 0;
  /// The logs kept, oldest first; `station`'s only, unless it is empty.
  virtual Result<std::vector<RunLog>> logs(const std::string& station) = 0;

  /// Hands `each` every row that holds one of `addresses`, reading them a few
  /// hundred at a time.
  virtual Result<Done> holders(const std::vector<Address>& addresses, const RecordHandler& each) = 0;
  /// Takes back every import that ended before it was done, row by row.
  virtual Result<std::vector<TakenBack>> take_back_imports() = 0;
  /// Adds the rows of `request` as programmed rows, in one step per few
  /// thousand rows, all or none: an import that cannot add every row (a
  /// station took an address meanwhile, the source or the ledger failed, a
  /// later import took it back) removes every row it added, and until it is
  /// done its rows hold their addresses as any row does.
  virtual ImportOutcome import(const ImportRequest& request) = 0;
};

}  // namespace nvburn::ledger
