// messages.cpp: how a run ends early, and the status each message gives the process.
#include "core/messages.h"

namespace nvburn {

int exit_status(MessageCode code, int value) {
  if (code == MessageCode::AutoLoadComplete) return 0;
  if (code == MessageCode::Usage && value == kUsageAsked) return 0;
  return 2;
}

void report_and_exit(MessageCode code, int value) { throw RunEnd{code, value}; }

}  // namespace nvburn
