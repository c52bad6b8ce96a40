// models.cpp: model names derived from the variant table.
#include "decode/models.h"

#include "base/ascii.h"

namespace nvburn::decode {

std::optional<ChipVariant> variant_of_model(std::string_view name) {
  for (const VariantEntry& row : VariantTable)
    if (equal_folded(name, model_name(row.variant))) return row.variant;
  return std::nullopt;
}

std::string model_names() {
  std::string names;
  for (const VariantEntry& row : VariantTable)
    names += (names.empty() ? "" : ", ") + model_name(row.variant);
  return names;
}

}  // namespace nvburn::decode
