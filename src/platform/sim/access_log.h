// access_log.h: the record of every port and configuration-space access a run makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform.h"

namespace nvburn::sim {

/// One access, or a run of the same access repeated `count` times.
struct Access {
  enum class Kind {
    PortIn,       ///< `port`, the byte read in `value`
    PortOut,      ///< `port`, the byte written in `value`
    Pause,        ///< `count` reads of port 0x61
    ConfigRead,   ///< `location`, register in `port`, the word read in `value`
    ConfigWrite,  ///< `location`, register in `port`, the byte written in `value`
  };
  Kind kind = Kind::PortIn;
  std::uint16_t port = 0;
  std::uint16_t value = 0;
  PciLocation location{};
  std::uint64_t count = 1;

  friend bool operator==(const Access&, const Access&) = default;
};

/// A readable form of an access, e.g. "in E050 -> 88 x12", for test messages.
std::string describe(const Access& access);

/// Off by default, so a long run costs nothing. Consecutive pause reads, and
/// consecutive reads of one port that return the same byte (a polling loop),
/// become one entry with a count.
class AccessLog {
 public:
  void enable(bool on = true) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  void clear() { entries_.clear(); }
  const std::vector<Access>& entries() const { return entries_; }

  // Inline, so that a run with the log off pays one test per access.
  void port_in(std::uint16_t port, std::uint8_t value) {
    if (enabled_) add({.kind = Access::Kind::PortIn, .port = port, .value = value});
  }
  void port_out(std::uint16_t port, std::uint8_t value) {
    if (enabled_) add({.kind = Access::Kind::PortOut, .port = port, .value = value});
  }
  void pause(std::uint64_t reads) {
    if (enabled_ && reads > 0) add({.kind = Access::Kind::Pause, .port = kPausePort, .count = reads});
  }
  void config_read(PciLocation location, std::uint8_t reg, std::uint16_t word) {
    if (enabled_) add({.kind = Access::Kind::ConfigRead, .port = reg, .value = word, .location = location});
  }
  void config_write(PciLocation location, std::uint8_t reg, std::uint8_t value) {
    if (enabled_) add({.kind = Access::Kind::ConfigWrite, .port = reg, .value = value, .location = location});
  }

 private:
  void add(const Access& access);

  bool enabled_ = false;
  std::vector<Access> entries_;
};

}  // namespace nvburn::sim
