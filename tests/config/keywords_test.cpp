// keyword_table_test.cpp: which row each keyword token selects.
#include "config/keywords.h"

#include <gtest/gtest.h>

#include <string>

namespace nvburn::config {
namespace {

// Pins down how lookup_keyword chooses a row: a token matches each name that begins with it, ASCII
// case aside, and the last such row in KeywordTable wins. The tests cover abbreviations, tokens
// longer than a name, full names and bytes that must not fold; `selected` turns a miss into "none"
// so that hits and misses compare alike.
std::string selected(std::string_view token) {
  const std::optional<KeywordEntry> entry = lookup_keyword(token);
  return entry ? std::string(entry->name) : "none";
}

TEST(LookupKeyword, TokenSelectsTheLastRowThatBeginsWithIt) {
  // Table order decides these results. TW1 begins TW1_1, TW1_2, TW1_3 and TW1_PARM, and the last
  // of them is taken; the empty token begins every name and so yields the final row. Reordering or
  // appending rows can change what an abbreviation means.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"VID", "VID"},         {"vid", "VID"},           {"Vid", "VID"},         {"nodeid", "NODEID"},
      {"NODE", "NODEID"},     {"TW", "TW4_PARM"},       {"TW1", "TW1_PARM"},    {"TW1_", "TW1_PARM"},
      {"TW2", "TW2_PARM"},    {"TW1_1", "TW1_1"},       {"PM", "PME_STS"},      {"PMC", "PMCSR"},
      {"CIS", "CISDATA"},     {"CISP", "CISPointer"},   {"D", "DAC"},           {"DI", "DisNwayFlowControl"},
      {"", "MultiFun"},       {"M", "MultiFun"},        {"Medium", "Medium1"},  {"L", "LANWake"},
      {"LW", "LWACT"},        {"E", "ENDID"},           {"E_", "E_VPDDATA"},    {"P", "PBWakeup"},
      {"R", "ROMconfig"},     {"rd_aux", "Rd_Aux"},     {"MLINKACTIVESTATE", "MLinkActiveState"},
      {"dISnWAYfLOWcONTROL", "DisNwayFlowControl"},     {"version", "Version"}, {"S", "SPD"},
  };
  for (auto [token, name] : cases) EXPECT_EQ(name, selected(token)) << "token '" << token << "'";
}

TEST(LookupKeyword, TokenThatGoesOnBeyondEveryNameMatchesNothing) {
  const std::string_view cases[] = {"VIDX",  "NODEIDS", "MultiFunc", "TW4_PARM0", "X",  "1",
                                    "_",     "VID_",    "Versions",  "DACS",      "Q1", "E_VPDDATAS"};
  for (std::string_view token : cases) EXPECT_EQ("none", selected(token)) << "token '" << token << "'";
}

// Holds only while no later name begins with a complete earlier one, since the later row would
// win.
TEST(LookupKeyword, EveryFullNameInAnyCaseSelectsItsOwnRow) {
  for (const KeywordEntry& entry : KeywordTable) {
    std::string lower(entry.name), upper(entry.name);
    // The cast keeps a negative char out of tolower, where it would be undefined.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& token : {std::string(entry.name), lower, upper}) {
      const auto found = lookup_keyword(token);
      ASSERT_TRUE(found) << token;
      EXPECT_EQ(entry.id, found->id) << token;
    }
  }
}

TEST(LookupKeyword, OnlyAsciiLettersFold) {
  // 0xC4 is 'D' with the top bit set, so a comparison that dropped that bit would find VID here.
  EXPECT_EQ("none", selected("VI\xC4"));
  // The explicit length makes the NUL part of the token; a comparison that stopped at it would
  // find VID.
  EXPECT_EQ("none", selected(std::string_view("VID\0", 4)));
}

}  // namespace
}  // namespace nvburn::config
