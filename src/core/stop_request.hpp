#pragma once

#include <string>

namespace catfield {

// SIGINT, SIGTERM and SIGHUP ask the run to stop: the handler only records the signal;
// the run looks at it between pieces of work and ends with a report and the status
// 128 + the signal's number, leaving no file half-written.
void installStopSignalHandlers();

// The signal that asked the run to stop, or 0.
int stopSignal();

// Throws the stop's RunError when a signal has asked the run to stop.
void throwIfStopRequested();

// The output file being written now (its final name), for the stop's report; empty
// while none is. Set by the main thread only.
void setFileInProgress(const std::string& name);

}  // namespace catfield
