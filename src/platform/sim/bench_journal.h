// bench_journal.h: what the bench's parts keep when a run dies before the bench file is written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"
#include "util/folder.h"
#include "platform/sim/bench_file.h"

namespace nvburn::sim {

/// Applies the records of a journal's `text`, in order, to `setup`. A word
/// whose cycle was started but never seen to end reads FFFF, as a part that
/// lost power after the erase. A last line cut short by the end of the
/// process is dropped. The failure names the line of the journal `shown`
/// when a record is not one the bench writes.
Expected<Done> fold_journal(std::string_view text, const std::string& shown, BenchSetup& setup);

/// What a process does with the journal of its bench.
enum class JournalUse {
  Append,  ///< a run: the journal is read, cut back to its last whole record, and appended to
  Read,    ///< a listing, which only looks: read, never written
};

/// An append-only journal beside the bench file, each record one write(2) of
/// one line, so that every record written is in the file whatever ends the
/// process next. It is reached through the bench's folder only and never
/// through a link: a journal that does not exist is created with the first
/// record, and only when nothing has taken its name meanwhile.
class BenchJournal {
 public:
  BenchJournal() = default;
  ~BenchJournal();
  BenchJournal(const BenchJournal&) = delete;
  BenchJournal& operator=(const BenchJournal&) = delete;

  /// Opens the journal `name` of `folder`, which must outlive it, and reads
  /// what it holds ("" when there is none). The failure says why when the
  /// name holds something else than a regular file (a link, a FIFO ...) or
  /// the journal cannot be read or cut back.
  Expected<std::string> open(const Folder& folder, const std::string& name, JournalUse use);
  /// A self-timed cycle of function `function` started on `word`.
  void cycle_started(std::size_t function, unsigned word);
  /// The cycle on `word` ended, leaving `value` in it.
  void cycle_ended(std::size_t function, unsigned word, std::uint16_t value);
  /// A reload: the count of reloads so far, and the address the last completed one took, if any.
  void reloaded(std::size_t function, unsigned autoloads, const std::optional<StationAddress>& station);
  /// Card `function` was put into its slot (`in`), or taken out.
  void card(std::size_t function, bool in);
  /// Deletes the journal once the bench file holds everything it says; a
  /// name that no longer stands for this journal is left alone.
  void remove();
  /// Whether a record could not be written whole: the journal cannot be trusted.
  bool failed() const { return failed_; }
  /// The system's reason why it could not, or "".
  std::string failure() const;
  /// Where the journal is, for messages.
  std::string path() const;

 private:
  void append(const std::string& line);
  void fail(int error);

  const Folder* folder_ = nullptr;
  std::string name_;
  JournalUse use_ = JournalUse::Read;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;  ///< errno of the open or write that failed
};

}  // namespace nvburn::sim
