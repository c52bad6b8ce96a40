// pool_free.cpp: the pool row, and the pool's free ranges kept right by single steps and by imports.
#include "ledger/pool_free.h"

#include <algorithm>
#include <map>
#include <span>

#include "ledger/rows.h"
#include "ledger/states.h"

namespace nvburn::ledger {

namespace {

// The address of the statements below, typed, so that PostgreSQL reads it
// as the columns' BIGINT wherever it stands first.
const std::string kAt = "CAST($1 AS BIGINT)";
// The range whose first address is the greatest at or below the address:
// the only one that can hold it.
const std::string kAtOrBelow = "(SELECT MAX(first_address) FROM pool_free WHERE first_address <= " + kAt + ")";
// Strictly below, unlike `kAtOrBelow`: for a range that begins at the address itself, this gives
// the range before it. With no range below, MAX gives NULL, and a comparison with it matches no
// row.
const std::string kBelow = "(SELECT MAX(first_address) FROM pool_free WHERE first_address < " + kAt + ")";

// Addresses per lookup, and ranges per statement: well inside the engines'
// bounds on the parameters of one statement.
constexpr std::size_t kPerLookup = 500;
// Each range takes two parameters, so a full statement carries 400 of them.
constexpr std::size_t kRangesPerInsert = 200;

std::vector<Statement> with_address(std::initializer_list<std::string> sql, StationAddress address) {
  std::vector<Statement> statements;
  for (const std::string& text : sql) statements.push_back({text, {number(address)}});
  return statements;
}

/// "CAST($first AS BIGINT), ..." for `count` parameters, each in parentheses when `rows`.
std::string typed_list(std::size_t first, std::size_t count, bool rows) {
  // From `first` 3 and `count` 2 comes "CAST($3 AS BIGINT), CAST($4 AS BIGINT)". With `rows`, each
  // one is a row of its own for VALUES; without it, the list fits an IN or the columns of one row.
  std::string text;
  for (std::size_t n = first; n < first + count; ++n)
    text += std::string(n == first ? "" : ", ") + (rows ? "(" : "") + "CAST($" + std::to_string(n) + " AS BIGINT)" +
            (rows ? ")" : "");
  return text;
}

// The columns are signed, so a value must lie below 2^63 to keep its place in their order.
Params numbers(std::span<const std::uint64_t> values) {
  Params params;
  params.reserve(values.size());
  for (std::uint64_t value : values) params.emplace_back(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(value));
  return params;
}

using Ranges = std::map<std::uint64_t, std::uint64_t>;  // first address: last address

/// The free ranges that hold any of `addresses`.
Result<Ranges> ranges_holding(Database& db, const std::vector<std::uint64_t>& addresses) {
  Ranges found;
  for (std::size_t at = 0; at < addresses.size(); at += kPerLookup) {
    const std::span<const std::uint64_t> some(addresses.data() + at, std::min(kPerLookup, addresses.size() - at));
    const Result<Rows> rows = db.query(
        "SELECT DISTINCT f.first_address, f.last_address FROM (VALUES " + typed_list(1, some.size(), true) +
            ") AS v JOIN pool_free f ON f.first_address = (SELECT MAX(first_address) FROM pool_free"
            " WHERE first_address <= v.column1) WHERE f.last_address >= v.column1",
        numbers(some));
    if (!rows) return rows.error();
    for (const Row& row : *rows) {
      const std::optional<StationAddress> first = address_column(row[0]), last = address_column(row[1]);
      if (!first || !last) return unreadable_row(db.name());
      found[first->value()] = last->value();
    }
  }
  return found;
}

/// Puts `after` in the place of the ranges `before`.
Result<Done> replace_ranges(Database& db, const Ranges& before, const std::vector<Pool>& after) {
  // The deletes must come before the inserts, since a new range may begin where an old one did:
  // 10-20 without 15 becomes 10-14 and 16-20, and deleting by first address 10 afterwards would
  // lose 10-14. Between the two the free ranges are incomplete, so the caller's write step has to
  // enclose the whole call.
  std::vector<std::uint64_t> gone;
  for (const auto& [first, last] : before) gone.push_back(first);
  for (std::size_t at = 0; at < gone.size(); at += kPerLookup) {
    const std::span<const std::uint64_t> some(gone.data() + at, std::min(kPerLookup, gone.size() - at));
    if (Result<Rows> done = db.query("DELETE FROM pool_free WHERE first_address IN (" +
                                         typed_list(1, some.size(), false) + ")",
                                     numbers(some));
        !done)
      return done.error();
  }
  for (std::size_t at = 0; at < after.size(); at += kRangesPerInsert) {
    std::string values;
    Params params;
    for (std::size_t n = at; n < std::min(after.size(), at + kRangesPerInsert); ++n) {
      // The placeholders are numbered from the parameters already gathered, so the text is built
      // before this range's two are added: the first range gets $1 and $2, the second $3 and $4.
      values += (values.empty() ? "(" : ", (") + typed_list(params.size() + 1, 2, false) + ")";
      params.insert(params.end(), {number(after[n].first), number(after[n].last)});
    }
    if (Result<Rows> done = db.query("INSERT INTO pool_free (first_address, last_address) VALUES " + values, params);
        !done)
      return done.error();
  }
  return Done{};
}

std::vector<std::uint64_t> sorted_values(const std::vector<StationAddress>& addresses) {
  std::vector<std::uint64_t> values;
  for (StationAddress address : addresses) values.push_back(address.value());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

/// Which of `values` (sorted) a row holds.
Result<std::vector<std::uint64_t>> held_among(Database& db, const std::vector<std::uint64_t>& values) {
  std::vector<std::uint64_t> held;
  for (std::size_t at = 0; at < values.size(); at += kPerLookup) {
    const std::span<const std::uint64_t> some(values.data() + at, std::min(kPerLookup, values.size() - at));
    const Result<Rows> rows = db.query("SELECT address FROM adapters WHERE " + held_predicate() +
                                           " AND address IN (" + typed_list(1, some.size(), false) + ")",
                                       numbers(some));
    if (!rows) return rows.error();
    for (const Row& row : *rows)
      if (const std::optional<StationAddress> address = address_column(row.front())) held.push_back(address->value());
  }
  std::sort(held.begin(), held.end());
  return held;
}

/// The ranges `ranges` and the single addresses `added` (sorted) as ranges that neither overlap nor touch.
std::vector<Pool> merged(const Ranges& ranges, const std::vector<std::uint64_t>& added) {
  std::vector<Pool> all;
  for (const auto& [first, last] : ranges)
    all.push_back({.first = StationAddress(first), .last = StationAddress(last)});
  for (std::uint64_t value : added) all.push_back({.first = StationAddress(value), .last = StationAddress(value)});
  std::sort(all.begin(), all.end(), [](const Pool& a, const Pool& b) { return a.first < b.first; });
  std::vector<Pool> joined;
  for (const Pool& range : all)
    if (!joined.empty() && range.first.value() <= joined.back().last.value() + 1)
      joined.back().last = std::max(joined.back().last, range.last);
    else
      joined.push_back(range);
  return joined;
}

}  // namespace

Result<std::optional<Pool>> read_pool(Database& db) {
  Result<Rows> rows = db.query("SELECT first_address, last_address FROM pool WHERE id = 1", {});
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<Pool>();
  const std::optional<StationAddress> first = address_column(rows->front()[0]), last = address_column(rows->front()[1]);
  if (!first || !last) return unreadable_row(db.name());
  return std::optional<Pool>(Pool{.first = *first, .last = *last});
}

// The part above the address goes into a range of its own, then the range
// that held it ends below it, or goes when it began at it.
std::vector<Statement> held_in_pool(StationAddress address) {
  return with_address(
      {"INSERT INTO pool_free (first_address, last_address) SELECT " + kAt + " + 1, last_address FROM pool_free"
       " WHERE first_address = " + kAtOrBelow + " AND last_address > " + kAt,
       "UPDATE pool_free SET last_address = " + kAt + " - 1 WHERE first_address = " + kBelow +
           " AND last_address >= " + kAt,
       "DELETE FROM pool_free WHERE first_address = " + kAt},
      address);
}

// A range of its own for the address, then that range joined with the one
// that begins right above it, then the one that ends right below it with it.
std::vector<Statement> freed_in_pool(StationAddress address) {
  const std::string starts_at = "(SELECT s.last_address FROM pool_free s WHERE s.first_address = " + kAt + ")";
  return with_address(
      {"INSERT INTO pool_free (first_address, last_address) SELECT " + kAt + ", " + kAt + " FROM pool WHERE id = 1"
       " AND " + kAt + " BETWEEN first_address AND last_address"
       " AND NOT EXISTS (SELECT 1 FROM adapters WHERE address = " + kAt + " AND " + held_predicate() + ")"
       " AND NOT EXISTS (SELECT 1 FROM pool_free f WHERE f.first_address = " + kAtOrBelow +
           " AND f.last_address >= " + kAt + ")",
       "UPDATE pool_free SET last_address = (SELECT u.last_address FROM pool_free u WHERE u.first_address = " + kAt +
           " + 1) WHERE first_address = " + kAt + " AND last_address = " + kAt +
           " AND EXISTS (SELECT 1 FROM pool_free u WHERE u.first_address = " + kAt + " + 1)",
       "DELETE FROM pool_free WHERE first_address = " + kAt + " + 1"
       " AND EXISTS (SELECT 1 FROM pool_free s WHERE s.first_address = " + kAt + " AND s.last_address > " + kAt + ")",
       "UPDATE pool_free SET last_address = " + starts_at + " WHERE first_address = " + kBelow +
           " AND last_address = " + kAt + " - 1 AND " + starts_at + " IS NOT NULL",
       "DELETE FROM pool_free WHERE first_address = " + kAt + " AND EXISTS (SELECT 1 FROM pool_free g"
       " WHERE g.first_address = " + kBelow + " AND g.last_address >= " + kAt + ")"},
      address);
}

std::vector<Statement> lowest_taken() {
  const std::string lowest_held = "first_address = " + kLowestFree +
                                  " AND EXISTS (SELECT 1 FROM adapters WHERE address = pool_free.first_address AND " +
                                  held_predicate() + ")";
  return {{"DELETE FROM pool_free WHERE " + lowest_held + " AND last_address = first_address"},
          {"UPDATE pool_free SET first_address = first_address + 1 WHERE " + lowest_held +
           " AND last_address > first_address"}};
}

// The gaps between the held addresses of the pool, with the addresses just
// outside it, and the lowest one's neighbour below, standing for held ones.
std::string free_ranges_from(const std::string& lowest) {
  return "INSERT INTO pool_free (first_address, last_address) SELECT address + 1, next_held - 1 FROM"
         " (SELECT address, LEAD(address) OVER (ORDER BY address) AS next_held FROM"
         " (SELECT address FROM adapters WHERE " + held_predicate() + " AND address BETWEEN " + lowest +
         " AND (SELECT last_address FROM pool WHERE id = 1)"
         " UNION ALL SELECT " + lowest + " - 1 FROM pool WHERE id = 1"
         " UNION ALL SELECT last_address + 1 FROM pool WHERE id = 1) AS held) AS gaps"
         " WHERE next_held > address + 1";
}

std::vector<Statement> free_ranges_made_again() {
  // The table is emptied first, so no range of the former pool remains. Without a pool it stays
  // empty.
  return {{"DELETE FROM pool_free"}, {free_ranges_from("(SELECT first_address FROM pool WHERE id = 1)")}};
}

Result<Done> hold_in_pool(Database& db, std::vector<StationAddress> addresses) {
  const std::vector<std::uint64_t> values = sorted_values(addresses);
  const Result<Ranges> holding = ranges_holding(db, values);
  if (!holding) return holding.error();
  std::vector<Pool> pieces;
  for (const auto& [first, last] : *holding) {
    std::uint64_t from = first;
    for (auto at = std::lower_bound(values.begin(), values.end(), first); at != values.end() && *at <= last; ++at) {
      if (*at > from) pieces.push_back({.first = StationAddress(from), .last = StationAddress(*at - 1)});
      from = *at + 1;
    }
    if (from <= last) pieces.push_back({.first = StationAddress(from), .last = StationAddress(last)});
  }
  return replace_ranges(db, *holding, pieces);
}

Result<Done> free_in_pool(Database& db, std::vector<StationAddress> addresses) {
  const Result<std::optional<Pool>> pool = read_pool(db);
  if (!pool) return pool.error();
  if (!*pool) return Done{};
  std::erase_if(addresses, [&](StationAddress a) { return a < (*pool)->first || a > (*pool)->last; });
  std::vector<std::uint64_t> values = sorted_values(addresses);
  const Result<std::vector<std::uint64_t>> held = held_among(db, values);
  if (!held) return held.error();
  const Result<Ranges> free = ranges_holding(db, values);
  if (!free) return free.error();
  std::erase_if(values, [&](std::uint64_t v) {
    const auto range = free->upper_bound(v);
    const bool is_free = range != free->begin() && std::prev(range)->second >= v;
    return is_free || std::binary_search(held->begin(), held->end(), v);
  });
  std::vector<std::uint64_t> edges;  // right below and right above each run of freed addresses
  for (std::size_t n = 0; n < values.size(); ++n) {
    if (n == 0 || values[n - 1] + 1 != values[n]) edges.push_back(values[n] - 1);
    if (n + 1 == values.size() || values[n] + 1 != values[n + 1]) edges.push_back(values[n] + 1);
  }
  const Result<Ranges> neighbours = ranges_holding(db, edges);
  if (!neighbours) return neighbours.error();
  return replace_ranges(db, *neighbours, merged(*neighbours, values));
}

Result<std::vector<Pool>> free_ranges(Database& db) {
  const Result<Rows> rows = db.query("SELECT first_address, last_address FROM pool_free ORDER BY first_address", {});
  if (!rows) return rows.error();
  std::vector<Pool> ranges;
  for (const Row& row : *rows) {
    const std::optional<StationAddress> first = address_column(row[0]), last = address_column(row[1]);
    if (!first || !last) return unreadable_row(db.name());
    ranges.push_back({.first = *first, .last = *last});
  }
  return ranges;
}

}  // namespace nvburn::ledger
