// options_test.cpp: nvdecode's options in their long, short and clustered spellings, and its model names.
#include "decode/options.h"

#include <gtest/gtest.h>

#include "decode/models.h"

namespace nvburn::decode {
namespace {

TEST(Options, SpellingsOfTheSameCommandLine) {
  const std::vector<std::vector<std::string>> spellings = {
      {"--image", "--model", "5176", "x.cfg"}, {"--image", "--model=5176", "x.cfg"}, {"-i", "-m", "5176", "x.cfg"},
      {"-im", "5176", "x.cfg"},                {"-im5176", "x.cfg"},                  {"x.cfg", "-m5176", "-i"},
      {"-i", "--model", "5176", "--", "x.cfg"},
  };
  for (const auto& args : spellings) {
    std::string error;
    const std::optional<Options> options = parse_options(args, error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->image);
    EXPECT_FALSE(options->multi_function);
    EXPECT_EQ("5176", options->model.value_or(""));
    EXPECT_EQ(std::vector<std::string>{"x.cfg"}, options->files);
  }
}

TEST(Options, OperandsThatLookLikeOptions) {
  std::string error;
  const auto dashed = parse_options({"-m", "5170", "--", "-i", "--mf"}, error);
  ASSERT_TRUE(dashed) << error;
  EXPECT_FALSE(dashed->image) << "after -- everything is a file";
  EXPECT_EQ((std::vector<std::string>{"-i", "--mf"}), dashed->files);
  const auto input = parse_options({"-m", "-", "-"}, error);
  ASSERT_TRUE(input) << error;
  EXPECT_EQ("-", input->model.value_or(""));
  EXPECT_EQ(std::vector<std::string>{"-"}, input->files) << "a lone - is standard input";
  const auto empty_value = parse_options({"--model=", "a"}, error);
  ASSERT_TRUE(empty_value) << error;
  EXPECT_EQ("", empty_value->model.value_or("none"));
}

TEST(Models, NamesFollowTheVariantsWithTheBusWhereAModelHasBoth) {
  const std::pair<const char*, int> names[] = {
      {"5170", 0},       {"5170A", 1},          {"5170B-pci", 2},  {"5170B-cardbus", 3},
      {"5176", 4},       {"5170C-pci", 5},      {"5170C-cardbus", 6}, {"5170C+-pci", 7},
      {"5170C+-cardbus", 8}, {"5140", 9},       {"5141", 10},
  };
  for (auto [name, variant] : names) {
    EXPECT_EQ(name, model_name(variant));
    EXPECT_EQ(variant, variant_of_model(name).value_or(-1)) << name;
  }
  EXPECT_EQ(7, variant_of_model("5170c+-PCI").value_or(-1)) << "letters in either case";
  for (const char* name : {"5170B", "5170C", "5170-pci", "5176-cardbus", "5142", "", "5170 "})
    EXPECT_FALSE(variant_of_model(name)) << "'" << name << "'";
}

}  // namespace
}  // namespace nvburn::decode
