// models.h: the model names of nvdecode's --model: every name the other programs print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/variant_table.h"

namespace nvburn::decode {

using nvburn::model_name;

/// What --model names: a `ChipVariant` ("5170B-pci", "5176"), or for a
/// model made in both bus forms, the model alone ("5170B"), as `nvburn
/// --list` and the ledger's /w rows name it, which cannot tell the form.
/// The two forms of a model keep their EEPROM alike, so either decodes it.
struct ModelName {
  ChipVariant variant;     ///< the variant, or the PCI form of a model named alone
  bool bus_named = true;   ///< false for a model of two forms named without its form

  /// The name as given, in its usual case.
  std::string text() const;
};

/// The model that `name` selects, letters compared in either case; none for
/// a name of no model.
std::optional<ModelName> model_of_name(std::string_view name);

/// Every name, in `ChipVariant` order, a model of two forms alone before its
/// forms, separated by ", ".
std::string model_names();

}  // namespace nvburn::decode
