// text_console.h: the console that nvdecode hands to nvburn's code.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "util/console.h"

namespace nvburn::decode {

/// Collects everything for standard error: nvburn's own texts exactly as
/// nvburn prints them (standard output carries the map), and nvdecode's
/// diagnostics, each on a line of its own that begins "nvdecode: ".
class TextConsole final : public Console {
 public:
  explicit TextConsole(std::string& err) : err_(err) {}

  void out(std::string_view text) override { err_ += text; }
  void hint(std::string_view text) override {
    end_line();
    err_.append("nvdecode: ").append(text).append("\n");
  }
  /// No operator answers: nothing that nvdecode runs asks.
  int read_key() override { return EOF; }

  /// A line of nvdecode's own that needs no prefix.
  void line(std::string_view text) { err_ += text; }
  /// Ends a text of nvburn's that stopped without a line end, so that what
  /// follows starts on a line of its own.
  void end_line() {
    if (!err_.empty() && err_.back() != '\n') err_ += '\n';
  }

 private:
  std::string& err_;
};

}  // namespace nvburn::decode
