// series_bench.h: a series of 5176 boards on a bench file, for tests that kill runs of the built binary and look at what is left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/pool_mark.h"
#include "support/expected_image.h"
#include "support/sim_bench.h"
#include "support/temp_dir.h"

namespace nvburn::testing {

/// The 5176.cfg of a series whose next address has the counter `counter`;
/// `tail` ends it.
inline std::string file_at(std::uint32_t counter, const std::string& tail = {}) {
  return "; line 3\r\nNODEID = " + address_text(address_of(counter)) + "   ; the next board\r\nGEP = 11\r\n" + tail;
}

/// Four 5176 boards, each holding an address of its own from before the
/// series: counters `before` to `before` + 3, behind `prefix`.
inline nlohmann::ordered_json series_bench(std::uint32_t before, std::array<std::uint8_t, 3> prefix = {0x00, 0xD5, 0x2A}) {
  std::vector<Card> cards;
  for (std::uint32_t n = 0; n < 4; ++n) {
    const Bytes old = edited(with_address(template_bytes(), address_of(before + n, prefix)), {{0x0C, 0x11}});
    cards.push_back({.model = "5176", .words = n % 2 ? 128u : 64u, .contents = hex_text(old, n % 2 ? 256 : 128)});
  }
  return bench_with(cards);
}

/// The counter the file holds for the next adapter; the test fails unless
/// the file is byte for byte a series file, with the line a pool adds at
/// its end when it gave the file's addresses.
inline std::uint32_t file_counter(const TempDir& dir, const std::string& tail = {}) {
  std::string text = dir.read("5176.cfg");
  if (const std::size_t mark = text.find(image::kPoolMarkStart); mark != std::string::npos && text.back() == '\n' &&
                                                                 text.find('\n', mark) == text.size() - 1)
    text.erase(mark);
  const std::size_t at = text.find("NODEID = 00 D5 2A ");
  EXPECT_NE(std::string::npos, at) << text;
  if (at == std::string::npos) return 0;
  const std::uint32_t counter = static_cast<std::uint32_t>(std::stoul(
      text.substr(at + 18, 2) + text.substr(at + 21, 2) + text.substr(at + 24, 2), nullptr, 16));
  EXPECT_EQ(file_at(counter, tail), text) << "the file is intact";
  return counter;
}

/// The station addresses the bench's parts hold whole, as 48-bit numbers:
/// words 7 to 9 none of them left erased by a cycle cut short.
inline std::vector<std::uint64_t> whole_addresses(const TempDir& dir, const std::string& bench = "pc.json") {
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(dir.read(bench));
  std::vector<std::uint64_t> held;
  for (const auto& f : doc["functions"]) {
    const std::string hex = f["eeprom"]["contents"].get<std::string>();
    Bytes b{};
    for (std::size_t i = 0; i < 20; ++i) b[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(3 * i, 2), nullptr, 16));
    if (word_at(b, 7) == 0xFFFF || word_at(b, 8) == 0xFFFF || word_at(b, 9) == 0xFFFF) continue;
    std::uint64_t address = 0;
    for (std::size_t i = 0x0E; i < 0x14; ++i) address = address << 8 | b[i];
    held.push_back(address);
  }
  return held;
}

/// The 24-bit counters of `whole_addresses`, each checked to stand behind 00 D5 2A.
inline std::vector<std::uint32_t> held_addresses(const TempDir& dir) {
  std::vector<std::uint32_t> held;
  for (std::uint64_t address : whole_addresses(dir)) {
    EXPECT_EQ(0x00D52Au, address >> 24);
    held.push_back(static_cast<std::uint32_t>(address & 0xFFFFFF));
  }
  return held;
}

/// Fails the test, naming the address, for each address that stands on two
/// boards (or more) of `boards`: the one thing no run may ever leave behind.
template <class Address>
void expect_no_address_on_two_boards(const std::vector<Address>& boards) {
  std::map<Address, int> count;
  for (const Address& address : boards) ++count[address];
  for (const auto& [address, boards_holding] : count)
    EXPECT_EQ(1, boards_holding) << std::hex << address << std::dec << " is on " << boards_holding << " boards";
}

/// The signals with which a bench kills the run it is given to: `signal` at
/// an instant drawn from the first `span_us` microseconds of the run's virtual
/// time, and `then`, when given, a little after it (a second signal).
inline nlohmann::ordered_json signals_at_random_instant(std::mt19937_64& random, std::uint64_t span_us,
                                                         const std::string& signal, const std::string& then = {}) {
  const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(0, span_us)(random);
  nlohmann::ordered_json signals = nlohmann::ordered_json::array({{{"signal", signal}, {"at_us", at}}});
  if (!then.empty()) signals.push_back({{"signal", then}, {"at_us", at + at % 3000}});
  return signals;
}

/// Gives the bench file the `signals` it sends the next run.
inline void set_signals(const TempDir& dir, const nlohmann::ordered_json& signals, const std::string& bench = "pc.json") {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(dir.read(bench));
  doc["signals"] = signals;
  dir.write(bench, doc.dump(2));
}

}  // namespace nvburn::testing
