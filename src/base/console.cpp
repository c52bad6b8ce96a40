// console.cpp: the process console.
#include "base/console.h"

namespace nvburn {

void StdConsole::out(std::string_view text) {
  if (failed_) return;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (!written || std::fflush(stdout) != 0) failed_ = true;
}

void StdConsole::hint(std::string_view text) {
  std::fflush(stdout);  // keep the order of the two streams on a shared terminal
  std::fprintf(stderr, "nvburn: %.*s\n", static_cast<int>(text.size()), text.data());
}

int StdConsole::read_key() {
  std::fflush(stdout);
  const int first = std::getchar();
  // The rest of the typed line is not the tool's business, but a line left in
  // the buffer would be read by whatever reads standard input next.
  for (int c = first; c != EOF && c != '\n';) c = std::getchar();
  return first;
}

}  // namespace nvburn
