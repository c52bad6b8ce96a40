// report_svg.h: the few SVG shapes the report's charts are drawn with, in a frame 760 wide that the page scales.
#pragma once

#include <string>
#include <string_view>

#include "nvledger/report_figures.h"

namespace nvburn::nvledger {

/// The frame of every chart, and where its labels end and its plot begins.
inline constexpr double kChartWidth = 760, kLabelRight = 150, kPlotLeft = 156, kPlotRight = 748;

/// A text from the ledger for HTML and SVG: control characters and bytes
/// that are no UTF-8 written \xHH, then &, <, >, " and ' as entities.
std::string html_text(std::string_view stored);

/// A coordinate: "12.5".
std::string svg_number(double value);
/// The opening of a chart `height` high, with its title and its description in words (both HTML already).
std::string svg_open(const std::string& id, double height, const std::string& title, const std::string& desc);
/// A text (HTML already) at (x, y), anchored "start", "middle" or "end", of the class `css`.
std::string svg_text(double x, double y, const std::string& text, std::string_view anchor = "start",
                     std::string_view css = "");
std::string svg_rect(double x, double y, double w, double h, const std::string& fill);
/// A line of the class `css` ("axis", "grid", ...).
std::string svg_line(double x1, double y1, double x2, double y2, std::string_view css);
/// A text from the ledger cut to `most` characters, whole in the tooltip of its group.
std::string svg_label(double x, double y, const std::string& stored, std::size_t most, std::string_view anchor = "end");
/// A legend entry: a swatch of `fill`, then its name; returns its width too.
std::string svg_swatch(double x, double y, const std::string& fill, const std::string& name, double& width);

/// The fill of a state's bars: its colour, under its pattern where it has one.
std::string state_fill(const ReportedState& shown);

}  // namespace nvburn::nvledger
