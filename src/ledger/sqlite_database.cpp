// sqlite_database.cpp: the ledger's statements and transactions on libsqlite3.
#include "ledger/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "util/bounded_wait.h"

namespace nvburn::ledger {

namespace {

// Another station's step holds the file for milliseconds; the busy wait
// looks again this often, and a stop signal ends it between two looks.
constexpr std::chrono::milliseconds kBusyLook{5};
// How many steps of SQLite's machine run between two looks at the clock and
// at the stop signals while a statement runs.
constexpr int kStepsBetweenLooks = 1000;

/// SQLite numbers its parameters ?1, ?2 ...; the ledger's statements write them $1, $2 ...
std::string numbered_parameters(std::string_view sql) {
  std::string text(sql);
  for (char& c : text)
    if (c == '$') c = '?';
  return text;
}

// A full file system shows as SQLITE_FULL, or, where SQLite makes its
// write-ahead log or that log's index, as a disk I/O error: either way the
// system's reason behind it names the cause, and so it does for any other
// failed system call.
std::string engine_reason(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db) & 0xFF;
  const int system = sqlite3_system_errno(db);
  const bool full = system == ENOSPC || system == EDQUOT;
  if (code == SQLITE_FULL || (full && (code == SQLITE_IOERR || code == SQLITE_CANTOPEN)))
    return std::string("the file system that holds the ledger is full (") +
           std::strerror(full ? system : ENOSPC) + "): " + sqlite3_errmsg(db);
  if (code == SQLITE_IOERR && system != 0) return std::string(sqlite3_errmsg(db)) + " (" + std::strerror(system) + ")";
  return sqlite3_errmsg(db);
}

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(sqlite3* db, std::string name, Waits waits) : db_(db), name_(std::move(name)), waits_(waits) {}
  ~SqliteDatabase() override { sqlite3_close_v2(db_); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  const std::string& name() const override { return name_; }
  Dialect dialect() const override { return Dialect::Sqlite; }

  Result<Rows> query(std::string_view sql, const Params& params) override {
    Rows rows;
    Result<Done> done = query_each(sql, params, [&rows](const Row& row) {
      rows.push_back(row);
      return true;
    });
    if (!done) return done.error();
    return rows;
  }

  Result<Done> query_each(std::string_view sql, const Params& params, const RowHandler& each) override {
    begin_statement();
    sqlite3_stmt* statement = nullptr;
    const std::string text = numbered_parameters(sql);
    if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &statement, nullptr) != SQLITE_OK)
      return failure();
    Result<Done> done = bind(statement, params) ? step_each(statement, each) : Result<Done>(failure());
    sqlite3_finalize(statement);
    return done;
  }

  // BEGIN IMMEDIATE takes the file's write lock at once, so a step's reads
  // and writes see no other station's step in between.
  Result<Done> begin_write() override { return run("BEGIN IMMEDIATE"); }

  Result<Done> commit() override {
    Result<Done> done = run("COMMIT");
    if (!done) rollback();
    return done;
  }

  Result<std::vector<Rows>> write_step(const std::vector<Statement>& statements) override {
    if (Result<Done> begun = begin_write(); !begun) return begun.error();
    std::vector<Rows> all;
    for (const Statement& statement : statements) {
      Result<Rows> rows = query(statement.sql, statement.params);
      if (!rows) {
        rollback();
        return rows.error();
      }
      all.push_back(std::move(*rows));
    }
    if (Result<Done> committed = commit(); !committed) return committed.error();
    return all;
  }

  void rollback() override {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  Result<bool> has_table(std::string_view table) override {
    Result<Rows> rows = query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {std::string(table)});
    if (!rows) return rows.error();
    return !rows->empty();
  }

  /// The pragmas every connection needs before its first step, and the
  /// bounds of its waits.
  Result<Done> prepare() {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, on_busy, this);
    sqlite3_progress_handler(db_, kStepsBetweenLooks, on_progress, this);
    if (sqlite3_db_readonly(db_, "main") == 1) return Error{"ledger " + name_ + ": the file cannot be written"};
    Result<Rows> mode = query("PRAGMA journal_mode = WAL", {});
    if (!mode) return mode.error();
    if (mode->empty() || mode->front().front().value_or("") != "wal")
      return Error{"ledger " + name_ + ": the file cannot be put into write-ahead-log mode"};
    // A power cut must not roll back a reservation whose address is already
    // in an EEPROM: every commit reaches the disk before the step returns.
    return run("PRAGMA synchronous = FULL");
  }

 private:
  // SQLite's own busy timeout sleeps deaf to signals; this wait looks at the
  // stop signals between its looks at the lock.
  static int on_busy(void* self, int count) { return static_cast<SqliteDatabase*>(self)->busy(count); }
  int busy(int count) {
    if (count == 0) {
      busy_limit_.emplace(waits_.bounds.lock, waits_.stop);
      if (waits_.tell)
        busy_limit_->tell_after(kLongWait, [this] {
          waits_.tell("waiting for the ledger " + name_ + ": another station's step holds the file");
        });
    }
    const Waited waited = sleep_within(kBusyLook, *busy_limit_);
    if (waited == Waited::Ready) return 1;
    why_ = "another station's step holds the file, and the wait for it " + wait_end_text(waited, *busy_limit_);
    return 0;
  }
  static int on_progress(void* self) { return static_cast<SqliteDatabase*>(self)->statement_ended(); }
  int statement_ended() {
    if (!statement_limit_) return 0;
    const Waited waited = statement_limit_->state();
    if (waited == Waited::Waiting) return 0;
    why_ = "the statement " + wait_end_text(waited, *statement_limit_);
    return 1;
  }
  void begin_statement() {
    why_.clear();
    statement_limit_.emplace(waits_.bounds.statement, waits_.stop);
  }

  Error failure() const { return Error{"ledger " + name_ + ": " + (why_.empty() ? engine_reason(db_) : why_)}; }

  Result<Done> run(const char* sql) {
    begin_statement();
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    return Done{};
  }

  bool bind(sqlite3_stmt* statement, const Params& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      int status = SQLITE_OK;
      if (const auto* number = std::get_if<std::int64_t>(&params[i]))
        status = sqlite3_bind_int64(statement, at, *number);
      else if (const auto* text = std::get_if<std::string>(&params[i]))
        status = sqlite3_bind_text(statement, at, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      else
        status = sqlite3_bind_null(statement, at);
      if (status != SQLITE_OK) return false;
    }
    return true;
  }

  // The statement's bound is for SQLite's own work on each row: the time
  // the reader takes over a row (a listing written to a slow pipe) is not
  // the engine's, and the bound starts again after it.
  Result<Done> step_each(sqlite3_stmt* statement, const RowHandler& each) {
    Row row;
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      row.clear();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = sqlite3_column_text(statement, c);
        if (text == nullptr) row.emplace_back();
        else row.emplace_back(reinterpret_cast<const char*>(text));
      }
      if (!each(row)) return Done{};
      statement_limit_.emplace(waits_.bounds.statement, waits_.stop);
    }
    if (status != SQLITE_DONE) return failure();
    return Done{};
  }

  sqlite3* db_;
  std::string name_;
  Waits waits_;
  std::optional<WaitLimit> busy_limit_, statement_limit_;
  std::string why_;  ///< why the last statement ended early, when a bound or a stop ended it
};

// The ledger holds every run's token, by which a station believes the
// records of its outbox, so no other user may read it: a new file is made
// here for the owner and the group (the folder's users may share a line's
// ledger), before SQLite would make it readable by all. Its write-ahead log
// and index take the file's mode.
bool made_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return errno == EEXIST;
  ::close(fd);
  return true;
}

}  // namespace

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path, const std::string& name, bool create,
                                              const Waits& waits) {
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (create && !made_private(path))
    return Error{"ledger " + name + ": the file cannot be created (" + std::strerror(errno) + ")"};
  if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    std::string reason = handle != nullptr ? engine_reason(handle) : "out of memory";
    sqlite3_close_v2(handle);
    if (!create) reason += " (no ledger there yet? 'nvledger init' creates it)";
    return Error{"ledger " + name + ": " + reason};
  }
  auto db = std::make_unique<SqliteDatabase>(handle, name, waits);
  if (Result<Done> ready = db->prepare(); !ready) return ready.error();
  return std::unique_ptr<Database>(std::move(db));
}

}  // namespace nvburn::ledger
