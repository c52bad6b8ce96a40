// options.cpp: nvledger's options, from one table read by the shared GNU-style parser.
#include "nvledger/options.h"

#include <array>

#include "base/gnu_options.h"

namespace nvburn::nvledger {

namespace {

enum Id { Help, Version, LedgerLocation, Csv, Json };

constexpr std::array<OptionRow, 5> kOptions{{
    {"help", 'h', false, Help},
    {"version", 'V', false, Version},
    {"ledger", 'l', true, LedgerLocation},
    {"csv", 0, false, Csv},
    {"json", 0, false, Json},
}};

void set(Options& options, const GivenOption& given) {
  switch (given.id) {
    case Help: options.help = true; break;
    case Version: options.version = true; break;
    case LedgerLocation: options.ledger = given.value; break;
    case Csv: options.form = Form::Csv, options.form_given = true; break;
    case Json: options.form = Form::Json, options.form_given = true; break;
  }
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  return read_options<Options>(kOptions, args, error, set, &Options::operands);
}

}  // namespace nvburn::nvledger
