// database.h: the seam between the ledger's steps and an engine: statements, rows and transactions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/stop_signals.h"
#include "ledger/result.h"

namespace nvburn::ledger {

/// A statement's parameter: NULL, a number or a text. Values always travel
/// as parameters, never inside the statement's text.
using Param = std::variant<std::monostate, std::int64_t, std::string>;
using Params = std::vector<Param>;

/// One result row, each column as text, or none for NULL.
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

/// A statement of the ledger's, with its parameters.
struct Statement {
  std::string sql;
  Params params{};
};

/// Takes the rows of a read one at a time; returns false to end the read there.
using RowHandler = std::function<bool(const Row&)>;

/// How long each wait on a ledger may last. Every wait is also ended by a
/// stop signal (after `kStopGrace` for the first, at once for a second).
struct WaitBounds {
  std::chrono::milliseconds connect{10'000};    ///< to reach the server and be let in
  std::chrono::milliseconds statement{15'000};  ///< one statement on the server (PostgreSQL's statement_timeout)
  std::chrono::milliseconds lock{10'000};       ///< for another station's step (lock_timeout; SQLite's busy wait)
  std::chrono::milliseconds answer{20'000};     ///< for any answer of a server that went silent: the connection
                                                ///< is given up then (beside TCP keepalives and a user timeout)
};

/// How long a wait lasts before the person at the station is told what it waits for.
inline constexpr std::chrono::milliseconds kLongWait{1000};

/// Takes the line that says what a wait waits for: "waiting for the ledger
/// sqlite:/srv/line.db: another connection holds the file's write lock".
using WaitTeller = std::function<void(const std::string& line)>;

/// What every wait of one connection is bounded by.
struct Waits {
  WaitBounds bounds{};
  const StopSignals* stop = nullptr;  ///< none: only the bounds end a wait
  WaitTeller tell{};                  ///< told once by each wait that lasts kLongWait; none: nobody is
};

/// The schema's few differences between the engines.
enum class Dialect { Sqlite, Postgresql };

/// One connection to one engine.
class Database {
 public:
  virtual ~Database() = default;

  /// The ledger as named in messages.
  virtual const std::string& name() const = 0;
  /// Which engine answers.
  virtual Dialect dialect() const = 0;
  /// Runs one statement whose parameters are written $1, $2, ... Outside a
  /// write transaction only reads may run: an engine may run those again on
  /// a new connection when the old one was lost.
  virtual Result<Rows> query(std::string_view sql, const Params& params = {}) = 0;
  /// Runs one read as `query` does, but hands its rows to `each` as the
  /// engine gives them, so that however many it finds only one is held at a
  /// time; a false from `each` ends the read there, and leaves a write
  /// transaction that holds the read as it was.
  virtual Result<Done> query_each(std::string_view sql, const Params& params, const RowHandler& each) = 0;
  /// Starts a transaction that writes, having waited for every other writer
  /// of the ledger to finish: one station's step at a time.
  virtual Result<Done> begin_write() = 0;
  /// Runs `statements` in order as one transaction that writes, having
  /// waited for the other writers as `begin_write` does, and commits it:
  /// the rows of each. They reach a server together, in one round trip, so
  /// none may need the rows of another. A failure of any one leaves none of
  /// them done, unless the error is `unsure`.
  virtual Result<std::vector<Rows>> write_step(const std::vector<Statement>& statements) = 0;
  /// Makes the transaction durable; fails, and rolls back, when it cannot.
  virtual Result<Done> commit() = 0;
  /// Abandons the transaction; harmless when none is open.
  virtual void rollback() = 0;
  /// Whether the schema holds a table of that name.
  virtual Result<bool> has_table(std::string_view table) = 0;
};

/// A write transaction that rolls back unless committed, on every way out.
class WriteStep {
 public:
  explicit WriteStep(Database& db) : db_(db), begun_(db.begin_write()) {}
  ~WriteStep() {
    if (begun_.ok() && !committed_) db_.rollback();
  }
  WriteStep(const WriteStep&) = delete;
  WriteStep& operator=(const WriteStep&) = delete;

  /// Whether the transaction began, and why not.
  const Result<Done>& begun() const { return begun_; }
  /// Commits; after this the destructor leaves the transaction alone.
  Result<Done> commit() {
    committed_ = true;
    return db_.commit();
  }

 private:
  Database& db_;
  Result<Done> begun_;
  bool committed_ = false;
};

}  // namespace nvburn::ledger
