// import_file.cpp: the import's two readings of its file: every line checked, then the rows added.
#include "nvledger/import_file.h"

#include <algorithm>
#include <utility>

#include "ledger/clock.h"
#include "nvledger/import_lines.h"

namespace nvburn::nvledger {

namespace {

using ledger::Done;
using ledger::Error;
using ledger::Result;

/// The stop signals as the import asks them between its lines.
struct Stop {
  const StopSignals* signals = nullptr;  ///< none when nothing catches them
  // Without signals to ask this stays false, so such an import runs on to its end or its first
  // error.
  bool wanted() const { return signals != nullptr && signals->count > 0; }
  int signal() const { return signals != nullptr ? signals->last : 0; }
};

// How many lines are named one by one on standard error; the rest are counted.
constexpr std::size_t kNamedLines = 100;

/// Lines to name on standard error, "FILE:LINE: TEXT", in the order of the file.
class LineNotes {
 public:
  // Counts each note but stores the text of the first kNamedLines added, so a file wrong
  // throughout costs little memory. count() is therefore the number to decide by, not the size of
  // the list.
  void add(std::size_t line, std::string text) {
    ++count_;
    if (named_.size() < kNamedLines) named_.emplace_back(line, std::move(text));
  }
  std::size_t count() const { return count_; }
  void report(Output& output, const std::string& file) {
    // Notes arrive out of the file's order, since doubled and held addresses are noted in the
    // order of the addresses. The sort is stable so that two notes on one line stay in the order
    // they were added.
    std::stable_sort(named_.begin(), named_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, text] : named_) output.err += "nvledger: " + file + ":" + std::to_string(line) + ": " + text + "\n";
    // With 130 notes, 100 are named and this line tells of 30 more.
    if (count_ > named_.size())
      output.err += "nvledger: " + file + ": " + std::to_string(count_ - named_.size()) + " more lines like these\n";
  }

