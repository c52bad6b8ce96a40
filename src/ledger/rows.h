// rows.h: the ledger's rows as the engines return them, read into records.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/database.h"
#include "ledger/records.h"
#include "ledger/run_watch.h"

namespace nvburn::ledger {

/// The columns of an adapter's row, in the order `record_of_row` reads them.
inline constexpr std::string_view kRecordColumns =
    "id, address, state, state_at, reserved_at, station, run, location, model, image_sha256, process, failure_message,"
    " failure_reason, token";
/// The columns of a service event, in the order `service_of_row` reads them.
inline constexpr std::string_view kServiceColumns =
    "id, recorded_at, station, run, kind, location, model, address, image_sha256, detail, before_address";

/// The order of a listing: the order rows reached their state; each
/// filter's index gives the rows in that order.
inline constexpr std::string_view kListingOrder = " ORDER BY state_at, id";

/// The statement that reads the rows `where` lets through, oldest first.
std::string select_records(std::string_view where);

/// An address as a statement's parameter.
inline Param number(StationAddress address) { return static_cast<std::int64_t>(address.value()); }
/// A text as a statement's parameter, NULL for an empty one.
inline Param text_or_null(const std::string& text) { return text.empty() ? Param{} : Param{text}; }

/// A column of a whole number; none for NULL or anything else.
std::optional<std::int64_t> number_column(const std::optional<std::string>& column);
/// A column of a station address; none for NULL, anything else, or a number beyond 48 bits.
std::optional<StationAddress> address_column(const std::optional<std::string>& column);

/// An adapter's row; none when a column is not what the schema allows.
std::optional<Record> record_of_row(const Row& row);
/// A service event's row; none when a column is not what the schema allows.
std::optional<ServiceRecord> service_of_row(const Row& row);

/// A run log's row (id, recorded_at, station, log); none when a column is not what the schema allows.
std::optional<RunLog> log_of_row(const Row& row);

/// The error of a row that is not what the schema allows.
Error unreadable_row(const std::string& ledger_name);

/// Runs the read `sql` and hands `each` every row as a record, one at a
/// time; an error names the ledger when a row is not what the schema allows.
Result<Done> each_record(Database& db, std::string_view sql, const Params& params, const RecordHandler& each);

/// The records that `sql` reads.
Result<std::vector<Record>> records(Database& db, const std::string& sql, const Params& params);
/// The first of the records `sql` reads, if any.
Result<std::optional<Record>> one_record(Database& db, const std::string& sql, const Params& params);
/// The first of `found`, if any.
Result<std::optional<Record>> first_record(const Result<std::vector<Record>>& found);
/// The row that holds `address` (reserved, writing or programmed), if any.
Result<std::optional<Record>> held_row(Database& db, StationAddress address);
/// The same, and where its run stands at `at` as `watch` judges it.
Result<std::optional<Held>> holder_at(Database& db, const RunWatch& watch, StationAddress address,
                                      std::chrono::system_clock::time_point at);

/// Every row read by `read` (`record_of_row`, `service_of_row`), or an error naming the ledger.
template <class T>
Result<std::vector<T>> read_rows(const Result<Rows>& rows, const std::string& ledger_name,
                                 std::optional<T> (*read)(const Row&)) {
  if (!rows) return rows.error();
  std::vector<T> read_all;
  for (const Row& row : *rows) {
    std::optional<T> one = read(row);
    if (!one) return unreadable_row(ledger_name);
    read_all.push_back(std::move(*one));
  }
  return read_all;
}

}  // namespace nvburn::ledger
