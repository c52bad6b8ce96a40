// platform.cpp: the names of the things the platform hands out.
#include "core/platform.h"

#include "util/text_format.h"

namespace nvburn {

std::string pci_name(const PciLocation& location) {
  return format_text("%04x:%02x:%02x.%x", location.domain, location.bus, location.device, location.function);
}

}  // namespace nvburn
