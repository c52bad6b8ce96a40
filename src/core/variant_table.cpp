// variant_table.cpp: the names of the variants, as nvdecode takes them and the ledger records them.
#include "core/variant_table.h"

namespace nvburn {

std::string model_name(ChipVariant variant) {
  const VariantEntry& entry = variant_entry(variant);
  std::string name(entry.model);
  if (!entry.bus.empty()) name.append("-").append(entry.bus);
  return name;
}

}  // namespace nvburn
