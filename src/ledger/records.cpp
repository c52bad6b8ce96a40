// records.cpp: the ledger's words for a row that holds an address, and for the service runs.
#include "ledger/records.h"

namespace nvburn::ledger {

std::string held_text(const Record& holder) {
  const std::string where = " on the ledger (station " + holder.station + ", " + holder.at + ")";
  // Cards are swapped between runs: the board is named by what it shows,
  // its slot only as where it was.
  if (holder.state == State::Writing)
    return holder.address.colon_text() + " is already held" + where + " for the " + holder.model +
           " board whose EEPROM its run began to write (then at " + holder.location + ")";
  return holder.address.colon_text() + " is already " + std::string(state_name(holder.state)) + where;
}

std::string_view service_switch(ServiceKind kind) { return kind == ServiceKind::WriteMap ? "/w" : "/c"; }

std::string cause_text(const FailureCause& cause) {
  if (cause.message.empty() || cause.reason.empty()) return cause.message + cause.reason;
  return cause.message + " (" + cause.reason + ")";
}

}  // namespace nvburn::ledger
