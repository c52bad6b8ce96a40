// list_forms.h: the listing of --list as lines for a person and as one JSON document for a script.
#pragma once

#include <string>
#include <vector>

#include "main/adapter_list.h"

namespace nvburn {

/// One line per function, in columns: its /#n or "--", its location, its
/// I/O base, and then either why it is no adapter, or the model, the EEPROM
/// part, and the station address and checksum state read from it (or why
/// the read did not complete). Each line fits a terminal of `columns`
/// columns: the first of its forms that leaves the last column free (the
/// shorter ones at 80 and 40 columns), or else the last one cut to that
/// width, so no line wraps; `--json` keeps every fact whole.
std::string listing_text(const std::vector<ListedFunction>& functions, unsigned columns);

/// The same facts as one JSON document: {"adapters": N, "functions": [...]},
/// each function with every key, null where the fact does not apply.
std::string listing_json(const std::vector<ListedFunction>& functions);

}  // namespace nvburn
