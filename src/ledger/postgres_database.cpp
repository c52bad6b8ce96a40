// postgres_database.cpp: the ledger's statements and transactions on libpq, parameterised only, every wait bounded.
#include "ledger/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/bounded_wait.h"
#include "util/secrets.h"
#include "util/text_format.h"

namespace nvburn::ledger {

namespace {

// Every write step of every station takes this lock for its transaction, so
// two stations drawing from one pool are served one after the other. The
// number spells "nvburn" in ASCII, to keep clear of other users' locks.
constexpr const char* kWriteLock = "121477814759790";  // 0x6E766275726E

/// The server's text on one line: libpq's messages end in, and may hold,
/// line ends, with the next line indented.
std::string one_line(const char* text) {
  std::string line;
  bool line_start = false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') line_start = true;
    else if (line_start && (*c == ' ' || *c == '\t')) continue;
    else {
      if (line_start && !line.empty()) line += "; ";
      line += *c;
      line_start = false;
    }
  }
  return line.empty() ? "no reason given" : line;
}

// Notices ("relation already exists, skipping") would reach standard error unprefixed.
void ignore_notice(void*, const char*) {}

long long seconds(std::chrono::milliseconds ms) { return static_cast<long long>(ms.count() / 1000); }

/// The server's own bounds for this session, in milliseconds: a statement,
/// a lock wait, and a transaction left open by a station that stopped
/// answering (which would hold the write lock from every other station).
/// They travel with the connection's start-up, ahead of any the location's
/// own options (or PGOPTIONS) give, which therefore win.
std::string session_options(const WaitBounds& bounds, const std::string& uri) {
  std::string theirs;
  char* refused = nullptr;
  if (PQconninfoOption* given = PQconninfoParse(uri.c_str(), &refused)) {
    for (const PQconninfoOption* option = given; option->keyword != nullptr; ++option)
      if (std::strcmp(option->keyword, "options") == 0 && option->val != nullptr) theirs = option->val;
    PQconninfoFree(given);
  }
  PQfreemem(refused);
  if (const char* environment = std::getenv("PGOPTIONS"); theirs.empty() && environment != nullptr) theirs = environment;
  return format_text("-c statement_timeout=%lld -c lock_timeout=%lld -c idle_in_transaction_session_timeout=%lld",
                     static_cast<long long>(bounds.statement.count()), static_cast<long long>(bounds.lock.count()),
                     static_cast<long long>(bounds.answer.count())) +
         (theirs.empty() ? "" : " " + theirs);
}

/// A statement ready for libpq: its text and its parameters as texts, NULL as a null pointer.
struct Sent {
  explicit Sent(const Statement& statement) : sql(statement.sql), texts(statement.params.size()) {
    for (std::size_t i = 0; i < statement.params.size(); ++i) {
      const Param& param = statement.params[i];
      if (const auto* number = std::get_if<std::int64_t>(&param)) texts[i] = std::to_string(*number);
      else if (const auto* text = std::get_if<std::string>(&param)) texts[i] = *text;
      values.push_back(std::holds_alternative<std::monostate>(param) ? nullptr : texts[i].c_str());
    }
  }
  Sent(const Sent&) = delete;
  Sent& operator=(const Sent&) = delete;
  std::string sql;
  std::vector<std::string> texts;
  std::vector<const char*> values;
};

// What a station waits for while the server has not answered for a while.
constexpr const char* kWaitsForLock = "another station's step holds the ledger's write lock";
constexpr const char* kWaitsForServer =
    "the server has not answered for a second (another connection may hold a lock on the ledger's tables)";

/// One connection, whose every call to the server is asynchronous: the
/// process polls the socket and the stop signals' pipe within a bound.
class Connection {
 public:
  Connection(std::string uri, std::string name, Waits waits)
      : uri_(std::move(uri)), name_(std::move(name)), waits_(std::move(waits)), secrets_(uri_) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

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
  Result<std::vector<PGresult*>> pipeline(const std::deque<Sent>& statements, bool locked);
  /// Whether a stop signal came: a wait it ended is not made again.
  bool stopped() const { return waits_.stop != nullptr && waits_.stop->count > 0; }

