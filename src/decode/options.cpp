// options.cpp: long and short options of nvdecode, from one table.
#include "decode/options.h"

#include <array>

#include "util/gnu_options.h"

namespace nvburn::decode {

namespace {

enum Id { Help, Version, Model, Image, MultiFunction };

constexpr std::array<OptionRow, 5> kOptions{{
    {"help", 'h', false, Help},
    {"version", 'V', false, Version},
    {"model", 'm', true, Model},
    {"image", 'i', false, Image},
    {"mf", 0, false, MultiFunction},
}};

void set(Options& options, const GivenOption& given) {
  switch (given.id) {
    case Help: options.help = true; break;
    case Version: options.version = true; break;
    case Model: options.model = given.value; break;
    case Image: options.image = true; break;
    case MultiFunction: options.multi_function = true; break;
  }
}

}  // namespace

Expected<Options> parse_options(const std::vector<std::string>& args) {
  return read_options<Options>(kOptions, args, set, &Options::files);  // "-" alone is a file: standard input
}

}  // namespace nvburn::decode
