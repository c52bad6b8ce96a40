// sql_ledger.h: the ledger's steps, written once in SQL that both engines run.
#pragma once

#include <memory>
#include <string>

#include "ledger/clock.h"
#include "ledger/database.h"
#include "ledger/ledger.h"
#include "ledger/run_watch.h"

namespace nvburn::ledger {

/// The statement that lists the rows `filter` lets through, in the order of `Ledger::list`.
Statement listing_statement(const RowFilter& filter);

/// The ledger over one engine's connection, writing as `station`, its times
/// from `clock`, judging the runs of held rows by `watch`.
std::unique_ptr<Ledger> make_sql_ledger(std::unique_ptr<Database> db, std::string station, Clock clock,
                                        RunWatch watch);

}  // namespace nvburn::ledger
