// outcome_file.cpp: the texts an outcome keeps, and its file written aside and renamed into place.
#include "main/outcome_file.h"

#include "util/replace_file.h"
#include "util/secrets.h"

namespace nvburn {

void RecordingConsole::out(std::string_view text) {
  if (!text.empty()) last_ = std::string(text);
  shown_.out(text);
}

void RecordingConsole::hint(std::string_view text) {
  reasons_.push_back(std::string(kHintPrefix) + without_secrets(text));
  shown_.hint(text);
}

OutcomeText RecordingConsole::text(const std::string& mode) const {
  const bool run = mode != "list" && mode != "help" && mode != "version";
  return {.message = run ? last_ : std::nullopt, .reasons = reasons_};
}

Expected<OutcomeFile> OutcomeFile::from(const char* path) {
  OutcomeFile file;
  if (path == nullptr) return file;
  const std::string named = path;
  if (named.empty())
    return Failure{"NVBURN_OUTCOME is set but empty: name the file for the run's outcome; nothing was done"};
  Expected<Folder> folder = Folder::open(directory_part(named));
  if (!folder) return Failure{"NVBURN_OUTCOME=" + named + ": " + folder.error().why + "; nothing was done"};
  file.path_ = named;
  file.name_ = name_part(named);
  file.before_ = folder->identity(file.name_);
  file.folder_ = std::move(*folder);
  return file;
}

int OutcomeFile::write(int status, RunReport report, RecordingConsole& con) {
  if (!folder_) return status;
  report.close(status);
  const std::string json = outcome_json(status, report, con.text(report.mode));
  // Line software may take a station's outcome away between two runs: a
  // name that stands for nothing now is as safe to write as at the start.
  const std::optional<FileIdentity> now = folder_->identity(name_);
  const Expected<Done, ReplaceFailure> written = replace_file(*folder_, name_, json, now ? before_ : std::nullopt);
  if (written) {
    before_ = folder_->identity(name_);  // a station's next run replaces this one
    return status;
  }
  // The hint reaches standard error only: the file it speaks of is not there to hold it.
  con.hint("the outcome file " + path_ + " could not be written: " + written.error().why);
  return 2;
}

}  // namespace nvburn