  Error error(const std::string& reason) const { return Error{"ledger " + name_ + ": " + secrets_.hide(reason)}; }
  Error server_error(const PGresult* result) const {
    const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return error(one_line(primary != nullptr ? primary : conn_ != nullptr ? PQerrorMessage(conn_) : ""));
  }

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

// Statements prepared on one connection at most: those of the steps, and
// the few shapes of an import's.
constexpr std::size_t kMostPrepared = 100;

// Named before dbname, so that the URI's own settings win; the keepalives
// and the user timeout notice a server whose link went silent. The
// session's bounds go after it, with the URI's own options behind them.
Result<Done> Connection::connect() {
  close();
  prepared_.clear();
  const std::string connect_timeout = std::to_string(std::max<long long>(2, seconds(waits_.bounds.connect)));
  const std::string user_timeout = std::to_string(waits_.bounds.connect.count());
  const std::string options = session_options(waits_.bounds, uri_);
  const std::array<const char*, 10> keywords{"connect_timeout", "application_name", "keepalives", "keepalives_idle",
                                              "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                              "dbname", "options", nullptr};
  const std::array<const char*, 10> values{connect_timeout.c_str(), "nvburn", "1", "5", "2", "3",
                                            user_timeout.c_str(), uri_.c_str(), options.c_str(), nullptr};
  conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr) return error("out of memory");
  WaitLimit wait = limit(waits_.bounds.connect, "the server has not let the station in yet");
  if (Result<Done> connected = poll_connection(wait); !connected) return connected;
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  if (PQsetnonblocking(conn_, 1) != 0) return error(one_line(PQerrorMessage(conn_)));
  return Done{};
}

// The line of a wait that lasts is made when it is told, from what the
// wait waits for by then.
WaitLimit Connection::limit(std::chrono::milliseconds bound, const char* waits_for) {
  waits_for_ = waits_for;
  WaitLimit made(bound, waits_.stop);
  if (waits_.tell)
    made.tell_after(kLongWait, [this] { waits_.tell("waiting for the ledger " + name_ + ": " + waits_for_); });
  return made;
}

Result<Done> Connection::poll_connection(WaitLimit& limit) {
  for (PostgresPollingStatusType status = PGRES_POLLING_WRITING;;) {
    if (PQstatus(conn_) == CONNECTION_BAD) return error(one_line(PQerrorMessage(conn_)));
    if (status == PGRES_POLLING_OK) return Done{};
    if (status == PGRES_POLLING_FAILED) return error(one_line(PQerrorMessage(conn_)));
    const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (const Waited waited = wait_for_descriptor(PQsocket(conn_), events, limit); waited != Waited::Ready)
      return abandoned(waited, limit, "the server");
    status = PQconnectPoll(conn_);
  }
}

Result<Done> Connection::flush(WaitLimit& limit) {
  for (int left = PQflush(conn_); left != 0; left = PQflush(conn_)) {
    if (left < 0) return error(one_line(PQerrorMessage(conn_)));
    if (const Waited waited = wait_for_descriptor(PQsocket(conn_), POLLOUT, limit); waited != Waited::Ready)
      return abandoned(waited, limit, "the server");
  }
  return Done{};
}

// An answer that never came leaves the connection in the middle of a
// statement: it is closed, and the server rolls back what it began.
Error Connection::abandoned(Waited waited, const WaitLimit& limit, const char* what) {
  close();
  return error(std::string(what) + " " + wait_end_text(waited, limit) + "; the connection was given up");
}

/// The next result once it has come, or none where libpq has none.
Result<PGresult*> Connection::next_result(WaitLimit& limit) {
  while (PQisBusy(conn_) == 1) {
    if (const Waited waited = wait_for_descriptor(PQsocket(conn_), POLLIN, limit); waited != Waited::Ready)
      return abandoned(waited, limit, "the server");
    if (PQconsumeInput(conn_) != 1) break;
  }
  return PQgetResult(conn_);
}

Result<PGresult*> Connection::exec(const std::string& sql, const std::vector<const char*>* values,
                                   const char* waits_for) {
  if (conn_ == nullptr) return error("no connection to the server");
  WaitLimit wait = limit(waits_.bounds.answer, waits_for);
  const bool sent = values == nullptr ? PQsendQuery(conn_, sql.c_str()) == 1
                                      : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values->size()), nullptr,
                                                          values->data(), nullptr, nullptr, 0) == 1;
  if (!sent) return error(one_line(PQerrorMessage(conn_)));
  if (Result<Done> flushed = flush(wait); !flushed) return flushed.error();
  PGresult* last = nullptr;
  for (;;) {
    Result<PGresult*> next = next_result(wait);
    if (!next) {
      PQclear(last);
      return next.error();
    }
    if (*next == nullptr) break;
    PQclear(last);
    last = *next;
  }
  if (last == nullptr) return error(one_line(PQerrorMessage(conn_)));
  return last;
}

