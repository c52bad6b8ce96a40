// report_tables.cpp: HTML tables of the report, headed by their columns, each number right-aligned.
#include "nvledger/report_tables.h"

#include <chrono>

#include "util/text_format.h"
#include "ledger/clock.h"
#include "nvledger/report_charts.h"
#include "nvledger/report_svg.h"

namespace nvburn::nvledger {

namespace {

/// A cell: a text from the ledger or of the report, or a number.
struct Cell {
  // Plain text, not HTML: HtmlTable::add escapes it, so an entity written here would show as its
  // letters.
  std::string text;
  // Sets the class "n", which aligns the cell to the right; without effect where heads_row is set.
  bool number = false;
  bool heads_row = false;  ///< the row's own heading (a station, a quantity)
};

Cell count(std::int64_t n) { return {.text = grouped_number(n), .number = true}; }
Cell heading(const std::string& stored) { return {.text = stored, .heads_row = true}; }

/// A table `id` with its caption, its column headings and rows.
class HtmlTable {
 public:
  // Caption and column headings go in as HTML already, unlike the cells, which is why captions
  // write an apostrophe as an entity and cells write it plainly.
  HtmlTable(const std::string& id, const std::string& caption, const std::vector<std::string>& columns) {
    html_ = "<table id=\"" + id + "\"><caption>" + caption + "</caption><thead><tr>";
    for (const std::string& column : columns) html_ += "<th scope=\"col\">" + column + "</th>";
    html_ += "</tr></thead><tbody>\n";
  }
  void add(const std::vector<Cell>& cells) {
    html_ += "<tr>";
    for (const Cell& cell : cells) {
      // The tag carries its attribute, and the closing tag takes just its first two letters, th or
      // td. Another kind of cell needs a name of two letters too, or a change to that cut.
      const std::string tag = cell.heads_row ? "th scope=\"row\"" : cell.number ? "td class=\"n\"" : "td";
      html_ += "<" + tag + ">" + html_text(cell.text) + "</" + tag.substr(0, 2) + ">";
    }
    html_ += "</tr>\n";
  }
  // Returns the closed table without changing html_, so rows have to be added before this call to
  // be in the result.
  std::string end() { return html_ + "</tbody></table>\n"; }

 private:
  std::string html_;
};

// Appends a column for each state shown, in the order of shown_states, whose entries are indexes
// into kReportedStates. add_counts walks the same list, and that alone keeps numbers under their
// headings.
std::vector<std::string> with_states(std::vector<std::string> columns, const Figures& figures) {
  for (std::size_t n : figures.shown_states) columns.emplace_back(ledger::state_name(kReportedStates[n].state));
  return columns;
}

void add_counts(std::vector<Cell>& row, const ledger::StateCounts& counts, const Figures& figures) {
  for (std::size_t n : figures.shown_states) row.push_back(count(counts.of(kReportedStates[n].state)));
}

// No day means that the pool does not run out at that rate.
std::string rate_cell(const std::optional<std::string>& runs_out) { return runs_out ? *runs_out : "never"; }

// From 08:00:00 to 09:30:00 is 5,400. A `from` later than `to` gives 0, and so does a time that
// cannot be read, so an age is never negative.
long long seconds_since(const std::string& from, const std::string& to) {
  const auto a = ledger::parse_utc(from), b = ledger::parse_utc(to);
  return a && b ? std::max(0LL, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count())) : 0;
}

}  // namespace

// Keeps the order of report.hours, and names the station on each row so that a row can be read
// alone. Without hours only the headings are left.
std::string hours_table(const ledger::Report& report, const Figures& figures) {
  HtmlTable table("table-hours", "Rows that reached their state, by station and hour (UTC)",
                  with_states({"Station", "Hour (UTC)"}, figures));
  for (const ledger::StationHour& hour : report.hours) {
    std::vector<Cell> row{heading(hour.station), {.text = hour_text(hour.hour)}};
    add_counts(row, hour.counts, figures);
    table.add(row);
  }
  return table.end();
}

std::string yield_table(const Figures& figures) {
  std::vector<std::string> columns = with_states({"Station"}, figures);
  // After the states, so each row below has to add its yield after its counts.
  columns.emplace_back("Yield");
  HtmlTable table("table-yield", "Each station&#39;s rows of the window and its yield", columns);
  for (const StationFigures& station : figures.stations) {
    std::vector<Cell> row{heading(station.station)};
    add_counts(row, station.totals, figures);
    row.push_back({.text = yield_text(station.yield), .number = true});
    table.add(row);
  }
  // Taken from the figures' own totals, not added up here; the row is there even for a single
  // station.
  std::vector<Cell> all{heading("all stations")};
  add_counts(all, figures.totals, figures);
  all.push_back({.text = yield_text(figures.yield), .number = true});
  table.add(all);
  return table.end();
}

