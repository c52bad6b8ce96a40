// pool.cpp: whether a range of addresses can serve as a line's pool.
#include "ledger/pool.h"

namespace nvburn::ledger {

std::string pool_problem(Pool pool) {
  if (pool.first > pool.last)
    return "the pool's first address " + pool.first.colon_text() + " lies above its last " + pool.last.colon_text();
  if (pool.first.prefix() != pool.last.prefix())
    return "the pool's ends " + pool.first.colon_text() + " and " + pool.last.colon_text() +
           " differ in their first three bytes, which a series never advances";
  return {};
}

}  // namespace nvburn::ledger
