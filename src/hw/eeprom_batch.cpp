// eeprom_batch.cpp: the passes over a batch's lanes, and the pauses that no lane's access fills.
#include "hw/eeprom_batch.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include "hw/eeprom_lane.h"

namespace nvburn::hw {

namespace {

void check_entries(const std::vector<BatchEntry>& entries) {
  std::set<std::uint16_t> bases;
  for (const BatchEntry& entry : entries) {
    if (&entry.adapter.platform() != &entries.front().adapter.platform())
      throw std::invalid_argument("a batch writes the adapters of one PC");
    if (!bases.insert(entry.adapter.io_base()).second)
      throw std::invalid_argument("a batch takes each adapter once");
  }
}

/// The lanes of one batch and the time they share. Should anything unwind
/// out of the batch, every lane is ended there as `Lane::abort` says, as
/// `WriteEnable` ends a sequential write.
class Batch {
 public:
  Batch(const std::vector<BatchEntry>& entries, const std::function<bool()>& stop_now)
      : pc_(entries.front().adapter.platform()) {
    pacing_.credit = pc_.pause_reads_per_access();
    pacing_.pc = &pc_;
    pacing_.stop_now = stop_now;
    lanes_.reserve(entries.size());
    for (const BatchEntry& entry : entries) lanes_.emplace_back(entry);
  }
  ~Batch() {
    if (finished()) return;
    for (Lane& lane : lanes_) lane.abort();
    run();
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void run() {
    while (!finished()) pass();
  }

  std::vector<BatchReport> reports() const {
    std::vector<BatchReport> reports;
    for (const Lane& lane : lanes_) reports.push_back(lane.report());
    return reports;
  }

 private:
  bool finished() const {
    return std::all_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.finished(); });
  }

  // Each lane whose pause is over takes one access, in the order of the
  // entries.
  void pass() {
    pacing_.new_pass();
    bool changed = false;
    for (Lane& lane : lanes_)
      if (lane.may_go(pacing_.units)) changed = lane.visit(pacing_) || changed;
    if (!changed) pause();
  }

  // No lane changed a pin in the pass: the pause that the nearest lane still
  // owes is made of port 0x61 reads. Looks at cycles under way go on after it.
  void pause() {
    std::uint64_t until = std::numeric_limits<std::uint64_t>::max();
    for (const Lane& lane : lanes_)
      if (const std::optional<std::uint64_t> at = lane.waits_until(pacing_.units)) until = std::min(until, *at);
    if (until == std::numeric_limits<std::uint64_t>::max()) return;
    const auto count = static_cast<unsigned>(until - pacing_.units);
    pc_.io_pause(count);
    pacing_.units += count;
  }

  Platform& pc_;
  Pacing pacing_;
  std::vector<Lane> lanes_;
};

}  // namespace

std::vector<BatchReport> eeprom_write_batch(const std::vector<BatchEntry>& entries,
                                            const std::function<bool()>& stop_now) {
  if (entries.empty()) return {};
  check_entries(entries);
  Batch batch(entries, stop_now);
  batch.run();
  return batch.reports();
}

}  // namespace nvburn::hw
