// text_stream_test.cpp: DOS line ends, exact byte positions, the shared push-back and writing in place.
#include "config/text_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "config_fixture.h"

namespace nvburn::config {
namespace {

using testing::TempDir;

// Exercises TextStream on small files, comparing characters together with the byte offsets at
// which they begin. CR LF reads as one newline while offsets go on counting real bytes, and that
// is what lets a caller push a character back and write over it in place. The tests proceed from
// reading through push-back, writing and rewinding to opening, closing and failed system calls.
struct Read {
  int c;
  long position;  ///< the byte offset at which the character began
};

std::vector<Read> read_all(TextStream& s) {
  std::vector<Read> out;
  for (;;) {
    // The position has to be taken before the read; afterwards it already belongs to the next
    // character.
    const long at = s.tell();
    const int c = s.get();
    if (c == kEndOfFile) return out;
    out.push_back({c, at});
  }
}

TEST(TextStream, EveryByteReadsAsItselfExceptTheCrLfPair) {
  const struct {
    const char* what;
    std::string bytes;
    std::vector<Read> expected;
  } cases[] = {
      {"CR LF is one newline at the CR", std::string("a\r\nb"), {{'a', 0}, {'\n', 1}, {'b', 3}}},
      {"LF alone", std::string("a\nb"), {{'a', 0}, {'\n', 1}, {'b', 2}}},
      {"lone CR", std::string("a\rb"), {{'a', 0}, {'\r', 1}, {'b', 2}}},
      {"CR CR LF", std::string("\r\r\n"), {{'\r', 0}, {'\n', 1}}},
      {"CR at the end", std::string("x\r"), {{'x', 0}, {'\r', 1}}},
      {"LF CR", std::string("\n\r"), {{'\n', 0}, {'\r', 1}}},
      {"NUL and high bytes", std::string("\0\xff\x80", 3), {{0, 0}, {0xFF, 1}, {0x80, 2}}},
      {"empty file", std::string(), {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto s = TextStream::open(dir.write("f", c.bytes), OpenMode::Update);
    ASSERT_TRUE(s) << c.what;
    const std::vector<Read> got = read_all(*s);
    // Stops here on a length mismatch, because the loop below indexes both lists.
    ASSERT_EQ(c.expected.size(), got.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expected[i].c, got[i].c) << c.what << " #" << i;
      EXPECT_EQ(c.expected[i].position, got[i].position) << c.what << " #" << i;
    }
    EXPECT_EQ(static_cast<long>(c.bytes.size()), s->tell()) << c.what << ": the end stands behind the last byte";
    EXPECT_EQ(kEndOfFile, s->get()) << c.what << ": the end stays the end";
  }
}

TEST(TextStream, PushedBackCharacterComesFirstAndTellsItsOwnPosition) {
  TempDir dir;
  // The offsets are a 0, b 1, CR 2, LF 3, c 4 and d 5.
  auto s = TextStream::open(dir.write("f", "ab\r\ncd"), OpenMode::Update);
  ASSERT_TRUE(s);
  EXPECT_EQ('a', s->get());
  EXPECT_EQ('b', s->get());
  const int newline = s->get();
  EXPECT_EQ('\n', newline);
  EXPECT_EQ(4, s->tell());
  // Pushing the newline back has to step over two bytes, from 4 to 2; a step of one would land on
  // the LF and split the pair.
  s->unget(newline);
  EXPECT_EQ(2, s->tell()) << "a pushed-back CR LF stands at its CR";
  EXPECT_EQ('\n', s->get());
  EXPECT_EQ(4, s->tell());
  EXPECT_EQ('c', s->get());
  s->unget('c');
  EXPECT_EQ(4, s->tell());
  EXPECT_EQ('c', s->get());
  EXPECT_EQ('d', s->get());
  EXPECT_EQ(kEndOfFile, s->get());
}

TEST(TextStream, PushBackOfTheLastCharacterBeforeTheEndIsReadOnce) {
  TempDir dir;
  // Telling a lone CR from a CR LF takes a look at the next byte, which here is the end of the
  // file. That look must neither swallow the CR nor let it be read twice.
  auto s = TextStream::open(dir.write("f", "z\r"), OpenMode::Update);
  ASSERT_TRUE(s);
  EXPECT_EQ('z', s->get());
  const int cr = s->get();
  ASSERT_EQ('\r', cr);
  s->unget(cr);
  EXPECT_EQ(1, s->tell());
  EXPECT_EQ('\r', s->get());
  EXPECT_EQ(kEndOfFile, s->get());
  EXPECT_EQ(kEndOfFile, s->get());
}

TEST(TextStream, WriteOverwritesAtThePushedBackCharacterAndReadsOnBehindIt) {
  TempDir dir;
  const std::string path = dir.write("f", "ID = 0a  2b\r\nnext\r\n");
  auto s = TextStream::open(path, OpenMode::Update);
  ASSERT_TRUE(s);
  // Offset 4 is the blank behind the =. The first value fills offsets 5 and 6, so the position
  // after writing it is 7.
  ASSERT_TRUE(s->seek(4));
  int c = s->get();
  while (c == ' ') c = s->get();
  s->unget(c);  // step back onto the value
  // The write must begin at the pushed-back character, not behind it, and must drop that character
  // afterwards; otherwise the next read would return the old 0. The new text is as long as the
  // old, so the bytes behind it stay in place.
  ASSERT_TRUE(s->write("0A"));
  EXPECT_EQ(7, s->tell());
  c = s->get();
  while (c == ' ') c = s->get();
  s->unget(c);
  ASSERT_TRUE(s->write("2B"));
  EXPECT_EQ('\n', s->get()) << "reading goes on behind what was written";
  EXPECT_EQ('n', s->get());
  ASSERT_TRUE(s->flush());
  // The file is read while the stream is still open, which proves that flush alone brings the
  // change to disk.
  EXPECT_EQ("ID = 0A  2B\r\nnext\r\n", TempDir::read_path(path));
  EXPECT_TRUE(s->close());
  EXPECT_EQ("ID = 0A  2B\r\nnext\r\n", TempDir::read_path(path));
}

TEST(TextStream, RewindStartsOverAfterTheEnd) {
  TempDir dir;
  auto s = TextStream::open(dir.write("f", "a\r\n"), OpenMode::Update);
  ASSERT_TRUE(s);
  while (s->get() != kEndOfFile) {
  }
  // The end has been reported by now, so rewinding must clear that state as well as move the
  // position.
  ASSERT_TRUE(s->rewind());
  EXPECT_EQ(0, s->tell());
  EXPECT_EQ('a', s->get());
  EXPECT_EQ('\n', s->get());
}

TEST(TextStream, OpenFailureIsAValue) {
  TempDir dir;
  // Each failed open gives an empty optional instead of an exception, so callers have to test the
  // result before using it.
  EXPECT_FALSE(TextStream::open(dir.file("missing.cfg"), OpenMode::Update)) << "update never creates a file";
  EXPECT_FALSE(TextStream::open(dir.file("no/such/dir/5170X.map"), OpenMode::Create));
  EXPECT_FALSE(TextStream::open(dir.file(""), OpenMode::Update)) << "a directory is no file";
}

TEST(TextStream, CreateEmptiesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.write("5170X.map", "old contents that must go");
  auto s = TextStream::open(path, OpenMode::Create);
  ASSERT_TRUE(s);
  // Reading the end first also shows that a stream which has met the end can still be written.
  EXPECT_EQ(kEndOfFile, s->get());
  ASSERT_TRUE(s->write("50 51\r\n"));
  ASSERT_TRUE(s->close());
  EXPECT_EQ("50 51\r\n", TempDir::read_path(path));
  auto fresh = TextStream::open(dir.file("new.map"), OpenMode::Create);
  EXPECT_TRUE(fresh) << "create makes a file that did not exist";
}

TEST(TextStream, AClosedStreamOnlyEnds) {
  TempDir dir;
  auto s = TextStream::open(dir.write("f", "abc"), OpenMode::Update);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->close());
  // After closing, a read looks like the end of the file, and each other operation tested here, a
  // second close included, reports false.
  EXPECT_EQ(kEndOfFile, s->get());
  EXPECT_FALSE(s->rewind());
  EXPECT_FALSE(s->write("x"));
  EXPECT_FALSE(s->flush());
  EXPECT_FALSE(s->close());
}

}  // namespace
}  // namespace nvburn::config

