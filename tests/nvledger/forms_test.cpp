// forms_test.cpp: the three forms of nvledger's rows at their edges: no rows, fields that need
// quoting, and text that is not UTF-8.
#include "nvledger/forms.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nvburn::nvledger {
namespace {

const ShownRow kOdd{.time = "2026-12-24T08:00:00Z", .station = "bench\xff" "7", .location = "0000:03:00.0",
                    .model = "5176", .address = "00:d5:2a:70:00:35", .state = "service /c", .run = "r",
                    .image_sha256 = "", .detail = "byte 1F,\nvalue \"20\""};

TEST(Forms, NoRowsIsNothingInTextAHeadingInCsvAndAnEmptyArrayInJson) {
  EXPECT_EQ("", print_rows({}, Form::Text));
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n", print_rows({}, Form::Csv));
  EXPECT_EQ("[]\n", print_rows({}, Form::Json));
}

TEST(Forms, CsvQuotesCommasQuotesAndLineEnds) {
  EXPECT_EQ("time,station,location,model,address,state,run,image_sha256,detail\n"
            "2026-12-24T08:00:00Z,bench\xff" "7,0000:03:00.0,5176,00:d5:2a:70:00:35,service /c,r,,"
            "\"byte 1F,\nvalue \"\"20\"\"\"\n",
            print_rows({kOdd}, Form::Csv));
}

TEST(Forms, JsonReplacesBytesThatAreNotUtf8AndKeepsTheRest) {
  const nlohmann::json rows = nlohmann::json::parse(print_rows({kOdd}, Form::Json));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("bench\xef\xbf\xbd" "7", rows[0]["station"]) << "U+FFFD stands for the byte";
  EXPECT_EQ(kOdd.detail, rows[0]["detail"]);
}

}  // namespace
}  // namespace nvburn::nvledger
