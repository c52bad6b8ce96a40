// assignment_start_test.cpp: keyword and "=", and the guard against a keyword given twice.
#include "config/assignment_start.h"

#include <gtest/gtest.h>

#include "util/text_format.h"
#include "config_fixture.h"

namespace nvburn::config {
namespace {

using testing::OpenConfig;
using testing::warning;
using Kind = AssignmentStart::Kind;

// The starts of a whole file, as "name/line", "rejected/line" and "end/line".
std::string starts(OpenConfig& config) {
  std::string out;
  for (;;) {
    const AssignmentStart start = begin_assignment(*config.reader);
    if (!out.empty()) out += ' ';
    const std::string line = format_text("/%d", config.reader->line());
    if (start.kind == Kind::EndOfFile) return out + "end" + line;
    if (start.kind == Kind::Rejected) {
      out += "rejected" + line;
      continue;
    }
    out += std::string(start.entry.name) + line;
    config.reader->reject_line();  // stand-in for a value reader: drop the rest of the line
  }
}

TEST(BeginAssignment, KeywordInTheTableFollowedByEquals) {
  const struct {
    const char* what;
    std::string file;
    const char* expected;
    std::string out;
  } cases[] = {
      {"plain", "NODE = 1\n", "NODEID/1 end/2", warning(1)},
      {"not in the table", "FOO = 1\nVID = 1\n", "rejected/2 VID/2 end/3", warning(1) + warning(2)},
      {"no = : the character stays consumed", "VID 12 34\nDID = 1\n", "rejected/2 DID/2 end/3",
       warning(1) + warning(2)},
      {"= found on a later line", "VID\n; c\n = 1\nDID = 1\n", "VID/3 DID/4 end/5", warning(3) + warning(4)},
      {"keyword alone eats the next line's first character", "VID\nDID = 1\nSMID = 1\n", "rejected/3 SMID/3 end/4",
       warning(2) + warning(3)},
      {"line beginning with = selects MultiFun", "= USED\n", "MultiFun/1 end/2", warning(1)},
      {"line beginning with ] has no =", "] x\nVID = 1\n", "rejected/2 VID/2 end/3", warning(1) + warning(2)},
      {"name with a letter behind it", "VIDX = 1\n", "rejected/2 end/2", warning(1)},
      {"keyword at the end of the file", "VID", "rejected/1 end/1", warning(1)},
      {"empty file", "", "end/1", ""},
  };
  for (const auto& c : cases) {
    OpenConfig config(c.file);
    EXPECT_EQ(c.expected, starts(config)) << c.what;
    EXPECT_EQ(c.out, config.console.out()) << c.what;
  }
}

TEST(MarkSeen, GuardedKeywordTwiceIsRefused) {
  KeywordFlags seen;
  EXPECT_TRUE(mark_seen(seen, keyword_id("ANE")));
  EXPECT_TRUE(seen.test(keyword_id("ANE")));
  EXPECT_FALSE(mark_seen(seen, keyword_id("ANE"))) << "a second ANE was accepted";
}

TEST(MarkSeen, UnguardedKeywordsMayComeAnyNumberOfTimes) {
  const std::string_view unguarded[] = {"PMCX",     "PMCSR",      "PHY1_PARM", "PHY2_PARM", "TW1_1",    "TW1_2",
                                        "TW1_3",    "TW2_1",      "TW2_2",     "TW2_3",     "DELAY",    "TW1_PARM",
                                        "TW2_PARM", "TW3_PARM",   "TW4_PARM",  "CISPointer", "E_VPDDATA", "CISDATA",
                                        "PXE",      "Version",    "ROMconfig"};
  KeywordFlags seen;
  for (const KeywordEntry& entry : KeywordTable) {
    const bool repeatable = std::find(std::begin(unguarded), std::end(unguarded), entry.name) != std::end(unguarded);
    EXPECT_EQ(!repeatable, is_guarded(entry.id)) << entry.name;
    if (!repeatable) continue;
    EXPECT_TRUE(mark_seen(seen, entry.id));
    EXPECT_TRUE(mark_seen(seen, entry.id));
  }
  EXPECT_TRUE(seen.none()) << "only guarded keywords leave a flag";
}

}  // namespace
}  // namespace nvburn::config
