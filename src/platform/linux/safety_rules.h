// safety_rules.h: which Ethernet-class functions nvburn may touch on a running Linux PC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hw/registers.h"
#include "platform/linux/sysfs_pci.h"

namespace nvburn::linuxpc {

using hw::kRegisterSpan;

/// What the rules make of one function.
struct Verdict {
  std::optional<std::uint16_t> io_base;  ///< set when the function takes part: its I/O base
  std::string reason;                    ///< otherwise the line that tells the operator why not ...
  std::string fault;                     ///< ... which ends with this, the reason alone
};

/// Why `fn` must be left alone for the bindings it has: a kernel driver owns
/// it, or another function of its card (whose reload would disturb it); the
/// text names the driver and the command that frees the function. Empty when
/// every function of the card is free.
std::string binding_fault(const SysfsFunction& fn, const Paths& paths);

/// A function takes part only when BAR 0 is an I/O range that the kernel has
/// placed at port 0100 or above, spans at least `kRegisterSpan` ports and
/// agrees with BAR 0 as read from its configuration space (`config_bar0`),
/// and no kernel driver owns it or another function of its card. Anything
/// else would have the probe write to another device's registers or reset an
/// adapter under a running driver.
Verdict screen_function(const SysfsFunction& fn, std::optional<std::uint32_t> config_bar0, const Paths& paths);

}  // namespace nvburn::linuxpc
