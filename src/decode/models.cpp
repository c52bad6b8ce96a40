// models.cpp: model names derived from the variant table.
#include "decode/models.h"

#include <vector>

#include "util/ascii.h"

namespace nvburn::decode {

namespace {

// Builds the names for --model from the variant table, so that matching and listing share one set
// in one order.
std::vector<ModelName> every_name() {
  std::vector<ModelName> names;
  for (const VariantEntry& row : VariantTable) {
    // A "pci" row also yields its model's bare name, entered first and still carrying the PCI
    // variant.
    if (row.bus == "pci") names.push_back({row.variant, false});
    names.push_back({row.variant, true});
  }
  return names;
}

}  // namespace

std::string ModelName::text() const {
  return bus_named ? model_name(variant) : std::string(variant_entry(variant).model);
}

std::optional<ModelName> model_of_name(std::string_view name) {
  for (const ModelName& model : every_name())
    if (equal_folded(name, model.text())) return model;
  return std::nullopt;
}

std::string model_names() {
  std::string names;
  for (const ModelName& model : every_name()) names += (names.empty() ? "" : ", ") + model.text();
  return names;
}

}  // namespace nvburn::decode
