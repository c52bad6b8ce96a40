// postgres_database.cpp: the ledger's statements and transactions on libpq, parameterised only, every wait bounded.
#include "ledger/postgres_database.h"

#include <cstring>
#include <memory>

#include "ledger/postgres_connection.h"

namespace nvburn::ledger {

namespace {

// Rows a cursor's FETCH brings at a time.
constexpr std::size_t kRowsPerFetch = 1000;

Result<Rows> rows_of(const PostgresConnection& connection, const PGresult* result) {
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
  explicit PostgresDatabase(std::unique_ptr<PostgresConnection> connection) : connection_(std::move(connection)) {}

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
    std::deque<SentStatement> sent;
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
    std::deque<SentStatement> sent;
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

  std::unique_ptr<PostgresConnection> connection_;
  bool in_transaction_ = false;
};

}  // namespace

Result<std::unique_ptr<Database>> open_postgres(const std::string& uri, const std::string& name, const Waits& waits) {
  auto connection = std::make_unique<PostgresConnection>(uri, name, waits);
  if (Result<Done> connected = connection->connect(); !connected) return connected.error();
  return std::unique_ptr<Database>(std::make_unique<PostgresDatabase>(std::move(connection)));
}

}  // namespace nvburn::ledger
