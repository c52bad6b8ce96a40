// port_access.h: the x86 I/O ports as the Linux backend reaches them.
#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

namespace nvburn::linuxpc {

/// Byte access to I/O ports, once the kernel has granted them.
struct PortAccess {
  virtual ~PortAccess() = default;
  /// Asks for the ports `first` to `first + count - 1`; an empty error_code
  /// when they may be used from now on.
  virtual std::error_code grant_range(std::uint16_t first, std::uint16_t count) = 0;
  /// Reads the byte at a granted port.
  virtual std::uint8_t inb(std::uint16_t port) = 0;
  /// Writes a byte to a granted port.
  virtual void outb(std::uint16_t port, std::uint8_t value) = 0;
};

/// The ports of this PC, through ioperm(2) and the in/out instructions.
std::unique_ptr<PortAccess> kernel_port_access();

}  // namespace nvburn::linuxpc
