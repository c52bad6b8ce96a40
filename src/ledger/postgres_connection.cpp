// postgres_connection.cpp: a libpq connection's calls, each asynchronous and bounded: connecting, one statement, a pipeline.
#include "ledger/postgres_connection.h"

#include <poll.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "util/text_format.h"

namespace nvburn::ledger {

namespace {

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

// Statements prepared on one connection at most: those of the steps, and
// the few shapes of an import's.
constexpr std::size_t kMostPrepared = 100;

}  // namespace

Error PostgresConnection::server_error(const PGresult* result) const {
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return error(one_line(primary != nullptr ? primary : conn_ != nullptr ? PQerrorMessage(conn_) : ""));
}

// Named before dbname, so that the URI's own settings win; the keepalives
// and the user timeout notice a server whose link went silent. The
// session's bounds go after it, with the URI's own options behind them.
Result<Done> PostgresConnection::connect() {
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
WaitLimit PostgresConnection::limit(std::chrono::milliseconds bound, const char* waits_for) {
  waits_for_ = waits_for;
  WaitLimit made(bound, waits_.stop);
  if (waits_.tell)
    made.tell_after(kLongWait, [this] { waits_.tell("waiting for the ledger " + name_ + ": " + waits_for_); });
  return made;
}

Result<Done> PostgresConnection::poll_connection(WaitLimit& limit) {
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

Result<Done> PostgresConnection::flush(WaitLimit& limit) {
  for (int left = PQflush(conn_); left != 0; left = PQflush(conn_)) {
    if (left < 0) return error(one_line(PQerrorMessage(conn_)));
    if (const Waited waited = wait_for_descriptor(PQsocket(conn_), POLLOUT, limit); waited != Waited::Ready)
      return abandoned(waited, limit, "the server");
  }
  return Done{};
}

// An answer that never came leaves the connection in the middle of a
// statement: it is closed, and the server rolls back what it began.
Error PostgresConnection::abandoned(Waited waited, const WaitLimit& limit, const char* what) {
  close();
  return error(std::string(what) + " " + wait_end_text(waited, limit) + "; the connection was given up");
}

/// The next result once it has come, or none where libpq has none.
Result<PGresult*> PostgresConnection::next_result(WaitLimit& limit) {
  while (PQisBusy(conn_) == 1) {
    if (const Waited waited = wait_for_descriptor(PQsocket(conn_), POLLIN, limit); waited != Waited::Ready)
      return abandoned(waited, limit, "the server");
    if (PQconsumeInput(conn_) != 1) break;
  }
  return PQgetResult(conn_);
}

Result<PGresult*> PostgresConnection::exec(const std::string& sql, const std::vector<const char*>* values,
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
Result<std::vector<PGresult*>> PostgresConnection::pipeline(const std::deque<SentStatement>& statements, bool locked) {
  if (conn_ == nullptr) return error("no connection to the server");
  if (PQenterPipelineMode(conn_) != 1) return error(one_line(PQerrorMessage(conn_)));
  const std::string lock = std::string("SELECT pg_advisory_xact_lock(") + kWriteLock + ")";
  std::vector<bool> prepares;  // of each command sent, whether its result is a prepare's
  std::vector<std::string> fresh;
  bool sent = !locked || (queue(lock, {}, prepares, fresh) && PQsendFlushRequest(conn_) == 1);
  for (const SentStatement& statement : statements) sent = sent && queue(statement.sql, statement.values, prepares, fresh);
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
bool PostgresConnection::queue(const std::string& sql, const std::vector<const char*>& values, std::vector<bool>& prepares,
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
Result<std::vector<PGresult*>> PostgresConnection::pipeline_results(std::size_t count, WaitLimit& limit) {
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

}  // namespace nvburn::ledger
