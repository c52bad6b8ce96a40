// options.cpp: long and short options of nvdecode, from one table.
#include "decode/options.h"

#include <array>
#include <string_view>

namespace nvburn::decode {

namespace {

enum class Id { Help, Version, Model, Image, MultiFunction };

struct OptionRow {
  std::string_view name;
  char letter;  ///< 0 for none
  bool takes_value;
  Id id;
};

constexpr std::array<OptionRow, 5> kOptions{{
    {"help", 'h', false, Id::Help},
    {"version", 'V', false, Id::Version},
    {"model", 'm', true, Id::Model},
    {"image", 'i', false, Id::Image},
    {"mf", 0, false, Id::MultiFunction},
}};

void set(Options& options, Id id, const std::string& value) {
  switch (id) {
    case Id::Help: options.help = true; break;
    case Id::Version: options.version = true; break;
    case Id::Model: options.model = value; break;
    case Id::Image: options.image = true; break;
    case Id::MultiFunction: options.multi_function = true; break;
  }
}

/// Walks the arguments; `at` is the argument being read.
struct Parser {
  const std::vector<std::string>& args;
  std::size_t at = 0;
  Options options;
  std::string& error;

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  bool long_option(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    for (const OptionRow& row : kOptions) {
      if (row.name != name) continue;
      if (!row.takes_value && equals != std::string_view::npos)
        return fail("option '--" + std::string(name) + "' doesn't allow an argument");
      std::string value;
      if (equals != std::string_view::npos)
        value = std::string(text.substr(equals + 1));
      else if (row.takes_value && ++at < args.size())
        value = args[at];
      else if (row.takes_value)
        return fail("option '--" + std::string(name) + "' requires an argument");
      set(options, row.id, value);
      return true;
    }
    return fail("unrecognized option '--" + std::string(text) + "'");
  }

  bool short_options(std::string_view letters) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const OptionRow* found = nullptr;
      for (const OptionRow& row : kOptions)
        if (row.letter != 0 && row.letter == letters[i]) found = &row;
      if (found == nullptr) return fail(std::string("invalid option -- '") + letters[i] + "'");
      if (!found->takes_value) {
        set(options, found->id, "");
        continue;
      }
      if (i + 1 < letters.size()) {
        set(options, found->id, std::string(letters.substr(i + 1)));
      } else if (++at < args.size()) {
        set(options, found->id, args[at]);
      } else {
        return fail(std::string("option requires an argument -- '") + letters[i] + "'");
      }
      return true;
    }
    return true;
  }

  bool parse() {
    bool options_end = false;
    for (; at < args.size(); ++at) {
      const std::string_view arg = args[at];
      if (options_end || arg.size() < 2 || arg[0] != '-') {
        options.files.push_back(args[at]);  // "-" alone is a file: standard input
      } else if (arg == "--") {
        options_end = true;
      } else if (!(arg[1] == '-' ? long_option(arg.substr(2)) : short_options(arg.substr(1)))) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Parser parser{args, 0, {}, error};
  if (!parser.parse()) return std::nullopt;
  return parser.options;
}

}  // namespace nvburn::decode
