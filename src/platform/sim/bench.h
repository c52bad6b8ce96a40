// bench.h: a simulated PC opened from its bench file, and written back into it at the end of a run.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "platform/sim/sim_platform.h"

namespace nvburn {
struct Console;
}

namespace nvburn::sim {

/// The environment variable that names a bench file instead of real hardware.
inline constexpr const char* kBenchVariable = "NVBURN_BENCH";

class Bench;
std::unique_ptr<Bench> open_bench(const std::string& path, Console& con);

class Bench {
 public:
  /// A bench from a document in memory, with no file behind it. nullptr when
  /// the document is not a valid bench; `error` then names the key and the fault.
  static std::unique_ptr<Bench> from_json(nlohmann::ordered_json doc, std::string& error);

  /// The PC the tool runs against.
  Platform& platform() { return pc_; }
  /// The same PC, for a test to look inside.
  SimPlatform& sim() { return pc_; }
  const SimPlatform& sim() const { return pc_; }

  /// The document as `save` writes it: the bench as read, with this run's state
  /// in its written-back keys.
  nlohmann::ordered_json to_json() const;

  /// Writes the state back into the bench file, through a new file renamed
  /// over it. False, after a hint naming the file and the fault, when that
  /// fails; the file is then as it was. A bench built in memory has no file,
  /// and saving it writes nothing.
  bool save(Console& con);

  /// The bench file, or "" for a bench built in memory.
  const std::string& path() const { return path_; }

 private:
  Bench(nlohmann::ordered_json doc, SimPlatform pc, std::string path)
      : doc_(std::move(doc)), pc_(std::move(pc)), path_(std::move(path)) {}
  friend std::unique_ptr<Bench> open_bench(const std::string& path, Console& con);
  static std::unique_ptr<Bench> build(nlohmann::ordered_json doc, std::string path, std::string& error);

  nlohmann::ordered_json doc_;
  SimPlatform pc_;
  std::string path_;
};

/// Reads the bench file at `path`. nullptr after one hint line naming the file
/// and the fault (missing, malformed, or an unknown value); the file is left
/// as it was.
std::unique_ptr<Bench> open_bench(const std::string& path, Console& con);

}  // namespace nvburn::sim
