// models.cpp: model names derived from the variant table.
#include "decode/models.h"

#include "base/variant_table.h"

namespace nvburn::decode {

namespace {
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}
}  // namespace

std::string model_name(int ChipVariant) {
  const VariantEntry& entry = VariantTable.at(static_cast<std::size_t>(ChipVariant));
  std::string name(entry.model);
  if (!entry.bus.empty()) name.append("-").append(entry.bus);
  return name;
}

std::optional<int> variant_of_model(std::string_view name) {
  for (int v = 0; v < static_cast<int>(VariantTable.size()); ++v)
    if (folded_equal(name, model_name(v))) return v;
  return std::nullopt;
}

std::string model_names() {
  std::string names;
  for (int v = 0; v < static_cast<int>(VariantTable.size()); ++v) names += (v == 0 ? "" : ", ") + model_name(v);
  return names;
}

}  // namespace nvburn::decode
