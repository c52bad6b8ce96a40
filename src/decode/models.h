// models.h: the model names of nvdecode's --model, one per `ChipVariant`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/variant_table.h"

namespace nvburn::decode {

using nvburn::model_name;

/// The `ChipVariant` that `name` selects, letters compared in either case;
/// none for a name of no variant.
std::optional<ChipVariant> variant_of_model(std::string_view name);

/// Every name, in `ChipVariant` order, separated by ", ".
std::string model_names();

}  // namespace nvburn::decode
