// import_file.h: nvledger import: a file of addresses checked whole, then added to the ledger.
#pragma once

#include "nvledger/commands.h"

namespace nvburn::nvledger {

/// `nvledger import FILE`: every line checked before anything is written
/// (its address, its fields, no address twice, none held on the ledger, or
/// held ones left out with --skip-held); then the rows added, all or none.
int import_file(const Invocation& call);

}  // namespace nvburn::nvledger
