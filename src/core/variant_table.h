// variant_table.h: the eleven controller models and bus forms, with their files and titles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nvburn {

/// The controller model of an adapter and, for the three models made both as
/// PCI adapters and as CardBus cards, its bus form. The values are the
/// system's own; each CardBus form follows its PCI form.
enum class ChipVariant : int {
  Model5170 = 0,
  Model5170A = 1,
  Model5170BPci = 2,
  Model5170BCardBus = 3,
  Model5176 = 4,
  Model5170CPci = 5,
  Model5170CCardBus = 6,
  Model5170CPlusPci = 7,
  Model5170CPlusCardBus = 8,
  Model5140 = 9,
  Model5141 = 10,
};

/// One row per `ChipVariant`, in the order of their values.
struct VariantEntry {
  ChipVariant variant;
  std::string_view model;        ///< the controller model, as the operator knows it
  std::string_view bus;          ///< "pci", "cardbus", or "" where the model has one form
  std::string_view config_file;  ///< the default `ConfigFileNames` entry
  std::string_view map_title;    ///< printed after a successful programming; "" for none
  bool has_checksum;             ///< whether bytes 0x32-0x33 carry the checksum word
};

inline constexpr std::array<VariantEntry, 11> VariantTable{{
    {ChipVariant::Model5170, "5170", "", "5170.cfg", "", false},
    {ChipVariant::Model5170A, "5170A", "", "5170A.cfg", "** 5170A  EEPROM map ** \n", false},
    {ChipVariant::Model5170BPci, "5170B", "pci", "5170B.cfg", "** 5170B (PCI) EEPROM map ** \n", true},
    {ChipVariant::Model5170BCardBus, "5170B", "cardbus", "5170CB.cfg", "** 5170B (Card Bus) EEPROM map ** \n", true},
    {ChipVariant::Model5176, "5176", "", "5176.cfg", "** 5176 EEPROM map ** \n", false},
    {ChipVariant::Model5170CPci, "5170C", "pci", "5170C.cfg", "** 5170C (PCI) EEPROM map ** \n", true},
    {ChipVariant::Model5170CCardBus, "5170C", "cardbus", "5170CCB.cfg", "** 5170C (Card Bus) EEPROM map ** \n", true},
    {ChipVariant::Model5170CPlusPci, "5170C+", "pci", "5170CP.cfg", "** 5170C+ EEPROM map ** \n", true},
    {ChipVariant::Model5170CPlusCardBus, "5170C+", "cardbus", "5170CPCB.cfg", "** 5170C+ (Card Bus) EEPROM map ** \n",
     true},
    {ChipVariant::Model5140, "5140", "", "5140.cfg", "** 5140 EEPROM map ** \n", true},
    {ChipVariant::Model5141, "5141", "", "5141.cfg", "** 5141 EEPROM map ** \n", true},
}};

/// The position of a variant's row, and of its entry in per-variant arrays.
constexpr std::size_t variant_index(ChipVariant variant) { return static_cast<std::size_t>(variant); }
/// The row of a variant.
constexpr const VariantEntry& variant_entry(ChipVariant variant) { return VariantTable[variant_index(variant)]; }
/// The variant whose value is `value`, if there is one.
constexpr std::optional<ChipVariant> variant_of_value(int value) {
  if (value < 0 || value >= static_cast<int>(VariantTable.size())) return std::nullopt;
  return VariantTable[static_cast<std::size_t>(value)].variant;
}

/// Whether the model is made both as a PCI adapter and as a CardBus card.
constexpr bool has_two_bus_forms(ChipVariant variant) { return !variant_entry(variant).bus.empty(); }
/// The CardBus form of a two-form model given in its PCI form.
constexpr ChipVariant cardbus_form(ChipVariant pci) { return static_cast<ChipVariant>(static_cast<int>(pci) + 1); }

/// The name of a `ChipVariant`: its model, and for a model made both as a PCI
/// adapter and as a CardBus card, "-pci" or "-cardbus" behind it ("5170C+-pci").
std::string model_name(ChipVariant variant);

/// The 5140 calls itself 5142 when the multi-function bit is forced with /mf.
inline constexpr std::string_view kMultiFunction5140Title = "** 5142 EEPROM map ** \n";

/// The title of a verified adapter's report.
constexpr std::string_view map_title(ChipVariant variant, bool multi_function) {
  return variant == ChipVariant::Model5140 && multi_function ? kMultiFunction5140Title : variant_entry(variant).map_title;
}

/// The variant whose file `/f` replaces: the 5170C on PCI.
inline constexpr ChipVariant kReplaceableVariant = ChipVariant::Model5170CPci;

namespace detail {
consteval bool rows_in_value_order() {
  for (std::size_t i = 0; i < VariantTable.size(); ++i)
    if (variant_index(VariantTable[i].variant) != i) return false;
  return true;
}
consteval bool cardbus_follows_pci() {
  for (const VariantEntry& row : VariantTable)
    if (row.bus == "pci" && variant_entry(cardbus_form(row.variant)).model != row.model) return false;
  return true;
}
}  // namespace detail
static_assert(detail::rows_in_value_order(), "one row per ChipVariant, in the order of their values");
static_assert(detail::cardbus_follows_pci(), "the CardBus form of a model follows its PCI form");

}  // namespace nvburn