 private:
  std::size_t count_ = 0;
  std::vector<std::pair<std::size_t, std::string>> named_;
};

/// What the first reading found.
struct Checked {
  Layout layout;
  std::size_t heading_line = 0;  ///< the heading's line, 0 for none
  /// Every row's address and line, in the order of the addresses.
  std::vector<std::pair<std::uint64_t, std::size_t>> addresses;
  std::vector<std::uint64_t> left_out;  ///< the addresses held on the ledger, in order, with --skip-held
};

/// Reads every line; what is wrong with any goes to `refused`.
Result<Checked> check_lines(InputLines& lines, const RowDefaults& defaults, LineNotes& refused) {
  Checked checked;
  bool first = true;
  Result<Done> read = lines.each_line([&](std::size_t number, std::string_view text) {
    // Blank lines pass before `first` is used up, so a heading may stand below some of them.
    if (blank_line(text)) return true;
    // The first line with text gets the one chance to be a heading; a later line that looks like
    // one is read as a row.
    if (std::exchange(first, false))
      if (const std::optional<Layout> heading = heading_layout(text)) {
        checked.layout = *heading;
        checked.heading_line = number;
        return true;
      }
    const LineReading reading = read_line(text, number, checked.layout, defaults);
    // A refused line gives no address, so it takes no part in the searches for doubled and held
    // ones.
    if (const auto* wrong = std::get_if<std::string>(&reading)) refused.add(number, *wrong);
    else checked.addresses.emplace_back(std::get<ledger::ImportRow>(reading).address.value(), number);
    // Going on after a wrong line lets one run name all that is wrong in the file.
    return true;
  });
  if (!read) return read.error();
  // Pairs sort by address, then by line: equal addresses become neighbours, and check_holders can
  // search the list by halves.
  std::sort(checked.addresses.begin(), checked.addresses.end());
  for (std::size_t i = 1; i < checked.addresses.size(); ++i)
    if (checked.addresses[i].first == checked.addresses[i - 1].first)
      refused.add(checked.addresses[i].second, StationAddress(checked.addresses[i].first).colon_text() +
                                                   " stands on line " + std::to_string(checked.addresses[i - 1].second) +
                                                   " too");
  return checked;
}

/// Looks up every address on the ledger: a held one is refused, or with
/// --skip-held left out.
Result<Done> check_holders(ledger::Ledger& ledger, bool skip_held, Checked& checked, LineNotes& refused,
                           LineNotes& left) {
  // The list is sorted, so comparing with the last address taken is enough to ask for a doubled
  // one once.
  std::vector<StationAddress> addresses;
  for (const auto& [address, line] : checked.addresses)
    if (addresses.empty() || addresses.back().value() != address) addresses.push_back(StationAddress(address));
  return ledger.holders(addresses, [&](const ledger::Record& holder) {
    // The comparison looks at addresses alone, so the range covers all lines with the holder's
    // address; the 0 beside it is a filler that is not compared.
    const auto lines = std::equal_range(checked.addresses.begin(), checked.addresses.end(),
                                        std::pair<std::uint64_t, std::size_t>(holder.address.value(), 0),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto at = lines.first; at != lines.second; ++at)
      (skip_held ? left : refused).add(at->second, ledger::held_text(holder) + (skip_held ? "; left out" : ""));
    // second_reading searches this list with binary_search, so it must grow in ascending order:
    // the holders have to come in the order the addresses were asked for.
    if (skip_held) checked.left_out.push_back(holder.address.value());
    return true;
  });
}

/// The second reading, as the ledger's import takes it.
ledger::ImportRows second_reading(InputLines& lines, const Checked& checked, const RowDefaults& defaults,
                                  const Stop& stop) {
  // The function returned keeps references to the lines, the checked result and the defaults,
  // which must outlive it; `stop` is copied. It returns Done also when `each` ended the reading
  // with false, since the ledger then knows the reason itself.
  return [&lines, &checked, &defaults, stop](const std::function<bool(const ledger::ImportRow&)>& each) -> Result<Done> {
    // Lines are numbered from 1, so 0 can mean that no line changed.
    std::size_t changed = 0;
    Result<Done> read = lines.each_line([&](std::size_t number, std::string_view text) {
      // Returning false ends each_line without an error, which is why the stop is asked again
      // after the reading.
      if (stop.wanted()) return false;
      // The heading is known by its line number; a file without one has 0 there, which no line
      // matches.
      if (blank_line(text) || number == checked.heading_line) return true;
      const LineReading reading = read_line(text, number, checked.layout, defaults);
      const auto* row = std::get_if<ledger::ImportRow>(&reading);
      // All lines passed the first reading with the same layout and defaults, so one that fails
      // now has other text than before.
      if (row == nullptr) changed = number;
      if (row == nullptr) return false;
      // A left-out address answers true and goes on without reaching `each`; for the others the
      // answer of `each` decides whether to go on.
      return std::binary_search(checked.left_out.begin(), checked.left_out.end(), row->address.value()) || each(*row);
    });
    if (!read) return read;
    if (stop.wanted()) return Error{"stopped by " + signal_name(stop.signal())};
    if (changed != 0) return Error{lines.shown() + ":" + std::to_string(changed) + ": the line changed while it was imported"};
    return Done{};
  };
}

// Puts together why the import ended, whether its rows were taken back, and the exit status. Rows
// left behind matter to the user because they go on holding their addresses.
int report_stopped(const Invocation& call, const ledger::ImportStopped& stopped, const std::string& file,
                   const Stop& stop) {
  std::string why = stopped.why.text;
  if (stopped.row) why = file + ":" + std::to_string(stopped.row->line) + ": " + why + ", taken while the import went on";
  if (stopped.left_behind)
    why += "; the rows added so far could not be taken back (" + stopped.left_behind->text +
           "): they hold their addresses until the next nvledger import takes them back";
  else why += "; nothing of " + file + " was imported";
  failure(call.output, why);
  // A caught signal gives the shell's usual status, 130 for SIGINT (128 + 2); otherwise it is a
  // plain failure.
  return stop.wanted() ? 128 + stop.signal() : kExitFailure;
}

/// The rows checked and left out; now they go onto the ledger.
int add_rows(const Invocation& call, ledger::Ledger& ledger, InputLines& lines, const Checked& checked,
             const RowDefaults& defaults, LineNotes& left) {
  // The stop signals are asked for here, once the checks are over and rows are about to be
  // written.
  const Stop stop{.signals = call.env.catch_stop_signals != nullptr ? &call.env.catch_stop_signals() : nullptr};
  const ledger::ImportRequest request{
      .source = lines.shown(), .rows = second_reading(lines, checked, defaults, stop), .skip_held = call.skip_held,
      .left_out = [&left](const ledger::ImportRow& row, const ledger::Record& holder) {
        // The ledger was checked earlier, so another station may have taken an address since; such
        // rows join the same notes as those check_holders left out, and count in the closing line.
        left.add(row.line, ledger::held_text(holder) + "; left out: taken while the import went on");
      }};
  const ledger::ImportOutcome outcome = ledger.import(request);
  // Reported before the outcome is looked at, so the notes appear for a stopped import as well.
  left.report(call.output, lines.shown());
  if (const auto* stopped = std::get_if<ledger::ImportStopped>(&outcome))
    return report_stopped(call, *stopped, lines.shown(), stop);
  const std::int64_t rows = std::get<ledger::Imported>(outcome).rows;
  call.output.out += "imported " + std::to_string(rows) + (rows == 1 ? " address" : " addresses") + " from " +
                     lines.shown() + (left.count() == 0 ? "" : ", left out " + std::to_string(left.count()) + " held") +
                     "\n";
  return kExitOk;
}

void report_taken_back(Output& output, const std::vector<ledger::TakenBack>& taken) {
  for (const ledger::TakenBack& back : taken)
    output.err += "nvledger: an import of " + back.source + " by station " + back.station + ", begun at " +
                  back.begun_at + ", had not ended: its " + std::to_string(back.rows) + " rows were taken back\n";
}

}  // namespace

