// outbox.h: verified boards whose record the ledger could not take, kept in a file of the station's folder until a later run delivers them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/folder.h"
#include "core/station_address.h"
#include "ledger/result.h"

namespace nvburn::ledger {

/// The outbox's name in the folder of the configuration files.
inline constexpr std::string_view kOutboxName = "nvburn.outbox";

/// The most records an outbox of nvburn's holds. A run leaves at most one
/// (it begins no other board once the ledger could not take a record), and
/// the next run with the ledger delivers it; only records kept for a
/// conflict, which wait for a person, and those of another ledger or station
/// stay longer. An outbox of more is no outbox of nvburn's, and none of it is
/// delivered.
inline constexpr std::size_t kMostOutboxRecords = 16;

/// What a record asks of its row.
inline constexpr std::string_view kProgrammed = "programmed";  ///< the board was written and verified
/// Nothing was written to the board, but whether the row became writing
/// could not be told (the answer of that step was lost with the server): the
/// row is to free the address (failed), unless it is past that already.
inline constexpr std::string_view kUnwritten = "unwritten";

/// One board whose row the ledger could not bring to where the board stands.
struct OutboxRecord {
  std::string ledger;        ///< the ledger's name, as messages show it
  std::int64_t row = 0;      ///< the board's row on that ledger
  StationAddress address;    ///< the address the board holds
  std::string run;           ///< the run that reserved the row and wrote the board
  std::string station;       ///< that run's station
  std::string location;      ///< the board's PCI location
  std::string model;         ///< its model
  std::string image_sha256;  ///< of the image written and verified
  std::string at;            ///< when it was verified (`utc_text`'s form)
  std::string kind{kProgrammed};  ///< kProgrammed or kUnwritten (which needs no image)
  std::string token{};            ///< the run's token, which its row carries (`run_token`)
  friend bool operator==(const OutboxRecord&, const OutboxRecord&) = default;
};

/// The record as one line of the outbox, without its line end.
std::string outbox_line(const OutboxRecord& record);
/// The record of a line that `outbox_line` wrote; none for any other.
std::optional<OutboxRecord> parse_outbox_line(std::string_view line);
/// "00:d5:2a:76:00:12 (row 42 of run line-1/...)": the record as messages name it.
std::string record_text(const OutboxRecord& record);

/// What an outbox holds: its records, and the lines it holds that are no
/// record (kept as they are, never dropped).
struct OutboxContents {
  std::vector<OutboxRecord> records{};
  std::vector<std::string> other_lines{};
  bool exists = false;  ///< whether the folder holds an outbox at all
};

/// An exclusive lock on the outbox of `folder` for one read-and-rewrite,
/// taken within a few seconds or not at all: two runs of one folder never
/// lose each other's records.
class OutboxLock {
 public:
  explicit OutboxLock(const Folder& folder);
  ~OutboxLock();
  OutboxLock(const OutboxLock&) = delete;
  OutboxLock& operator=(const OutboxLock&) = delete;
  /// Whether it was taken.
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

/// Reads the outbox of `folder`; an empty one when there is none. Fails when
/// it is no regular file, a link, too large, holds more than
/// kMostOutboxRecords records, or cannot be read.
Result<OutboxContents> read_outbox(const Folder& folder);
/// Puts `record` into the outbox, beside what it holds: written whole and
/// synced, file and folder, before it returns.
Result<Done> add_to_outbox(const Folder& folder, const OutboxRecord& record);
/// Takes the `delivered` records out of the outbox, which is removed once
/// it holds nothing else; synced as `add_to_outbox` is.
Result<Done> take_from_outbox(const Folder& folder, const std::vector<OutboxRecord>& delivered);

}  // namespace nvburn::ledger
