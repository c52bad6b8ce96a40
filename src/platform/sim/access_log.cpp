// access_log.cpp: recording and coalescing accesses.
#include "platform/sim/access_log.h"

#include "util/text_format.h"
#include "platform/sim/hex_text.h"

namespace nvburn::sim {

namespace {

// Adds nothing for a single access; a count of 12 gives " x12".
std::string repeat_text(std::uint64_t count) {
  return count > 1 ? format_text(" x%llu", static_cast<unsigned long long>(count)) : std::string();
}

}  // namespace

std::string describe(const Access& a) {
  switch (a.kind) {
    case Access::Kind::PortIn: return format_text("in %04X -> %02X", a.port, a.value) + repeat_text(a.count);
    case Access::Kind::PortOut:
      return format_text("out %04X <- %02X", a.port, a.value) + repeat_text(a.count);
    case Access::Kind::Pause: return "pause" + repeat_text(a.count);
    // Configuration accesses show no count because `add` never merges them.
    case Access::Kind::ConfigRead:
      return format_text("cfg %s %02X -> %04X", location_text(a.location).c_str(), a.port, a.value);
    case Access::Kind::ConfigWrite:
      return format_text("cfg %s %02X <- %02X", location_text(a.location).c_str(), a.port, a.value);
  }
  return "?";
}

// Only the newest entry can grow, so any other access in between starts a new one. Writes stay
// separate even when identical.
void AccessLog::add(const Access& access) {
  if (!entries_.empty()) {
    Access& last = entries_.back();
    const bool pauses = access.kind == Access::Kind::Pause && last.kind == Access::Kind::Pause;
    // The value must match too: a poll that reads 00, 00, 80 leaves two entries, the first with
    // count 2.
    const bool same_read = access.kind == Access::Kind::PortIn && last.kind == Access::Kind::PortIn &&
                           access.port == last.port && access.value == last.value;
    if (pauses || same_read) {
      // One pause can stand for many reads, so its whole count is added, not 1.
      last.count += access.count;
      return;
    }
  }
  entries_.push_back(access);
}

}  // namespace nvburn::sim
