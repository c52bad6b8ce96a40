// pool_mark.cpp: the pool row, its lowest free address, and the mark after an import's rows come and go.
#include "ledger/pool_mark.h"

#include <algorithm>

#include "ledger/rows.h"

namespace nvburn::ledger {

// The lowest address that no row holds from the pool's next_address on: that
// one, or one above a held address, whichever is lowest and free. Only the
// held addresses above next_address are read, which are few.
const std::string kLowestFree =
    "SELECT MIN(c) FROM (SELECT CAST($1 AS BIGINT) AS c UNION ALL SELECT address + 1 FROM adapters"
    " WHERE " + kHeld + " AND address >= $1 AND address < $2) AS candidates"
    " WHERE NOT EXISTS (SELECT 1 FROM adapters WHERE address = candidates.c AND " + kHeld + ")";

Result<std::optional<PoolRow>> read_pool_row(Database& db) {
  Result<Rows> rows = db.query("SELECT first_address, last_address, next_address FROM pool WHERE id = 1", {});
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<PoolRow>();
  const Row& row = rows->front();
  const std::optional<Address> first = address_column(row[0]), last = address_column(row[1]);
  const std::optional<std::int64_t> next = number_column(row[2]);
  if (!first || !last || !next || *next < 0) return unreadable_row(db.name());
  return std::optional<PoolRow>(PoolRow{.pool = {.first = *first, .last = *last},
                                        .next = {static_cast<std::uint64_t>(*next)}});
}

Result<std::optional<Address>> lowest_free(Database& db, const PoolRow& row) {
  if (row.next > row.pool.last) return std::optional<Address>();
  Result<Rows> free = db.query(kLowestFree, {number(row.next), number(row.pool.last)});
  if (!free) return free.error();
  if (free->empty() || !free->front().front()) return std::optional<Address>();
  const std::optional<Address> lowest = address_column(free->front().front());
  if (!lowest) return unreadable_row(db.name());
  return lowest;
}

Result<Done> mark_after_rows_added(Database& db) {
  const Result<std::optional<PoolRow>> row = read_pool_row(db);
  if (!row) return row.error();
  if (!*row) return Done{};
  const Result<std::optional<Address>> lowest = lowest_free(db, **row);
  if (!lowest) return lowest.error();
  const Address mark = *lowest ? **lowest : Address{(*row)->pool.last.value + 1};
  if (mark == (*row)->next) return Done{};
  if (Result<Rows> moved = db.query("UPDATE pool SET next_address = $1 WHERE id = 1", {number(mark)}); !moved)
    return moved.error();
  return Done{};
}

Result<Done> mark_after_rows_removed(Database& db, const std::vector<Address>& removed) {
  if (removed.empty()) return Done{};
  const Result<std::optional<PoolRow>> row = read_pool_row(db);
  if (!row) return row.error();
  if (!*row) return Done{};
  const Pool pool = (*row)->pool;
  std::optional<Address> lowest;
  for (Address address : removed)
    if (address >= pool.first && address <= pool.last && (!lowest || address < *lowest)) lowest = address;
  if (!lowest) return Done{};
  if (Result<Rows> moved = db.query(kFreedInPool, {number(*lowest)}); !moved) return moved.error();
  return Done{};
}

}  // namespace nvburn::ledger
