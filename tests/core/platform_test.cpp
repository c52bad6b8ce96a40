// platform_test.cpp: the kernel's name of a PCI function, as the listing, the ledger and the hints give it.
#include "core/platform.h"

#include <gtest/gtest.h>

namespace nvburn {
namespace {

TEST(PciName, TheKernelsFormLowerCaseWithItsDomain) {
  EXPECT_EQ("0000:03:00.0", pci_name({.bus = 3}));
  EXPECT_EQ("0000:00:0b.0", pci_name({.bus = 0, .device = 0x0B}));
  EXPECT_EQ("0001:1f:1d.7", pci_name({.domain = 1, .bus = 0x1F, .device = 0x1D, .function = 7}));
}

}  // namespace
}  // namespace nvburn
