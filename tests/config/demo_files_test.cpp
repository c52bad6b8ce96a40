// demo_files_test.cpp: the shipped configuration file of every model reads without a warning and configures its image.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "apply_fixture.h"
#include "core/variant_table.h"

namespace nvburn::config {
namespace {

// Checks each demo file named in VariantTable twice. The first test applies the file to its
// variant's image and expects no ending message, no output but newlines and at least one changed
// word. The second reads the raw bytes for the exact shape of the address line, then has
// address_lines walk the same bytes with the reader to prove that no other line could be taken for
// it. The files are read at run time from the source tree.
std::string demo_path(std::string_view name) { return std::string(NVBURN_SOURCE_DIR) + "/demo/" + std::string(name); }

// The first token of every line the station address rewrite would take for
// the address line (its first six letters "NodeID" in any case), with line.
std::vector<std::pair<std::string, int>> address_lines(ConfigReader& reader) {
  std::vector<std::pair<std::string, int>> found;
  while (const auto token = reader.read_keyword()) {
    // A token shorter than six letters is kept whole, so it simply fails the comparison.
    std::string first(token->substr(0, 6));
    for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (first == "NODEID") found.emplace_back(std::string(*token), reader.line());
    // The keyword's end character is still pending, so a keyword directly before a line end stops
    // here at once and the next line is not lost. The line number is taken before this loop
    // because the newline would raise it.
    for (int c = reader.read_char(); c != '\n' && c != kEndOfFile;) c = reader.read_char();
  }
  return found;
}

TEST(DemoFiles, EveryModelFileConfiguresWordsZeroTo31WithoutAWarning) {
  for (const VariantEntry& row : VariantTable) {
    const std::string_view name = row.config_file;
    const std::string bytes = testing::TempDir::read_path(demo_path(name));
    ASSERT_FALSE(bytes.empty()) << name;
    const testing::Applied a = testing::apply_file(bytes, row.variant);
    EXPECT_FALSE(a.end) << name;
    EXPECT_EQ(a.out.find_first_not_of('\n'), std::string::npos) << name << ": only Version newlines";
    EXPECT_TRUE(a.flags.EndIdGiven()) << name;
    EXPECT_TRUE(a.flags.EndIdInBound) << name << ": the series starts inside its bound";
    bool differs = false;
    for (std::size_t w = 0; w < kCheckedWords; ++w)
      differs = differs || a.image.word(w) != EepromTemplate.word(w);
    EXPECT_TRUE(differs) << name;
  }
}

TEST(DemoFiles, EachHoldsOneAddressLineOfSixTwoDigitValuesBeforeItsEndId) {
  for (const VariantEntry& v : VariantTable) {
    const std::string bytes = testing::TempDir::read_path(demo_path(v.config_file));
    const std::size_t node = bytes.find("\nNODEID = ");
    ASSERT_NE(std::string::npos, node) << v.config_file;
    // The search text is 10 characters long, and six two-digit values with five blanks make 6 * 2
    // + 5 = 17. Blanks fall on indexes 2, 5, 8, 11 and 14, so the line must end at node + 27.
    const std::string values = bytes.substr(node + 10, 17);
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_TRUE(i % 3 == 2 ? values[i] == ' ' : std::isxdigit(static_cast<unsigned char>(values[i])) != 0)
          << v.config_file << ": '" << values << "'";
    EXPECT_TRUE(bytes[node + 27] == '\r' || bytes[node + 27] == '\n') << v.config_file;
    EXPECT_LT(node, bytes.find("\nENDID")) << v.config_file;

    testing::OpenConfig config(bytes);
    const auto lines = address_lines(*config.reader);
    ASSERT_EQ(1u, lines.size()) << v.config_file;
    EXPECT_EQ("NODEID", lines[0].first) << v.config_file;
  }
}

}  // namespace
}  // namespace nvburn::config
