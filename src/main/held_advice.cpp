// held_advice.cpp: what a run says of the ledger's other rows: those its reservation freed, the holder of an address
// it was refused, and how a file that overlaps another's goes on.
#include "main/held_advice.h"

#include "ledger/claim.h"

namespace nvburn {

namespace {

// A writing row's board may hold the address, and its record may wait in
// its station's outbox: a release is suggested only once the board has been
// read, and not while the station's next run may still deliver the record.
std::string writing_advice(const ledger::Held& held, const std::optional<ledger::OutboxReport>& report) {
  const ledger::Record& holder = held.holder;
  const std::string read = "find the " + holder.model + " board that station " + holder.station + "'s run began to "
                           "write at " + holder.at + " ('nvburn --list' shows its address): if it holds another "
                           "address, 'nvledger release " + holder.address.colon_text() + "' frees it";
  if (held.standing.may_be_running()) return "; once it has ended, " + read;
  if (ledger::found_outbox_empty(holder, report)) return " and the part may hold the address; " +
                                                         ledger::outbox_text(holder, report) + ": " + read;
  return " and the part may hold the address; " + ledger::outbox_text(holder, report) +
         ": release nothing before that run, then " + read;
}

std::string ended_run(const ledger::Record& row) {
  return "reserved by run " + row.run + " (station " + row.station + ", " + row.at +
         "), which ended before it wrote a word to its adapter";
}

}  // namespace

void tell_freed(const ledger::Reservation& reservation, Console& con) {
  for (const ledger::Record& row : reservation.freed) {
    const std::string address = row.address.colon_text();
    if (row.address == reservation.address) con.hint("this run takes over " + address + ", " + ended_run(row));
    else con.hint(address + ", " + ended_run(row) + ", is free again");
  }
}

// A release is suggested only where it cannot free an address that a live
// run writes, or that a part may hold: on the holder's own station, which
// can tell whether its run has ended, and for a board that has been read.
std::string held_line(const ledger::Held& held, const std::optional<ledger::OutboxReport>& report) {
  const ledger::Record& holder = held.holder;
  const std::string line = ledger::held_text(holder);
  if (holder.state == ledger::State::Programmed) return line;
  const std::string release = "'nvledger release " + holder.address.colon_text() + "'";
  const std::string standing = "; " + ledger::standing_text(held.standing);
  const bool running = held.standing.kind == ledger::Standing::Kind::Running;
  if (holder.state == ledger::State::Reserved)
    return line + standing + (running ? ": wait until it has ended" : "; once it has ended, " + release + " on station " +
                                                                          holder.station + " frees it");
  return line + standing + writing_advice(held, report);
}

// Stations whose files give the same addresses (folders copied from one)
// stop at every run until the file moves on: the run says where to.
std::string way_on(ledger::Ledger& ledger, StationAddress held, const std::string& file,
                   std::optional<StationAddress> series_last) {
  const StationAddress last = series_last.value_or(StationAddress{std::uint64_t{held.prefix()} << 24 | 0xFF'FFFF});
  const ledger::Result<std::optional<StationAddress>> free = ledger.lowest_unheld(held, last);
  const std::string pool = "give the line a pool ('nvledger pool FIRST LAST'), from which every station draws "
                           "addresses without overlap";
  if (!free) return {};
  if (!*free)
    return "no address from " + held.node_id_text() + " up to " + last.node_id_text() +
           (series_last ? ", the file's ENDID," : "") + " is free on the ledger: give " + file + " another range, or " +
           pool;
  return "the ledger holds " + held.node_id_text() + (**free == held.advanced() ? "" : " up to " +
         StationAddress{(*free)->value() - 1}.node_id_text()) + ": to go on, change the NODEID line of " +
         file + " to NODEID = " + (*free)->node_id_text() + ", the next address that the ledger does not "
         "hold, or " + pool;
}

}  // namespace nvburn
