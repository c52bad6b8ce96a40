// rows.h: the ledger's rows as the engines return them, read into records.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "ledger/database.h"
#include "ledger/ledger.h"

namespace nvburn::ledger {

/// The columns of an adapter's row, in the order `record_of_row` reads them.
inline constexpr std::string_view kRecordColumns =
    "id, address, state, state_at, reserved_at, station, run, location, model, image_sha256, process, failure_message,"
    " failure_reason";
/// The columns of a service event, in the order `service_of_row` reads them.
inline constexpr std::string_view kServiceColumns =
    "id, recorded_at, station, run, kind, location, model, address, image_sha256, detail, before_address";

/// An address as a statement's parameter.
inline Param number(Address address) { return static_cast<std::int64_t>(address.value); }
/// A text as a statement's parameter, NULL for an empty one.
inline Param text_or_null(const std::string& text) { return text.empty() ? Param{} : Param{text}; }

/// A column of a whole number; none for NULL or anything else.
std::optional<std::int64_t> number_column(const std::optional<std::string>& column);
/// A column of a station address; none for NULL, anything else, or a number beyond 48 bits.
std::optional<Address> address_column(const std::optional<std::string>& column);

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
