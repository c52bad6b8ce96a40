// bus_look.cpp: a station's new look at the PC's PCI tree, for cards put in and taken out while it runs.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "util/console.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/open_platform.h"

namespace nvburn::linuxpc {

namespace {

// The kernel looks for functions on every bus; a PCI hot-plug slot or a
// CardBus bridge tells it of a card by itself. A tree that has no rescan
// file, or a process that may not write it, still sees what the kernel saw.
void ask_for_rescan(const Paths& paths) {
  const int fd = ::open((paths.sysfs_root / "rescan").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, "1", 1);
  ::close(fd);
}

/// Each Ethernet-class function in place, with why it is left alone ("" for one the tool may touch).
std::map<PciLocation, std::string> in_place(const std::vector<Candidate>& candidates,
                                            const std::vector<FunctionLeftAlone>& left_alone) {
  std::map<PciLocation, std::string> found;
  for (const Candidate& candidate : candidates) found[candidate.function.location] = "";
  for (const FunctionLeftAlone& alone : left_alone) found[alone.location] = alone.reason;
  return found;
}

}  // namespace

// The sleep is the only wait: a stop signal interrupts it (the handlers do
// not restart the call), and the station looks at the stop before the next.
void LinuxPlatform::wait_for_bus(std::uint64_t us) {
  const timespec pause{.tv_sec = static_cast<time_t>(us / 1'000'000),
                       .tv_nsec = static_cast<long>(us % 1'000'000) * 1000};
  ::nanosleep(&pause, nullptr);
  if (!ports_ || con_ == nullptr) return;
  ask_for_rescan(paths_);
  take_new_look();
}

void LinuxPlatform::take_new_look() {
  std::unique_ptr<Screening> now = screen_again(paths_, *ports_, *con_);
  if (!now) return;  // the rights are gone: the tree stays as the run knew it
  const auto before = in_place(candidates_, left_alone_), after = in_place(now->candidates, now->left_alone);
  for (const auto& [at, reason] : after)
    if (!before.count(at)) con_->hint(pci_name(at) + " was put in" + (reason.empty() ? "" : ": left alone: " + reason));
  for (const auto& [at, reason] : before)
    if (!after.count(at)) con_->hint(pci_name(at) + " was taken out");
  candidates_ = std::move(now->candidates);
  left_alone_ = std::move(now->left_alone);
}

}  // namespace nvburn::linuxpc
