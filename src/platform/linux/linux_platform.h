// linux_platform.h: the platform services over sysfs and granted I/O ports.
#pragma once

#include <memory>
#include <vector>

#include "core/platform.h"
#include "platform/linux/config_file.h"
#include "platform/linux/port_access.h"
#include "platform/linux/sysfs_pci.h"

namespace nvburn::linuxpc {

/// A function that passed the safety rules, with its `config` file open.
struct Candidate {
  SysfsFunction function;
  std::uint16_t io_base = 0;  ///< BAR 0 as screened, bit 0 (I/O) cleared
  ConfigFile config;
  bool left_alone = false;    ///< something took it after the screening
};

/// What the screening makes of the PC's Ethernet-class functions.
struct Screening {
  std::vector<Candidate> candidates;
  std::vector<FunctionLeftAlone> left_alone;
};

/// The PC as the tool sees it: only the candidates answer the class-code
/// search and configuration accesses, and only their first `kRegisterSpan`
/// ports are ever read or written, and port 0x61 read. A candidate that a
/// kernel driver takes, or whose BAR 0 changes, after the screening is left
/// alone from then on.
class LinuxPlatform final : public Platform {
 public:
  /// A PC with a PCI tree and every right the tool needs; what it later
  /// leaves alone is told on `con`, with the commands for the tree at `paths`.
  /// `left_alone` are the functions it keeps from the search from the start.
  LinuxPlatform(std::unique_ptr<PortAccess> ports, std::vector<Candidate> candidates,
                std::vector<FunctionLeftAlone> left_alone, Paths paths, Console& con);
  /// A PC on which the tool may do nothing: it answers as one without a PCI BIOS.
  LinuxPlatform();

  std::uint8_t port_in(std::uint16_t port) override;
  void port_out(std::uint16_t port, std::uint8_t value) override;
  void io_pause(unsigned count) override;
  /// None: an adapter's register on the PCI bus may answer sooner than port
  /// 0x61 does, so a pause is made of port 0x61 reads alone.
  unsigned pause_reads_per_access() const override { return 0; }
  std::optional<std::uint8_t> pci_bios_present() override;
  std::optional<PciLocation> pci_find_class_code(std::uint32_t class_code, unsigned index) override;
  void pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) override;
  std::uint16_t pci_config_read_word(PciLocation location, std::uint8_t reg) override;
  std::uint32_t bios_tick_count() override;
  std::uint64_t monotonic_us() override;
  bool adapter_still_free(std::uint16_t io_base, Console& con) override;
  std::vector<FunctionLeftAlone> functions_left_alone() const override { return left_alone_; }
  /// Sleeps (a stop signal ends it sooner), has the kernel look for cards
  /// put in (`rescan`), and screens the PCI tree again; each function that
  /// came or went is told once.
  void wait_for_bus(std::uint64_t us) override;

 private:
  bool granted(std::uint16_t port) const;
  Candidate* find(PciLocation location);
  std::string bar0_fault(const Candidate& candidate) const;
  void leave_alone(Candidate& candidate, const std::string& fault, Console& con);
  void take_new_look();

  std::unique_ptr<PortAccess> ports_;
  std::vector<Candidate> candidates_;
  std::vector<FunctionLeftAlone> left_alone_;
  Paths paths_;
  Console* con_ = nullptr;
};

}  // namespace nvburn::linuxpc
