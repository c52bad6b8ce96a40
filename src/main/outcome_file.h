// outcome_file.h: the outcome file that NVBURN_OUTCOME names, and the console that keeps its texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/console.h"
#include "util/expected.h"
#include "util/folder.h"
#include "main/outcome.h"

namespace nvburn {

/// A console that hands every call on to the process's own and keeps what
/// the outcome file says of them: the last text of standard output, whole,
/// and every line of standard error as it was shown, secrets masked.
class RecordingConsole final : public Console {
 public:
  explicit RecordingConsole(Console& shown) : shown_(shown) {}

  void out(std::string_view text) override;
  void hint(std::string_view text) override;
  int read_key() override { return shown_.read_key(); }
  bool output_failed() const override { return shown_.output_failed(); }
  std::string output_error() const override { return shown_.output_error(); }
  void progress(std::initializer_list<std::string_view> forms) override { shown_.progress(forms); }
  bool shows_progress() const override { return shown_.shows_progress(); }
  unsigned output_columns() const override { return shown_.output_columns(); }

  /// The texts, for a run of `mode`: a listing, a help and a version print
  /// no message of a run's.
  OutcomeText text(const std::string& mode) const;
  /// Forgets what was kept: a station's next run has texts of its own.
  void forget() {
    last_.reset();
    reasons_.clear();
  }

 private:
  Console& shown_;
  std::optional<std::string> last_;
  std::vector<std::string> reasons_;
};

/// The file that NVBURN_OUTCOME names, its folder held open from the start.
class OutcomeFile {
 public:
  /// None when `path` (the variable's value) is null; why not when it is
  /// empty or its folder cannot be opened.
  static Expected<OutcomeFile> from(const char* path);

  /// Writes the outcome whole, in a new file of the folder renamed over the
  /// name, never through a link, and returns `status`; 2 after a hint when it
  /// cannot be written, or when the name stands for another file than at the
  /// start, or than this process's last outcome. Nothing when no file was named.
  int write(int status, RunReport report, RecordingConsole& con);

 private:
  OutcomeFile() = default;
  std::optional<Folder> folder_;
  std::string path_;  ///< as named, for messages
  std::string name_;
  std::optional<FileIdentity> before_;
};

}  // namespace nvburn
