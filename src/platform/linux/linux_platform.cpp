// linux_platform.cpp: the platform services over sysfs and granted I/O ports.
#include "platform/linux/linux_platform.h"

#include <time.h>

#include "platform/linux/safety_rules.h"

namespace nvburn::linuxpc {

namespace {

constexpr std::uint8_t kFloatingBus = 0xFF;
constexpr std::uint16_t kNoFunction = 0xFFFF;  // what a configuration read of nothing answers

}  // namespace

LinuxPlatform::LinuxPlatform(std::unique_ptr<PortAccess> ports, std::vector<Candidate> candidates)
    : ports_(std::move(ports)), candidates_(std::move(candidates)) {}

LinuxPlatform::LinuxPlatform() = default;

// A port outside the granted ranges would kill the process on a real PC, and
// it would belong to some other device: it reads as an empty bus and takes no write.
std::uint8_t LinuxPlatform::port_in(std::uint16_t port) {
  return granted(port) ? ports_->inb(port) : kFloatingBus;
}

void LinuxPlatform::port_out(std::uint16_t port, std::uint8_t value) {
  if (granted(port)) ports_->outb(port, value);
}

void LinuxPlatform::io_pause(unsigned count) {
  if (ports_) {
    for (unsigned i = 0; i < count; ++i) ports_->inb(kPausePort);
    return;
  }
  // Without ports, a read of port 0x61 is worth a microsecond of waiting.
  const std::uint64_t end = monotonic_us() + count;
  while (monotonic_us() < end) {
  }
}

std::optional<std::uint8_t> LinuxPlatform::pci_bios_present() {
  if (!ports_) return std::nullopt;
  return kMechanism1;
}

std::optional<PciLocation> LinuxPlatform::pci_find_class_code(std::uint32_t class_code, unsigned index) {
  if (class_code != kEthernetClass || index >= candidates_.size()) return std::nullopt;
  return candidates_[index].function.location;
}

void LinuxPlatform::pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) {
  if (const Candidate* candidate = find(location)) candidate->config.write_byte(reg, value);
}

std::uint16_t LinuxPlatform::pci_config_read_word(PciLocation location, std::uint8_t reg) {
  const Candidate* candidate = find(location);
  if (!candidate) return kNoFunction;
  return static_cast<std::uint16_t>(candidate->config.read(reg, 2).value_or(kNoFunction));
}

std::uint32_t LinuxPlatform::bios_tick_count() {
  return static_cast<std::uint32_t>(monotonic_us() / kTickMicroseconds);
}

std::uint64_t LinuxPlatform::monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

bool LinuxPlatform::granted(std::uint16_t port) const {
  if (!ports_) return false;
  if (port == kPausePort) return true;
  for (const Candidate& candidate : candidates_)
    if (static_cast<std::uint16_t>(port - candidate.io_base) < kRegisterSpan) return true;
  return false;
}

const Candidate* LinuxPlatform::find(PciLocation location) const {
  for (const Candidate& candidate : candidates_)
    if (candidate.function.location == location) return &candidate;
  return nullptr;
}

}  // namespace nvburn::linuxpc
