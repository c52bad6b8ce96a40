// ledger.h: the production ledger: every adapter's station address on record, none handed out twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ledger/address.h"
#include "ledger/result.h"

namespace nvburn::ledger {

/// Where an adapter's address stands. Reserved and Programmed hold it; a
/// Failed or Released row leaves it free for the next adapter.
enum class State { Reserved, Programmed, Failed, Released };

/// "reserved", "programmed", "failed", "released": the ledger's own words.
std::string_view state_name(State state);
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
};

/// The line for standard error when `holder` keeps an address from an adapter:
/// "00:d5:2a:70:00:35 is already programmed on the ledger (station line-2, 2026-12-24T09:57:18Z)".
std::string held_text(const Record& holder);

/// The run that asks: `run_id()`'s answer, the same for every adapter of one run.
struct RunInfo {
  std::string run;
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
};

/// The address is already reserved or programmed; `holder` says where and when.
struct Held {
  Record holder;  ///< the row that holds the address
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
/// The released row as it now stands, or why not.
using ReleaseOutcome = std::variant<Record, NotHeld, IsProgrammed, Error>;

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
  /// address is reserved or programmed anywhere on the ledger.
  virtual ReserveOutcome reserve(Address address, const RunInfo& run, const AdapterInfo& adapter) = 0;
  /// Reserves the lowest address of the pool that no row holds, in one step,
  /// so stations drawing at the same moment get distinct addresses.
  virtual PoolOutcome reserve_from_pool(const RunInfo& run, const AdapterInfo& adapter) = 0;
  /// The adapter was written and verified: its row becomes programmed.
  /// Fails when the reservation is no longer held (an operator released it).
  virtual Result<Done> record_programmed(const Reservation& reservation, const ProgrammedDetails& details) = 0;
  /// The write or the verification failed: the row becomes failed and its address is free again.
  virtual Result<Done> mark_failed(const Reservation& reservation) = 0;
  /// Records a /w or /c run; reserves nothing.
  virtual Result<Done> record_service(const ServiceEvent& event) = 0;
  /// The programmed row of `address`, if there is one.
  virtual Result<std::optional<Record>> programmed(Address address) = 0;

  /// Every row, oldest first.
  virtual Result<std::vector<Record>> list() = 0;
  /// Every row and service event of `address`, oldest first.
  virtual Result<Findings> find(Address address) = 0;
  /// The rows still reserved: runs that ended between reservation and record.
  virtual Result<std::vector<Record>> reserved() = 0;
  /// An operator frees a reserved address; a programmed one is refused.
  virtual ReleaseOutcome release(Address address) = 0;
  /// The line's pool, if it has one.
  virtual Result<std::optional<Pool>> pool() = 0;
  /// Gives the line `pool`, in place of any earlier one; refuses one that `pool_problem` names.
  virtual Result<Done> set_pool(Pool pool) = 0;
  /// Keeps `text`, a run's log, as this station's.
  virtual Result<Done> record_log(const std::string& text) = 0;
  /// The logs kept, oldest first; `station`'s only, unless it is empty.
  virtual Result<std::vector<RunLog>> logs(const std::string& station) = 0;
};

}  // namespace nvburn::ledger
