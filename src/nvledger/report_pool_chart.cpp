// report_pool_chart.cpp: the pool's addresses left over the window, and its forecast on from there.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "util/text_format.h"
#include "ledger/clock.h"
#include "nvledger/report_charts.h"
#include "nvledger/report_svg.h"

namespace nvburn::nvledger {

namespace {

using Instant = std::chrono::system_clock::time_point;

// The plot spans x 76 to 740 and y 26 to 200. SVG's y grows downwards, so kBottom is the larger.
// The 50 below the plot hold the time labels at 216 and the legend around 234; the 76 to the left
// hold the address counts.
constexpr double kHeight = 250, kLeft = 76, kRight = 740, kTop = 26, kBottom = 200;

/// Where times and counts of addresses fall in the frame: the window, then
/// as long again after it for the forecast.
class PoolFrame {
 public:
  // The frame is twice the window: for a window of 7 days it covers 14, with the window's end in
  // the middle. `most` is raised to at least 1 so that y() can divide by it even for a pool with
  // nothing left.
  PoolFrame(Instant since, Instant until, double most)
      : since_(since), until_(until), end_(until + (until - since)), most_(std::max(most, 1.0)) {}
  // The window's start falls at 76, its end at 408 and the frame's end at 740; a time outside is
  // held at the nearer edge. The window must have a length, as the whole span is the divisor.
  double x(Instant at) const {
    const double whole = seconds(end_ - since_);
    return kLeft + (kRight - kLeft) * std::clamp(seconds(at - since_) / whole, 0.0, 1.0);
  }
  // Turned upside down for SVG: 0 addresses lie at 200, half of `most` at 113, and `most` itself
  // at 26.
  double y(double left) const { return kBottom - (kBottom - kTop) * std::clamp(left / most_, 0.0, 1.0); }
  Instant until() const { return until_; }
  Instant end() const { return end_; }
  double most() const { return most_; }
  // In floating point, so that parts of a second and of a day are not lost in the divisions.
  static double seconds(std::chrono::system_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::duration<double>>(d).count();
  }

