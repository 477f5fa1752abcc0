// SIGINT, SIGTERM and SIGHUP for the tools: noticed between pieces of work, reported, and ended with 128 + the signal.
// SPDX-License-Identifier: MIT
#include "common/tool_stop.hpp"

#include <csignal>
#include <string>

#include "core/run_error.hpp"
#include "core/stop_request.hpp"

namespace catfield::tools {

void throwIfToolStopped() {
  const int signal = stopSignal();
  if (signal == 0) {
    // A caller's stop request (the packages' Ctrl-C) stops a tool as it stops a run.
    throwIfStopRequested();
    return;
  }
  const char* name = signal == SIGINT    ? "SIGINT"
                     : signal == SIGTERM ? "SIGTERM"
                     : signal == SIGHUP  ? "SIGHUP"
                                         : "a signal";
  RunError error(
      "stopping", "catfield-tools", 0,
      std::string(name) + " received; the work was stopped, and every file is either complete or as it was before");
  error.exitStatus = 128 + signal;
  throw error;
}

}  // namespace catfield::tools
