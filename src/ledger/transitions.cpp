// transitions.cpp: each step of the states' table written as SQL, with what it does to the pool's free ranges.
#include "ledger/transitions.h"

#include "ledger/pool_free.h"
#include "ledger/rows.h"

namespace nvburn::ledger {

namespace {

constexpr std::string_view kNewRowColumns =
    "address, state, state_at, reserved_at, station, run, location, model, process, image_sha256, token";

// A new row, unless a row holds its address already: the words of the
// conflict are those of the index adapters_held, by which the engine finds
// it. A draw takes the lowest free address of the pool, typed where it
// stands in a SELECT, as PostgreSQL needs it there.
Statement made_row(const TransitionRow& step, const RowStep& row) {
  Params params{row.at, row.station, row.run, row.location, row.model, text_or_null(row.process),
                text_or_null(row.image_sha256), text_or_null(row.token)};
  std::string sql = "INSERT INTO adapters (" + std::string(kNewRowColumns) + ")";
  if (step.hold == Hold::TakesLowest) {
    sql += " SELECT first_address, " + state_word(step.transition) +
           ", CAST($1 AS TEXT), CAST($1 AS TEXT), CAST($2 AS TEXT), CAST($3 AS TEXT), CAST($4 AS TEXT),"
           " CAST($5 AS TEXT), CAST($6 AS TEXT), CAST($7 AS TEXT), CAST($8 AS TEXT) FROM pool_free WHERE first_address = " +
           kLowestFree;
  } else {
    params.push_back(number(*row.address));
    sql += " VALUES ($9, " + state_word(step.transition) + ", $1, $1, $2, $3, $4, $5, $6, $7, $8)";
  }
  return {sql + " ON CONFLICT (address) WHERE " + held_predicate() + " DO NOTHING RETURNING " +
              std::string(kRecordColumns),
          std::move(params)};
}

// The row changes only while it is in one of the step's states: a
// reservation an operator released, or a later run took over, in between is
// not overwritten. A step to programmed records the image, one to failed the cause.
Statement changed_row(const TransitionRow& step, const RowStep& row) {
  const std::string matched = " WHERE id = $2 AND address = $3 AND " + state_predicate(step.from);
  Params params{row.at, row.id, number(*row.address)};
  if (!step.to)
    return {"DELETE FROM adapters" + matched + " RETURNING " + std::string(kRecordColumns), std::move(params)};
  std::string set = "state = " + state_word(step.transition) + ", state_at = $1";
  if (*step.to == State::Programmed) {
    params.push_back(text_or_null(row.image_sha256));
    set += ", image_sha256 = $4";
  }
  // A failed row keeps its cause, as its run said it, for the line's report.
  if (*step.to == State::Failed) {
    params.insert(params.end(), {text_or_null(row.cause.message), text_or_null(row.cause.reason)});
    set += ", failure_message = $4, failure_reason = $5";
  }
  return {"UPDATE adapters SET " + set + matched + " RETURNING " + std::string(kRecordColumns), std::move(params)};
}

std::vector<Statement> pool_statements(const TransitionRow& step, const RowStep& row) {
  switch (step.hold) {
    case Hold::Takes: return held_in_pool(*row.address);
    case Hold::TakesLowest: return lowest_taken();
    case Hold::Keeps: return {};
    case Hold::Frees: return freed_in_pool(*row.address);
  }
  return {};
}

}  // namespace

std::vector<Statement> apply(Transition transition, const RowStep& row) {
  const TransitionRow& step = transition_row(transition);
  std::vector<Statement> statements{step.from.empty() ? made_row(step, row) : changed_row(step, row)};
  for (Statement& more : pool_statements(step, row)) statements.push_back(std::move(more));
  return statements;
}

Result<std::vector<Rows>> run_in_step(Database& db, const std::vector<Statement>& statements) {
  std::vector<Rows> rows;
  for (const Statement& statement : statements) {
    Result<Rows> done = db.query(statement.sql, statement.params);
    if (!done) return done.error();
    rows.push_back(std::move(*done));
  }
  return rows;
}

Result<Done> apply_to_pool(Transition transition, Database& db, std::vector<StationAddress> addresses) {
  switch (transition_row(transition).hold) {
    case Hold::Takes:
    case Hold::TakesLowest: return hold_in_pool(db, std::move(addresses));
    case Hold::Keeps: return Done{};
    case Hold::Frees: return free_in_pool(db, std::move(addresses));
  }
  return Done{};
}

std::string state_word(Transition transition) {
  const std::optional<State> to = transition_row(transition).to;
  return to ? std::string("'").append(state_name(*to)).append("'") : "NULL";
}

}  // namespace nvburn::ledger
