// sql_import.cpp: an import's steps under its row of imports, and an import taken back whole.
#include "ledger/sql_import.h"

#include <algorithm>
#include <map>
#include <span>

#include "ledger/rows.h"
#include "ledger/states.h"
#include "ledger/transitions.h"

namespace nvburn::ledger {

namespace {

// One step of an import holds the ledger's write lock while it adds this
// many rows: few enough that a station's reservation waits milliseconds for
// it, enough that a million rows need only a few hundred commits.
constexpr std::size_t kRowsPerStep = 5000;
// Rows per statement, and addresses per lookup: well inside the engines'
// bounds on the parameters of one statement.
constexpr std::size_t kRowsPerInsert = 50;
constexpr std::size_t kAddressesPerLookup = 500;

/// "$first, $first+1, ..." for `count` parameters.
std::string placeholders(std::size_t first, std::size_t count) {
  std::string text;
  for (std::size_t n = first; n < first + count; ++n) text += (n == first ? "$" : ", $") + std::to_string(n);
  return text;
}

Result<Done> holders_among(Database& db, std::span<const StationAddress> addresses, const RecordHandler& each) {
  Params params;
  for (StationAddress address : addresses) params.push_back(number(address));
  return each_record(db,
                     "SELECT " + std::string(kRecordColumns) + " FROM adapters WHERE " + held_predicate() +
                         " AND address IN (" + placeholders(1, addresses.size()) + ")",
                     params, each);
}

/// One statement that adds `rows` to import `id`; the import's time stands
/// for the reservation too, which an import does not have.
Result<Done> insert_rows(Database& db, std::int64_t id, std::span<const ImportRow> rows) {
  std::string sql = "INSERT INTO adapters (import_id, address, state, state_at, reserved_at, station, run, location,"
                    " model, image_sha256) VALUES ";
  Params params{id};
  for (const ImportRow& row : rows) {
    const std::string n = std::to_string(params.size() + 1);
    const std::size_t at = params.size() + 2;
    sql += (params.size() == 1 ? "($1, $" : ", ($1, $") + n + ", " + state_word(Transition::Import) + ", $" +
           std::to_string(at) + ", $" + std::to_string(at) + ", " + placeholders(at + 1, 5) + ")";
    params.insert(params.end(), {number(row.address), row.at, row.station, row.run, row.location, row.model,
                                 text_or_null(row.image_sha256)});
  }
  if (Result<Rows> done = db.query(sql, params); !done) return done.error();
  return Done{};
}

/// Removes the rows of import `id`, a step at a time, and says the import is
/// taken back; the number of rows removed. An import that is done, or taken
/// back already, is left alone.
Result<std::int64_t> take_back(Database& db, std::int64_t id) {
  // Each statement a step of its own; the rows of a DELETE are the addresses it freed.
  const auto in_step = [&db](const std::string& sql, std::int64_t import, bool frees) -> Result<Rows> {
    WriteStep step(db);
    if (!step.begun()) return step.begun().error();
    Result<Rows> rows = db.query(sql, {import});
    if (!rows) return rows;
    std::vector<StationAddress> freed;
    for (const Row& row : *rows)
      if (const std::optional<StationAddress> address = address_column(row.front()); frees && address)
        freed.push_back(*address);
    if (Result<Done> back = apply_to_pool(Transition::TakeBack, db, freed); !back) return back.error();
    if (Result<Done> committed = step.commit(); !committed) return committed.error();
    return rows;
  };
  Result<Rows> begun = in_step("UPDATE imports SET state = 'taking back' WHERE id = $1"
                               " AND state IN ('open', 'taking back') RETURNING id", id, false);
  if (!begun) return begun.error();
  if (begun->empty()) return std::int64_t{0};
  std::int64_t removed = 0;
  for (;;) {
    Result<Rows> gone = in_step("DELETE FROM adapters WHERE id IN (SELECT id FROM adapters WHERE import_id = $1"
                                " LIMIT " + std::to_string(kRowsPerStep) + ") RETURNING address", id, true);
    if (!gone) return gone.error();
    if (gone->empty()) break;
    removed += static_cast<std::int64_t>(gone->size());
  }
  if (Result<Rows> ended = in_step("UPDATE imports SET state = 'taken back' WHERE id = $1", id, false); !ended)
    return ended.error();
  return removed;
}

/// One import on its way: rows gathered into steps, each a transaction.
class Import {
 public:
  Import(Database& db, const std::string& station, const std::string& begun_at, const ImportRequest& request)
      : db_(db), station_(station), begun_at_(begun_at), request_(request) {}

  ImportOutcome run() {
    const Result<Done> read = request_.rows([this](const ImportRow& row) { return take(row); });
    if (!stop_ && !read) stop_ = ImportStopped{.why = read.error()};
    if (!stop_ && (id_ || !batch_.empty())) stop_ = step(true);
    if (!stop_) return Imported{.rows = added_};
    if (id_)
      if (Result<std::int64_t> back = take_back(db_, *id_); !back) stop_->left_behind = back.error();
    return *stop_;
  }

 private:
  bool take(const ImportRow& row) {
    batch_.push_back(row);
    if (batch_.size() == kRowsPerStep) stop_ = step(false);
    return !stop_;
  }

