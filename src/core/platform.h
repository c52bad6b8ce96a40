// platform.h: everything nvburn takes from the PC.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nvburn {

struct Console;

/// Where a PCI function sits. `word()` is the form a PCI BIOS hands out: bus in
/// the high byte, device in bits 7-3 and function in bits 2-0 of the low byte.
struct PciLocation {
  std::uint16_t domain = 0;
  std::uint8_t bus = 0;
  std::uint8_t device = 0;    ///< 0 to 31
  std::uint8_t function = 0;  ///< 0 to 7

  constexpr std::uint16_t word() const {
    return static_cast<std::uint16_t>(bus << 8 | (device & 0x1F) << 3 | (function & 0x07));
  }
  friend constexpr bool operator==(const PciLocation&, const PciLocation&) = default;
  /// Ascending domain, bus, device and function: the order a PCI tree is walked in.
  friend constexpr auto operator<=>(const PciLocation&, const PciLocation&) = default;
};

/// The kernel's name of a PCI function, "0000:03:00.0": how the listing
/// shows it, the ledger records it and the Linux backend names it.
std::string pci_name(const PciLocation& location);

/// An Ethernet-class function that a PC keeps out of the class-code search, and why.
struct FunctionLeftAlone {
  PciLocation location;          ///< where it sits
  unsigned searched_before = 0;  ///< how many functions the search hands out before its place
  std::string reason;            ///< why it is left alone, as the operator is told
};

/// PCI BIOS installation-check answer: AL bit 0 mechanism #1, bit 1 mechanism #2.
inline constexpr std::uint8_t kMechanism1 = 0x01, kMechanism2 = 0x02;

/// The class code of an Ethernet controller: base 02h, subclass 00h, interface 00h.
inline constexpr std::uint32_t kEthernetClass = 0x020000;

/// Configuration-space offsets every PCI function has: the low byte of the
/// command register, the three bytes of the class code, and BAR 0.
inline constexpr std::uint8_t kPciCommand = 0x04, kPciClassCode = 0x09, kPciBar0 = 0x10;

/// The PC's port whose reads time a pause (`io_pause`).
inline constexpr std::uint16_t kPausePort = 0x61;

/// One tick of the BIOS time-of-day count, in microseconds.
inline constexpr std::uint32_t kTickMicroseconds = 54925;
/// The count goes back to 0 after this many ticks, at midnight: its last value is 0x1800AF.
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;

/// The port, PCI and clock services of a PC. Every hardware access of the tool
/// goes through one of these calls, and nothing else reaches the hardware.
struct Platform {
  virtual ~Platform() = default;
  /// Reads the byte at an I/O port.
  virtual std::uint8_t port_in(std::uint16_t port) = 0;
  /// Writes a byte to an I/O port; it takes effect at once and in program order.
  virtual void port_out(std::uint16_t port, std::uint8_t value) = 0;
  /// Lets at least as much time pass as `count` reads of port 0x61.
  virtual void io_pause(unsigned count) = 0;
  /// How many reads of port 0x61 one `port_in` or `port_out` of an adapter's
  /// register lasts at least. A pause owed to one adapter's part may count
  /// the accesses made to other adapters meanwhile at that worth; 0 where it
  /// is not known, and such a pause is then made of port 0x61 reads alone.
  virtual unsigned pause_reads_per_access() const { return 0; }
  /// The PCI BIOS installation check: nullopt when no PCI BIOS answers, else
  /// the mechanism bits (`kMechanism1`, `kMechanism2`).
  virtual std::optional<std::uint8_t> pci_bios_present() = 0;
  /// The `index`-th function (from 0) whose class code is `class_code`, in one
  /// fixed order, or nullopt when there is none.
  virtual std::optional<PciLocation> pci_find_class_code(std::uint32_t class_code, unsigned index) = 0;
  /// Writes one byte of a function's configuration space; no status.
  virtual void pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) = 0;
  /// Reads one word of a function's configuration space; no status.
  virtual std::uint16_t pci_config_read_word(PciLocation location, std::uint8_t reg) = 0;
  /// Timer ticks since midnight (`kTickMicroseconds` each); on a PC it wraps to
  /// 0 at midnight, after 0x1800AF.
  virtual std::uint32_t bios_tick_count() = 0;
  /// A monotonic clock in microseconds, finer than the tick count, for bounding
  /// waits on the hardware.
  virtual std::uint64_t monotonic_us() = 0;
  /// Asked right before a pass's first port access to the adapter at
  /// `io_base`: false, after a hint on `con` saying why, when the adapter must
  /// be left alone after all because something else took it since the run
  /// began (on a running PC, a kernel driver bound to it). A PC that no one
  /// else uses has every adapter still free.
  virtual bool adapter_still_free(std::uint16_t io_base, Console& con) {
    (void)io_base;
    (void)con;
    return true;
  }
  /// The Ethernet-class functions the PC keeps from the class-code search
  /// from the start, in the order they stand among those it hands out. A PC
  /// that no one else uses has none.
  virtual std::vector<FunctionLeftAlone> functions_left_alone() const { return {}; }
  /// Lets about `us` microseconds pass between two looks at the PCI bus, as
  /// a station does while it waits for the next cards; a stop signal may end
  /// it sooner. On a PC whose cards are changed while it runs (CardBus, PCI
  /// hot-plug), the class-code search after it sees the cards in place then.
  /// The default lets no time pass: a PC without such slots never changes.
  virtual void wait_for_bus(std::uint64_t us) { (void)us; }
};

}  // namespace nvburn
