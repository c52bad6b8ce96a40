// backend.h: the PC a run works on: the simulated bench or the real machine.
#pragma once

#include <memory>

#include "util/console.h"
#include "core/platform.h"
#include "platform/linux/sysfs_pci.h"

namespace nvburn {

/// The platform of one process run, and what must happen when the run is over.
struct Backend {
  virtual ~Backend() = default;
  /// The PC the run works on.
  virtual Platform& platform() = 0;
  /// Called once when the run has ended, however it ended; false when the
  /// backend could not keep the run's outcome (a bench file not written back).
  virtual bool finish(Console& con) = 0;
};

/// What the process opens the PC for.
enum class BackendUse {
  Run,   ///< a run, which writes the bench file back when it ends
  List,  ///< `--list`, which only looks: the bench file stays as it was
};

/// The simulated PC of the bench file `bench` when it is given (the value of
/// NVBURN_BENCH); else the real PC, after a hint that says so and what `use`
/// will do with it. A bench is never mixed with real hardware. nullptr after
/// a hint when the bench cannot be opened.
std::unique_ptr<Backend> open_backend(const char* bench, Console& con, BackendUse use = BackendUse::Run);

/// The same, with the real PC's PCI tree at `real_pc`.
std::unique_ptr<Backend> open_backend(const char* bench, Console& con, const linuxpc::Paths& real_pc,
                                      BackendUse use = BackendUse::Run);

}  // namespace nvburn
