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

/// What a new look at the PC's PCI tree finds: the functions the tool may
/// touch, their `config` files open and their ports granted, and those it
/// leaves alone, in their places. None when the process may no longer write
/// configuration space or use the ports. Nothing is told.
struct Screening;
std::unique_ptr<Screening> screen_again(const Paths& paths, PortAccess& ports, Console& con);

}  // namespace nvburn::linuxpc
