// bench.h: a simulated PC opened from its bench file, and written back into it at the end of a run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/expected.h"
#include "util/folder.h"
#include "core/platform.h"
#include "platform/sim/sim_platform.h"

namespace nvburn {
struct Console;
}

namespace nvburn::sim {

/// The environment variable that names a bench file instead of real hardware.
inline constexpr const char* kBenchVariable = "NVBURN_BENCH";

class BenchJournal;
class BenchPc;

/// What a process opens its bench for.
enum class BenchUse {
  Run,   ///< a run: the parts' cycles are journaled, the bench's signals sent, the state written back
  Look,  ///< a listing, which only looks: no journal record, no signal, and the file stays as it was
};

class Bench {
 public:
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  /// A bench from a document in memory, with no file behind it; when the
  /// document is not a valid bench, the failure names the key and the fault.
  static Expected<std::unique_ptr<Bench>> from_json(nlohmann::ordered_json doc);

  /// The PC the tool runs against. For a bench file it journals what the
  /// parts keep and sends the bench's scripted signals.
  Platform& platform();
  /// The same PC, for a test to look inside.
  SimPlatform& sim() { return pc_; }
  const SimPlatform& sim() const { return pc_; }

  /// The document as `save` writes it: the bench as read, with this run's state
  /// in its written-back keys.
  nlohmann::ordered_json to_json() const;

  /// Writes the state back into the bench file, through a new file of its
  /// folder renamed over it, and then deletes the journal. False, after a
  /// hint naming the file and the fault, when that fails, or when the file's
  /// name no longer stands for the file read at the start; the file and the
  /// journal are then as they were. A bench built in memory has no file, and
  /// a run that ended before it reached the PC changed nothing: saving either
  /// writes nothing.
  bool save(Console& con);

  /// The bench file, or "" for a bench built in memory.
  const std::string& path() const { return path_; }

  /// The bench file at `path`, with what its journal holds from a run that
  /// ended before it wrote the file back. A link at `path` is followed here,
  /// once, when it is trusted (`trusted_link`); from then on the file and its
  /// journal are reached through the folder they are in, never through a
  /// link. When it cannot be used, the failure says why in one line.
  static Expected<std::unique_ptr<Bench>> open_file(const std::string& path, BenchUse use);

 private:
  Bench(nlohmann::ordered_json doc, SimPlatform pc, std::string path);

  nlohmann::ordered_json doc_;
  SimPlatform pc_;
  std::string path_;
  std::unique_ptr<Folder> folder_;  ///< where the file is, held from the start
  std::string name_;                ///< its name there
  FileIdentity identity_;           ///< the file read
  std::unique_ptr<BenchJournal> journal_;
  std::unique_ptr<BenchPc> front_;
};

/// Reads the bench file at `path` and folds its journal in, and names each
/// key it does not know in a hint line of its own. nullptr after one hint
/// line naming the file and the fault (missing, malformed, an unknown value,
/// a journal that cannot be read or opened); the file is left as it was.
std::unique_ptr<Bench> open_bench(const std::string& path, Console& con, BenchUse use = BenchUse::Run);

}  // namespace nvburn::sim