void clear_all(std::vector<PGresult*>& results) {
  for (PGresult* result : results) PQclear(result);
  results.clear();
}

// The lock's statement goes first, flushed by the server at once, so that a
// long wait for its answer is a wait for the lock. A Sync ends the
// pipeline: the server runs its statements as one implicit transaction,
// commits it there, or rolls it back at the first that fails.
Result<std::vector<PGresult*>> Connection::pipeline(const std::deque<Sent>& statements, bool locked) {
  if (conn_ == nullptr) return error("no connection to the server");
  if (PQenterPipelineMode(conn_) != 1) return error(one_line(PQerrorMessage(conn_)));
  const std::string lock = std::string("SELECT pg_advisory_xact_lock(") + kWriteLock + ")";
  std::vector<bool> prepares;  // of each command sent, whether its result is a prepare's
  std::vector<std::string> fresh;
  bool sent = !locked || (queue(lock, {}, prepares, fresh) && PQsendFlushRequest(conn_) == 1);
  for (const Sent& statement : statements) sent = sent && queue(statement.sql, statement.values, prepares, fresh);
  if (!sent || PQpipelineSync(conn_) != 1) {
    Error refused = error(one_line(PQerrorMessage(conn_)));
    close();  // a pipeline left half sent cannot be taken back on this connection
    return refused;
  }
  WaitLimit wait = limit(waits_.bounds.answer, locked ? kWaitsForLock : kWaitsForServer);
  Result<Done> flushed = flush(wait);
  Result<std::vector<PGresult*>> results = flushed ? pipeline_results(prepares.size(), wait)
                                                   : Result<std::vector<PGresult*>>(flushed.error());
  if (!results)
    for (const std::string& sql : fresh) prepared_.erase(sql);  // whether the server made them, none can tell
  if (usable() && PQexitPipelineMode(conn_) != 1) close();
  if (!results) return results;
  std::vector<PGresult*> executed;  // the statements' own, the lock's first
  for (std::size_t n = 0; n < prepares.size(); ++n)
    if (prepares[n]) PQclear((*results)[n]);
    else executed.push_back((*results)[n]);
  if (locked) {
    PQclear(executed.front());
    executed.erase(executed.begin());
  }
  return executed;
}

// A statement is prepared the first time this connection sends it, under a
// name never given before on it (a name whose prepare failed may exist on
// the server all the same), so that each later step skips its parse and plan.
bool Connection::queue(const std::string& sql, const std::vector<const char*>& values, std::vector<bool>& prepares,
                       std::vector<std::string>& fresh) {
  const int count = static_cast<int>(values.size());
  auto known = prepared_.find(sql);
  if (known == prepared_.end() && prepared_.size() < kMostPrepared) {
    known = prepared_.emplace(sql, "nvburn_" + std::to_string(++named_)).first;
    fresh.push_back(sql);
    prepares.push_back(true);
    if (PQsendPrepare(conn_, known->second.c_str(), sql.c_str(), count, nullptr) != 1) return false;
  }
  prepares.push_back(false);
  if (known == prepared_.end())
    return PQsendQueryParams(conn_, sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0) == 1;
  return PQsendQueryPrepared(conn_, known->second.c_str(), count, values.data(), nullptr, nullptr, 0) == 1;
}

