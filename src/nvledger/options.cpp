// options.cpp: nvledger's options, from one table read by the shared GNU-style parser.
#include "nvledger/options.h"

#include <array>

#include "util/gnu_options.h"

namespace nvburn::nvledger {

namespace {

enum Id { Help, Version, LedgerLocation, Csv, Json, Since, Station, State, SkipHeld, Until, Html, Watch, WarnBelow, WarnDays };

constexpr std::array<OptionRow, 14> kOptions{{
    {"help", 'h', false, Help},
    {"version", 'V', false, Version},
    {"ledger", 'l', true, LedgerLocation},
    {"csv", 0, false, Csv},
    {"json", 0, false, Json},
    {"since", 0, true, Since},
    {"station", 0, true, Station},
    {"state", 0, true, State},
    {"skip-held", 0, false, SkipHeld},
    {"until", 0, true, Until},
    {"html", 0, true, Html},
    {"watch", 0, true, Watch},
    {"warn-below", 0, true, WarnBelow},
    {"warn-days", 0, true, WarnDays},
}};

void set(Options& options, const GivenOption& given) {
  switch (given.id) {
    case Help: options.help = true; break;
    case Version: options.version = true; break;
    case LedgerLocation: options.ledger = given.value; break;
    case Csv: options.form = Form::Csv, options.csv = true; break;
    case Json: options.form = Form::Json, options.json = true; break;
    case Since: options.since = given.value; break;
    case Station: options.station = given.value; break;
    case State: options.state = given.value; break;
    case SkipHeld: options.skip_held = true; break;
    case Until: options.until = given.value; break;
    case Html: options.html = given.value; break;
    case Watch: options.watch = given.value; break;
    case WarnBelow: options.warn_below = given.value; break;
    case WarnDays: options.warn_days = given.value; break;
  }
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Expected<Options> options = read_options<Options>(kOptions, args, set, &Options::operands);
  if (!options) error = options.error().why;
  return options ? std::optional<Options>(std::move(*options)) : std::nullopt;
}

}  // namespace nvburn::nvledger
