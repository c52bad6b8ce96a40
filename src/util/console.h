// console.h: the operator's console: the tool's own texts, hints, and the one key it may ask for.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace nvburn {

/// What begins every line the tool writes on standard error.
inline constexpr std::string_view kHintPrefix = "nvburn: ";

/// Everything the tool says or asks goes through a Console, so a whole run can
/// be captured in-process.
struct Console {
  virtual ~Console() = default;
  /// The tool's fixed texts, byte for byte, to standard output; nothing is added.
  virtual void out(std::string_view text) = 0;
  /// A diagnostic for a person: "nvburn: <text>\n" on standard error. Never
  /// touches standard output.
  virtual void hint(std::string_view text) = 0;
  /// Flushes standard output, then reads one line of standard input and returns
  /// its first character, or EOF at the end of input.
  virtual int read_key() = 0;
  /// Whether some text of `out` could not be written (a closed pipe, a full
  /// disk): the log of the run is no longer whole.
  virtual bool output_failed() const { return false; }
  /// The system's reason why a text of `out` could not be written ("Broken
  /// pipe"), or "" while every text could be.
  virtual std::string output_error() const { return {}; }
  /// Shows a line to a person watching standard error on a terminal, in the
  /// place of the line shown before, until the next text of `out` or `hint`
  /// wipes it: the first of `forms`, the longest first, that fits in the
  /// terminal's width, or else the last one cut to it. Nothing when no person
  /// watches: a log stays exact.
  virtual void progress(std::initializer_list<std::string_view> forms) { (void)forms; }
  /// Whether `progress` shows anything, so that no line is made for nothing.
  virtual bool shows_progress() const { return false; }
  /// The width of the terminal that shows standard output, for texts made
  /// to fit it: 80 when standard output is no terminal or it does not say
  /// (a log, a pipe into a line PC's screen).
  virtual unsigned output_columns() const { return kDefaultColumns; }

  static constexpr unsigned kDefaultColumns = 80;
};

/// The console of the process: stdout, stderr and stdin. Standard output is
/// flushed after every text, so a log holds each line the moment it is
/// printed, whatever ends the process next. Where both streams reach one
/// file or one terminal (`2>&1`, a shared screen), a line of standard error
/// that would follow a text of standard output without a line end begins on
/// a line of its own; standard output keeps its bytes.
class StdConsole final : public Console {
 public:
  /// The process's own streams; the progress line shows when standard error
  /// is a terminal.
  StdConsole();
  /// Other streams, and whether the progress line shows on `err`.
  StdConsole(std::FILE* out, std::FILE* err, std::FILE* in, bool progress);
  /// Wipes a progress line still shown.
  ~StdConsole() override;
  StdConsole(const StdConsole&) = delete;
  StdConsole& operator=(const StdConsole&) = delete;

  void out(std::string_view text) override;
  void hint(std::string_view text) override;
  int read_key() override;
  bool output_failed() const override { return failed_; }
  std::string output_error() const override;
  void progress(std::initializer_list<std::string_view> forms) override;
  bool shows_progress() const override { return progress_; }
  unsigned output_columns() const override;

 private:
  void wipe_progress();
  /// Ends the shared line that standard output left open, before a line of
  /// standard error.
  void begin_error_line();

  std::FILE* out_;
  std::FILE* err_;
  std::FILE* in_;
  bool progress_;
  bool showing_ = false;  ///< a progress line stands on the terminal
  bool shared_;           ///< `out_` and `err_` reach one file or one terminal
  bool line_open_ = false;  ///< the last byte on the shared file is no line end
  bool failed_ = false;
  int error_ = 0;  ///< errno of the write that failed
};

/// The width of the terminal on `stream`: 80 when it is none or does not say.
unsigned terminal_columns(std::FILE* stream);

/// The progress line `prefix` + form that a terminal of `columns` columns
/// shows whole: the first form whose line leaves the last column free (a
/// line that reaches it may wrap, and a wrapped line cannot be taken back),
/// or else the last form's line cut to that width.
std::string fit_to_width(std::initializer_list<std::string_view> forms, std::string_view prefix, unsigned columns);

/// Whether the descriptors `out` and `err` write to one file (one device and
/// inode: `2>&1`, one log opened twice, one pipe) or to one terminal (the
/// same device, or the controlling terminal of one session).
bool same_destination(int out, int err);

/// "standard output could not be written (Broken pipe)": what a run or a
/// listing says when `con` lost its standard output.
std::string output_failure(const Console& con);

}  // namespace nvburn
