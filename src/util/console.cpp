// console.cpp: the process console.
#include "util/console.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/secrets.h"

namespace nvburn {

namespace {

// More than anyone types as an answer.
constexpr int kLongestAnswerLine = 4096;

// Back to the start of the line, and everything up to its end erased.
constexpr const char* kWipeLine = "\r\033[K";

}  // namespace

StdConsole::StdConsole() : StdConsole(stdout, stderr, stdin, ::isatty(STDERR_FILENO) == 1) {}

StdConsole::StdConsole(std::FILE* out, std::FILE* err, std::FILE* in, bool progress)
    : out_(out), err_(err), in_(in), progress_(progress), shared_(same_destination(::fileno(out), ::fileno(err))) {}

bool same_destination(int out, int err) {
  struct stat a{}, b{};
  if (::fstat(out, &a) != 0 || ::fstat(err, &b) != 0) return false;
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  if (::isatty(out) != 1 || ::isatty(err) != 1) return false;
  if (a.st_rdev == b.st_rdev) return true;
  // /dev/tty and the terminal's own name are two devices of one screen.
  const pid_t session = ::tcgetsid(out);
  return session != -1 && session == ::tcgetsid(err);
}

StdConsole::~StdConsole() { wipe_progress(); }

void StdConsole::out(std::string_view text) {
  wipe_progress();
  if (failed_) return;
  const bool written = std::fwrite(text.data(), 1, text.size(), out_) == text.size();
  if (!text.empty()) line_open_ = text.back() != '\n';
  if (written && std::fflush(out_) == 0) return;
  failed_ = true;
  error_ = errno;
}

std::string StdConsole::output_error() const { return error_ != 0 ? std::strerror(error_) : ""; }

std::string output_failure(const Console& con) {
  const std::string why = con.output_error();
  return "standard output could not be written" + (why.empty() ? "" : " (" + why + ")");
}

// A password given anywhere (a ledger's location typed as an argument) is
// never echoed back.
void StdConsole::hint(std::string_view text) {
  wipe_progress();
  std::fflush(out_);  // keep the order of the two streams on a shared terminal
  const std::string shown = without_secrets(text);
  begin_error_line();
  std::fprintf(err_, "%.*s%s\n", static_cast<int>(kHintPrefix.size()), kHintPrefix.data(), shown.c_str());
}

// Only the shared file gets the line end: a log of standard error alone, or
// a terminal that shows it alone, sees its lines as they always were.
void StdConsole::begin_error_line() {
  if (shared_ && line_open_) std::fputc('\n', err_);
  line_open_ = false;
}

int StdConsole::read_key() {
  std::fflush(out_);
  const int first = std::getc(in_);
  // The rest of the typed line is not the tool's business, but a line left in
  // the buffer would be read by whatever reads standard input next. A line
  // that never ends (standard input on /dev/zero) is left after a screenful.
  int skipped = 0;
  for (int c = first; c != EOF && c != '\n' && skipped < kLongestAnswerLine; ++skipped) c = std::getc(in_);
  return first;
}

std::string fit_to_width(std::initializer_list<std::string_view> forms, std::string_view prefix, unsigned columns) {
  const std::size_t width = columns > 0 ? columns - 1 : 0;
  std::string line;
  for (std::string_view form : forms) {
    line.assign(prefix).append(form);
    if (line.size() <= width) return line;
  }
  return line.substr(0, width);
}

unsigned terminal_columns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return Console::kDefaultColumns;
  return size.ws_col;
}

unsigned StdConsole::output_columns() const { return terminal_columns(out_); }

// The line ends in an erase, so a shorter line leaves nothing of a longer one.
// The width is asked each time: the window may have been resized meanwhile.
void StdConsole::progress(std::initializer_list<std::string_view> forms) {
  if (!progress_) return;
  const std::string line = fit_to_width(forms, kHintPrefix, terminal_columns(err_));
  begin_error_line();  // its carriage return would take back standard output's open line
  std::fprintf(err_, "\r%s\033[K", line.c_str());
  std::fflush(err_);
  showing_ = true;
}

void StdConsole::wipe_progress() {
  if (!showing_) return;
  std::fputs(kWipeLine, err_);
  std::fflush(err_);
  showing_ = false;
}

}  // namespace nvburn
