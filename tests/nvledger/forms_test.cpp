// forms_test.cpp: the three forms of nvledger's rows at their edges: no rows, fields that need
// quoting, and text that is not UTF-8.
#include "nvledger/forms.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/text_format.h"

namespace nvburn::nvledger {
namespace {

// The station literal is split because a hex escape takes in every hex digit that follows, so
// "\xff7" would be read as a single escape. The detail holds a comma, a line end and double
// quotes, the three things that make CSV quote a field.
const ShownRow kOdd{.time = "2026-12-24T08:00:00Z", .station = "bench\xff" "7", .location = "0000:03:00.0",
                    .model = "5176", .address = "00:d5:2a:70:00:35", .state = "service /c", .run = "r",
                    .image_sha256 = "", .detail = "byte 1F,\nvalue \"20\""};

TEST(Forms, NoRowsIsNothingInTextAHeadingInCsvAndAnEmptyArrayInJson) {
  EXPECT_EQ("", print_rows({}, Form::Text));
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n", print_rows({}, Form::Csv));
  EXPECT_EQ("[]\n", print_rows({}, Form::Json));
}

TEST(Forms, CsvQuotesCommasQuotesAndLineEnds) {
  // Only the detail is quoted, with its inner quotes doubled. The byte 0xff passes through as it
  // is, and the empty image leaves two commas side by side.
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n"
            "2026-12-24T08:00:00Z,bench\xff" "7,0000:03:00.0,5176,00:d5:2a:70:00:35,service /c,r,,"
            "\"byte 1F,\nvalue \"\"20\"\"\"\n",
            print_rows({kOdd}, Form::Csv));
}

TEST(Forms, JsonReplacesBytesThatAreNotUtf8AndKeepsTheRest) {
  // The parser rejects strings that are not valid UTF-8, so parsing without an exception already
  // shows that the raw byte is gone.
  const nlohmann::json rows = nlohmann::json::parse(print_rows({kOdd}, Form::Json));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("bench\xef\xbf\xbd" "7", rows[0]["station"]) << "U+FFFD stands for the byte";
  EXPECT_EQ(kOdd.detail, rows[0]["detail"]);
}

// The address ends in 10 + n % 90, so it has two digits for every n and the column keeps its
// width: row 0 ends in 10, row 89 in 99, row 90 in 10 again.
ShownRow numbered(std::size_t n, std::string station) {
  return {.time = "2026-12-24T08:00:00Z", .station = std::move(station), .location = "0000:03:00.0", .model = "5176",
          .address = format_text("00:d5:2a:70:00:%zu", 10 + n % 90), .state = "programmed", .run = format_text("r%zu", n),
          .image_sha256 = "", .detail = ""};
}

// A listing is printed as it is read: the widths come from the first rows,
// and a longer cell further down moves only the rest of its own line.
TEST(Forms, TheTextFormTakesItsWidthsFromItsFirstRows) {
  RowPrinter printer(Form::Text);
  std::string text;
  // Stops one row short of the limit. Row 3 carries the widest station, nine characters, and so
  // sets that column's width for the whole listing.
  for (std::size_t n = 0; n < kWidthRows - 1; ++n) printer.add(numbered(n, n == 3 ? "line-1000" : "line-1"), text);
  EXPECT_EQ("", text) << "nothing before the widths are known";
  // This row completes the first kWidthRows, so the heading and all the rows held back come out in
  // one go.
  printer.add(numbered(kWidthRows - 1, "line-1"), text);
  const std::string heading = "TIME                  STATION    LOCATION      MODEL  ADDRESS            STATE\n";
  ASSERT_EQ(0u, text.find(heading));
  // "programmed" is five characters longer than "STATE", the last heading.
  EXPECT_EQ(heading.size() + (heading.size() + 5) * kWidthRows, text.size()) << "the first rows, all as wide";
  text.clear();
  // The station is 21 characters in a column of 9, so the rest of this line moves 12 to the right;
  // the next row is back in its columns. The endings 20 and 21 hold only while kWidthRows % 90 is
  // 10, as it is for 100.
  printer.add(numbered(kWidthRows, "the-bench-by-the-door"), text);
  printer.add(numbered(kWidthRows + 1, "line-2"), text);
  printer.end(text);
  EXPECT_EQ("2026-12-24T08:00:00Z  the-bench-by-the-door  0000:03:00.0  5176   00:d5:2a:70:00:20  programmed\n"
            "2026-12-24T08:00:00Z  line-2     0000:03:00.0  5176   00:d5:2a:70:00:21  programmed\n",
            text);
  EXPECT_EQ(kWidthRows + 2, printer.rows());
}

TEST(Forms, RowsPrintedOneByOneAreTheWholeArrayAndTheWholeTable) {
  std::vector<ShownRow> rows;
  for (std::size_t n = 0; n < 3; ++n) rows.push_back(numbered(n, n == 1 ? "bench \"7\", east" : "line-1"));
  rows.push_back(kOdd);
  // ordered_json keeps the keys in the order they are added. Plain json would sort them by name
  // and the bytes would differ.
  nlohmann::ordered_json whole = nlohmann::ordered_json::array();
  for (const ShownRow& row : rows)
    whole.push_back({{"time", row.time}, {"station", row.station}, {"location", row.location}, {"model", row.model},
                     {"address", row.address}, {"state", row.state}, {"run", row.run},
                     {"image_sha256", row.image_sha256}, {"detail", row.detail}});
  // The error handler is needed for kOdd: by default dump() throws on a byte that is not UTF-8,
  // while replace writes U+FFFD.
  EXPECT_EQ(whole.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
            print_rows(rows, Form::Json))
      << "byte for byte what one dump of the array gives";
}

}  // namespace
}  // namespace nvburn::nvledger
