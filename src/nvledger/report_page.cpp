// report_page.cpp: the page's head, its style for screen and print, the figures at a glance, and its sections.
#include "nvledger/report_page.h"

#include "util/text_format.h"
#include "nvledger/report_charts.h"
#include "nvledger/report_svg.h"
#include "nvledger/report_tables.h"

namespace nvburn::nvledger {

namespace {

// Nothing is fetched when the page is viewed, and nothing runs: a page
// mailed or opened from a share shows the same, and text from the ledger
// can never become a script.
constexpr const char* kPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">\n";

// The class names here are the ones the chart and table code writes into its markup, such as
// "left", "forecast", "axis", "edge" and "n", so renaming one means changing both sides. A drawn
// line has no stroke of its own: without its rule it would not be seen. In print, the
// table-header-group rule repeats a table's headings on each sheet, and the exact colour
// adjustment keeps fills that a browser may otherwise drop.
constexpr const char* kStyle = R"(<style>
:root { color-scheme: light; }
body { font: 14px/1.4 system-ui, "DejaVu Sans", sans-serif; color: #111; background: #fff; margin: 0 auto;
  max-width: 1100px; padding: 1em 1.5em; }
h1 { font-size: 1.5em; margin: 0 0 .2em; }
h2 { font-size: 1.2em; margin: 1.6em 0 .4em; border-bottom: 1px solid #888; }
header p { margin: .2em 0; }
.glance { display: flex; flex-wrap: wrap; gap: .6em 2.2em; margin: .8em 0 0; }
.glance dt { font-size: .85em; color: #333; }
.glance dd { margin: 0; font-size: 1.35em; font-weight: 600; }
figure { margin: .6em 0; }
svg.chart { display: block; width: 100%; height: auto; max-width: 1000px; }
svg.patterns { position: absolute; width: 0; height: 0; overflow: hidden; }
svg text { font: 11px system-ui, "DejaVu Sans", sans-serif; fill: #111; }
svg text.small { font-size: 10px; fill: #333; }
svg .axis { stroke: #333; stroke-width: 1; }
svg .grid { stroke: #bbb; stroke-width: .6; }
svg .edge { fill: none; stroke: #333; stroke-width: .6; }
svg .left { fill: none; stroke: #0072B2; stroke-width: 2.5; }
svg .forecast { fill: none; stroke: #D55E00; stroke-width: 2.5; stroke-dasharray: 7 4; }
svg .forecast-end { fill: #D55E00; }
svg .now { stroke: #555; stroke-dasharray: 2 3; }
figcaption { font-size: .9em; color: #333; }
table { border-collapse: collapse; margin: .5em 0 1em; font-size: .9em; }
caption { text-align: left; font-weight: 600; padding: .3em 0; }
th, td { border: 1px solid #aaa; padding: .15em .5em; text-align: left; vertical-align: top; }
thead th { background: #eee; }
td.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
footer { margin-top: 2em; font-size: .85em; color: #333; }
@page { size: A4; margin: 12mm; }
@media print {
  body { font-size: 9pt; max-width: none; padding: 0; }
  h2 { break-after: avoid; }
  figure, tr, .glance { break-inside: avoid; }
  thead { display: table-header-group; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
</style>
)";

// Neither text is escaped here. A caller with a text from the ledger has to pass it through
// html_text first; the calls below give fixed words, formatted numbers and figures already worked
// out.
std::string glance_item(const std::string& what, const std::string& value) {
  return "<div><dt>" + what + "</dt><dd>" + value + "</dd></div>";
}

// Needs figures.week_rate to be set whenever report.pool is, since it is dereferenced on the
// pool's presence alone. Without a pool its items are left out rather than shown as 0.
std::string glance(const ledger::Report& report, const Figures& figures) {
  std::string html = "<dl class=\"glance\">";
  html += glance_item("Programmed", grouped_number(figures.totals.of(ledger::State::Programmed)));
  html += glance_item("Failed", grouped_number(figures.totals.of(ledger::State::Failed)));
  html += glance_item("Yield", yield_text(figures.yield));
  html += glance_item("Stations", grouped_number(static_cast<long long>(figures.stations.size())));
  // The full count, not the length of report.open, which may hold only the oldest of them.
  html += glance_item("Reservations open", grouped_number(report.open_count));
  if (report.pool) {
    html += glance_item("Pool left", grouped_number(report.pool->left));
    // The same last-week forecast as the chart's dashed line; "never" stands for a rate that gives
    // no day.
    html += glance_item("Pool runs out", figures.week_rate->runs_out ? *figures.week_rate->runs_out : "never");
    // An item of its own only while the pool is under its threshold, so a page without it has no
    // warning to show.
    if (ledger::under_warning(*report.pool)) html += glance_item("Pool warning", "under its threshold");
  }
  return html + "</dl>\n";
}

// The names of the ledger and the station are free text and go through html_text; the window's
// times are put in as they stand.
std::string header(const ledger::Report& report, const Figures& figures) {
  const ledger::ReportWindow& window = report.window;
  std::string html = "<header><h1>The line&#39;s report</h1>\n<p>From <time>" + window.since + "</time> to <time>" +
                     window.until + "</time> (UTC), " +
                     (window.station ? "station " + html_text(*window.station) : std::string("every station")) +
                     ", on the ledger " + html_text(report.ledger) + ".</p>\n";
  return html + glance(report, figures) + "</header>\n";
}

/// A section with its heading, a chart above its table, or `none` where there is nothing to draw.
std::string section(const std::string& id, const std::string& title, const std::string& chart, const std::string& caption,
                    const std::string& table, const std::string& none = "") {
  // The id serves twice: "pool" names the section, and "pool-heading" ties the heading to it for
  // screen readers. It has to be unique on the page, which is why charts and tables carry prefixes
  // such as "chart-pool" and "table-pool". Title, caption and `none` are taken as HTML already.
  std::string html = "<section id=\"" + id + "\" aria-labelledby=\"" + id + "-heading\"><h2 id=\"" + id + "-heading\">" +
                     title + "</h2>\n";
  // An empty chart is the sign for nothing to draw: the caption goes with it, and `none` stands
  // above the table instead.
  if (chart.empty()) return html + "<p>" + none + "</p>\n" + table + "</section>\n";
  return html + "<figure>" + chart + "<figcaption>" + caption + "</figcaption></figure>\n" + table + "</section>\n";
}

// Picks for each section whether its chart is drawn. The tables are built even when their rows are
// empty, and then show their headings alone under the sentence that says why.
std::string sections(const ledger::Report& report, const Figures& figures) {
  std::string html = section("hours", "Boards per hour and station", report.hours.empty() ? "" : hours_chart(report, figures),
                             "Each bar is one hour of one station; the table gives each bar&#39;s numbers.",
                             hours_table(report, figures), "No row reached its state in the window.");
  // A missing yield, not a yield of 0, selects the sentence: a station line with failures only
  // still gets its chart.
  html += section("yield", "Yield per station", figures.yield ? yield_chart(figures) : "",
                  "Programmed boards as a share of the boards written (programmed and failed).", yield_table(figures),
                  "No board was written in the window.");
  html += section("causes", "Failures by cause", report.causes.empty() ? "" : causes_chart(report),
                  "The runs&#39; own words for each failure.", causes_table(report), "No failure in the window.");
  // pool_table dereferences the pool and its rates, so it may be called only inside this branch.
  if (report.pool)
    html += section("pool", "The pool", pool_chart(report, figures),
                    "Addresses left, and where the last week&#39;s rate takes them.", pool_table(report, figures));
  else
    html += section("pool", "The pool", "", "", "", "The ledger has no pool: each station takes its files&#39; NODEID.");
  // This section and the next have no chart at all, so their explanation is passed as `none` to
  // come out above the table.
  html += section("stations", "Stations&#39; last rows", "", "", last_rows_table(figures),
                  "How long each station has stood still at the end of the window.");
  // One row reads "1 row reserved or writing"; 0 and 2 both take "rows".
  html += section("open", "Reservations still open", "", "", open_table(report),
                  grouped_number(report.open_count) + (report.open_count == 1 ? " row" : " rows") +
                      " reserved or writing when the report was made.");
  return html;
}

}  // namespace

// Joins the head, the shared patterns, the header, the sections and the footer into one string;
// the caller gets a whole document and nothing is written here.
std::string report_page(const ledger::Report& report, const Figures& figures, int refresh) {
  // The charset comes first, because a browser looks for it only near the start of a file.
  // kPageMark follows at once: a file without it near its start is not taken for a page of this
  // command, and so is not replaced.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" + std::string(kPageMark) +
                     "\n" + kPolicy + "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // 0 or less writes no tag, and the page stays as it was loaded; 30 has it loaded again every 30
  // seconds.
  if (refresh > 0) html += format_text("<meta http-equiv=\"refresh\" content=\"%d\">\n", refresh);
  // The empty data: icon keeps a browser from asking the server for a favicon, and the policy's
  // img-src lets it through. The patterns go into the body once, for bars in any chart to refer to
  // by id.
  html += "<title>The line&#39;s report, " + report.window.since + " to " + report.window.until + "</title>\n" +
          "<link rel=\"icon\" href=\"data:,\">\n" + kStyle + "</head>\n<body>\n" + chart_patterns();
  html += header(report, figures) + "<main>\n" + sections(report, figures) + "</main>\n";
  return html + "<footer>Made by nvledger report at <time>" + report.made_at +
         "</time>. Every number of a chart is in the table beneath it.</footer>\n</body>\n</html>\n";
}

}  // namespace nvburn::nvledger
