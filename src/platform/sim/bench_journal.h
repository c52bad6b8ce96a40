// bench_journal.h: what the bench's parts keep when a run dies before the bench file is written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/bench_file.h"

namespace nvburn::sim {

/// The journal of the bench file `bench` (of its target when it is a link):
/// the same name with ".journal" behind it.
std::string journal_path(const std::string& bench);

/// Applies the records of the journal at `path` to `setup`, in order. A word
/// whose cycle was started but never seen to end reads FFFF, as a part that
/// lost power after the erase. No journal is nothing to fold; a last line
/// cut short by the end of the process is dropped. False, with `error`
/// naming the line, when a record is not one the bench writes.
bool fold_journal(const std::string& path, BenchSetup& setup, std::string& error);

/// An append-only journal, each record one write(2) of one line, so that
/// every record written is in the file whatever ends the process next.
class BenchJournal {
 public:
  BenchJournal() = default;
  ~BenchJournal();
  BenchJournal(const BenchJournal&) = delete;
  BenchJournal& operator=(const BenchJournal&) = delete;

  /// Appends to the journal at `path` from now on; the file is created with
  /// the first record.
  void open(const std::string& path);
  /// A self-timed cycle of function `function` started on `word`.
  void cycle_started(std::size_t function, unsigned word);
  /// The cycle on `word` ended, leaving `value` in it.
  void cycle_ended(std::size_t function, unsigned word, std::uint16_t value);
  /// A reload: the count of reloads so far, and the address the last completed one took, if any.
  void reloaded(std::size_t function, unsigned autoloads, const std::optional<StationAddress>& station);
  /// Deletes the journal once the bench file holds everything it says.
  void remove();
  /// Whether a record could not be written: the journal cannot be trusted.
  bool failed() const { return failed_; }
  /// The system's reason why it could not, or "".
  std::string failure() const;
  /// Where the journal is.
  const std::string& path() const { return path_; }

 private:
  void append(const std::string& line);

  int fd_ = -1;
  std::string path_;
  bool failed_ = false;
  int error_ = 0;  ///< errno of the open or write that failed
};

}  // namespace nvburn::sim
