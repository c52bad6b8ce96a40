// keyword_table.h: the 76 keywords of the configuration language and how a token selects one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nvburn::config {

/// One keyword: its name as the table spells it, and its id, its position.
struct KeywordEntry {
  std::string_view name;
  std::uint8_t id = 0;
  friend constexpr bool operator==(const KeywordEntry&, const KeywordEntry&) = default;
};

inline constexpr std::size_t kKeywordCount = 76;
inline constexpr std::size_t kMaxKeywordName = 20;

/// The order is behaviour: an abbreviation selects the last row that begins with it.
inline constexpr std::array<KeywordEntry, kKeywordCount> KeywordTable{{
    {"VID", 0},          {"DID", 1},          {"SVID", 2},           {"SMID", 3},
    {"MNGNT", 4},        {"MXLAT", 5},        {"FUDUP", 6},          {"ANE", 7},
    {"SPD", 8},          {"RXFCE", 9},        {"TXFCE", 10},         {"NODEID", 11},
    {"BOOTROM", 12},     {"PMEN", 13},        {"VPD", 14},           {"IOMAP", 15},
    {"MEMMAP", 16},      {"DRVLOAD", 17},     {"LEDS0", 18},         {"LEDS1", 19},
    {"PCIWAIT", 20},     {"GEP", 21},         {"CTL", 22},           {"CONNECTOR", 23},
    {"PMCX", 24},        {"PMCSR", 25},       {"PHY1_PARM", 26},     {"PHY2_PARM", 27},
    {"TW1_1", 28},       {"TW1_2", 29},       {"TW1_3", 30},         {"TW2_1", 31},
    {"TW2_2", 32},       {"TW2_3", 33},       {"GNTSel", 34},        {"PARM_En", 35},
    {"Magic", 36},       {"LinkUp", 37},      {"FBtBEn", 38},        {"DELAY", 39},
    {"WOL", 40},         {"TW1_PARM", 41},    {"TW2_PARM", 42},      {"TW3_PARM", 43},
    {"TW4_PARM", 44},    {"CardB_En", 45},    {"CLKRUN_En", 46},     {"FuncReg_En", 47},
    {"RxFIFOAutoClr", 48}, {"AnaOff", 49},    {"LongWF", 50},        {"LWPME", 51},
    {"MSWFB", 52},       {"LWPTN", 53},       {"E_PARM_En2", 54},    {"Rd_Aux", 55},
    {"MLinkActiveState", 56}, {"MDupActiveState", 57}, {"Medium0", 58}, {"Medium1", 59},
    {"CISPointer", 60},  {"E_VPDDATA", 61},   {"CISDATA", 62},       {"LWACT", 63},
    {"MIIAUI", 64},      {"DisNwayFlowControl", 65}, {"PXE", 66},    {"Version", 67},
    {"LDPS", 68},        {"LANWake", 69},     {"PME_STS", 70},       {"ENDID", 71},
    {"PBWakeup", 72},    {"ROMconfig", 73},   {"DAC", 74},           {"MultiFun", 75},
}};

/// The id of a keyword named exactly as the table spells it; for tables
/// elsewhere that refer to keywords by name, checked at compile time.
consteval std::uint8_t keyword_id(std::string_view name) {
  for (const KeywordEntry& entry : KeywordTable)
    if (entry.name == name) return entry.id;
  throw "no such keyword";  // not a constant expression: the build stops here
}

/// The row a keyword token selects: the last row, in table order, whose name
/// begins with the token, compared without regard to case; none when the
/// token begins no name. The empty token selects the last row.
std::optional<KeywordEntry> lookup_keyword(std::string_view token);

namespace detail {
consteval bool ids_are_positions() {
  for (std::size_t i = 0; i < KeywordTable.size(); ++i)
    if (KeywordTable[i].id != i) return false;
  return true;
}
consteval bool names_fit() {
  for (const KeywordEntry& entry : KeywordTable)
    if (entry.name.empty() || entry.name.size() > kMaxKeywordName) return false;
  return true;
}
consteval bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}
// Every full name must select its own row, so no name may begin another.
consteval bool no_name_begins_another() {
  for (const KeywordEntry& a : KeywordTable)
    for (const KeywordEntry& b : KeywordTable)
      if (a.id != b.id && a.name.size() <= b.name.size() && folded_equal(a.name, b.name.substr(0, a.name.size())))
        return false;
  return true;
}
}  // namespace detail

static_assert(detail::ids_are_positions(), "a keyword's id is its position");
static_assert(detail::names_fit(), "keyword names are 1 to 20 characters");
static_assert(detail::no_name_begins_another(), "an exact name must select its own row");

}  // namespace nvburn::config
