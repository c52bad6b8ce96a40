// bench_file.cpp: checking a bench document and filling in its defaults.
#include "platform/sim/bench_file.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "util/text_format.h"
#include "platform/sim/hex_text.h"

namespace nvburn::sim {

namespace {

using Json = nlohmann::ordered_json;

/// Thrown by the checks below and caught by parse_bench only.
struct BenchFault {
  // The finished message, key path first, which parse_bench hands to its caller as `error`.
  std::string text;
};

// Being noreturn, it may end a function that must return a value, as in `choice`, and code after a
// failed check can rely on the check having held.
[[noreturn]] void fault(const std::string& where, const std::string& what) {
  throw BenchFault{where + ": " + what};
}

// Searched from the front by `choice`, which also lists the names in this order when none fits.
template <typename T, std::size_t N>
using NameTable = std::array<std::pair<std::string_view, T>, N>;

constexpr NameTable<PciBios, 5> kPciBiosNames{{{"mechanism1", PciBios::Mechanism1},
                                               {"mechanism2", PciBios::Mechanism2},
                                               {"both", PciBios::Both},
                                               {"neither", PciBios::Neither},
                                               {"absent", PciBios::Absent}}};
constexpr NameTable<EepromFault, 5> kFaultNames{{{"none", EepromFault::None},
                                                 {"dead", EepromFault::Dead},
                                                 {"do_low", EepromFault::DoLow},
                                                 {"never_ready", EepromFault::NeverReady},
                                                 {"write_protect", EepromFault::WriteProtect}}};

// SIGSTOP holds the run at an instant, as Ctrl-Z would, so that a test can
// change the world around it (a server lost) before it goes on.
constexpr NameTable<int, 5> kSignalNames{
    {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}, {"SIGSTOP", SIGSTOP}}};

// Bit 0 of a BAR marks an I/O range, so E001 means port E000. The step gives each further function
// its own 0x100 ports: E101, E201 and on.
constexpr std::uint32_t kDefaultBar0 = 0x0000E001, kBar0Step = 0x100;
// The message in parse_ticks spells this limit out as text, so the two have to change together.
constexpr std::uint32_t kLastTick = kTicksPerDay - 1;

// An empty `where` stands for the top of the document, whose keys are named without a leading dot.
std::string key_path(const std::string& where, const char* key) {
  return where.empty() ? key : where + "." + key;
}

// The reference points into the document and is good only as long as `v` is.
const std::string& text_of(const Json& v, const std::string& where) {
  if (!v.is_string()) fault(where, v.dump() + " is not a string");
  return v.get_ref<const std::string&>();
}

// The JSON reader stores a whole number without a sign as unsigned, so -1 and 64.0 are both
// refused. A document built in code from a signed int is refused as well, even when the number is
// positive.
std::uint64_t count_of(const Json& v, const std::string& where) {
  if (!v.is_number_unsigned()) fault(where, v.dump() + " is not a whole number");
  return v.get<std::uint64_t>();
}

// Matches the exact spelling, case included. The list of names is gathered along the way and is
// complete only when the loop ends without a match, which is when the message needs it.
template <typename T, std::size_t N>
T choice(const Json& v, const NameTable<T, N>& names, const std::string& where) {
  const std::string& text = text_of(v, where);
  std::string known;
  for (const auto& [name, value] : names) {
    if (name == text) return value;
    known += (known.empty() ? "" : ", ") + std::string(name);
  }
  fault(where, v.dump() + " is not one of " + known);
}

std::uint8_t hex_byte_of(const Json& v, const std::string& where) {
  const std::optional<std::uint32_t> byte = parse_hex_digits(text_of(v, where), 2);
  if (!byte) fault(where, v.dump() + " is not two hexadecimal digits");
  return static_cast<std::uint8_t>(*byte);
}

std::vector<std::uint8_t> hex_bytes_of(const Json& v, const std::string& where) {
  std::optional<std::vector<std::uint8_t>> bytes = parse_hex_bytes(text_of(v, where));
  if (!bytes) fault(where, "not hexadecimal bytes (pairs of digits, blanks between groups)");
  return std::move(*bytes);
}

/// The member `key` of `obj`, or nullptr when it is absent.
const Json* member(const Json& obj, const char* key) {
  // On a value that is not an object, find reports the end, so the result is nullptr rather than
  // an exception. A key set to null is present, and is then refused by the type check of whoever
  // reads it.
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Returns its argument so that a check can sit inside an expression. The offending value is cut to
// 40 characters, since it could be a whole array.
const Json& object_of(const Json& v, const std::string& where) {
  if (!v.is_object()) fault(where.empty() ? "bench" : where, v.dump(-1).substr(0, 40) + " is not an object");
  return v;
}

// Functions numbered from 0 sit at 00:01.0, 00:02.0 and on; past device 1F
// the next bus takes over.
PciLocation default_location(std::size_t index) {
  // Counting from 1 leaves device 0 of bus 0 free. Index 30 gives 00:1F.0, and index 31 gives n =
  // 32, which is 01:00.0.
  const std::size_t n = index + 1;
  return {.bus = static_cast<std::uint8_t>(n / 32), .device = static_cast<std::uint8_t>(n % 32)};
}

// Starts from defaults derived from the index and lets each key that is present replace its own.
// Functions that give neither location nor BAR therefore still differ in both.
FunctionConfig parse_config(const Json& f, std::size_t index, const std::string& where) {
  FunctionConfig config;
  config.location = default_location(index);
  // Function 2 gets E001 + 2 * 100 = E201, in hexadecimal.
  config.bar0 = kDefaultBar0 + kBar0Step * static_cast<std::uint32_t>(index);
  if (const Json* v = member(f, "location")) {
    const std::optional<PciLocation> at = parse_location(text_of(*v, key_path(where, "location")));
    if (!at)
      fault(key_path(where, "location"),
            v->dump() + " is not BB:DD.F (hexadecimal, device 00-1F, function 0-7)");
    config.location = *at;
  }
  if (const Json* v = member(f, "class")) {
    const std::optional<std::uint32_t> cls = parse_hex_digits(text_of(*v, key_path(where, "class")), 6);
    if (!cls) fault(key_path(where, "class"), v->dump() + " is not six hexadecimal digits");
    config.class_code = *cls;
  }
  if (const Json* v = member(f, "bar0")) {
    const std::optional<std::uint32_t> bar = parse_hex_u32(text_of(*v, key_path(where, "bar0")));
    if (!bar) fault(key_path(where, "bar0"), v->dump() + " is not a 32-bit hexadecimal value");
    config.bar0 = *bar;
  }
  if (const Json* v = member(f, "command_register"))
    config.command_register = hex_byte_of(*v, key_path(where, "command_register"));
  return config;
}

// The model is the one key of a function that has no default, so leaving it out is a fault. Both
// messages list the accepted names.
ControllerModel parse_model(const Json& f, const std::string& where) {
  const Json* v = member(f, "model");
  if (!v) fault(key_path(where, "model"), "missing (one of " + model_names() + ")");
  const std::optional<ControllerModel> model = model_named(text_of(*v, key_path(where, "model")));
  if (!model) fault(key_path(where, "model"), v->dump() + " is not one of " + model_names());
  return *model;
}

RegisterOverrides parse_registers(const Json& f, const std::string& where) {
  RegisterOverrides registers{};
  const Json* v = member(f, "registers");
  if (!v) return registers;
  const std::string path = key_path(where, "registers");
  // The keys are register offsets, not fixed names, so a bad one is a fault here instead of a hint
  // from unknown_keys.
  for (const auto& [key, value] : object_of(*v, path).items()) {
    const std::optional<std::uint32_t> offset = parse_hex_digits(key, 2);
    if (!offset) fault(path, "\"" + key + "\" is not a two-digit hexadecimal offset");
    registers[*offset] = hex_byte_of(value, path + "." + key);
  }
  return registers;
}

// Both limits are themselves allowed. The casts are there because %llu wants unsigned long long,
// which std::uint64_t need not be.
std::uint64_t cycle_of(const Json& v, const std::string& where) {
  const std::uint64_t us = count_of(v, where);
  if (us < kShortestCycleUs || us > kLongestCycleUs)
    fault(where, format_text("%s is not from %llu to %llu microseconds", v.dump().c_str(),
                             static_cast<unsigned long long>(kShortestCycleUs),
                             static_cast<unsigned long long>(kLongestCycleUs)));
  return us;
}

EepromSetup parse_eeprom(const Json& f, const std::string& where) {
  EepromSetup eeprom;
  const Json* e = member(f, "eeprom");
  if (!e) return eeprom;
  const std::string path = key_path(where, "eeprom");
  // Called for its check alone: without it, `member` would find nothing in a value of the wrong
  // type and the defaults would apply unnoticed.
  object_of(*e, path);
  // Has to be read before the contents, whose limit depends on it; without this key the default
  // size sets that limit.
  if (const Json* v = member(*e, "words")) {
    const std::uint64_t words = count_of(*v, key_path(path, "words"));
    if (words != 64 && words != 128) fault(key_path(path, "words"), v->dump() + " is not 64 or 128");
    eeprom.words = static_cast<unsigned>(words);
  }
  if (const Json* v = member(*e, "contents")) {
    eeprom.contents = hex_bytes_of(*v, key_path(path, "contents"));
    // A word is two bytes, so a part of 64 words takes up to 128 bytes. Shorter contents are
    // accepted.
    if (eeprom.contents.size() > 2u * eeprom.words)
      fault(key_path(path, "contents"),
            format_text("%zu bytes do not fit a part of %u words", eeprom.contents.size(), eeprom.words));
  }
  if (const Json* v = member(*e, "fault")) eeprom.fault = choice(*v, kFaultNames, key_path(path, "fault"));
  if (const Json* v = member(*e, "cycle_us")) eeprom.cycle_us = cycle_of(*v, key_path(path, "cycle_us"));
  return eeprom;
}

ControllerState parse_state(const Json& f, const std::string& where) {
  ControllerState state;
  if (const Json* v = member(f, "control_register"))
    state.control_register = hex_byte_of(*v, key_path(where, "control_register"));
  if (const Json* v = member(f, "autoloads")) {
    const std::uint64_t autoloads = count_of(*v, key_path(where, "autoloads"));
    if (autoloads > std::numeric_limits<unsigned>::max())
      fault(key_path(where, "autoloads"), v->dump() + format_text(" is more than %u", std::numeric_limits<unsigned>::max()));
    state.autoloads = static_cast<unsigned>(autoloads);
  }
  if (const Json* v = member(f, "station_address")) {
    const std::vector<std::uint8_t> bytes = hex_bytes_of(*v, key_path(where, "station_address"));
    if (bytes.size() != 6)
      fault(key_path(where, "station_address"), format_text("%zu bytes, not 6", bytes.size()));
    StationAddress::Bytes six{};
    std::copy(bytes.begin(), bytes.end(), six.begin());
    state.station_address = StationAddress(six);
  }
  return state;
}

FunctionSetup parse_function(const Json& f, std::size_t index) {
  const std::string where = format_text("functions[%zu]", index);
  object_of(f, where);
  const Expected<CardPresence> presence = parse_presence(f, where);
  if (!presence) throw BenchFault{presence.error().why};
  return FunctionSetup{.config = parse_config(f, index, where),
                       .model = parse_model(f, where),
                       .registers = parse_registers(f, where),
                       .eeprom = parse_eeprom(f, where),
                       .state = parse_state(f, where),
                       .presence = *presence};
}

// The JSON type chooses the base: the string "10" is sixteen ticks, the number 10 is ten.
std::uint32_t parse_ticks(const Json& v) {
  std::uint64_t ticks = 0;
  if (v.is_string()) {
    const std::optional<std::uint32_t> hex = parse_hex_u32(v.get_ref<const std::string&>());
    if (!hex) fault("ticks_at_start", v.dump() + " is not a hexadecimal tick count");
    ticks = *hex;
  } else {
    ticks = count_of(v, "ticks_at_start");
  }
  // Applies to both forms, and also makes the narrowing below lossless.
  if (ticks > kLastTick) fault("ticks_at_start", v.dump() + " is past the day's last tick, 0x1800AF");
  return static_cast<std::uint32_t>(ticks);
}

// Keeps the signals in the document's order, without sorting them by time.
std::vector<ScriptedSignal> parse_signals(const Json& v) {
  if (!v.is_array()) fault("signals", "not an array");
  std::vector<ScriptedSignal> signals;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string where = format_text("signals[%zu]", i);
    const Json& s = object_of(v[i], where);
    const Json* name = member(s, "signal");
    const Json* at = member(s, "at_us");
    // Neither key has a default, so an entry that lacks one is refused.
    if (!name || !at) fault(where, "needs \"signal\" and \"at_us\"");
    signals.push_back({.signal = choice(*name, kSignalNames, key_path(where, "signal")),
                       .at_us = count_of(*at, key_path(where, "at_us"))});
  }
  return signals;
}

BenchSetup parse_document(const Json& doc) {
  object_of(doc, "");
  BenchSetup setup;
  if (const Json* v = member(doc, "pci_bios")) setup.pci_bios = choice(*v, kPciBiosNames, "pci_bios");
  if (const Json* v = member(doc, "ticks_at_start")) setup.ticks_at_start = parse_ticks(*v);
  if (const Json* v = member(doc, "functions")) {
    if (!v->is_array()) fault("functions", "not an array");
    for (std::size_t i = 0; i < v->size(); ++i) setup.functions.push_back(parse_function((*v)[i], i));
  }
  if (const std::optional<std::string> clash = slot_clash(setup.functions)) throw BenchFault{*clash};
  if (const Json* v = member(doc, "signals")) setup.signals = parse_signals(*v);
  return setup;
}

// Every key some part of the bench reads, or writes back, where it stands.
constexpr std::array<std::string_view, 6> kTopKeys{"note", "pci_bios", "ticks_at_start", "functions", "signals",
                                                   "last_run_us"};
constexpr std::array<std::string_view, 14> kFunctionKeys{
    "note",      "location",        "class",   "bar0",  "model",  "registers",       "eeprom", "command_register",
    "control_register", "autoloads", "station_address", "present", "in_us", "out_us"};
constexpr std::array<std::string_view, 5> kEepromKeys{"note", "words", "contents", "fault", "cycle_us"};
constexpr std::array<std::string_view, 3> kSignalKeys{"note", "signal", "at_us"};

template <std::size_t N>
void add_unknown(const Json& obj, const std::string& where, const std::array<std::string_view, N>& known,
                 std::vector<UnknownKey>& unknown) {
  // Tolerates a wrong type instead of faulting, because refusing a document is the work of
  // parse_bench.
  if (!obj.is_object()) return;
  std::string names;
  // The full list goes into each finding, so the hint can show a misspelt key beside the right
  // ones.
  for (std::string_view name : known) names += (names.empty() ? "" : ", ") + std::string(name);
  for (const auto& [key, value] : obj.items())
    if (std::find(known.begin(), known.end(), key) == known.end())
      unknown.push_back({key_path(where, key.c_str()), names});
}

// Names each element by its index, as in "signals[0]", which matches the paths in fault messages.
template <std::size_t N>
void add_unknown_in_each(const Json* array, const char* name, const std::array<std::string_view, N>& known,
                         std::vector<UnknownKey>& unknown) {
  if (array == nullptr || !array->is_array()) return;
  for (std::size_t i = 0; i < array->size(); ++i)
    add_unknown((*array)[i], format_text("%s[%zu]", name, i), known, unknown);
}

}  // namespace

// Only collects and never refuses. The result lists the top level first, then the functions, their
// EEPROMs and the signals. The keys inside "registers" are left out, since parse_registers checks
// those itself.
std::vector<UnknownKey> unknown_keys(const nlohmann::ordered_json& doc) {
  std::vector<UnknownKey> unknown;
  add_unknown(doc, "", kTopKeys, unknown);
  const Json* functions = member(doc, "functions");
  add_unknown_in_each(functions, "functions", kFunctionKeys, unknown);
  // An element that is not an object yields no "eeprom" member, so it is passed over.
  for (std::size_t i = 0; functions != nullptr && functions->is_array() && i < functions->size(); ++i)
    if (const Json* eeprom = member((*functions)[i], "eeprom"))
      add_unknown(*eeprom, format_text("functions[%zu].eeprom", i), kEepromKeys, unknown);
  add_unknown_in_each(member(doc, "signals"), "signals", kSignalKeys, unknown);
  return unknown;
}

Expected<BenchSetup> parse_bench(const nlohmann::ordered_json& doc) {
  try {
    return parse_document(doc);
  } catch (const BenchFault& f) {
    return Failure{f.text};
  }
}

}  // namespace nvburn::sim