namespace nvburn::config {
namespace {

// A file that ends in a read or write the system refused must not pass for a
// whole one: the reason is kept for the line that names the file.
TEST(TextStream, FailedReadsAndWritesKeepTheSystemsReason) {
  testing::TempDir dir;
  const std::string regular = dir.write("5176.cfg", "NODEID = 00 D5 2A 70 10 00\n");
  const struct {
    const char* what;
    std::string path;
    OpenMode mode;
    bool read_failed;
    bool written;
    const char* failure;
  } cases[] = {
      {.what = "a regular file", .path = regular, .mode = OpenMode::Update, .read_failed = false, .written = true,
       .failure = ""},
      {.what = "a file the system opens and will not read", .path = "/proc/self/mem", .mode = OpenMode::Read,
       .read_failed = true, .written = false, .failure = "Input/output error"},
      {.what = "a full disk", .path = "/dev/full", .mode = OpenMode::Create, .read_failed = false, .written = false,
       .failure = "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Expected<TextStream> stream = TextStream::open(c.path, c.mode);
    ASSERT_TRUE(stream);
    if (c.mode != OpenMode::Create) {  // a full disk reads zeros for ever
      while (stream->get() != kEndOfFile) {
      }
    }
    EXPECT_EQ(c.read_failed, stream->read_failed());
    if (c.mode != OpenMode::Read) {
      EXPECT_EQ(c.written, stream->write("00") && stream->flush());
    }
    EXPECT_EQ(c.failure, stream->failure());
  }
}

}  // namespace
}  // namespace nvburn::config