// Each statement's answer ends with a null result; after the last, the
// Sync's. The first error the server gives is the step's: it rolled back.
Result<std::vector<PGresult*>> Connection::pipeline_results(std::size_t count, WaitLimit& limit) {
  std::vector<PGresult*> results;
  std::optional<Error> failed;
  for (int nulls = 0; nulls < 3;) {
    Result<PGresult*> next = next_result(limit);
    if (!next) {
      clear_all(results);
      return next.error();
    }
    PGresult* result = *next;
    nulls = result == nullptr && usable() ? nulls + 1 : 0;
    if (result == nullptr && !usable()) break;
    if (result == nullptr) continue;
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      if (failed) clear_all(results);
      if (failed) return *failed;
      if (results.size() == count) return results;
      break;
    }
    if (status == PGRES_FATAL_ERROR && !failed) failed = server_error(result);
    if (status != PGRES_FATAL_ERROR && status != PGRES_PIPELINE_ABORTED) results.push_back(result);
    else PQclear(result);
    if (results.size() == 1) waits_for_ = kWaitsForServer;
  }
  clear_all(results);
  Error lost = error(one_line(PQerrorMessage(conn_)) + "; the connection was lost");
  close();
  return lost;
}

// Rows a cursor's FETCH brings at a time.
constexpr std::size_t kRowsPerFetch = 1000;

