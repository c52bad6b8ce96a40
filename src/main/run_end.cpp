// run_end.cpp: ending a run with a message.
#include "main/run_end.h"

namespace nvburn {

void report_and_exit(MessageCode code, int value) { throw RunEnd{code, value}; }

void report_and_exit(const MessageEnd& end, Console& con) {
  if (!end.hint.empty()) con.hint(end.hint);
  report_and_exit(end.code, end.value);
}

}  // namespace nvburn
