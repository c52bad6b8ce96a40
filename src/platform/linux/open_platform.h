// open_platform.h: the Linux backend as the run driver opens it.
#pragma once

#include <memory>

#include "core/platform.h"
#include "platform/linux/port_access.h"
#include "platform/linux/sysfs_pci.h"

namespace nvburn {
struct Console;
}

namespace nvburn::linuxpc {

/// Where the operator learns of each Ethernet-class function the PC leaves alone.
enum class LeftAloneNotice {
  Hint,    ///< a hint line on standard error as the PC is opened
  Listed,  ///< only `functions_left_alone`, for a listing that names them itself
};

/// The PC that the kernel shows under `paths`, with its real I/O ports. Every
/// Ethernet-class function left alone is kept, with the reason, for
/// `functions_left_alone`, and named through `con.hint` unless `notice` says
/// a listing names it; when the PCI tree is missing or the process may not
/// write configuration space or use the ports, a hint says what is missing
/// and `pci_bios_present` answers nullopt, as a PC without a PCI BIOS would.
std::unique_ptr<Platform> open_platform(const Paths& paths, Console& con,
                                        LeftAloneNotice notice = LeftAloneNotice::Hint);

/// The same, reaching the ports through `ports` instead of the kernel.
std::unique_ptr<Platform> open_platform(const Paths& paths, Console& con, std::unique_ptr<PortAccess> ports,
                                        LeftAloneNotice notice = LeftAloneNotice::Hint);

}  // namespace nvburn::linuxpc