std::string causes_table(const ledger::Report& report) {
  HtmlTable table("table-causes", "The window&#39;s failures by cause, as the runs recorded it",
                  {"Failures", "Message", "Reason", "Last failure"});
  for (const ledger::CauseCount& cause : report.causes) {
    const bool unknown = cause.message.empty() && cause.reason.empty();
    table.add({count(cause.count), {.text = unknown ? cause_label(cause) : cause.message}, {.text = cause.reason},
               {.text = cause.last}});
  }
  // The table is closed first, because the paragraph about the rest may not stand inside it.
  std::string html = table.end();
  if (report.other_failures > 0)
    html += "<p>And " + grouped_number(report.other_failures) +
            " failures of other causes: <code>nvledger list --state failed --json</code> lists each failure.</p>\n";
  return html;
}

// Needs the pool and both rates: they are dereferenced with no check, so the caller asks for
// report.pool first.
std::string pool_table(const ledger::Report& report, const Figures& figures) {
  const ledger::PoolOutlook& pool = *report.pool;
  const PoolRate &window = *figures.window_rate, &week = *figures.week_rate;
  HtmlTable table("table-pool", "The pool " + pool.pool.first.colon_text() + " to " +
                                    pool.pool.last.colon_text() + " at the end of the window",
                  {"", "Addresses"});
  table.add({heading("in the pool"), count(pool.size)});
  // Derived from the other two, so the three rows agree: 1,000 in the pool with 900 left shows 100
  // used.
  table.add({heading("used"), count(pool.size - pool.left)});
  table.add({heading("left"), count(pool.left)});
  table.add({heading("used in the window"), count(window.used)});
  table.add({heading("a day, over the window"), {.text = rate_text(window.per_day), .number = true}});
  table.add({heading("runs out, at the window's rate"), {.text = rate_cell(window.runs_out), .number = true}});
  table.add({heading(format_text("used in the last %d days", ledger::kRateDays)), count(week.used)});
  table.add({heading(format_text("a day, over the last %d days", ledger::kRateDays)), {.text = rate_text(week.per_day), .number = true}});
  table.add({heading("runs out, at that rate"), {.text = rate_cell(week.runs_out), .number = true}});
  // A pool without thresholds gives an empty text and gets no such row.
  if (const std::string thresholds = threshold_text(pool.warning); !thresholds.empty())
    table.add({heading("warns"), {.text = thresholds + (ledger::under_warning(pool) ? ": under it now" : "")}});
  // A second table, built beside the first and joined to it at the end. Its loop reads
  // hour_starts, pool_hours and pool_left at one index, so all three must cover the same hours.
  HtmlTable hours("table-pool-hours", "The pool hour by hour: addresses drawn, and left at the hour&#39;s end",
                  {"Hour (UTC)", "Drawn", "Left"});
  for (std::size_t n = 0; n < figures.pool_left.size(); ++n)
    hours.add({heading(hour_text(figures.hour_starts[n])), count(report.pool_hours[n]), count(figures.pool_left[n])});
  return table.end() + hours.end();
}

std::string last_rows_table(const Figures& figures) {
  HtmlTable table("table-stations", "Each station&#39;s latest row before the end of the window",
                  {"Station", "Last row (UTC)", "Idle", "Run"});
  // A station with no row before the window's end has neither a last row nor an idle time, and is
  // left out.
  for (const StationFigures& station : figures.stations)
    if (station.last && station.idle)
      table.add({heading(station.station), {.text = station.last->at}, {.text = duration_text(*station.idle), .number = true},
                 {.text = station.last->run}});
  return table.end();
}

// Ages run to the time the report was made, not to the window's end, for these rows are open at
// that moment whatever window was asked for.
std::string open_table(const ledger::Report& report) {
  HtmlTable table("table-open", "The rows reserved or writing when the report was made, oldest first",
                  {"Address", "State", "Station", "Location", "Model", "Reserved at (UTC)", "Age"});
  for (const ledger::Record& row : report.open)
    table.add({heading(row.address.colon_text()), {.text = std::string(ledger::state_name(row.state))},
               {.text = row.station}, {.text = row.location}, {.text = row.model}, {.text = row.reserved_at},
               {.text = duration_text(seconds_since(row.reserved_at, report.made_at)), .number = true}});
  std::string html = table.end();
  // report.open may hold fewer rows than were counted: with 50 held of 320, the note says so. The
  // cast lets a signed count be compared with a size.
  if (report.open_count > static_cast<std::int64_t>(report.open.size()))
    html += "<p>The oldest " + grouped_number(static_cast<long long>(report.open.size())) + " of " +
            grouped_number(report.open_count) + ": <code>nvledger reserved</code> lists all.</p>\n";
  return html;
}

}  // namespace nvburn::nvledger
