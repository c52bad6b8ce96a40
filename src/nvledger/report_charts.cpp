// report_charts.cpp: the charts of boards per hour and station, of yield and of failures by cause.
#include "nvledger/report_charts.h"

#include <algorithm>
#include <array>

#include "util/text_format.h"
#include "nvledger/report_svg.h"

namespace nvburn::nvledger {

namespace {

/// How each pattern is drawn over its colour, in a tile of 6 by 6.
struct PatternShape {
  std::string_view name, shape;
};
// A name here must equal a ReportedState's pattern for chart_patterns to use it. The hatch has
// short strokes across two corners, reaching beyond the tile, so that its diagonals join up from
// tile to tile.
constexpr std::array<PatternShape, 4> kPatternShapes{{
    {"hatch", R"(<path d="M-1,1 L1,-1 M0,6 L6,0 M5,7 L7,5" stroke="#fff" stroke-width="1.4"/>)"},
    {"dots", R"(<circle cx="3" cy="3" r="1.3" fill="#000"/>)"},
    {"lines", R"(<path d="M0,1.5 H6 M0,4.5 H6" stroke="#000" stroke-width="0.9"/>)"},
    {"cross", R"(<path d="M0,0 L6,6 M6,0 L0,6" stroke="#fff" stroke-width="1.2"/>)"},
}};

// A station's band of bars, and the rows between bands.
constexpr double kBand = 30, kBandStep = 36;

/// Hours between labels on a time axis of `hours`, so that at most a dozen show.
std::size_t label_step(std::size_t hours) {
  // Takes the first step that needs at most 12 labels: 24 hours give a step of 2 and 12 labels,
  // 168 hours a step of 24 and 7 labels.
  for (std::size_t step : {1, 2, 3, 4, 6, 12, 24, 48, 72, 168, 336, 720})
    if (hours <= 12 * step) return step;
  // Beyond 8,640 hours the step is a twelfth, rounded up: 10,000 hours give 834.
  return (hours + 11) / 12;
}

// The width of one hour on the plot. The floor of 1 avoids a division by zero when there are no
// hours.
double hour_slot(const Figures& figures) {
  return (kPlotRight - kPlotLeft) / static_cast<double>(std::max<std::size_t>(figures.hour_starts.size(), 1));
}

// Each label gives the hour; the day goes under the first and under each that begins a day.
std::string hour_axis(const Figures& figures, double y) {
  std::string svg;
  const std::size_t step = label_step(figures.hour_starts.size());
  for (std::size_t n = 0; n < figures.hour_starts.size(); n += step) {
    // The text must be laid out as 2026-12-24T08:00: from position 11 come the hour and minute,
    // from position 5 the month and day.
    const std::string& hour = figures.hour_starts[n];
    const double x = kPlotLeft + hour_slot(figures) * static_cast<double>(n);
    svg += svg_line(x, y - 4, x, y, "axis") + svg_text(x, y + 12, hour.substr(11, 5), "middle", "small");
    // Compares with the hour labelled before, not with the hour just before, so a day that begins
    // between two labels is still named at the next one. The test for 0 comes first because there
    // is no earlier label to look up.
    if (n == 0 || hour.substr(0, 10) != figures.hour_starts[n - step].substr(0, 10))
      svg += svg_text(x, y + 24, hour.substr(5, 5), "middle", "small");
  }
  return svg;
}

// Adds up the states the report shows, and no others, so that the scale fits what the bars can
// hold.
std::int64_t reported_total(const ledger::StateCounts& counts) {
  std::int64_t total = 0;
  for (const ReportedState& shown : kReportedStates) total += counts.of(shown.state);
  return total;
}

// svg_swatch gives the width it took back through its last argument, and the next swatch starts
// there.
std::string legend(const Figures& figures, double y) {
  std::string svg;
  double x = kPlotLeft, width = 0;
  for (std::size_t n : figures.shown_states) {
    svg += svg_swatch(x, y, state_fill(kReportedStates[n]), std::string(ledger::state_name(kReportedStates[n].state)), width);
    x += width;
  }
  return svg;
}

/// One station's band, from `at` on: a stack of its states' bars for each hour with rows.
std::string station_band(const ledger::Report& report, std::size_t& at, double top, double tallest,
                         const Figures& figures) {
  // Rows of one station must stand together: the loop below runs until the name changes and leaves
  // `at` on the next station's first row. It always moves on by at least one row, which
  // hours_chart needs to come to an end.
  const std::string station = report.hours[at].station;
  const double slot = hour_slot(figures);
  std::string svg = svg_label(kLabelRight, top + kBand - 8, station, 22) +
                    svg_line(kPlotLeft, top + kBand, kPlotRight, top + kBand, "axis");
  for (; at < report.hours.size() && report.hours[at].station == station; ++at) {
    // The search needs hour_starts in ascending order with the row's hour among them. Hours
    // without rows have no entry in the report, so a bar's place comes from its hour and not from
    // its index.
    const auto hour = std::lower_bound(figures.hour_starts.begin(), figures.hour_starts.end(), report.hours[at].hour);
    // A tenth of the slot stays free on either side, the bar being 0.8 of it wide.
    const double x = kPlotLeft + slot * static_cast<double>(hour - figures.hour_starts.begin()) + slot * 0.1;
    // In SVG y grows downwards, so the stack starts at the band's base line and y shrinks with
    // each state.
    double y = top + kBand;
    for (std::size_t s : figures.shown_states) {
      const std::int64_t count = report.hours[at].counts.of(kReportedStates[s].state);
      // All stations share one scale: with a tallest total of 40, a count of 10 is 7.5 high in a
      // band of 30.
      const double h = kBand * static_cast<double>(count) / tallest;
      if (count != 0) svg += svg_rect(x, y - h, slot * 0.8, h, state_fill(kReportedStates[s]));
      y -= h;
    }
  }
  return svg;
}

// Names the states in the order in which station_band stacks them, so the words and the picture
// agree.
std::string hours_desc(const Figures& figures, std::int64_t tallest) {
  std::string desc = "A row of bars per station, a bar per hour of the window, each bar its states stacked from the "
                     "bottom: ";
  for (std::size_t s = 0; s < figures.shown_states.size(); ++s)
    desc += std::string(s == 0 ? "" : ", ") + std::string(ledger::state_name(kReportedStates[figures.shown_states[s]].state));
  return desc + ". The tallest bar stands for " + grouped_number(tallest) + " rows. The table below gives every number.";
}

/// A bar of the yield chart.
struct YieldBar {
  std::string name;
  // A share from 0 to 1, which yield_chart multiplies by the plot's width.
  double yield;
  bool line;  ///< the whole line's
};

}  // namespace

// Gives the page the fills as patterns named "fill-" and the state's name, in an SVG of no size
// that shows nothing itself. Each pattern is the state's colour with its shape on top, so states
// can be told apart without colour.
std::string chart_patterns() {
  std::string svg = "<svg class=\"patterns\" width=\"0\" height=\"0\" aria-hidden=\"true\" focusable=\"false\"><defs>";
  for (const ReportedState& shown : kReportedStates)
    for (const PatternShape& pattern : kPatternShapes)
      if (pattern.name == shown.pattern)
        svg += "<pattern id=\"fill-" + std::string(ledger::state_name(shown.state)) +
               "\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\">" +
               svg_rect(0, 0, 6, 6, std::string(shown.colour)) + std::string(pattern.shape) + "</pattern>";
  return svg + "</defs></svg>\n";
}

std::string hours_chart(const ledger::Report& report, const Figures& figures) {
  // Starts at 1, so the bars' heights are never divided by zero.
  std::int64_t tallest = 1;
  std::size_t bands = 0;
  for (std::size_t n = 0; n < report.hours.size(); ++n) {
    tallest = std::max(tallest, reported_total(report.hours[n].counts));
    // Counts a band where the station changes, the same rule by which station_band ends one; the
    // height would not fit if the two differed.
    if (n == 0 || report.hours[n].station != report.hours[n - 1].station) ++bands;
  }
  // 28 for the legend, 36 a band and 36 for the axis: three stations make 172.
  const double height = 28 + kBandStep * static_cast<double>(bands) + 36;
  std::string svg = svg_open("chart-hours", height, "Boards per hour and station", hours_desc(figures, tallest)) +
                    legend(figures, 16) + svg_text(kPlotRight, 16, "tallest bar: " + grouped_number(tallest), "end", "small");
  double top = 28;
  // station_band moves `at` forward through its reference; the loop itself only moves `top`, which
  // ends up below the last band, where the axis goes.
  for (std::size_t at = 0; at < report.hours.size(); top += kBandStep)
    svg += station_band(report, at, top, static_cast<double>(tallest), figures);
  return svg + hour_axis(figures, top + 2) + "</svg>\n";
}

std::string yield_chart(const Figures& figures) {
  std::vector<YieldBar> bars;
  for (const StationFigures& station : figures.stations)
    if (station.yield) bars.push_back({station.station, *station.yield, false});
  // The bar for all stations is added only beside two or more others, as it would merely repeat a
  // single one.
  if (figures.yield && bars.size() > 1) bars.push_back({"all stations", *figures.yield, true});
  // The 64 kept free on the right hold the figure that stands beside a full bar.
  const double height = 30 + 26.0 * static_cast<double>(bars.size()) + 6, width = kPlotRight - 64 - kPlotLeft;
  std::string svg = svg_open("chart-yield", height, "Yield per station",
                             "A bar per station from 0 to 100 %: the share of the boards it wrote that were "
                             "programmed, in figures beside it; the black bar is the whole line&#39;s. The table below "
                             "gives every number.");
  // Grid lines at 0, 25, 50, 75 and 100 % are drawn first, so the bars lie over them.
  for (int tick = 0; tick <= 100; tick += 25) {
    const double x = kPlotLeft + width * tick / 100.0;
    svg += svg_line(x, 22, x, height - 4, "grid") + svg_text(x, 16, format_text("%d %%", tick), "middle", "small");
  }
  double y = 28;
  for (const YieldBar& bar : bars) {
    svg += svg_label(kLabelRight, y + 13, bar.name, 22) +
           svg_rect(kPlotLeft, y, width * bar.yield, 18, bar.line ? "#000000" : "#009E73") +
           svg_text(kPlotLeft + width * bar.yield + 6, y + 13, yield_text(bar.yield));
    y += 26;
  }
  return svg + "</svg>\n";
}

std::string cause_label(const ledger::CauseCount& cause) {
  const std::string text = ledger::cause_text({.message = cause.message, .reason = cause.reason});
  return text.empty() ? "the cause is not on record" : text;
}

std::string causes_chart(const ledger::Report& report) {
  // Starts at 1 so that the division below is sound even if no cause has a count.
  std::int64_t most = 1;
  for (const ledger::CauseCount& cause : report.causes) most = std::max(most, cause.count);
  const double height = 10 + 40.0 * static_cast<double>(report.causes.size()), width = kChartWidth - 100;
  std::string svg = svg_open("chart-causes", height, "Failures by cause",
                             "A bar per cause of the window&#39;s failures, the most frequent first, its count beside "
                             "it; above each bar the run&#39;s message and reason. The table below gives them whole.");
  double y = 6;
  for (const ledger::CauseCount& cause : report.causes) {
    // Bars are scaled to the most frequent cause, whose bar is the full width; the least width of
    // 2 keeps a cause with 1 failure against 5,000 visible.
    const double w = std::max(2.0, width * static_cast<double>(cause.count) / static_cast<double>(most));
    svg += svg_label(10, y + 12, cause_label(cause), 110, "start") +
           svg_rect(10, y + 17, w, 14, state_fill(reported_state(ledger::State::Failed))) +
           svg_text(16 + w, y + 29, grouped_number(cause.count));
    // A cause takes 40: its label, a bar of 14 below it and a gap, matching the height worked out
    // above.
    y += 40;
  }
  return svg + "</svg>\n";
}

}  // namespace nvburn::nvledger
