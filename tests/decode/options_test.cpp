// options_test.cpp: nvdecode's options in their long, short and clustered spellings, and its model names.
#include "decode/options.h"

#include <gtest/gtest.h>

#include "decode/models.h"

namespace nvburn::decode {
namespace {

TEST(Options, SpellingsOfTheSameCommandLine) {
  // Seven spellings, one result. In -im5176 the i stands alone and m takes the rest of the
  // argument, 5176, as its value; in -im the value is the next argument. The row that begins with
  // x.cfg shows that options are still read after a file.
  const std::vector<std::vector<std::string>> spellings = {
      {"--image", "--model", "5176", "x.cfg"}, {"--image", "--model=5176", "x.cfg"}, {"-i", "-m", "5176", "x.cfg"},
      {"-im", "5176", "x.cfg"},                {"-im5176", "x.cfg"},                  {"x.cfg", "-m5176", "-i"},
      {"-i", "--model", "5176", "--", "x.cfg"},
  };
  for (const auto& args : spellings) {
    const Expected<Options> options = parse_options(args);
    // A failed parse has to end the test here, since the checks below dereference the result.
    ASSERT_TRUE(options) << options.error().why;
    EXPECT_TRUE(options->image);
    EXPECT_FALSE(options->multi_function);
    EXPECT_EQ("5176", options->model.value_or(""));
    EXPECT_EQ(std::vector<std::string>{"x.cfg"}, options->files);
  }
}

TEST(Options, OperandsThatLookLikeOptions) {
  const auto dashed = parse_options({"-m", "5170", "--", "-i", "--mf"});
  ASSERT_TRUE(dashed) << dashed.error().why;
  EXPECT_FALSE(dashed->image) << "after -- everything is a file";
  EXPECT_EQ((std::vector<std::string>{"-i", "--mf"}), dashed->files);
  // The option -m takes the next argument even when it is a dash, so the first - becomes the model
  // and only the second is a file.
  const auto input = parse_options({"-m", "-", "-"});
  ASSERT_TRUE(input) << input.error().why;
  EXPECT_EQ("-", input->model.value_or(""));
  EXPECT_EQ(std::vector<std::string>{"-"}, input->files) << "a lone - is standard input";
  const auto empty_value = parse_options({"--model=", "a"});
  ASSERT_TRUE(empty_value) << empty_value.error().why;
  // The fallback "none" tells a model given as empty from one not given at all, which value_or("")
  // would hide.
  EXPECT_EQ("", empty_value->model.value_or("none"));
}

TEST(Models, NamesFollowTheVariantsWithTheBusWhereAModelHasBoth) {
  using enum ChipVariant;
  const std::pair<const char*, ChipVariant> names[] = {
      {"5170", Model5170},           {"5170A", Model5170A},          {"5170B-pci", Model5170BPci},
      {"5170B-cardbus", Model5170BCardBus}, {"5176", Model5176},     {"5170C-pci", Model5170CPci},
      {"5170C-cardbus", Model5170CCardBus}, {"5170C+-pci", Model5170CPlusPci},
      {"5170C+-cardbus", Model5170CPlusCardBus}, {"5140", Model5140}, {"5141", Model5141},
  };
  for (auto [name, variant] : names) {
    EXPECT_EQ(name, model_name(variant));
    const std::optional<ModelName> named = model_of_name(name);
    ASSERT_TRUE(named) << name;
    EXPECT_EQ(variant, named->variant) << name;
    // True even for a plain 5170: a model with a single form leaves no bus open.
    EXPECT_TRUE(named->bus_named) << name;
    EXPECT_EQ(name, named->text());
  }
  EXPECT_EQ(Model5170CPlusPci, model_of_name("5170c+-PCI")->variant) << "letters in either case";
  // Refused in turn: a bus on a model with one form (twice), an unknown number, nothing, a
  // trailing space, CP for C+, and a dash with no bus after it.
  for (const char* name : {"5170-pci", "5176-cardbus", "5142", "", "5170 ", "5170CP", "5170B-"})
    EXPECT_FALSE(model_of_name(name)) << "'" << name << "'";
}

// The listing and the ledger's /w rows name a model of two forms alone: that
// name is taken too, and decodes as the model's EEPROM, which both forms lay
// out alike.
TEST(Models, AModelOfTwoFormsIsAlsoNamedAlone) {
  using enum ChipVariant;
  const std::pair<const char*, ChipVariant> alone[] = {
      {"5170B", Model5170BPci}, {"5170C", Model5170CPci}, {"5170C+", Model5170CPlusPci}};
  for (auto [name, variant] : alone) {
    const std::optional<ModelName> named = model_of_name(name);
    ASSERT_TRUE(named) << name;
    EXPECT_EQ(variant, named->variant) << name;
    // 5170B and 5170B-pci give the same variant, so this flag is what lets text() return the name
    // without its bus.
    EXPECT_FALSE(named->bus_named) << name;
    EXPECT_EQ(name, named->text());
    EXPECT_EQ(name, std::string(variant_entry(variant).model)) << "as the listing names it";
  }
  // Fourteen names: the eleven variants, plus three bare names, each just before its two bus
  // forms.
  EXPECT_EQ("5170, 5170A, 5170B, 5170B-pci, 5170B-cardbus, 5176, 5170C, 5170C-pci, 5170C-cardbus, 5170C+, "
            "5170C+-pci, 5170C+-cardbus, 5140, 5141",
            model_names());
}

}  // namespace
}  // namespace nvburn::decode
