// postgres_database.cpp: the ledger's statements and transactions on libpq, parameterised only.
#include "ledger/postgres_database.h"

#include <libpq-fe.h>

#include <array>
#include <cstring>

namespace nvburn::ledger {

namespace {

// Every write step of every station takes this lock for its transaction, so
// two stations drawing from one pool are served one after the other. The
// number spells "nvburn" in ASCII, to keep clear of other users' locks.
constexpr const char* kWriteLock = "121477814759790";  // 0x6E766275726E
// Waiting longer for another station's step means a stuck writer.
constexpr const char* kLockTimeout = "SET LOCAL lock_timeout = '10s'";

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

class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(PGconn* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  ~PostgresDatabase() override { PQfinish(conn_); }
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  const std::string& name() const override { return name_; }
  Dialect dialect() const override { return Dialect::Postgresql; }

  // Outside a transaction only reads and BEGIN run (writes are inside
  // begin_write), so after a lost connection (a restarted server, a dropped
  // link) such a statement runs once more on a new one: nothing runs twice.
  Result<Rows> query(std::string_view sql, const Params& params) override {
    Result<Rows> rows = run(sql, params);
    if (rows || in_transaction_ || PQstatus(conn_) == CONNECTION_OK) return rows;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return Error{"ledger " + name_ + ": " + one_line(PQerrorMessage(conn_))};
    return run(sql, params);
  }

  // Single-row mode: libpq hands over each row as it arrives, instead of
  // gathering the whole result first. A read that never delivered a row runs
  // once more after a lost connection, as `query` does.
  Result<Done> query_each(std::string_view sql, const Params& params, const RowHandler& each) override {
    bool delivered = false;
    Result<Done> done = stream(sql, params, each, delivered);
    if (done || delivered || in_transaction_ || PQstatus(conn_) == CONNECTION_OK) return done;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return Error{"ledger " + name_ + ": " + one_line(PQerrorMessage(conn_))};
    return stream(sql, params, each, delivered);
  }

  Result<Done> begin_write() override {
    if (Result<Rows> begun = query("BEGIN", {}); !begun) return begun.error();
    in_transaction_ = true;
    Result<Rows> locked = query(kLockTimeout, {});
    if (locked) locked = query("SELECT pg_advisory_xact_lock($1)", {std::string(kWriteLock)});
    if (!locked) {
      rollback();
      return locked.error();
    }
    return Done{};
  }

  Result<Done> commit() override {
    PGresult* result = PQexec(conn_, "COMMIT");
    // A transaction that failed on the server answers COMMIT with ROLLBACK.
    const bool committed = PQresultStatus(result) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
    Error error = failure(result);
    PQclear(result);
    in_transaction_ = false;
    if (!committed) return error;
    return Done{};
  }

  void rollback() override {
    if (in_transaction_) PQclear(PQexec(conn_, "ROLLBACK"));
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
  /// The parameters as libpq takes them: texts, and a null pointer for NULL.
  struct ParamTexts {
    explicit ParamTexts(const Params& params) : texts(params.size()), values(params.size(), nullptr) {
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (const auto* number = std::get_if<std::int64_t>(&params[i])) texts[i] = std::to_string(*number);
        else if (const auto* text = std::get_if<std::string>(&params[i])) texts[i] = *text;
        if (!std::holds_alternative<std::monostate>(params[i])) values[i] = texts[i].c_str();
      }
    }
    int count() const { return static_cast<int>(values.size()); }
    std::vector<std::string> texts;
    std::vector<const char*> values;
  };

  Result<Rows> run(std::string_view sql, const Params& params) {
    const ParamTexts given(params);
    const std::string statement(sql);
    PGresult* result = PQexecParams(conn_, statement.c_str(), given.count(), nullptr, given.values.data(), nullptr,
                                    nullptr, 0);
    Result<Rows> rows = rows_of(result);
    PQclear(result);
    return rows;
  }

  Result<Done> stream(std::string_view sql, const Params& params, const RowHandler& each, bool& delivered) {
    const ParamTexts given(params);
    const std::string statement(sql);
    if (PQsendQueryParams(conn_, statement.c_str(), given.count(), nullptr, given.values.data(), nullptr, nullptr, 0) == 0)
      return failure(nullptr);
    PQsetSingleRowMode(conn_);
    Result<Done> outcome = Done{};
    bool wanted = true;
    // Every result is taken, to the end, whatever happens: the connection
    // must be idle again for the next statement.
    while (PGresult* result = PQgetResult(conn_)) {
      const ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_SINGLE_TUPLE && wanted && outcome) {
        delivered = true;
        wanted = each(row_of(result, 0));
        if (!wanted && !in_transaction_) cancel();
      } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && wanted) {
        outcome = failure(result);
      }
      PQclear(result);
    }
    return outcome;
  }

  // Asks the server to stop sending the rows of a read no longer wanted; the
  // error it then ends the read with is no failure. Inside a transaction
  // the cancel would abort it, so there the rows are only read and dropped.
  void cancel() {
    if (PGcancel* request = PQgetCancel(conn_); request != nullptr) {
      std::array<char, 256> reason{};
      PQcancel(request, reason.data(), static_cast<int>(reason.size()));
      PQfreeCancel(request);
    }
  }

  Error failure(const PGresult* result) const {
    const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return Error{"ledger " + name_ + ": " + one_line(primary != nullptr ? primary : PQerrorMessage(conn_))};
  }

  Result<Rows> rows_of(const PGresult* result) const {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return failure(result);
    Rows rows;
    rows.reserve(static_cast<std::size_t>(PQntuples(result)));
    for (int r = 0; r < PQntuples(result); ++r) rows.push_back(row_of(result, r));
    return rows;
  }

  static Row row_of(const PGresult* result, int r) {
    Row row;
    for (int c = 0; c < PQnfields(result); ++c)
      row.push_back(PQgetisnull(result, r, c) ? std::nullopt : std::optional<std::string>(PQgetvalue(result, r, c)));
    return row;
  }

  PGconn* conn_;
  std::string name_;
  bool in_transaction_ = false;
};

}  // namespace

Result<std::unique_ptr<Database>> open_postgres(const std::string& uri, const std::string& name) {
  // Named before dbname, so that the URI's own connect_timeout or application_name wins.
  const std::array<const char*, 4> keywords{"connect_timeout", "application_name", "dbname", nullptr};
  const std::array<const char*, 4> values{"10", "nvburn", uri.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn == nullptr) return Error{"ledger " + name + ": out of memory"};
  if (PQstatus(conn) != CONNECTION_OK) {
    Error error{"ledger " + name + ": " + one_line(PQerrorMessage(conn))};
    PQfinish(conn);
    return error;
  }
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  return std::unique_ptr<Database>(std::make_unique<PostgresDatabase>(conn, name));
}

}  // namespace nvburn::ledger
