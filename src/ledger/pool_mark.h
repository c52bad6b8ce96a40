// pool_mark.h: the pool's mark, below which every address of the pool is held, and how each step keeps it true.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ledger/address.h"
#include "ledger/database.h"

namespace nvburn::ledger {

/// The states in which a row holds its address, as SQL.
inline const std::string kHeld = "state IN ('reserved', 'writing', 'programmed')";

/// The pool and the mark its next draw searches from: every address of the
/// pool below `next` is held.
struct PoolRow {
  Pool pool;
  Address next;
};

/// The line's pool row, if it has one.
Result<std::optional<PoolRow>> read_pool_row(Database& db);

/// The search of `lowest_free`, with the mark as $1 and the pool's last address as $2.
extern const std::string kLowestFree;

/// The lowest address of the pool at or above its mark that no row holds;
/// none when every one is held.
Result<std::optional<Address>> lowest_free(Database& db, const PoolRow& row);

/// An address that became free moves the mark down to it, when it lies in
/// the pool below the mark. As a statement of a write step: its parameter is the address.
inline const std::string kFreedInPool =
    "UPDATE pool SET next_address = $1 WHERE id = 1 AND next_address > $1 AND $1 BETWEEN first_address AND last_address";

/// What rows an import adds or takes back do to the pool, in the write step
/// that adds or removes them. Added rows only hold more, so the mark could
/// stay; it moves up over them to the lowest free address, so that draws do
/// not read them one by one. Removed rows free their addresses: the mark
/// moves down to the lowest of them in the pool.
Result<Done> mark_after_rows_added(Database& db);
Result<Done> mark_after_rows_removed(Database& db, const std::vector<Address>& removed);

}  // namespace nvburn::ledger
