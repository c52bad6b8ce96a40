// program.h: the end of a pass: programming an adapter with its address reserved first, or dumping it.
#pragma once

#include "util/console.h"
#include "config/assignments.h"
#include "core/image.h"
#include "main/identify.h"
#include "main/options.h"
#include "main/run_state.h"
#include "main/stop_request.h"

namespace nvburn {

/// Ends the run with `RunStopped` when it was asked to stop or can no longer
/// write standard output, saying where the run stands.
void check_stop(const RunState& run, const StopRequest& stop, const Console& con);

/// Writes the image into the pass's adapter, reads it back, verifies it,
/// reports it and makes the controller reload it. In a series the next
/// station address is on the disk before the first word is written, and a
/// failed adapter gives its own address back when it cannot hold it, so
/// that whatever ends the process, no address is handed out twice. Ends the
/// run with `MessageCode::NodeIdMissing` before anything is written when no
/// NODEID line gave the address or the lines cannot be rewritten in place.
/// With a ledger, the row becomes writing just before the first word, and
/// a /w or /c that would leave the board holding an address the ledger
/// holds for another board is refused; `before` is the address a /c found
/// on the board. Before a /w or a /c of the address bytes, standard error
/// says which address the board will hold. In a series, the file must be
/// the one the run locked, holding what the run left in it; otherwise
/// nothing is written.
void program_adapter(RunState& run, const Options& options, Pass& pass, const config::PerFileFlags& flags,
                     const std::optional<StationAddress>& before, const StopRequest& stop, Console& con);

/// Reads the adapter's EEPROM and puts it in the map file's place; the old
/// map stays byte for byte as it was unless the whole dump succeeded.
void dump_adapter(RunState& run, Pass& pass, Console& con);

}  // namespace nvburn
