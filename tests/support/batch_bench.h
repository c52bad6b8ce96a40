// batch_bench.h: a bench of several adapters for a batch write, and what each of its parts must have seen.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/text_format.h"
#include "hw/eeprom_batch.h"
#include "support/pin_trace.h"
#include "support/sim_bench.h"

namespace nvburn::testing {

/// Adapter n of a test bench sits at I/O base E000 + n * 100.
inline std::uint16_t io_base_of(std::size_t n) { return static_cast<std::uint16_t>(0xE000 + 0x100 * n); }

/// The bench of `cards`, its access log on.
struct BatchBench {
  /// `edit`, when given, changes the bench document before the bench is made of it.
  explicit BatchBench(const std::vector<Card>& cards, const std::function<void(nlohmann::ordered_json&)>& edit = {}) {
    nlohmann::ordered_json doc = bench_with(cards);
    if (edit) edit(doc);
    bench = make_bench(doc);
    if (bench) pc().log().enable();
  }
  sim::SimPlatform& pc() { return bench->sim(); }
  sim::SimEeprom& part(std::size_t n) { return pc().function(n).controller().eeprom(); }
  std::uint8_t control_register(std::size_t n) { return pc().function(n).controller().control_register(); }
  PinTrace trace(std::size_t n) {
    return PinTrace(pc().log().entries(), static_cast<std::uint16_t>(io_base_of(n) + 0x50), part(n).address_bits());
  }
  std::vector<std::uint16_t> words(std::size_t n) {
    std::vector<std::uint16_t> words;
    for (unsigned w = 0; w < part(n).words(); ++w) words.push_back(part(n).word(w));
    return words;
  }
  /// Adapter n with `images[n]`, reached through `via` (the bench's PC when null).
  std::vector<hw::BatchEntry> entries(const std::vector<EepromBuffer>& images, Platform* via = nullptr) {
    std::vector<hw::BatchEntry> entries;
    for (std::size_t n = 0; n < images.size(); ++n)
      entries.push_back({.adapter = hw::Adapter(via ? *via : pc(), io_base_of(n)), .image = images[n]});
    return entries;
  }

  std::unique_ptr<sim::Bench> bench;
};

/// The instructions of one word's write in the fast mode, from what the first read found there.
inline std::vector<std::string> word_instructions(unsigned address, std::uint16_t before, std::uint16_t word) {
  if (before == word) return {};
  std::vector<std::string> out{"EWEN"};
  if (before != 0xFFFF) out.insert(out.end(), {format_text("ERASE %02X", address), "STATUS ready"});
  out.insert(out.end(), {format_text("WRITE %02X %04X", address, word), "STATUS ready", "EWDS"});
  return out;
}

inline std::vector<std::string> read_instructions(unsigned words) {
  std::vector<std::string> out;
  for (unsigned n = 0; n < words; ++n) out.push_back(format_text("READ %02X", n));
  return out;
}

/// What a part that held `before` sees of a batch that writes `image` into it
/// and goes through: the part read, the words that differ written, the part read back.
inline std::vector<std::string> batch_instructions(const std::vector<std::uint16_t>& before, const EepromBuffer& image) {
  const auto words = static_cast<unsigned>(before.size());
  std::vector<std::string> out = read_instructions(words);
  for (unsigned n = 0; n < words; ++n) {
    const std::vector<std::string> word = word_instructions(n, before[n], image.word(n));
    out.insert(out.end(), word.begin(), word.end());
  }
  const std::vector<std::string> back = read_instructions(words);
  out.insert(out.end(), back.begin(), back.end());
  return out;
}

inline std::vector<std::string> described(const std::vector<Instruction>& instructions) {
  std::vector<std::string> text;
  for (const Instruction& in : instructions) text.push_back(describe(in));
  return text;
}

/// What every part of a batch is owed, whatever the others do: each whole
/// operation enters programming mode deselected and ends in normal operation;
/// every pin change is followed by at least ten microseconds before the next
/// access to the part (twenty after the last clock of EWEN and EWDS); DO is
/// read only once the pins settled, and never while the part is deselected;
/// every instruction has the form of the part's size.
inline void expect_paced(const PinTrace& t, unsigned address_bits) {
  ASSERT_FALSE(t.writes.empty());
  EXPECT_EQ(0x80, t.writes.front().value) << "programming mode with the part deselected first";
  EXPECT_EQ(0x00, t.writes.back().value) << "normal operation last";
  EXPECT_EQ(0u, t.writes_followed_sooner_than(10));
  EXPECT_EQ(0u, t.reads_sooner_than(10));
  EXPECT_EQ(0u, t.reads_while_deselected) << "DO floats while CS is low";
  for (const Instruction& in : t.instructions) {
    if (in.op == Instruction::Op::Status) continue;
    EXPECT_EQ(address_bits == 8 ? 5u : 1u, in.leading_zeros) << describe(in);
    // A READ whose dummy bit read 1 ends there: no part answers it.
    const bool unanswered = in.op == Instruction::Op::Read && !in.cycle.reads.empty() && in.cycle.reads[0].level;
    EXPECT_EQ(in.op == Instruction::Op::Read && !unanswered ? 16u : 0u, in.extra_clocks) << describe(in);
    if (in.op == Instruction::Op::Ewen || in.op == Instruction::Op::Ewds) {
      EXPECT_GE(in.cycle.us_after_last_clock, 20u) << describe(in) << " is followed by a second pause";
    }
  }
}

}  // namespace nvburn::testing
