// postgres_database.cpp: the ledger's statements and transactions on libpq, parameterised only, every wait bounded.
#include "ledger/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <cstring>

#include "base/bounded_wait.h"
#include "base/secrets.h"
#include "base/text_format.h"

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

/// The server's own bounds for this session: a statement, a lock wait, and a
/// transaction left open by a station that stopped answering (which would
/// hold the write lock from every other station).
std::string session_bounds(const WaitBounds& bounds) {
  return format_text("SET statement_timeout = '%llds'; SET lock_timeout = '%llds'; "
                     "SET idle_in_transaction_session_timeout = '%llds'",
                     seconds(bounds.statement), seconds(bounds.lock), seconds(bounds.answer));
}

/// One connection, whose every call to the server is asynchronous: the
/// process polls the socket and the stop signals' pipe within a bound.
class Connection {
 public:
  Connection(std::string uri, std::string name, Waits waits)
      : uri_(std::move(uri)), name_(std::move(name)), waits_(waits), secrets_(uri_) {}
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
  /// may hold several), and waits for its last result within the answer bound.
  Result<PGresult*> exec(const std::string& sql, const std::vector<const char*>* values);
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
  Error abandoned(Waited waited, const WaitLimit& limit, const char* what);

  std::string uri_, name_;
  Waits waits_;
  Secrets secrets_;
  PGconn* conn_ = nullptr;
};

// Named before dbname, so that the URI's own settings win; the keepalives
// and the user timeout notice a server whose link went silent.
Result<Done> Connection::connect() {
  close();
  const std::string connect_timeout = std::to_string(std::max<long long>(2, seconds(waits_.bounds.connect)));
  const std::string user_timeout = std::to_string(waits_.bounds.connect.count());
  const std::array<const char*, 9> keywords{"connect_timeout", "application_name", "keepalives", "keepalives_idle",
                                             "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                             "dbname", nullptr};
  const std::array<const char*, 9> values{connect_timeout.c_str(), "nvburn", "1", "5", "2", "3",
                                           user_timeout.c_str(), uri_.c_str(), nullptr};
  conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr) return error("out of memory");
  WaitLimit limit(waits_.bounds.connect, waits_.stop);
  if (Result<Done> connected = poll_connection(limit); !connected) return connected;
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  if (PQsetnonblocking(conn_, 1) != 0) return error(one_line(PQerrorMessage(conn_)));
  Result<PGresult*> set = exec(session_bounds(waits_.bounds), nullptr);
  if (!set) return set.error();
  PQclear(*set);
  return Done{};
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

Result<PGresult*> Connection::exec(const std::string& sql, const std::vector<const char*>* values) {
  if (conn_ == nullptr) return error("no connection to the server");
  WaitLimit limit(waits_.bounds.answer, waits_.stop);
  const bool sent = values == nullptr ? PQsendQuery(conn_, sql.c_str()) == 1
                                      : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values->size()), nullptr,
                                                          values->data(), nullptr, nullptr, 0) == 1;
  if (!sent) return error(one_line(PQerrorMessage(conn_)));
  if (Result<Done> flushed = flush(limit); !flushed) return flushed.error();
  PGresult* last = nullptr;
  for (;;) {
    while (PQisBusy(conn_) == 1) {
      if (const Waited waited = wait_for_descriptor(PQsocket(conn_), POLLIN, limit); waited != Waited::Ready) {
        PQclear(last);
        return abandoned(waited, limit, "the server");
      }
      if (PQconsumeInput(conn_) != 1) break;
    }
    PGresult* next = PQgetResult(conn_);
    if (next == nullptr) break;
    PQclear(last);
    last = next;
  }
  if (last == nullptr) return error(one_line(PQerrorMessage(conn_)));
  return last;
}

// Rows a cursor's FETCH brings at a time.
constexpr std::size_t kRowsPerFetch = 1000;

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
    if (rows || in_transaction_ || connection_->usable() || connection_->stopped()) return rows;
    if (Result<Done> again = connection_->connect(); !again) return again.error();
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

  Result<Done> begin_write() override {
    if (Result<Rows> begun = query("BEGIN", {}); !begun) return begun.error();
    in_transaction_ = true;
    Result<Rows> locked = query("SELECT pg_advisory_xact_lock($1)", {std::string(kWriteLock)});
    if (!locked) {
      rollback();
      return locked.error();
    }
    return Done{};
  }

  Result<Done> commit() override {
    in_transaction_ = false;
    Result<PGresult*> result = connection_->exec("COMMIT", nullptr);
    if (!result) return result.error();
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

  Result<bool> has_table(std::string_view table) override {
    Result<Rows> rows = query(
        "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = $1",
        {std::string(table)});
    if (!rows) return rows.error();
    return !rows->empty();
  }

 private:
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

  Result<Rows> run(std::string_view sql, const Params& params) {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) texts[i] = std::to_string(*number);
      else if (const auto* text = std::get_if<std::string>(&params[i])) texts[i] = *text;
      if (!std::holds_alternative<std::monostate>(params[i])) values[i] = texts[i].c_str();
    }
    // Parameterised even without parameters, so that it is one statement only.
    Result<PGresult*> result = connection_->exec(std::string(sql), &values);
    if (!result) return result.error();
    Result<Rows> rows = rows_of(*result);
    PQclear(*result);
    return rows;
  }

  Result<Rows> rows_of(const PGresult* result) const {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return connection_->server_error(result);
    Rows rows(static_cast<std::size_t>(PQntuples(result)));
    for (int r = 0; r < PQntuples(result); ++r)
      for (int c = 0; c < PQnfields(result); ++c)
        rows[r].push_back(PQgetisnull(result, r, c) ? std::nullopt
                                                     : std::optional<std::string>(PQgetvalue(result, r, c)));
    return rows;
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
