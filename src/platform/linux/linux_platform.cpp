// linux_platform.cpp: the platform services over sysfs and granted I/O ports.
#include "platform/linux/linux_platform.h"

#include <time.h>

#include "util/console.h"
#include "util/text_format.h"
#include "platform/linux/safety_rules.h"

namespace nvburn::linuxpc {

namespace {

constexpr std::uint8_t kFloatingBus = 0xFF;
constexpr std::uint16_t kNoFunction = 0xFFFF;  // what a configuration read of nothing answers

}  // namespace

LinuxPlatform::LinuxPlatform(std::unique_ptr<PortAccess> ports, std::vector<Candidate> candidates,
                             std::vector<FunctionLeftAlone> left_alone, Paths paths, Console& con)
    : ports_(std::move(ports)),
      candidates_(std::move(candidates)),
      left_alone_(std::move(left_alone)),
      paths_(std::move(paths)),
      con_(&con) {}

LinuxPlatform::LinuxPlatform() = default;

// A port outside the granted ranges would kill the process on a real PC, and
// it would belong to some other device: it reads as an empty bus and takes no write.
std::uint8_t LinuxPlatform::port_in(std::uint16_t port) {
  return granted(port) ? ports_->inb(port) : kFloatingBus;
}

// Port 0x61 is granted for the pause's reads only: a write there drives the
// PC's speaker and timer gate.
void LinuxPlatform::port_out(std::uint16_t port, std::uint8_t value) {
  if (port != kPausePort && granted(port)) ports_->outb(port, value);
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

// The I/O base is taken from BAR 0: a BAR that changed since the screening
// would aim the tool's writes at ports that were never checked.
std::uint16_t LinuxPlatform::pci_config_read_word(PciLocation location, std::uint8_t reg) {
  Candidate* candidate = find(location);
  if (!candidate) return kNoFunction;
  const bool reads_bar0 = reg + 1u >= kPciBar0 && reg < kPciBar0 + 4u;
  if (reads_bar0 && con_) {
    if (const std::string fault = bar0_fault(*candidate); !fault.empty()) {
      leave_alone(*candidate, fault, *con_);
      return kNoFunction;
    }
  }
  return static_cast<std::uint16_t>(candidate->config.read(reg, 2).value_or(kNoFunction));
}

// An operator's second terminal, or an answer awaited at the bus question,
// leaves time for a driver to be bound or the BAR to be moved since the start.
bool LinuxPlatform::adapter_still_free(std::uint16_t io_base, Console& con) {
  for (Candidate& candidate : candidates_) {
    if (candidate.left_alone || candidate.io_base != io_base) continue;
    std::string fault = binding_fault(with_current_bindings(candidate.function), paths_);
    if (fault.empty()) fault = bar0_fault(candidate);
    if (fault.empty()) return true;
    leave_alone(candidate, fault, con);
    return false;
  }
  return true;  // no function of the PC that the tool may reach: no port of it is ever passed on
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
    if (!candidate.left_alone && static_cast<std::uint16_t>(port - candidate.io_base) < kRegisterSpan) return true;
  return false;
}

Candidate* LinuxPlatform::find(PciLocation location) {
  for (Candidate& candidate : candidates_)
    if (!candidate.left_alone && candidate.function.location == location) return &candidate;
  return nullptr;
}

std::string LinuxPlatform::bar0_fault(const Candidate& candidate) const {
  const std::uint32_t screened = candidate.io_base | 1u;
  const std::optional<std::uint32_t> now = candidate.config.read(kPciBar0, 4);
  if (now == screened) return {};
  if (!now) return "its configuration space cannot be read any more";
  return format_text("its BAR 0 changed from %08X to %08X after nvburn started", screened, *now);
}

void LinuxPlatform::leave_alone(Candidate& candidate, const std::string& fault, Console& con) {
  candidate.left_alone = true;
  con.hint(format_text("%s is left alone after all: %s", candidate.function.address.c_str(), fault.c_str()));
}

}  // namespace nvburn::linuxpc
