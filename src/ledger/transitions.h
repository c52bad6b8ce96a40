// transitions.h: a step of the states' table as the statements of a write step, the pool's free ranges kept right.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/station_address.h"
#include "ledger/database.h"
#include "ledger/records.h"
#include "ledger/states.h"

namespace nvburn::ledger {

/// The row a step makes or changes, as far as the step needs it.
struct RowStep {
  std::int64_t id = 0;                    ///< the row; unused by a step that makes one
  std::optional<StationAddress> address;  ///< the row's address; none only for a draw from the pool
  std::string at;                         ///< when the step is made (`utc_text`'s form)
  std::string station{};                  ///< a new row's station, run, adapter and process
  std::string run{};
  std::string location{};
  std::string model{};
  std::string process{};       ///< empty: none on record
  std::string token{};         ///< the run's token; empty: none
  std::string image_sha256{};  ///< of the image written, for a step to programmed; empty: none
  FailureCause cause{};        ///< for a step to failed, as the run said it; empty: not known
};

/// The statements of `transition` for one row, within one write step. The
/// first makes, changes or removes the row and returns its columns
/// (`kRecordColumns`) where it did: nothing when the row was not in one of
/// the step's states (no longer the run's, say), or when a row already holds
/// a new row's address. The rest keep the pool's free ranges right.
///
///   a step that makes a row   of `row.address`, or of the pool's lowest
///                             free address for a draw
///   any other step            on the row `row.id`, of `row.address`
std::vector<Statement> apply(Transition transition, const RowStep& row);

/// Runs `statements` one after the other within a write step already begun: the rows of each.
Result<std::vector<Rows>> run_in_step(Database& db, const std::vector<Statement>& statements);

/// For a step of many rows at once (an import, or its taking back): keeps
/// the pool's free ranges right for the addresses of the rows it made or
/// removed, as `transition` does for one.
Result<Done> apply_to_pool(Transition transition, Database& db, std::vector<StationAddress> addresses);

/// "'programmed'": the word of the state `transition` leaves a row in, as a statement writes it.
std::string state_word(Transition transition);

}  // namespace nvburn::ledger
