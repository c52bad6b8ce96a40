// stop_request.cpp: a run that a stop signal stopped, and the run's view of the stop signals.
#include "main/stop_request.h"

namespace nvburn {

void end_stopped(const StopRequest& stop, const std::string& how, const std::string& then) {
  throw RunStopped{128 + stop.signal(), how + signal_name(stop.signal()) + then};
}

StopRequest install_stop_handlers() { return StopRequest(catch_stop_signals()); }

}  // namespace nvburn
