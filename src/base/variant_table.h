// variant_table.h: the eleven controller models and bus forms, with their files and titles.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace nvburn {

/// One row per `ChipVariant` value, 0 to 10.
struct VariantEntry {
  std::string_view model;        ///< the controller model, as the operator knows it
  std::string_view bus;          ///< "pci", "cardbus", or "" where the model has one form
  std::string_view config_file;  ///< the default `ConfigFileNames` entry
  std::string_view map_title;    ///< printed after a successful programming; "" for none
  bool has_checksum;             ///< whether bytes 0x32-0x33 carry the checksum word
};

inline constexpr std::array<VariantEntry, 11> VariantTable{{
    {"5170", "", "5170.cfg", "", false},
    {"5170A", "", "5170A.cfg", "** 5170A  EEPROM map ** \n", false},
    {"5170B", "pci", "5170B.cfg", "** 5170B (PCI) EEPROM map ** \n", true},
    {"5170B", "cardbus", "5170CB.cfg", "** 5170B (Card Bus) EEPROM map ** \n", true},
    {"5176", "", "5176.cfg", "** 5176 EEPROM map ** \n", false},
    {"5170C", "pci", "5170C.cfg", "** 5170C (PCI) EEPROM map ** \n", true},
    {"5170C", "cardbus", "5170CCB.cfg", "** 5170C (Card Bus) EEPROM map ** \n", true},
    {"5170C+", "pci", "5170CP.cfg", "** 5170C+ EEPROM map ** \n", true},
    {"5170C+", "cardbus", "5170CPCB.cfg", "** 5170C+ (Card Bus) EEPROM map ** \n", true},
    {"5140", "", "5140.cfg", "** 5140 EEPROM map ** \n", true},
    {"5141", "", "5141.cfg", "** 5141 EEPROM map ** \n", true},
}};

/// The 5140 calls itself 5142 when the multi-function bit is forced with /mf.
inline constexpr std::string_view kMultiFunction5140Title = "** 5142 EEPROM map ** \n";

/// The variant whose file `/f` replaces: the 5170C on PCI.
inline constexpr int kReplaceableVariant = 5;

}  // namespace nvburn
