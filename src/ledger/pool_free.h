// pool_free.h: the pool's free addresses, kept as ranges, and how every step that holds or frees an address keeps them right.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ledger/pool.h"
#include "ledger/database.h"

namespace nvburn::ledger {

// The table pool_free holds every address of the pool that no row holds, as
// ranges (first_address to last_address, both included) that neither
// overlap nor touch. A draw takes the first address of the lowest range; a
// row that comes to hold an address of the pool splits or shortens its
// range; one that lets it go adds it, merged with its neighbours. Each is a
// few lookups by first_address, whatever the size of the ledger and however
// its held addresses lie.

/// The line's pool, if it has one.
Result<std::optional<Pool>> read_pool(Database& db);

/// For a write step in which a row came to hold `address`: take it out of
/// the pool's free ranges, where it lies in one.
std::vector<Statement> held_in_pool(StationAddress address);

/// For a write step in which a row let `address` go: put it back among the
/// free ranges, merged with its neighbours, where it lies in the pool and no
/// row holds it now.
std::vector<Statement> freed_in_pool(StationAddress address);

/// For a write step that has just reserved the first address of the lowest
/// free range (or found it held by a row all the same): take it out.
std::vector<Statement> lowest_taken();

/// The first address of the lowest free range, as an expression of SQL.
inline const std::string kLowestFree = "(SELECT MIN(first_address) FROM pool_free)";

/// The free ranges made again from the rows: for a pool that changed.
std::vector<Statement> free_ranges_made_again();
/// The statement that adds the free ranges at and above the address that
/// the SQL expression `lowest` gives: for a ledger whose schema kept a mark
/// below which every address of the pool counted as held.
std::string free_ranges_from(const std::string& lowest);

/// Takes many addresses, which rows now hold, out of the free ranges, or puts
/// many back that no row holds now: a few statements per few hundred
/// addresses, in the write step that added or removed the rows.
Result<Done> hold_in_pool(Database& db, std::vector<StationAddress> addresses);
Result<Done> free_in_pool(Database& db, std::vector<StationAddress> addresses);

/// The free ranges as they stand, lowest first: for checks.
Result<std::vector<Pool>> free_ranges(Database& db);

}  // namespace nvburn::ledger
