// messages.cpp: the status each message gives the process.
#include "core/messages.h"

namespace nvburn {

int exit_status(MessageCode code, int value) {
  if (code == MessageCode::AutoLoadComplete) return 0;
  if (code == MessageCode::Usage && value == kUsageAsked) return 0;
  return 2;
}

}  // namespace nvburn
