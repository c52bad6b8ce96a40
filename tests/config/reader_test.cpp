// reader_test.cpp: tokens, line numbers, warnings and the end of the file as the reader sees them.
#include "config/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text_format.h"
#include "config_fixture.h"

namespace nvburn::config {
namespace {

using testing::dos;
using testing::OpenConfig;
using testing::warning;

std::string shown(std::string_view token) { return format_text("(%.*s)", static_cast<int>(token.size()), token.data()); }

// Runs reader operations spelled as letters: K read_keyword, V read_value,
// S read_separator, R reject_line. Each one leaves "<letter><result>/<line>",
// the result "#" for none (or NUL from read_separator).
std::string trace(ConfigReader& reader, std::string_view ops) {
  std::string out;
  for (char op : ops) {
    if (!out.empty()) out += ' ';
    out += op;
    if (op == 'K' || op == 'V') {
      const auto token = op == 'K' ? reader.read_keyword() : reader.read_value();
      out += token ? shown(*token) : "#";
    } else if (op == 'S') {
      const char c = reader.read_separator();
      out += c == '\0' ? "#" : shown(std::string(1, c));
    } else {
      reader.reject_line();
    }
    out += format_text("/%d", reader.line());
  }
  return out;
}

// `ops` is one letter per operation, and `expected` has one blank-separated entry for each of
// them.
struct Case {
  const char* what;
  std::string file;
  const char* ops;
  const char* expected;
};

void run_cases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    OpenConfig config(c->file);
    EXPECT_EQ(c->expected, trace(*config.reader, c->ops)) << c->what;
  }
}

