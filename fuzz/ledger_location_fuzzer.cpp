// ledger_location_fuzzer.cpp: libFuzzer target: any text as a ledger's location, its secrets checked against what libpq itself reads as the password.
#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "util/secrets.h"
#include "fuzz_support.h"
#include "ledger/open_ledger.h"

namespace {

using fuzz::require;
using namespace nvburn;

/// Every password-like option libpq reads from `text`, or none when libpq
/// does not read it at all.
std::optional<std::vector<std::string>> libpq_passwords(const std::string& text) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return std::nullopt;
  std::vector<std::string> found;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (std::string(o->keyword).find("password") != std::string::npos && o->val != nullptr && *o->val != '\0')
      found.emplace_back(o->val);
  PQconninfoFree(options);
  return found;
}

}  // namespace

// Where the masking puts its asterisks must be where libpq takes every
// password from: with each secret overwritten by x's (the characters that
// shape the string kept), what libpq reads as a password is nothing else. What is shown holds no secret libpq would read, and
// the location's parse names the location by what is shown, in its errors too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;  // no C string, no connection string
  const Secrets secrets(text);
  std::string crossed = text;
  // The characters that give a connection string its shape stay, or the x's
  // would make another string of it; every other character of a secret is x.
  constexpr std::string_view kShape = " \t\n\r\f\v'\\@/:?&=";
  for (const auto& [first, last] : secrets.spans()) {
    require(first < last && last <= text.size());
    for (std::size_t i = first; i < last; ++i)
      if (kShape.find(text[i]) == std::string_view::npos) crossed[i] = 'x';
  }
  if (libpq_passwords(text))
    if (const std::optional<std::vector<std::string>> read = libpq_passwords(crossed))
      for (const std::string& password : *read)
        require(password.find_first_not_of("x" + std::string(kShape)) == std::string::npos);
  const std::string shown = secrets.shown();
  // A secret is shown nowhere, unless the text holds the same characters
  // outside every secret too.
  std::string outside = text;
  for (const auto& [first, last] : secrets.spans()) outside.replace(first, last - first, last - first, '\x01');
  const auto never_shown = [&](const std::string& secret, const std::string& said) {  // NOLINT
    if (secret.size() < 6 || secret.find('*') != std::string::npos || outside.find(secret) != std::string::npos) return;
    require(said.find(secret) == std::string::npos);
  };
  // What the location's parse says names the location by its shown form.
  const ledger::Result<ledger::LedgerLocation> where = ledger::parse_ledger_location(text);
  require(where ? where->shown == shown : where.error().text.find(shown) != std::string::npos);
  if (const std::optional<std::vector<std::string>> read = libpq_passwords(text))
    for (const std::string& password : *read) never_shown(password, shown);
  for (const auto& [first, last] : secrets.spans()) never_shown(text.substr(first, last - first), shown);
  return 0;
}
