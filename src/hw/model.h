// model.h: which controller model an adapter carries, from its model bytes.
#pragma once

#include "core/variant_table.h"
#include "hw/adapter.h"

namespace nvburn::hw {

/// The `ChipVariant` the model bytes give: for a model made in two bus forms,
/// its PCI form, which the caller turns into the CardBus form where the bus
/// says so (`has_two_bus_forms`). Bytes of no known model give the 5170.
ChipVariant identify_variant(ModelBytes bytes);

}  // namespace nvburn::hw
