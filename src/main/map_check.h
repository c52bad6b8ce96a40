// map_check.h: a map file looked at before /w writes it: told when it is of another model.
#pragma once

#include <string>

#include "util/console.h"
#include "core/image.h"
#include "main/identify.h"
#include "main/options.h"

namespace nvburn {

/// Warns on `con`, before the map `image` is written into the adapter of
/// `pass`, when it looks like the map of another model: its device ID (bytes
/// 0x04-0x05) is none that the adapter's own configuration file sets, or it
/// holds words beyond those the adapter's part stores that differ from what
/// a map of that part holds there. The map is written as it is.
void warn_foreign_map(const Options& options, const Pass& pass, const EepromBuffer& image, Console& con);

}  // namespace nvburn
