// browser.h: headless Chromium driven through its DevTools protocol on a pair of pipes, for tests that load a
// page as a reader's browser does: console errors, the boxes and pixels of what it shows, and its print.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace nvburn::testing {

/// Chromium's program: NVBURN_CHROMIUM where set, else `chromium` or
/// `chromium-browser` on PATH; none where none is installed.
std::optional<std::string> chromium_binary();

/// One headless Chromium with a profile of its own, started by the test and
/// ended with it. Every wait for it is bounded.
class Browser {
 public:
  /// Starts `binary`; none, with `error`, when it does not answer.
  static std::unique_ptr<Browser> start(const std::string& binary, const TempDir& dir, std::string& error);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  /// Sends one command (to `session`, or to the browser) and returns its
  /// answer: its "result", or an object with "error" when the browser
  /// refused it or did not answer in time. Events that come meanwhile are kept.
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                      const std::string& session = "");
  /// Waits for the event `method` of `session`; false when it did not come in time.
  bool wait_event(const std::string& method, const std::string& session);
  /// Every event so far.
  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  Browser() = default;
  std::optional<nlohmann::json> next_message(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;  ///< the pipes the browser reads commands from and writes answers to
  std::string buffer_;
  int last_id_ = 0;
  std::vector<nlohmann::json> events_;
};

/// A tab of the browser, on a session of its own.
class BrowserPage {
 public:
  explicit BrowserPage(Browser& browser);
  /// Loads `url` and waits for its load event; false when it did not come.
  bool load(const std::string& url);
  /// The console's errors of this tab: messages of level error, uncaught
  /// exceptions, and resources refused or not found.
  std::vector<std::string> errors() const;
  /// The value of a JavaScript expression in the page.
  nlohmann::json evaluate(const std::string& expression);
  /// The pixels of a box of the page, in CSS pixels from its top left, as PNG.
  std::string screenshot(double x, double y, double width, double height);
  /// The page printed as the browser prints it, with its own page size, as PDF.
  std::string print_pdf();

 private:
  Browser& browser_;
  std::string session_;
};

/// An image as rows of RGBA pixels.
struct Pixels {
  unsigned width = 0, height = 0;
  std::vector<std::uint32_t> rgba;
};
/// The pixels of a PNG; none when it cannot be read.
std::optional<Pixels> decode_png(const std::string& png);

/// How much of an image is not its most common colour, and how many colours it has.
struct PixelSpread {
  double other_share = 0;      ///< 0 for an image of one colour
  std::size_t colours = 0;
};
PixelSpread pixel_spread(const Pixels& pixels);

/// The bytes of a base64 text.
std::string base64_decode(const std::string& text);

}  // namespace nvburn::testing