 private:
  Instant since_, until_, end_;
  double most_;
};

// The blank at the end parts this point from the next, so points can simply be joined in a
// polyline's list.
std::string point(double x, double y) { return svg_number(x) + "," + svg_number(y) + " "; }

// Begins with the count at the window's start, then sets each hour's count at that hour's end,
// since pool_left holds what remained after the hour's draws. hour_starts has to be as long as
// pool_left.
std::string past_line(const Figures& figures, const PoolFrame& frame, Instant since, std::int64_t start) {
  std::string points = point(frame.x(since), frame.y(static_cast<double>(start)));
  for (std::size_t n = 0; n < figures.pool_left.size(); ++n) {
    const std::optional<Instant> hour = ledger::parse_utc(figures.hour_starts[n]);
    // The last hour may reach past the window: with an end at 10:30, the hour from 10:00 is drawn
    // at 10:30, not 11:00. An hour that cannot be read is put at the window's end.
    const Instant end = hour ? std::min(*hour + std::chrono::hours(1), frame.until()) : frame.until();
    points += point(frame.x(end), frame.y(static_cast<double>(figures.pool_left[n])));
  }
  return "<polyline class=\"left\" points=\"" + points + "\"/>";
}

// At the last week's rate from the window's end: down to none, where that
// comes within the frame, marked with its day.
std::string forecast_line(const ledger::PoolOutlook& pool, const PoolRate& rate, const PoolFrame& frame) {
  const double left = static_cast<double>(pool.left);
  // The room for the forecast, in days; as long as the window itself.
  const double frame_days = PoolFrame::seconds(frame.end() - frame.until()) / 86'400.0;
  const bool runs_out = rate.days_left && *rate.days_left <= frame_days;
  const double days = runs_out ? *rate.days_left : frame_days;
  const Instant to = frame.until() + std::chrono::seconds(static_cast<long long>(days * 86'400.0));
  // With 1,000 left, 50 a day and room for 7 days, the line ends at 650. Where days_left is 6, it
  // ends after 6 days at exactly 0, free of rounding.
  const double end_left = runs_out ? 0.0 : std::max(0.0, left - rate.per_day * days);
  std::string svg = "<polyline class=\"forecast\" points=\"" + point(frame.x(frame.until()), frame.y(left)) +
                    point(frame.x(to), frame.y(end_left)) + "\"/>";
  // The mark needs the day's text as well as the point; a day beyond the frame has no mark here
  // and is told only in words.
  if (runs_out && rate.runs_out)
    svg += "<circle class=\"forecast-end\" cx=\"" + svg_number(frame.x(to)) + "\" cy=\"" + svg_number(frame.y(0)) +
           "\" r=\"4\"/>" + svg_text(frame.x(to), frame.y(0) - 10, "runs out on " + *rate.runs_out, "middle");
  return svg;
}

// Relies on the layout of utc_text: the month and day at characters 5 to 9, the hour and minute at
// 11 to 15. The year is dropped to keep the label short.
std::string time_label(Instant at) {
  const std::string text = ledger::utc_text(at);
  return text.substr(5, 5) + " " + text.substr(11, 5);
}

std::string axes(const PoolFrame& frame, Instant since) {
  std::string svg = svg_line(kLeft, kBottom, kRight, kBottom, "axis") + svg_line(kLeft, kTop, kLeft, kBottom, "axis");
  // Three grid lines, at none, half and the top: for a top of 1,100 they read 0, 550 and 1,100.
  for (int part = 0; part <= 2; ++part) {
    const double value = frame.most() * part / 2.0;
    svg += svg_line(kLeft, frame.y(value), kRight, frame.y(value), "grid") +
           svg_text(kLeft - 6, frame.y(value) + 4, grouped_number(std::llround(value)), "end", "small");
  }
  // The outer labels are anchored inwards, so neither runs past the end of the plot.
  for (const Instant at : {since, frame.until(), frame.end()})
    svg += svg_line(frame.x(at), kBottom, frame.x(at), kBottom + 4, "axis") +
           svg_text(frame.x(at), kBottom + 16, time_label(at), at == since ? "start" : at == frame.end() ? "end" : "middle",
                    "small");
  svg += svg_line(frame.x(frame.until()), kTop, frame.x(frame.until()), kBottom, "now") +
         svg_text(frame.x(frame.until()) + 4, kTop + 10, "end of the window", "start", "small");
  return svg;
}

std::string legend() {
  return "<line x1=\"" + svg_number(kLeft) + "\" y1=\"234\" x2=\"" + svg_number(kLeft + 24) + "\" y2=\"234\" class=\"left\"/>" +
         svg_text(kLeft + 30, 238, "addresses left") +
         "<line x1=\"" + svg_number(kLeft + 150) + "\" y1=\"234\" x2=\"" + svg_number(kLeft + 174) +
         "\" y2=\"234\" class=\"forecast\"/>" +
         svg_text(kLeft + 180, 238, format_text("forecast at the last %d days&#39; rate", ledger::kRateDays));
}

// Goes into the chart's desc as HTML, hence the entities. It gives the run-out day even where that
// lies beyond the frame.
std::string pool_desc(const ledger::PoolOutlook& pool, const PoolRate& rate, std::int64_t start,
                      const ledger::ReportWindow& window) {
  std::string desc = "A line of the pool&#39;s addresses left, from " + grouped_number(start) + " at " + window.since +
                     " to " + grouped_number(pool.left) + " at " + window.until + ", then a dashed line on at the last " +
                     std::to_string(ledger::kRateDays) + " days&#39; rate of " + rate_text(rate.per_day) + " a day";
  desc += rate.runs_out ? ": at that rate the pool runs out on " + *rate.runs_out + "." : ": at that rate it never runs out.";
  return desc + " The table below gives every number.";
}

}  // namespace

std::string pool_chart(const ledger::Report& report, const Figures& figures) {
  const std::optional<Instant> since = ledger::parse_utc(report.window.since), until = ledger::parse_utc(report.window.until);
  // An empty text tells section() that there is no chart, so a time that cannot be read costs the
  // drawing but not the table.
  if (!report.pool || !figures.week_rate || !since || !until) return {};
  // Counts back from the window's end: 900 left after hours that drew 60 and 40 means 1,000 at the
  // start. The 64-bit zero sets the type of the sum.
  const std::int64_t start =
      report.pool->left + std::accumulate(report.pool_hours.begin(), report.pool_hours.end(), std::int64_t{0});
  // A tenth more than the start, the line's highest point, keeps it clear of the upper edge.
  const PoolFrame frame(*since, *until, static_cast<double>(start) * 1.1);
  return svg_open("chart-pool", kHeight, "The pool&#39;s addresses left, and its forecast",
                  pool_desc(*report.pool, *figures.week_rate, start, report.window)) +
         axes(frame, *since) + past_line(figures, frame, *since, start) +
         forecast_line(*report.pool, *figures.week_rate, frame) + legend() + "</svg>\n";
}

}  // namespace nvburn::nvledger