// The order matters: the file is checked first, then the ledger opened, unfinished imports taken
// back, holders looked up, and rows added last. Until add_rows, this import has added no row.
// `args` must hold the file's name.
int import_file(const Invocation& call) {
  Result<InputLines> lines = InputLines::open(call.args[0]);
  if (!lines) return failure(call.output, lines.error().text);
  // The clock is read once, so all rows without a time of their own share one, and it matches the
  // time in the run's name.
  const std::string at = ledger::utc_text(call.env.open.clock());
  const RowDefaults defaults{.at = at, .station = call.env.open.station, .run = "import of " + lines->shown() + ", " + at};
  LineNotes refused, left;
  Result<Checked> checked = check_lines(*lines, defaults, refused);
  if (!checked) return failure(call.output, checked.error().text);
  std::unique_ptr<ledger::Ledger> ledger = open_for(call);
  if (!ledger) {
    // The file's own faults are still worth telling when the ledger cannot be opened.
    refused.report(call.output, lines->shown());
    return kExitFailure;
  }
  // This has to come before check_holders: rows of an import that never ended would otherwise show
  // up as holders of their addresses.
  const Result<std::vector<ledger::TakenBack>> taken = ledger->take_back_imports();
  if (!taken) return failure(call.output, taken.error().text);
  report_taken_back(call.output, *taken);
  if (Result<Done> held = check_holders(*ledger, call.skip_held, *checked, refused, left); !held)
    return failure(call.output, held.error().text);
  refused.report(call.output, lines->shown());
  if (refused.count() != 0)
    return failure(call.output, "nothing of " + lines->shown() + " was imported: " + std::to_string(refused.count()) +
                                    (refused.count() == 1 ? " line is" : " lines are") + " refused");
  // No line is refused here, so no address is doubled and each held one made one note. Equal
  // counts thus mean that all were left out, or that the file had no rows (0 and 0).
  if (checked->addresses.size() == left.count())
    return failure(call.output, lines->shown() + " holds no address to import: nothing was imported");
  return add_rows(call, *ledger, *lines, *checked, defaults, left);
}

}  // namespace nvburn::nvledger
