// report_svg.cpp: SVG elements as text, every value from the ledger escaped.
#include "nvledger/report_svg.h"

#include <algorithm>

#include "util/text_format.h"
#include "nvledger/forms.h"

namespace nvburn::nvledger {

// Makes the text printable first, then escapes it in one pass, so the & of an entity is not
// escaped again: <A&B> becomes &lt;A&amp;B&gt;. Text that is HTML already must not come through
// here.
std::string html_text(std::string_view stored) {
  std::string text;
  // The loop binds to a member of the temporary, which keeps the temporary alive until the loop
  // ends.
  for (char c : shown_cell(stored).text) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\'': text += "&#39;"; break;
      default: text += c;
    }
  }
  return text;
}

std::string svg_number(double value) { return format_text("%.1f", value); }

// Leaves the svg element open: the caller adds the shapes and the closing tag. The title's and
// desc's ids are made from `id`, which must be unique on the page.
std::string svg_open(const std::string& id, double height, const std::string& title, const std::string& desc) {
  return "<svg id=\"" + id + "\" class=\"chart\" viewBox=\"0 0 " + svg_number(kChartWidth) + " " + svg_number(height) +
         "\" role=\"img\" aria-labelledby=\"" + id + "-title " + id + "-desc\" xmlns=\"http://www.w3.org/2000/svg\">"
         "<title id=\"" + id + "-title\">" + title + "</title><desc id=\"" + id + "-desc\">" + desc + "</desc>\n";
}

// "start" is SVG's default anchor and is left out.
std::string svg_text(double x, double y, const std::string& text, std::string_view anchor, std::string_view css) {
  return "<text x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\"" +
         (anchor == "start" ? std::string() : " text-anchor=\"" + std::string(anchor) + "\"") +
         (css.empty() ? std::string() : " class=\"" + std::string(css) + "\"") + ">" + text + "</text>";
}

// SVG allows no negative width or height, so one is drawn as 0.
std::string svg_rect(double x, double y, double w, double h, const std::string& fill) {
  return "<rect x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\" width=\"" + svg_number(std::max(w, 0.0)) +
         "\" height=\"" + svg_number(std::max(h, 0.0)) + "\" fill=\"" + fill + "\"/>";
}

std::string svg_line(double x1, double y1, double x2, double y2, std::string_view css) {
  return "<line x1=\"" + svg_number(x1) + "\" y1=\"" + svg_number(y1) + "\" x2=\"" + svg_number(x2) + "\" y2=\"" +
         svg_number(y2) + "\" class=\"" + std::string(css) + "\"/>";
}

// Cut by characters, never inside one: a byte that continues a character
// goes with it.
std::string svg_label(double x, double y, const std::string& stored, std::size_t most, std::string_view anchor) {
  const std::string shown = shown_cell(stored).text;
  // Counts a character at its first byte and stops at number `most`, whose place the ellipsis
  // takes: "abcdef" with 4 gives "abc" and the ellipsis. A text of fewer characters stays whole.
  std::size_t characters = 0, end = 0;
  for (; end < shown.size(); ++end)
    if ((static_cast<unsigned char>(shown[end]) & 0xC0) != 0x80 && ++characters == most) break;
  const bool cut = end < shown.size();
  // Escaped only after the cut, which could otherwise split an entity.
  const std::string text = cut ? html_text(shown.substr(0, end)) + "\xE2\x80\xA6" : html_text(shown);
  return "<g><title>" + html_text(stored) + "</title>" + svg_text(x, y, text, anchor) + "</g>";
}

// The width is an estimate, 6.5 for each byte of the name: 10 letters give 93. The caller uses it
// to place the next entry.
std::string svg_swatch(double x, double y, const std::string& fill, const std::string& name, double& width) {
  width = 28 + 6.5 * static_cast<double>(name.size());
  return svg_rect(x, y - 10, 12, 12, fill) + "<rect x=\"" + svg_number(x) + "\" y=\"" + svg_number(y - 10) +
         "\" width=\"12\" height=\"12\" class=\"edge\"/>" + svg_text(x + 16, y, name);
}

// The id must match that of a pattern chart_patterns() puts on the page.
std::string state_fill(const ReportedState& shown) {
  if (shown.pattern.empty()) return std::string(shown.colour);
  return "url(#fill-" + std::string(ledger::state_name(shown.state)) + ")";
}

}  // namespace nvburn::nvledger
