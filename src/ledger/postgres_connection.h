// postgres_connection.h: one libpq connection whose every wait is bounded, its statements sent alone or in a pipeline.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/bounded_wait.h"
#include "util/secrets.h"
#include "ledger/database.h"

namespace nvburn::ledger {

/// The advisory lock every write step of every station takes for its
/// transaction, so that two stations drawing from one pool are served one
/// after the other. The number spells "nvburn" in ASCII, to keep clear of
/// other users' locks.
inline constexpr const char* kWriteLock = "121477814759790";  // 0x6E766275726E

/// A statement ready for libpq: its text and its parameters as texts, NULL as a null pointer.
struct SentStatement {
  explicit SentStatement(const Statement& statement) : sql(statement.sql), texts(statement.params.size()) {
    for (std::size_t i = 0; i < statement.params.size(); ++i) {
      const Param& param = statement.params[i];
      if (const auto* number = std::get_if<std::int64_t>(&param)) texts[i] = std::to_string(*number);
      else if (const auto* text = std::get_if<std::string>(&param)) texts[i] = *text;
      values.push_back(std::holds_alternative<std::monostate>(param) ? nullptr : texts[i].c_str());
    }
  }
  SentStatement(const SentStatement&) = delete;
  SentStatement& operator=(const SentStatement&) = delete;
  std::string sql;
  std::vector<std::string> texts;
  std::vector<const char*> values;
};

/// What a station waits for while the server has not answered for a while.
inline constexpr const char* kWaitsForLock = "another station's step holds the ledger's write lock";
inline constexpr const char* kWaitsForServer =
    "the server has not answered for a second (another connection may hold a lock on the ledger's tables)";

/// One connection, whose every call to the server is asynchronous: the
/// process polls the socket and the stop signals' pipe within a bound.
class PostgresConnection {
 public:
  PostgresConnection(std::string uri, std::string name, Waits waits)
      : uri_(std::move(uri)), name_(std::move(name)), waits_(std::move(waits)), secrets_(uri_) {}
  ~PostgresConnection() { close(); }
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  const std::string& name() const { return name_; }
  bool usable() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
  void close() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
  }

  /// Connects, or connects again, within the connect bound.
  Result<Done> connect();
  /// Sends one statement, with its parameters (none: as plain text, which
  /// may hold several), and waits for its last result within the answer
  /// bound; `waits_for` says what a long wait waits for.
  Result<PGresult*> exec(const std::string& sql, const std::vector<const char*>* values,
                         const char* waits_for = kWaitsForServer);
  /// Sends `statements` in one pipeline, after the write lock's statement
  /// where `locked`: outside a transaction, one that the server commits at
  /// its end; the result of each statement but the lock's. The connection
  /// is closed when it was lost on the way.
  Result<std::vector<PGresult*>> pipeline(const std::deque<SentStatement>& statements, bool locked);
  /// Whether a stop signal came: a wait it ended is not made again.
  bool stopped() const { return waits_.stop != nullptr && waits_.stop->count > 0; }

  Error error(const std::string& reason) const { return Error{"ledger " + name_ + ": " + secrets_.hide(reason)}; }
  /// The server's error of `result`, or the connection's where it has none.
  Error server_error(const PGresult* result) const;

 private:
  Result<Done> poll_connection(WaitLimit& limit);
  Result<Done> flush(WaitLimit& limit);
  Result<PGresult*> next_result(WaitLimit& limit);
  Result<std::vector<PGresult*>> pipeline_results(std::size_t count, WaitLimit& limit);
  bool queue(const std::string& sql, const std::vector<const char*>& values, std::vector<bool>& prepares,
             std::vector<std::string>& fresh);
  WaitLimit limit(std::chrono::milliseconds bound, const char* waits_for);
  Error abandoned(Waited waited, const WaitLimit& limit, const char* what);

  std::string uri_, name_;
  Waits waits_;
  Secrets secrets_;
  PGconn* conn_ = nullptr;
  const char* waits_for_ = kWaitsForServer;  ///< what the wait in hand waits for, for its long-wait line
  std::map<std::string, std::string> prepared_;  ///< the names of the statements prepared on this connection
  unsigned named_ = 0;                           ///< names given on this connection
};

/// Clears every result of `results`, and empties it.
void clear_all(std::vector<PGresult*>& results);

}  // namespace nvburn::ledger
