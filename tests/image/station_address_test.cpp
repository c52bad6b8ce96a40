// station_address_test.cpp: the advance of the station address and its rewrite in place in the configuration file.
#include "image/station_address.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/messages.h"
#include "support/capture_console.h"
#include "support/expected_run.h"
#include "support/temp_dir.h"

namespace nvburn::testing {
namespace {

// Starts each test from the template's bytes with only the address chosen. Expected images come
// from the same with_address call, so whole images can be compared, not only their addresses.
EepromBuffer image_with_address(const std::array<std::uint8_t, 6>& address) {
  EepromBuffer buffer;
  buffer.bytes = with_address(template_bytes(), address);
  return buffer;
}

std::array<std::uint8_t, 6> address_in(const EepromBuffer& buffer) {
  std::array<std::uint8_t, 6> address{};
  // The address lies at 0x0E to 0x13, first byte at the lowest offset. The bytes that count are
  // therefore 0x11 to 0x13, with the lowest digits at 0x13.
  for (std::size_t i = 0; i < 6; ++i) address[i] = buffer.byte(0x0E + i);
  return address;
}

// The advance itself, carries and wraps, is the station address's
// (core/station_address_test.cpp); here, that it is the image's and touches no other byte.
TEST(AdvanceNodeId, AdvancesTheImagesAddressAndNoOtherByte) {
  const struct {
    std::array<std::uint8_t, 6> before, after;
  } cases[] = {
      {{0x00, 0xD5, 0x2A, 0x70, 0x00, 0x35}, {0x00, 0xD5, 0x2A, 0x70, 0x00, 0x36}},
      {{0x00, 0xD5, 0x2A, 0x70, 0xFF, 0xFF}, {0x00, 0xD5, 0x2A, 0x71, 0x00, 0x00}},  // 0x13 and 0x12 wrap
      {{0xAA, 0xBB, 0xCC, 0xFF, 0xFF, 0xFF}, {0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x00}},  // the prefix never moves
  };
  for (const auto& c : cases) {
    EepromBuffer buffer = image_with_address(c.before);
    image::advance_node_id(buffer);
    EXPECT_EQ(with_address(template_bytes(), c.after), buffer.bytes) << address_text(c.before);
  }
}

/// One configuration file, rewritten as it would be after an adapter.
struct Rewrite {
  std::string file_after;
  std::array<std::uint8_t, 6> image_after{};
  // Empty when the rewrite returned normally, otherwise the code of the RunEnd it threw.
  std::optional<MessageCode> end;
  std::string err;
  std::string on_disk_before_close;  ///< what another reader of the file saw before it was closed
};

Rewrite rewrite(const std::string& file, const std::array<std::uint8_t, 6>& address) {
  TempDir dir;
  const std::string path = dir.write("5176.cfg", file);
  CaptureConsole con;
  Rewrite r;
  EepromBuffer buffer = image_with_address(address);
  {
    Expected<config::TextStream> stream = config::TextStream::open(path, config::OpenMode::Update);
    if (!stream) throw std::runtime_error("cannot open the fixture");
    const Expected<Done, MessageEnd> done = image::advance_and_rewrite_node_id(*stream, buffer, con);
    if (!done) {
      r.end = done.error().code;
      con.hint(done.error().hint);  // as the run says it before the message
    }
    r.on_disk_before_close = TempDir::read_path(path);
  }
  EXPECT_EQ("", con.out()) << "the rewrite prints nothing of the tool's own texts";
  r.file_after = TempDir::read_path(path);
  r.image_after = address_in(buffer);
  r.err = con.err();
  return r;
}

const std::array<std::uint8_t, 6> kTemplateAddress = {0x00, 0xD5, 0x2A, 0x70, 0x00, 0x35};
const std::array<std::uint8_t, 6> kNextAddress = {0x00, 0xD5, 0x2A, 0x70, 0x00, 0x36};

// A line counts when its first token begins with NodeID in any case. Its values are overwritten
// where they stand, so blanks, comments and line ends keep their places and the file its length.
// The new digits come from the image in upper case: "00 d5 2a 70 00 35" becomes "00 D5 2A 70 00
// 36".
TEST(RewriteNodeId, OnlyTheTwelveDigitsChange) {
  const struct {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"the plain line", "NODEID = 00 D5 2A 70 00 35\n", "NODEID = 00 D5 2A 70 00 36\n"},
      {"DOS line ends, comments, other keywords, lower case",
       "; line 3 of the plant\r\nvid = 1D 7A\r\n\r\nnodeid = 00 d5 2a 70 00 35 ; next board\r\ngep = 11\r\n",
       "; line 3 of the plant\r\nvid = 1D 7A\r\n\r\nnodeid = 00 D5 2A 70 00 36 ; next board\r\ngep = 11\r\n"},
      {"more spaces stay", "NODEID  =   00  D5 2A    70 00   35   \n", "NODEID  =   00  D5 2A    70 00   36   \n"},
      {"tabs stay", "NODEID\t=\t00\tD5 \t2A\t70\t00\t35\t; tabbed\n", "NODEID\t=\t00\tD5 \t2A\t70\t00\t36\t; tabbed\n"},
      {"no blanks at the equals sign, no last line end", "GEP = 11\nNodeID=00 D5 2A 70 00 35",
       "GEP = 11\nNodeID=00 D5 2A 70 00 36"},
      {"the keyword in any case", "nOdEiD = 00 D5 2A 70 00 35\n", "nOdEiD = 00 D5 2A 70 00 36\n"},
      {"a first token that goes on beyond NodeID", "NodeIDs = 00 D5 2A 70 00 35\n", "NodeIDs = 00 D5 2A 70 00 36\n"},
      {"a commented-out line is not the address line", ";NODEID = 11 11 11 11 11 11\nNODEID = 00 D5 2A 70 00 35\n",
       ";NODEID = 11 11 11 11 11 11\nNODEID = 00 D5 2A 70 00 36\n"},
      {"a NodeID that is not the first token is not the address line",
       "VID = 1D 7A NODEID = 11 11 11 11 11 11\nNODEID = 00 D5 2A 70 00 35\n",
       "VID = 1D 7A NODEID = 11 11 11 11 11 11\nNODEID = 00 D5 2A 70 00 36\n"},
      {"the keyword on its own line before its values", "NODEID\n= 00 D5 2A 70 00 35\n", "NODEID\n= 00 D5 2A 70 00 36\n"},
      {"the file's old address is overwritten with the image's", "NODEID = 11 22 33 44 55 66\n",
       "NODEID = 00 D5 2A 70 00 36\n"},
  };
  for (const auto& c : cases) {
    const Rewrite r = rewrite(c.before, kTemplateAddress);
    EXPECT_FALSE(r.end.has_value()) << c.what;
    EXPECT_EQ(c.after, r.file_after) << c.what;
    EXPECT_EQ(c.after, r.on_disk_before_close) << c.what << ": on the disk before the file is closed";
    EXPECT_EQ(kNextAddress, r.image_after) << c.what;
    EXPECT_EQ("", r.err) << c.what;
  }
}

// Carries must reach the text as well, each value keeping two digits: 70 00 FF is written as 70 01
// 00.
TEST(RewriteNodeId, WrapsShowInTheFile) {
  const struct {
    std::array<std::uint8_t, 6> before;
    const char* file_after;
  } cases[] = {
      {{0x00, 0xD5, 0x2A, 0x70, 0x00, 0xFF}, "NODEID = 00 D5 2A 70 01 00\n"},
      {{0x00, 0xD5, 0x2A, 0x70, 0xFF, 0xFF}, "NODEID = 00 D5 2A 71 00 00\n"},
      {{0x00, 0xD5, 0x2A, 0xFF, 0xFF, 0xFF}, "NODEID = 00 D5 2A 00 00 00\n"},
  };
  for (const auto& c : cases) {
    // File and image begin with the same address here, so the difference in the file is the
    // advance alone.
    const Rewrite r = rewrite("NODEID = " + address_text(c.before) + "\n", c.before);
    EXPECT_EQ(c.file_after, r.file_after) << address_text(c.before);
  }
}

// NodeID2 matches because its token begins with the keyword. Its 99s are ignored: the first line
// takes 36, the second 37, and the image ends with the address written last.
TEST(RewriteNodeId, EveryMatchingLineAdvancesTheAddressOnceMore) {
  const Rewrite r = rewrite("NODEID = 00 D5 2A 70 00 35\nGEP = 11\nNodeID2 = 99 99 99 99 99 99\n", kTemplateAddress);
  EXPECT_EQ("NODEID = 00 D5 2A 70 00 36\nGEP = 11\nNodeID2 = 00 D5 2A 70 00 37\n", r.file_after);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // separate macro arguments.
  EXPECT_EQ((std::array<std::uint8_t, 6>{0x00, 0xD5, 0x2A, 0x70, 0x00, 0x37}), r.image_after);
}

// A line that cannot take six two-digit values in place stops the run with
// `MessageCode::FileOperationError` before anything is written: no byte of the file changes, the image
// keeps its address, and standard error names the line.
TEST(RewriteNodeId, UnrewritableLinesStopTheRunBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    std::string file;
    // A line number where an address line was found, the keyword where none was.
    const char* names;  // what standard error must mention
  } cases[] = {
      {"a one-character value", "NODEID = 00 D5 2A 70 0 35\n", "line 1"},
      {"a three-character value", "NODEID = 00 D5 2A 70 00 350\n", "line 1"},
      {"a value continued on the next line", "NODEID = 00 D5 2A \\\n 70 00 35\n", "line 1"},
      {"a continuation glued to a value", "GEP = 11\nNODEID = 00 D5 2A\\\n70 00 35\n", "line 2"},
      {"the values on the next line", "NODEID =\n00 D5 2A 70 00 35\n", "line 1"},
      {"the last value cut short by the end of the file", "NODEID = 00 D5 2A 70 00 3", "line 1"},
      {"five values, then the end of the file", "NODEID = 00 D5 2A 70 00", "line 1"},
      {"five values on the line", "NODEID = 00 D5 2A 70 00\nGEP = 11\n", "line 1"},
      {"a comment glued to the last value", "NODEID = 00 D5 2A 70 00 35;next\n", "line 1"},
      {"a value that is not hexadecimal", "NODEID = 00 D5 2A 70 00 3G\n", "line 1"},
      {"a bad second address line", "NODEID = 00 D5 2A 70 00 35\r\n; spare\r\nNodeIDx = 1 2 3 4 5 6\r\n", "line 3"},
      {"an abbreviation the reader takes but the rewrite does not find", "NODE = 00 D5 2A 70 00 35\n", "NODEID"},
      {"no address line at all", "GEP = 11\n", "NODEID"},
  };
  for (const auto& c : cases) {
    const Rewrite r = rewrite(c.file, kTemplateAddress);
    // An empty `end` is unequal to any code, so a rewrite that returns normally fails here as
    // well.
    EXPECT_EQ(MessageCode::FileOperationError, r.end) << c.what;
    EXPECT_EQ(c.file, r.file_after) << c.what;
    EXPECT_EQ(kTemplateAddress, r.image_after) << c.what << ": no address is given out twice or skipped";
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with the prefix.
    EXPECT_EQ(0u, r.err.rfind("nvburn: ", 0)) << c.what << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.names)) << c.what << ": " << r.err;
  }
}

}  // namespace
}  // namespace nvburn::testing
