// rows.cpp: columns of text into records and service events.
#include "ledger/rows.h"

#include <charconv>

#include "ledger/states.h"

namespace nvburn::ledger {

namespace {

// Matches the column against the text that service_switch gives for each kind listed here. NULL or
// an unlisted text gives none, and service_of_row then refuses the row, so a kind missing from
// this list makes its rows unreadable.
std::optional<ServiceKind> kind_of_switch(const std::optional<std::string>& column) {
  for (ServiceKind kind : {ServiceKind::WriteMap, ServiceKind::ChangeByte})
    if (column && *column == service_switch(kind)) return kind;
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> number_column(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  std::int64_t value = 0;
  const char* end = column->data() + column->size();
  // The whole text has to be consumed: "12x" stops at the x and gives none. An empty text needs
  // its own test, as parsing it ends where it began, which is also its end.
  if (std::from_chars(column->data(), end, value).ptr != end || column->empty()) return std::nullopt;
  return value;
}

std::optional<StationAddress> address_column(const std::optional<std::string>& column) {
  const std::optional<std::int64_t> value = number_column(column);
  if (!value || *value < 0 || static_cast<std::uint64_t>(*value) > StationAddress::kLast) return std::nullopt;
  return StationAddress{static_cast<std::uint64_t>(*value)};
}

std::optional<Record> record_of_row(const Row& row) {
  if (row.size() != 14) return std::nullopt;
  const std::optional<std::int64_t> id = number_column(row[0]);
  const std::optional<StationAddress> at = address_column(row[1]);
  const std::optional<State> state = row[2] ? state_of_name(*row[2]) : std::nullopt;
  if (!id || !at || !state) return std::nullopt;
  return Record{.id = *id, .address = *at, .state = *state, .at = row[3].value_or(""), .reserved_at = row[4].value_or(""),
                .station = row[5].value_or(""), .run = row[6].value_or(""), .location = row[7].value_or(""), .model = row[8].value_or(""),
                .image_sha256 = row[9].value_or(""), .process = row[10].value_or(""),
                .failure_message = row[11].value_or(""), .failure_reason = row[12].value_or(""),
                .token = row[13].value_or("")};
}

std::optional<ServiceRecord> service_of_row(const Row& row) {
  if (row.size() != 11) return std::nullopt;
  const std::optional<std::int64_t> id = number_column(row[0]);
  const std::optional<ServiceKind> kind = kind_of_switch(row[4]);
  const std::optional<StationAddress> at = address_column(row[7]), before = address_column(row[10]);
  if (!id || !kind || (row[7] && !at) || (row[10] && !before)) return std::nullopt;
  return ServiceRecord{.id = *id, .at = row[1].value_or(""), .station = row[2].value_or(""),
                       .event = {.kind = *kind, .run = row[3].value_or(""), .location = row[5].value_or(""), .model = row[6].value_or(""),
                                 .address = at, .image_sha256 = row[8].value_or(""), .detail = row[9].value_or(""),
                                 .before = before}};
}

std::optional<RunLog> log_of_row(const Row& row) {
  // A row of the wrong size leaves id unset, so the next test returns before it touches row[3].
  const std::optional<std::int64_t> id = row.size() == 4 ? number_column(row[0]) : std::nullopt;
  if (!id || !row[3]) return std::nullopt;
  return RunLog{.id = *id, .at = row[1].value_or(""), .station = row[2].value_or(""), .text = *row[3]};
}

Result<Done> each_record(Database& db, std::string_view sql, const Params& params, const RecordHandler& each) {
  bool unreadable = false;
  Result<Done> done = db.query_each(sql, params, [&](const Row& row) {
    const std::optional<Record> record = record_of_row(row);
    // The callback also returns false when each does; this flag tells an unreadable row from that.
    if (!record) unreadable = true;
    return record && each(*record);
  });
  if (!done) return done;
  if (unreadable) return unreadable_row(db.name());
  return Done{};
}

Error unreadable_row(const std::string& ledger_name) {
  return Error{"ledger " + ledger_name + ": a row that this program cannot read"};
}

std::string select_records(std::string_view where) {
  return "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + std::string(where) + " ORDER BY id";
}

Result<std::vector<Record>> records(Database& db, const std::string& sql, const Params& params) {
  return read_rows(db.query(sql, params), db.name(), record_of_row);
}

Result<std::optional<Record>> one_record(Database& db, const std::string& sql, const Params& params) {
  return first_record(records(db, sql, params));
}

Result<std::optional<Record>> first_record(const Result<std::vector<Record>>& found) {
  if (!found) return found.error();
  if (found->empty()) return std::optional<Record>();
  return std::optional<Record>(found->front());
}

Result<std::optional<Record>> held_row(Database& db, StationAddress address) {
  return one_record(db, select_records("address = $1 AND " + held_predicate()), {number(address)});
}

Result<std::optional<Held>> holder_at(Database& db, const RunWatch& watch, StationAddress address,
                                      std::chrono::system_clock::time_point at) {
  Result<std::optional<Record>> holding = held_row(db, address);
  if (!holding) return holding.error();
  if (!*holding) return std::optional<Held>();
  return std::optional<Held>(Held{.holder = **holding, .standing = watch.standing(**holding, at)});
}

}  // namespace nvburn::ledger
