// kernel_ports.cpp: ioperm(2) and the in/out instructions.
#include "platform/linux/port_access.h"

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace nvburn::linuxpc {

namespace {

#if defined(__x86_64__) || defined(__i386__)
class KernelPorts final : public PortAccess {
 public:
  std::error_code grant_range(std::uint16_t first, std::uint16_t count) override {
    if (::ioperm(first, count, 1) == 0) return {};
    return {errno, std::generic_category()};
  }
  std::uint8_t inb(std::uint16_t port) override { return ::inb(port); }
  void outb(std::uint16_t port, std::uint8_t value) override { ::outb(value, port); }
};
#else
// Without x86 port instructions there is nothing to grant, and nothing is read or written.
class KernelPorts final : public PortAccess {
 public:
  std::error_code grant_range(std::uint16_t, std::uint16_t) override {
    return std::make_error_code(std::errc::function_not_supported);
  }
  std::uint8_t inb(std::uint16_t) override { return 0xFF; }
  void outb(std::uint16_t, std::uint8_t) override {}
};
#endif

}  // namespace

std::unique_ptr<PortAccess> kernel_port_access() { return std::make_unique<KernelPorts>(); }

}  // namespace nvburn::linuxpc
