// variant.h: which controller model the pass's adapter carries, and which file the pass works from.
#pragma once

#include <cstdint>

#include "config/text_stream.h"
#include "base/platform.h"
#include "base/console.h"
#include "main/run_state.h"

namespace nvburn {

/// `ChipVariant` from the bytes at I/O base + 0x43 and + 0x42, for the PCI
/// form where the model has two; `needs_bus` says whether it has two.
struct Identification {
  int ChipVariant;
  bool needs_bus;
};
Identification identify_variant(std::uint8_t reg43, std::uint8_t reg42);

/// Prints the bus question and returns the first key typed (EOF at the end of input).
int ask_bus_kind(Console& con);

/// Sets `ChipVariant` and `MapMode` and opens the pass's file: the map file
/// in a /w or /r run, else the model's configuration file. Ends the run with
/// message 2, 14, 15 or 18 when it cannot.
config::TextStream identify_and_open(RunState& run, Platform& hw, Console& con);

}  // namespace nvburn
