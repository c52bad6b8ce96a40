// gnu_options.cpp: long and short options from one table, in getopt_long's spellings.
#include "util/gnu_options.h"

#include "util/secrets.h"

namespace nvburn {

namespace {

/// Walks the arguments; `at` is the argument being read.
struct Parser {
  std::span<const OptionRow> rows;
  const std::vector<std::string>& args;
  std::string error;
  std::size_t at = 0;
  ParsedCommandLine line;

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  bool long_option(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    for (const OptionRow& row : rows) {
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
      line.options.push_back({row.id, value});
      return true;
    }
    return fail("unrecognized option '--" + without_secrets(text) + "'");
  }

  const OptionRow* row_of_letter(char letter) const {
    const OptionRow* found = nullptr;
    for (const OptionRow& row : rows)
      if (row.letter != 0 && row.letter == letter) found = &row;
    return found;
  }

  bool short_options(std::string_view letters) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const OptionRow* found = row_of_letter(letters[i]);
      if (found == nullptr) return fail(std::string("invalid option -- '") + letters[i] + "'");
      if (!found->takes_value) {
        line.options.push_back({found->id, ""});
        continue;
      }
      if (i + 1 < letters.size()) {
        line.options.push_back({found->id, std::string(letters.substr(i + 1))});
      } else if (++at < args.size()) {
        line.options.push_back({found->id, args[at]});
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
        line.operands.push_back(args[at]);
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

Expected<ParsedCommandLine> parse_command_line(std::span<const OptionRow> rows, const std::vector<std::string>& args) {
  Parser parser{rows, args, {}, 0, {}};
  if (!parser.parse()) return Failure{std::move(parser.error)};
  return std::move(parser.line);
}

}  // namespace nvburn
