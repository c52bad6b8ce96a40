// switches_fuzzer.cpp: libFuzzer target: any command line through read_switches, read again as every pass does, and the /c conversion.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "main/change_byte.h"
#include "main/run_end.h"
#include "main/switches.h"

namespace {

using fuzz::require;

using namespace nvburn;

// The matching rule written out on its own: the switch's text is a prefix of
// the argument, letters in either case.
bool begins_with(std::string_view arg, std::string_view name) {
  if (arg.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(arg[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

struct Result {
  RunModeKind RunMode;
  BusKindValue BusKind;
  int SelectedAdapter;
  FirstSwitch first;
  ConfigFileNames names;
  bool ended;
  bool operator==(const Result&) const = default;
};

Result read_once(const std::vector<std::string>& args, int adapters) {
  try {
    const Options o = read_switches(args, adapters);
    return {o.RunMode, o.BusKind, o.SelectedAdapter, o.first, o.config_file_names, false};
  } catch (const RunEnd& end) {
    require(end.code == MessageCode::FileNameMissing);
    return {RunModeKind::Configure, BusKindValue::NotGiven, 0, FirstSwitch::None, {}, true};
  }
}

void check(const std::vector<std::string>& args, int adapters, const Result& r) {
  // Message 19 exactly when the last argument is a /f.
  require(r.ended == (!args.empty() && begins_with(args.back(), "/f")));
  if (r.ended) return;

  // The last of /mf, /w, /r and /f decides RunMode; the last of /pci and /cb the bus.
  RunModeKind mode = RunModeKind::Configure;
  BusKindValue bus = BusKindValue::NotGiven;
  std::string file = "5170C.cfg";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (begins_with(args[i], "/pci")) bus = BusKindValue::Pci;
    if (begins_with(args[i], "/cb")) bus = BusKindValue::CardBus;
    if (begins_with(args[i], "/mf")) mode = RunModeKind::MultiFunction;
    if (begins_with(args[i], "/w")) mode = RunModeKind::WriteMap;
    if (begins_with(args[i], "/r")) mode = RunModeKind::ReadMap;
    if (begins_with(args[i], "/f")) {
      mode = RunModeKind::AssignFile;
      file = args[i + 1];
    }
  }
  require(r.RunMode == mode && r.BusKind == bus);
  const ConfigFileNames defaults = default_config_file_names();
  for (std::size_t v = 0; v < defaults.size(); ++v) require(r.names[v] == (v == 5 ? file : defaults[v]));

  // /c counts only as the first argument, and /cb is never /c.
  const bool change = !args.empty() && begins_with(args[0], "/c") && !begins_with(args[0], "/cb");
  require((r.first == FirstSwitch::Change) == change);

  // A choice is one of /#1 to /#4 on the line, for an adapter that was found.
  require(r.SelectedAdapter >= 0 && r.SelectedAdapter <= 4);
  if (r.SelectedAdapter == 0) return;
  require(r.SelectedAdapter <= adapters);
  const std::string chosen = "/#" + std::to_string(r.SelectedAdapter);
  bool on_line = false;
  for (const std::string& a : args) on_line = on_line || begins_with(a, chosen);
  require(on_line);
}

}  // namespace

// The first byte is the number of adapters found (0 to 16); the rest is the
// command line, arguments separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int adapters = data[0] % 17;
  std::vector<std::string> args;
  std::string arg;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (size > 1) args.push_back(arg);
  if (args.size() > 64) return 0;

  const Result first = read_once(args, adapters);
  check(args, adapters, first);
  // The same arguments must always come to the same result.
  require(read_once(args, adapters) == first);

  // A /c argument is a number only when it is nothing but hexadecimal digits
  // (behind a 0x): never negative, never a blank, a sign or a suffix.
  for (const std::string& a : args) {
    const long value = convert_hex_argument(a);
    const std::size_t digits = a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X') ? 2 : 0;
    const bool plain = a.size() > digits && a.find_first_not_of("0123456789abcdefABCDEF", digits) == std::string::npos;
    require(value >= -1);
    require(value == -1 || plain);
    require(!plain || value >= 0 || a.size() - digits > 15);
  }
  return 0;
}
