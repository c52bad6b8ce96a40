// capture_console.h: a console that records what a run prints and answers from a script.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/console.h"

namespace nvburn::testing {

class CaptureConsole final : public Console {
 public:
  /// `keys` is what the operator would type, read one line at a time;
  /// `progress`: as if standard error were a terminal, so the progress
  /// lines are kept.
  /// `columns`: the width of the terminal that shows standard output; by
  /// default one wider than any line, so texts are kept whole.
  explicit CaptureConsole(std::string keys = {}, bool progress = false, unsigned columns = kWhole)
      : keys_(std::move(keys)), progress_(progress), columns_(columns) {}

  static constexpr unsigned kWhole = 100000;

  void out(std::string_view text) override { out_ += text; }
  void hint(std::string_view text) override {
    err_ += "nvburn: ";
    err_ += text;
    err_ += '\n';
  }
  int read_key() override {
    ++reads_;
    if (pos_ >= keys_.size()) return EOF;
    const int first = static_cast<unsigned char>(keys_[pos_]);
    const std::size_t end = keys_.find('\n', pos_);
    pos_ = end == std::string::npos ? keys_.size() : end + 1;
    return first;
  }

  /// Keeps the longest form as the line, which a wide terminal shows, and every form.
  void progress(std::initializer_list<std::string_view> forms) override {
    progress_lines_.emplace_back(forms.size() > 0 ? *forms.begin() : std::string_view());
    progress_forms_.emplace_back(forms.begin(), forms.end());
  }
  bool shows_progress() const override { return progress_; }
  unsigned output_columns() const override { return columns_; }

  const std::string& out() const { return out_; }
  /// Every progress line shown, in order.
  const std::vector<std::string>& progress_lines() const { return progress_lines_; }
  /// The forms of each progress line, longest first.
  const std::vector<std::vector<std::string>>& progress_forms() const { return progress_forms_; }
  const std::string& err() const { return err_; }
  int key_reads() const { return reads_; }

 private:
  std::string keys_;
  std::size_t pos_ = 0;
  std::string out_, err_;
  int reads_ = 0;
  bool progress_ = false;
  unsigned columns_;
  std::vector<std::string> progress_lines_;
  std::vector<std::vector<std::string>> progress_forms_;
};

}  // namespace nvburn::testing
