// report_text.cpp: the text form of the report, section by section.
#include "nvledger/report_text.h"

#include <algorithm>
#include <cctype>

#include "util/text_format.h"
#include "ledger/clock.h"
#include "nvledger/forms.h"

namespace nvburn::nvledger {

namespace {

// A station's name takes at most this many columns in a table, and at
// least this many where the other columns crowd it.
constexpr std::size_t kStationColumns = 20, kShortest = 8;

/// A text from the ledger as a terminal may show it, cut short to `most` columns.
TextCell cut(const std::string& stored, std::size_t most) {
  // A text that fits is returned whole, with no dots.
  TextCell cell = shown_cell(stored);
  if (cell.width <= most) return cell;
  TextCell shorter;
  // Walks the stored text, not its shown form, so that a character shown as an escape such as \x1B
  // is either kept whole or dropped whole.
  for (std::size_t at = 0; at < stored.size();) {
    std::size_t next = at + 1;
    while (next < stored.size() && (static_cast<unsigned char>(stored[next]) & 0xC0) == 0x80) ++next;
    const TextCell one = shown_cell(stored.substr(at, next - at));
    // Three columns are kept back for the dots: "abcdefghij" cut to 8 gives "abcde...", just 8
    // wide.
    if (shorter.width + one.width + 3 > most) break;
    shorter.text += one.text;
    shorter.width += one.width;
    at = next;
  }
  return {shorter.text + "...", shorter.width + 3};
}

// Takes bytes for columns, which holds only for ASCII. A text from the ledger goes through cut()
// instead, which measures it.
TextCell plain(const std::string& text) { return {text, text.size()}; }

/// Rows of cells, the first a heading, printed in aligned columns: text to the left, numbers to the right.
class TextTable {
 public:
  // One flag a column, true for right-aligned. Their number is the number of columns, and no row
  // may have more cells than that.
  explicit TextTable(std::vector<bool> right) : right_(std::move(right)) {}
  void add(std::vector<TextCell> row) { rows_.push_back(std::move(row)); }
  /// A line of its own between the rows, outside the columns.
  void add_line(const TextCell& line) { rows_.push_back({line}); }
  /// Prints the rows; a first column that would take a line past kReportColumns is cut short to fit.
  void print(std::size_t indent, std::string& out) {
    // The widths come first, over all rows, as no line can be padded before the widest cell is
    // known. Rows of one cell are passed over: a long station name on its own line must not widen
    // the first column.
    std::vector<std::size_t> widths(right_.size(), 0);
    for (const auto& row : rows_)
      for (std::size_t c = 0; c < row.size() && row.size() > 1; ++c) widths[c] = std::max(widths[c], row[c].width);
    // The indent, two blanks between neighbouring columns, then the columns themselves.
    std::size_t total = indent + 2 * (widths.size() - 1);
    for (std::size_t width : widths) total += width;
    if (total > kReportColumns && widths[0] > kShortest) {
      widths[0] = std::max(kShortest, widths[0] - (total - kReportColumns));
      for (auto& row : rows_)
        if (row.size() > 1 && row[0].width > widths[0]) row[0] = cut(row[0].text, widths[0]);
    }
    for (const auto& row : rows_) {
      if (row.size() == 1) {
        out += std::string(indent, ' ') + row.front().text + "\n";
        continue;
      }
      std::string line(indent, ' ');
      for (std::size_t c = 0; c < row.size(); ++c) {
        // Padded by shown width, not by bytes, so a name with characters of several bytes still
        // lines up.
        const std::string pad(widths[c] - row[c].width, ' ');
        line += (c == 0 ? "" : "  ") + (right_[c] ? pad + row[c].text : row[c].text + pad);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
  }

 private:
  std::vector<bool> right_;
  std::vector<std::vector<TextCell>> rows_;
};

std::string upper(std::string_view text) {
  std::string up(text);
  // The cast to unsigned char is needed: toupper is undefined for a negative char.
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

/// The first cells of a table whose further columns are the states shown.
TextTable state_table(const std::vector<TextCell>& first, const Figures& figures, std::size_t more) {
  std::vector<bool> right(first.size(), false);
  // The columns named in `first` hold text, to the left; the states and the `more` columns after
  // them hold numbers, to the right.
  right.insert(right.end(), figures.shown_states.size() + more, true);
  TextTable table(right);
  std::vector<TextCell> heading = first;
  for (std::size_t n : figures.shown_states) heading.push_back(plain(upper(ledger::state_name(kReportedStates[n].state))));
  // One heading whatever `more` is, so callers pass 0 or 1.
  if (more != 0) heading.push_back(plain("YIELD"));
  table.add(heading);
  return table;
}

// Follows shown_states as state_table does, so the two must change together for a count to stay
// under its state.
void add_counts(std::vector<TextCell>& row, const ledger::StateCounts& counts, const Figures& figures) {
  for (std::size_t n : figures.shown_states) row.push_back(plain(grouped_number(counts.of(kReportedStates[n].state))));
}

// Each station's hours under a line of its name; a day is written on its first hour only.
void hours_section(const ledger::Report& report, const Figures& figures, std::string& out) {
  out += "\nBoards per station and hour\n";
  if (report.hours.empty()) return void(out += "  no row reached its state in the window\n");
  TextTable table = state_table({plain("HOUR (UTC)")}, figures, 0);
  // The outer loop takes a station, the inner one all its hours in a row, moving the same index
  // on. Hours of a station have to be adjacent in report.hours, or its name would be printed again
  // for each run of them.
  for (std::size_t at = 0; at < report.hours.size();) {
    const std::string& station = report.hours[at].station;
    // Two columns fewer than a line, for the indent that print() adds.
    table.add_line(cut(station, kReportColumns - 2));
    // Empty again for each station, so the first hour under a name always shows its day.
    std::string day;
    for (; at < report.hours.size() && report.hours[at].station == station; ++at) {
      const std::string shown = hour_text(report.hours[at].hour);
      // The first 10 characters of hour_text are the day. On a repeated day, 11 blanks replace it
      // and the blank after it, so the hours stay one below the other.
      std::vector<TextCell> row{plain(shown.substr(0, 10) == day ? std::string(11, ' ') + shown.substr(11) : shown)};
      day = shown.substr(0, 10);
      add_counts(row, report.hours[at].counts, figures);
      table.add(row);
    }
  }
  table.print(2, out);
}

void yield_section(const Figures& figures, std::string& out) {
  out += "\nYield per station\n";
  if (figures.stations.empty()) return void(out += "  no station on record\n");
  TextTable table = state_table({plain("STATION")}, figures, 1);
  for (const StationFigures& station : figures.stations) {
    std::vector<TextCell> row{cut(station.station, kStationColumns)};
    add_counts(row, station.totals, figures);
    row.push_back(plain(yield_text(station.yield)));
    table.add(row);
  }
  std::vector<TextCell> all{plain("all stations")};
  add_counts(all, figures.totals, figures);
  all.push_back(plain(yield_text(figures.yield)));
  // With a single station this row would only repeat the one above it.
  if (figures.stations.size() > 1) table.add(all);
  table.print(2, out);
}

/// `text` in lines of at most `width` columns, each after `indent` blanks; a word wider than a line is cut.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
  std::string out, line;
  std::size_t used = 0;
  // Runs to text.size() inclusive: at the last word `end` is the size, and `end + 1` then ends the
  // loop. An empty text gives one empty word and no line.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const TextCell word = cut(text.substr(at, end - at), width);
    // The line is written out before a word that would not fit. At a width of 10, "one two three"
    // breaks after "one two": 7 columns, a blank and 5 more make 13.
    if (used != 0 && used + 1 + word.width > width) out += std::string(indent, ' ') + line + "\n", line.clear(), used = 0;
    line += (used == 0 ? "" : " ") + word.text;
    // Counts columns as shown, apart from the bytes in `line`.
    used += (used == 0 ? 0 : 1) + word.width;
    at = end + 1;
  }
  // The last line has no word after it to push it out, so it is written here.
  if (used != 0) out += std::string(indent, ' ') + line + "\n";
  return out;
}

void causes_section(const ledger::Report& report, std::string& out) {
  out += "\nFailures by cause\n";
  if (report.causes.empty()) return void(out += "  no failure in the window\n");
  // The widest count sets the column: beside 1,204 a count of 7 gets four blanks before it.
  std::size_t width = 0;
  for (const ledger::CauseCount& cause : report.causes) width = std::max(width, grouped_number(cause.count).size());
  for (const ledger::CauseCount& cause : report.causes) {
    const std::string count = grouped_number(cause.count);
    const std::string message = cause.message.empty() && cause.reason.empty() ? "(the cause is not on record)" : cause.message;
    // The 4 taken from the line are the two blanks on either side of the count.
    out += "  " + std::string(width - count.size(), ' ') + count + "  " +
           cut(message, kReportColumns - 4 - width).text + "\n";
    // Starts in the message's column and wraps, where the message itself is cut to one line.
    if (!cause.reason.empty()) out += wrapped(cause.reason, 4 + width, kReportColumns - 4 - width);
  }
  if (report.other_failures > 0)
    out += format_text("  and %s failures of other causes ('nvledger list --state failed' lists each)\n",
                       grouped_number(report.other_failures).c_str());
}

void last_rows_section(const Figures& figures, std::string& out) {
  out += "\nStations' last rows\n";
  TextTable table({false, false, true});
  table.add({plain("STATION"), plain("LAST ROW"), plain("IDLE")});
  // The table already holds its headings, so its rows cannot tell whether a station was added.
  // Without one, the sentence is printed and the table dropped.
  bool any = false;
  for (const StationFigures& station : figures.stations)
    if (station.last && station.idle) {
      table.add({cut(station.station, kStationColumns), plain(station.last->at), plain(duration_text(*station.idle))});
      any = true;
    }
  if (!any) return void(out += "  no row before the end of the window\n");
  table.print(2, out);
}

void open_section(const ledger::Report& report, std::string& out) {
  out += format_text("\nReservations still open: %s\n", grouped_number(report.open_count).c_str());
  // The count above already says 0, so no bare headings follow.
  if (report.open.empty()) return;
  TextTable table({false, false, false, false, true});
  table.add({plain("ADDRESS"), plain("STATE"), plain("STATION"), plain("LOCATION"), plain("AGE")});
  const std::optional<std::chrono::system_clock::time_point> now = ledger::parse_utc(report.made_at);
  for (const ledger::Record& row : report.open) {
    const std::optional<std::chrono::system_clock::time_point> since = ledger::parse_utc(row.reserved_at);
    // A time that cannot be read gives an age of 0, and a reservation later than the report is
    // raised to 0 where the row is added.
    const long long age = now && since ? std::chrono::duration_cast<std::chrono::seconds>(*now - *since).count() : 0;
    table.add({plain(row.address.colon_text()), plain(std::string(ledger::state_name(row.state))),
               cut(row.station, kStationColumns), cut(row.location, 12), plain(duration_text(std::max(0LL, age)))});
  }
  table.print(2, out);
  // Fewer rows held than counted means that the list is only the oldest part.
  if (report.open_count > static_cast<std::int64_t>(report.open.size()))
    out += "  ... the oldest " + grouped_number(static_cast<long long>(report.open.size())) + " ('nvledger reserved' lists all)\n";
}

// A rate that gives no day ends the line after "a day", where the page's table says "never".
std::string rate_line(const std::string& what, const PoolRate& rate) {
  std::string line = "  " + what + ": " + grouped_number(rate.used) + " used, " + rate_text(rate.per_day) + " a day";
  return line + (rate.runs_out ? "; runs out on " + *rate.runs_out + " at that rate\n" : "\n");
}

// Both rates are dereferenced once the pool is known to be there, so the figures must hold them
// for every report with a pool.
void pool_section(const ledger::Report& report, const Figures& figures, std::string& out) {
  if (!report.pool) return void(out += "\nPool\n  the ledger has no pool: each station takes its files' NODEID\n");
  const ledger::PoolOutlook& pool = *report.pool;
  out += "\nPool " + pool.pool.first.colon_text() + " to " + pool.pool.last.colon_text() + "\n";
  out += "  " + grouped_number(pool.size) + " addresses, " + grouped_number(pool.size - pool.left) + " used, " +
         grouped_number(pool.left) + " left\n";
  out += rate_line("the window", *figures.window_rate);
  out += rate_line(format_text("the last %d days", ledger::kRateDays), *figures.week_rate);
  if (const std::string thresholds = threshold_text(pool.warning); !thresholds.empty())
    out += "  warns " + thresholds + (ledger::under_warning(pool) ? ": under it now\n" : "\n");
}

}  // namespace

std::string report_text(const ledger::Report& report, const Figures& figures) {
  const ledger::ReportWindow& window = report.window;
  // 21 is the length of the words before the name, so the line stays within kReportColumns.
  std::string out = "Report of the ledger " + cut(report.ledger, kReportColumns - 21).text + "\n";
  out += "  " + window.since + " to " + window.until + (window.station ? "" : ", every station") + "\n";
  // A line of its own, as a station's name may be long; 10 columns go to the indent and the word
  // before it.
  if (window.station) out += "  station " + cut(*window.station, kReportColumns - 10).text + "\n";
  // Each section starts with its own blank line and appends to `out`, so sections can be moved or
  // left out without touching their neighbours.
  hours_section(report, figures, out);
  yield_section(figures, out);
  causes_section(report, out);
  last_rows_section(figures, out);
  open_section(report, out);
  pool_section(report, figures, out);
  return out;
}

}  // namespace nvburn::nvledger