TEST(ConfigReader, SplitsLinesIntoKeywordSeparatorAndValues) {
  const Case cases[] = {
      {"plain line", "VID = 12 34\n", "KSVVK", "K(VID)/1 S(=)/1 V(12)/1 V(34)/1 K#/2"},
      {"keyword against its =", "VID=12\n", "KSVK", "K(VID)/1 S(=)/1 V(12)/1 K#/2"},
      {"tabs are blanks", "\tVID\t=\t12\t34\t\n", "KSVVV", "K(VID)/1 S(=)/1 V(12)/1 V(34)/1 V()/1"},
      {"CR LF line ends", dos("VID = 12\nDID = 34\n"), "KSVKSVK",
       "K(VID)/1 S(=)/1 V(12)/1 K(DID)/2 S(=)/2 V(34)/2 K#/3"},
      {"comment behind a blank", "VID = 12 ; vendor\nDID = 1\n", "KSVK", "K(VID)/1 S(=)/1 V(12)/1 K(DID)/2"},
      {"comment glued to the value", "GEP = 12;c x\n", "KSVV", "K(GEP)/1 S(=)/1 V(12;c)/1 V(x)/1"},
      {"= inside a value", "GEP = a=b\n", "KSV", "K(GEP)/1 S(=)/1 V(a=b)/1"},
      {"empty lines and comments before the =", "VID\n\n; note\n  = 12\n", "KSV", "K(VID)/1 S(=)/4 V(12)/4"},
      {"value line ends at the =", "VID =\nDID", "KSVVK", "K(VID)/1 S(=)/1 V()/1 V()/1 K(DID)/2"},
      {"line beginning with =", "= USED\n", "KSV", "K()/1 S(=)/1 V(USED)/1"},
      {"line beginning with ]", "] x\n", "KS", "K()/1 S(])/1"},
      {"keyword ends at any other character", "VID,DID\n", "KS", "K(VID)/1 S(,)/1"},
      {"blank lines and comments before a keyword", "\n \t\n; a\n;b\r\n\nPXE", "K", "K(PXE)/6"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

TEST(ConfigReader, JoinsContinuedValues) {
  // A backslash behind a blank keeps the two lines' values apart, while one glued to a value joins
  // them: 01 and 02 become 0102, and the text after the backslash is dropped. A semicolon that
  // opens a continued line is value text, not a comment.
  const Case cases[] = {
      {"\\ behind a blank: two tokens", "E = 01 \\\n  02\n", "KSVVV", "K(E)/1 S(=)/1 V(01)/1 V(02)/2 V()/2"},
      {"\\ glued: one token, text behind it dropped", "E = 01\\ junk\n  02 03\n", "KSVV",
       "K(E)/1 S(=)/1 V(0102)/2 V(03)/2"},
      {"continued line holds nothing", "E = 01 \\\n\nX", "KSVVK", "K(E)/1 S(=)/1 V(01)/1 V()/2 K(X)/3"},
      {"two continuations in a row", "E = \\\n\\\n  0A\n", "KSVK", "K(E)/1 S(=)/1 V(0A)/3 K#/4"},
      {"continued CR LF lines", dos("E = 01 \\\n 02 \\\n 03\n"), "KSVVVK",
       "K(E)/1 S(=)/1 V(01)/1 V(02)/2 V(03)/3 K#/4"},
      {"; on a continued line is value", "E = \\\n;x\n", "KSV", "K(E)/1 S(=)/1 V(;x)/2"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

TEST(ConfigReader, SectionsRunToTheEndOfTheFile) {
  // After the first [ no further keyword is found, even in lines that look like assignments. The
  // body's line ends are still counted, so four lines end in K#/5.
  const Case cases[] = {
      {"keywords behind a section are body", "VID = 1\n[Notes]\nNODEID = 00 11\nDID = 2\n", "KSVKK",
       "K(VID)/1 S(=)/1 V(1)/1 K#/5 K#/5"},
      {"one section after another", "[a]\nx y\n  [b] z\n w\n", "K", "K#/5"},
      {"header across lines", "[multi\nline]\nitem\n", "K", "K#/4"},
      {"comments and odd characters in the body", "[s]\n a=b_c ]x [y ;z [w\n\t[t] = 5\n", "K", "K#/4"},
      {"CR LF body", dos("[s]\nitem ; c\n[t]\n"), "K", "K#/4"},
      {"body without line end", "[s] item", "K", "K#/1"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

TEST(ConfigReader, EndOfFileIsReportedOnceWhereverItComes) {
  // Once the end is reached each further read reports it again. A value collected before the end
  // is still returned first: 01 with a glued backslash and line end gives V(01)/2 and only then
  // V#/2.
  const Case cases[] = {
      {"inside a comment", "VID = 1 ;comment", "KSVKK", "K(VID)/1 S(=)/1 V(1)/1 K#/1 K#/1"},
      {"inside a header without ]", "[Sect\nVID = 1", "KK", "K#/2 K#/2"},
      {"behind \\ after a blank", "E = 01 \\", "KSVVV", "K(E)/1 S(=)/1 V(01)/1 V#/1 V#/1"},
      {"behind a glued \\", "E = 01\\", "KSVV", "K(E)/1 S(=)/1 V(01)/1 V#/1"},
      {"behind \\ and its line end", "E = 01\\\n", "KSVV", "K(E)/1 S(=)/1 V(01)/2 V#/2"},
      {"behind \\ with no value", "E = \\", "KSVK", "K(E)/1 S(=)/1 V#/1 K#/1"},
      {"in a skipped line", "FOO = 1", "KRK", "K(FOO)/1 R/1 K#/1"},
      {"behind the last token", "VID = 12 34", "KSVVVK", "K(VID)/1 S(=)/1 V(12)/1 V(34)/1 V#/1 K#/1"},
      {"behind a keyword", "VID", "KSK", "K(VID)/1 S#/1 K#/1"},
      {"behind a comment before the =", "VID ; c", "KS", "K(VID)/1 S#/1"},
      {"empty file", "", "KVSK", "K#/1 V#/1 S#/1 K#/1"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

TEST(ConfigReader, LongTokensAreCutShortAndNeverSplit) {
  // A token keeps its first 99 characters. The rest is consumed, not left to become a second
  // token, so the = or the 12 behind it is still read correctly. The limit covers a joined token
  // as a whole: 120 characters continued by 120 more give one token of 99.
  const std::string name(150, 'A'), text(120, 'x');
  const std::string name99(99, 'A'), text99(99, 'x');
  // The expected text is built at run time here, so it is held as a string; a pointer, as in Case,
  // would outlive the temporary it points into.
  const struct {
    const char* what;
    std::string file;
    const char* ops;
    std::string expected;
  } cases[] = {
      {"long keyword", name + "= 1\n", "KSV", "K(" + name99 + ")/1 S(=)/1 V(1)/1"},
      {"long value", "Version = " + text + " 12\n", "KSVV", "K(Version)/1 S(=)/1 V(" + text99 + ")/1 V(12)/1"},
      {"long value across a continuation", "V = " + text + "\\\n" + text + " 7\n", "KSVV",
       "K(V)/1 S(=)/1 V(" + text99 + ")/2 V(7)/2"},
      {"exactly 99", "V = " + text99 + "\n", "KSV", "K(V)/1 S(=)/1 V(" + text99 + ")/1"},
  };
  for (const auto& c : cases) {
    OpenConfig config(c.file);
    EXPECT_EQ(c.expected, trace(*config.reader, c.ops)) << c.what;
  }
}

TEST(ConfigReader, AnyByteIsAValueCharacter) {
  const char raw[] = "V = a\0b\x80\xff\rz\n";
  // The length leaves out just the terminating NUL and keeps the one inside the text.
  const std::string bytes(raw, sizeof raw - 1);
  OpenConfig config(bytes);
  EXPECT_EQ("K(V)/1 S(=)/1", trace(*config.reader, "KS"));
  const auto token = config.reader->read_value();
  ASSERT_TRUE(token);
  // The value has seven bytes. The CR belongs to it because no LF follows directly.
  EXPECT_EQ(std::string("a\0b\x80\xff\rz", 7), std::string(*token));
  EXPECT_FALSE(config.reader->read_keyword());
}

TEST(ConfigReader, RejectLinePrintsItsWarningWithoutALineEnd) {
  OpenConfig config("FOO = 1 2 3\n; c\nBAR\n = 9 x\nVID = 1\n");
  EXPECT_EQ("K(FOO)/1 R/2 K(BAR)/3 S(=)/4 R/5 K(VID)/5", trace(*config.reader, "KRKSRK"));
  EXPECT_EQ(warning(1) + warning(4), config.console.out());
  // Spells the text out once, so that a mistake in the helper can't hide in the comparison above.
  EXPECT_EQ("\a\nUnrecognized command format at line 1 !!!\n  The line has been ignored!", warning(1));
}

TEST(ConfigReader, RejectLineAfterAnEmptyValueSkipsOnlyItsOwnLine) {
  OpenConfig config(dos("MNGNT =\nDID = 1\n"));
  // The empty value leaves the line end unread. reject_line takes that one and stops; had it been
  // consumed already, the DID line would be skipped as well.
  EXPECT_EQ("K(MNGNT)/1 S(=)/1 V()/1 R/2 K(DID)/2", trace(*config.reader, "KSVRK"));
  EXPECT_EQ(warning(1), config.console.out());
}

TEST(ConfigReader, RewindStartsTheLineCounterAgain) {
  OpenConfig config(dos("; header\nNODEID = 00 11\n"));
  EXPECT_EQ("K(NODEID)/2 S(=)/2 V(00)/2 V(11)/2 K#/3", trace(*config.reader, "KSVVK"));
  // Rewinding has to work after the end was reached, and the counter must restart with the
  // position, or every later warning would name a wrong line.
  ASSERT_TRUE(config.reader->rewind());
  EXPECT_EQ(1, config.reader->line());
  EXPECT_EQ("K(NODEID)/2 S(=)/2", trace(*config.reader, "KS"));
}

TEST(ConfigReader, PushBackIsSharedWithTheStream) {
  OpenConfig config(dos("NODEID= 00\n"));
  ASSERT_EQ("K(NODEID)/1", trace(*config.reader, "K"));
  // NODEID fills offsets 0 to 5, so the pushed-back = stands at 6. Code that writes through the
  // stream after a reader call relies on this position.
  EXPECT_EQ(6, config.stream->tell()) << "the = that ended the keyword stands pushed back";
  // The stream hands out the character that the reader pushed back, and the reader then goes on
  // behind it; a second buffer in the reader would repeat the =.
  EXPECT_EQ('=', config.stream->get());
  EXPECT_EQ(' ', config.reader->read_char());
  EXPECT_EQ('0', config.reader->read_char());
}

TEST(ConfigReader, PushedBackLineEndIsCountedOnce) {
  OpenConfig config("A\nB");
  EXPECT_EQ("K(A)/1", trace(*config.reader, "K"));
  EXPECT_EQ('\n', config.reader->read_char());
  EXPECT_EQ(2, config.reader->line());
  config.reader->unread_char('\n');
  EXPECT_EQ(1, config.reader->line());
  EXPECT_EQ("K(B)/2", trace(*config.reader, "K"));
}

}  // namespace
}  // namespace nvburn::config
