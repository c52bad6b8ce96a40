// reaches_up.cpp: a ledger file that includes the run driver, indented and in angle brackets.
  #  include <main/options.h>

namespace nvburn::ledger {
int reaches_up() { return 0; }
}  // namespace nvburn::ledger
