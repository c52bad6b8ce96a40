// nvledger_fuzzer.cpp: libFuzzer target: any command line of nvledger on a ledger of its own, the secrets of every argument never printed.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/secrets.h"
#include "fuzz_support.h"
#include "nvledger/cli.h"

namespace {

using fuzz::require;
using namespace nvburn;

std::vector<std::string> arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back() += static_cast<char>(data[i]);
  }
  return args;
}

/// The scratch ledger every input runs on, made once.
const std::string& scratch_ledger() {
  static const std::string where = [] {
    const std::string path = fuzz::scratch_file("nvledger-fuzz", ".db");
    std::filesystem::remove(path);
    nvledger::Output output;
    nvledger::run({"--ledger=sqlite:" + path, "init"}, {}, output);
    return "sqlite:" + path;
  }();
  return where;
}

}  // namespace

// NUL-separated arguments. None may name a ledger of its own: a fuzzed
// location would reach servers or create files anywhere. The status is one
// of the three, and no secret of any argument is printed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = arguments(data, size);
  for (const std::string& arg : args)
    if (arg.find("postgres") != std::string::npos || arg.find("sqlite:") != std::string::npos) return 0;
  const nvledger::Environment env{.ledger = scratch_ledger(), .open = {.station = "fuzz"}};
  nvledger::Output output;
  const int status = nvledger::run(args, env, output);
  require(status == nvledger::kExitOk || status == nvledger::kExitFailure || status == nvledger::kExitUsage);
  const std::string err = without_secrets_per_line(output.err);
  // A secret's characters may stand outside every secret too, in another
  // argument or beside it ("password=password="): only the others count.
  std::string outside;
  for (const std::string& arg : args) {
    std::string masked = arg;
    const Secrets secrets(arg);
    for (const auto& [first, last] : secrets.spans()) masked.replace(first, last - first, last - first, '\x01');
    outside += masked + '\x02';
  }
  for (const std::string& arg : args) {
    const Secrets secrets(arg);
    for (const auto& [first, last] : secrets.spans()) {
      const std::string secret = arg.substr(first, last - first);
      // Only a secret that no fixed text could hold ("--help" could): letters
      // and digits, both, six at least.
      const bool letters_and_digits =
          std::all_of(secret.begin(), secret.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) &&
          std::any_of(secret.begin(), secret.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
          std::any_of(secret.begin(), secret.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
      if (secret.size() < 6 || !letters_and_digits || outside.find(secret) != std::string::npos) continue;
      require(output.out.find(secret) == std::string::npos);
      require(err.find(secret) == std::string::npos);
    }
  }
  return 0;
}
