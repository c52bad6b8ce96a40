// ledger.cpp: the ledger's words for its states and service runs.
#include "ledger/ledger.h"

namespace nvburn::ledger {

std::string held_text(const Record& holder) {
  const std::string where = " on the ledger (station " + holder.station + ", " + holder.at + ")";
  if (holder.state == State::Writing)
    return holder.address.colon_text() + " is already held" + where + " for the adapter at " + holder.location +
           ", whose EEPROM its run began to write";
  return holder.address.colon_text() + " is already " + std::string(state_name(holder.state)) + where;
}

Result<std::vector<Record>> Ledger::list() {
  std::vector<Record> rows;
  Result<Done> done = list({}, [&rows](const Record& row) {
    rows.push_back(row);
    return true;
  });
  if (!done) return done.error();
  return rows;
}

std::string_view service_switch(ServiceKind kind) { return kind == ServiceKind::WriteMap ? "/w" : "/c"; }

}  // namespace nvburn::ledger
