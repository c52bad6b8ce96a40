// stop_request.cpp: a run that a stop signal stopped.
#include "main/stop_request.h"

namespace nvburn {

void end_stopped(const StopRequest& stop, const std::string& how, const std::string& then) {
  throw RunStopped{128 + stop.signal(), how + signal_name(stop.signal()) + then};
}

}  // namespace nvburn