Result<Rows> rows_of(const Connection& connection, const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return connection.server_error(result);
  Rows rows(static_cast<std::size_t>(PQntuples(result)));
  for (int r = 0; r < PQntuples(result); ++r)
    for (int c = 0; c < PQnfields(result); ++c)
      rows[r].push_back(PQgetisnull(result, r, c) ? std::nullopt : std::optional<std::string>(PQgetvalue(result, r, c)));
  return rows;
}

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

  const std::string& name() const override { return connection_->name(); }
  Dialect dialect() const override { return Dialect::Postgresql; }

  // Outside a transaction only reads and BEGIN run (writes are inside
  // begin_write), so after a lost connection (a restarted server, a dropped
  // link) such a statement runs once more on a new one: nothing runs twice.
  // A wait that a stop signal ended is not made again.
  Result<Rows> query(std::string_view sql, const Params& params) override {
    Result<Rows> rows = run(sql, params);
    if (rows || in_transaction_ || !reconnect()) return rows;
    return run(sql, params);
  }

  // A read of many rows goes through a cursor, a block of rows per FETCH:
  // each FETCH is one statement within the statement bound, and no more
  // than a block is held. Outside a write step the cursor lives in a read
  // transaction of its own, which holds no lock that a station waits for,
  // so it may stay open while the reader takes its time over the rows (a
  // listing into a pager): the server's bound on an idle transaction is
  // lifted for it alone.
  Result<Done> query_each(std::string_view sql, const Params& params, const RowHandler& each) override {
    const bool own = !in_transaction_;
    if (own) {
      if (Result<Rows> begun = query("BEGIN READ ONLY", {}); !begun) return begun.error();
      in_transaction_ = true;
    }
    Result<Done> read = read_cursor(sql, params, each, own);
    if (read && own) {
      in_transaction_ = false;
      if (Result<PGresult*> ended = connection_->exec("COMMIT", nullptr); ended) PQclear(*ended);
      else read = ended.error();
    } else if (own) {
      rollback();
    }
    return read;
  }

  // BEGIN and the lock travel together; a lost connection is made again
  // for them, since nothing has been done yet.
  Result<Done> begin_write() override {
    const std::string begin = std::string("BEGIN; SELECT pg_advisory_xact_lock(") + kWriteLock + ")";
    Result<PGresult*> locked = connection_->exec(begin, nullptr, kWaitsForLock);
    if (!locked && reconnect()) locked = connection_->exec(begin, nullptr, kWaitsForLock);
    if (!locked) return locked.error();
    const bool ok = PQresultStatus(*locked) == PGRES_TUPLES_OK;
    Error refused = connection_->server_error(*locked);
    PQclear(*locked);
    in_transaction_ = true;
    if (!ok) {
      rollback();
      return refused;
    }
    return Done{};
  }

  Result<Done> commit() override {
    in_transaction_ = false;
    Result<PGresult*> result = connection_->exec("COMMIT", nullptr);
    if (!result) return unsure(result.error());
    // A transaction that failed on the server answers COMMIT with ROLLBACK.
    const bool committed =
        PQresultStatus(*result) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(*result), "COMMIT") == 0;
    Error error = connection_->server_error(*result);
    PQclear(*result);
    if (!committed) return error;
    return Done{};
  }

  void rollback() override {
    if (in_transaction_ && connection_->usable())
      if (Result<PGresult*> result = connection_->exec("ROLLBACK", nullptr)) PQclear(*result);
    in_transaction_ = false;
  }

  // A step that finds the connection lost before it is sent is sent again
  // on a new one: nothing of it has reached the server.
  Result<std::vector<Rows>> write_step(const std::vector<Statement>& statements) override {
    if (in_transaction_) return connection_->error("a write step inside a transaction");
    std::deque<Sent> sent;
    for (const Statement& statement : statements) sent.emplace_back(statement);
    if (!connection_->usable() && !reconnect()) return connection_->error("no connection to the server");
    Result<std::vector<PGresult*>> results = connection_->pipeline(sent, true);
    if (!results) return unsure(results.error());
    std::vector<Rows> all;
    Result<Done> read = Done{};
    for (PGresult* result : *results) {
      Result<Rows> rows = rows_of(*connection_, result);
      PQclear(result);
      if (!rows && read) read = rows.error();
      if (rows) all.push_back(std::move(*rows));
    }
    if (!read) return read.error();
    return all;
  }

  Result<bool> has_table(std::string_view table) override {
    Result<Rows> rows = query(
        "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = $1",
        {std::string(table)});
    if (!rows) return rows.error();
    return !rows->empty();
  }

 private:
  /// Connects again where the connection was lost and no stop signal came: whether it could.
  bool reconnect() {
    if (connection_->usable() || connection_->stopped()) return false;
    return connection_->connect().ok();
  }

  Error unsure(Error error) const {
    error.unsure = !connection_->usable();
    return error;
  }

  Result<Done> read_cursor(std::string_view sql, const Params& params, const RowHandler& each, bool own) {
    if (own)
      if (Result<Rows> lifted = run("SET LOCAL idle_in_transaction_session_timeout = 0", {}); !lifted)
        return lifted.error();
    if (Result<Rows> declared = run("DECLARE nvburn_rows NO SCROLL CURSOR FOR " + std::string(sql), params); !declared)
      return declared.error();
    for (bool more = true; more;) {
      Result<Rows> block = run("FETCH FORWARD " + std::to_string(kRowsPerFetch) + " FROM nvburn_rows", {});
      if (!block) return block.error();
      more = block->size() == kRowsPerFetch;
      for (const Row& row : *block)
        if (!each(row)) {
          more = false;
          break;
        }
    }
    if (Result<Rows> closed = run("CLOSE nvburn_rows", {}); !closed) return closed.error();
    return Done{};
  }

  // Parameterised even without parameters, so that it is one statement
  // only; a query or a change of rows goes prepared, in a pipeline of its
  // own (the cursor's statements and the session's cannot).
  Result<Rows> run(std::string_view sql, const Params& params) {
    std::deque<Sent> sent;
    sent.emplace_back(Statement{std::string(sql), params});
    if (preparable(sql)) {
      Result<std::vector<PGresult*>> results = connection_->pipeline(sent, false);
      if (!results) return results.error();
      Result<Rows> rows = rows_of(*connection_, results->front());
      clear_all(*results);
      return rows;
    }
    Result<PGresult*> result = connection_->exec(sent.front().sql, &sent.front().values);
    if (!result) return result.error();
    Result<Rows> rows = rows_of(*connection_, *result);
    PQclear(*result);
    return rows;
  }

  static bool preparable(std::string_view sql) {
    for (std::string_view verb : {"SELECT ", "INSERT ", "UPDATE ", "DELETE "})
      if (sql.substr(0, verb.size()) == verb) return true;
    return false;
  }

  std::unique_ptr<Connection> connection_;
  bool in_transaction_ = false;
};

}  // namespace

Result<std::unique_ptr<Database>> open_postgres(const std::string& uri, const std::string& name, const Waits& waits) {
  auto connection = std::make_unique<Connection>(uri, name, waits);
  if (Result<Done> connected = connection->connect(); !connected) return connected.error();
  return std::unique_ptr<Database>(std::make_unique<PostgresDatabase>(std::move(connection)));
}

}  // namespace nvburn::ledger