  /// Writes the rows gathered, and with `last` ends the import, in one transaction.
  std::optional<ImportStopped> step(bool last) {
    WriteStep step(db_);
    if (!step.begun()) return ImportStopped{.why = step.begun().error()};
    const Result<std::int64_t> id = id_ ? still_open(*id_) : open_import();
    if (!id) return ImportStopped{.why = id.error()};
    if (std::optional<ImportStopped> held = leave_out_held(); held) return held;
    std::vector<StationAddress> addresses;
    for (std::size_t at = 0; at < batch_.size(); at += kRowsPerInsert) {
      const std::span<const ImportRow> rows(batch_.data() + at, std::min(kRowsPerInsert, batch_.size() - at));
      if (Result<Done> added = insert_rows(db_, *id, rows); !added) return ImportStopped{.why = added.error()};
      for (const ImportRow& row : rows) addresses.push_back(row.address);
    }
    if (Result<Done> held = apply_to_pool(Transition::Import, db_, std::move(addresses)); !held)
      return ImportStopped{.why = held.error()};
    if (last)
      if (Result<Done> ended = end_import(*id); !ended) return ImportStopped{.why = ended.error()};
    if (Result<Done> committed = step.commit(); !committed) return ImportStopped{.why = committed.error()};
    id_ = *id;
    added_ += static_cast<std::int64_t>(batch_.size());
    batch_.clear();
    return std::nullopt;
  }

  Result<std::int64_t> open_import() {
    Result<Rows> made = db_.query("INSERT INTO imports (source, station, begun_at, state) VALUES ($1, $2, $3, 'open')"
                                  " RETURNING id",
                                  {request_.source, station_, begun_at_});
    if (!made) return made.error();
    const std::optional<std::int64_t> id = made->empty() ? std::nullopt : number_column(made->front().front());
    if (!id) return unreadable_row(db_.name());
    return *id;
  }

  Result<std::int64_t> still_open(std::int64_t id) {
    Result<Rows> state = db_.query("SELECT state FROM imports WHERE id = $1", {id});
    if (!state) return state.error();
    if (state->empty() || state->front().front() != "open")
      return Error{"ledger " + db_.name() + ": another nvledger import took this one back before it was done"};
    return id;
  }

  Result<Done> end_import(std::int64_t id) {
    if (Result<Rows> ended = db_.query("UPDATE imports SET state = 'done' WHERE id = $1", {id}); !ended)
      return ended.error();
    return Done{};
  }

  /// Takes the rows whose address a station holds out of the step, or stops
  /// at the first of them; an address checked free before the import began
  /// may have been reserved since.
  std::optional<ImportStopped> leave_out_held() {
    std::map<std::uint64_t, Record> holders;
    std::vector<StationAddress> addresses;
    for (const ImportRow& row : batch_) addresses.push_back(row.address);
    for (std::size_t at = 0; at < addresses.size(); at += kAddressesPerLookup) {
      const std::span<const StationAddress> some(addresses.data() + at,
                                                 std::min(kAddressesPerLookup, addresses.size() - at));
      Result<Done> found = holders_among(db_, some, [&holders](const Record& holder) {
        holders.emplace(holder.address.value(), holder);
        return true;
      });
      if (!found) return ImportStopped{.why = found.error()};
    }
    if (holders.empty()) return std::nullopt;
    for (const ImportRow& row : batch_) {
      const auto holder = holders.find(row.address.value());
      if (holder == holders.end()) continue;
      if (!request_.skip_held) return held_meanwhile(row, holder->second);
      if (request_.left_out) request_.left_out(row, holder->second);
    }
    std::erase_if(batch_, [&holders](const ImportRow& row) { return holders.contains(row.address.value()); });
    return std::nullopt;
  }

  static ImportStopped held_meanwhile(const ImportRow& row, const Record& holder) {
    ImportStopped stopped{.why = Error{held_text(holder)}};
    stopped.row = row;
    stopped.holder = holder;
    return stopped;
  }

  Database& db_;
  const std::string& station_;
  const std::string& begun_at_;
  const ImportRequest& request_;
  std::optional<std::int64_t> id_;  ///< the import's row, once a step that made it committed
  std::vector<ImportRow> batch_;    ///< the rows of the next step
  std::int64_t added_ = 0;
  std::optional<ImportStopped> stop_;
};

}  // namespace

Result<Done> find_holders(Database& db, const std::vector<StationAddress>& addresses, const RecordHandler& each) {
  for (std::size_t at = 0; at < addresses.size(); at += kAddressesPerLookup) {
    const std::span<const StationAddress> some(addresses.data() + at,
                                               std::min(kAddressesPerLookup, addresses.size() - at));
    if (Result<Done> found = holders_among(db, some, each); !found) return found;
  }
  return Done{};
}

Result<std::vector<TakenBack>> take_back_imports(Database& db) {
  const Result<Rows> open =
      db.query("SELECT id, source, station, begun_at FROM imports WHERE state IN ('open', 'taking back') ORDER BY id", {});
  if (!open) return open.error();
  std::vector<TakenBack> taken;
  for (const Row& row : *open) {
    const std::optional<std::int64_t> id = number_column(row[0]);
    if (!id) return unreadable_row(db.name());
    Result<std::int64_t> removed = take_back(db, *id);
    if (!removed) return removed.error();
    taken.push_back({.source = row[1].value_or(""), .station = row[2].value_or(""), .begun_at = row[3].value_or(""),
                     .rows = *removed});
  }
  return taken;
}

ImportOutcome import_rows(Database& db, const std::string& station, const std::string& begun_at,
                          const ImportRequest& request) {
  // A step touches pages all over the table and its indexes; with SQLite's
  // small default cache it writes and reads most of them several times.
  if (db.dialect() == Dialect::Sqlite)
    if (Result<Rows> cache = db.query("PRAGMA cache_size = -131072", {}); !cache) return ImportStopped{.why = cache.error()};
  return Import(db, station, begun_at, request).run();
}

}  // namespace nvburn::ledger
