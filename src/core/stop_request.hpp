// The stop of a run: the signals that ask for it, the caller's stop request, and the report of a stop.
// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <string>

namespace catfield {

// SIGINT, SIGTERM and SIGHUP ask the run to stop: the handler only records the signal;
// the run looks at it between pieces of work and ends with a report and the status
// 128 + the signal's number, leaving no file half-written.
void installStopSignalHandlers();

// The signal that asked the run to stop, or 0.
int stopSignal();

// "SIGINT", "SIGTERM" or "SIGHUP" for the signals that stop a run, "a signal" for any other.
const char* stopSignalName(int signal);

// A caller's stop request for the runs of this thread: while the object lives, the
// thread's stop checks also look at `flag` (null: none). Worker threads take their run's
// flag from currentStopFlag() of the thread that starts them.
class ScopedStopFlag {
 public:
  explicit ScopedStopFlag(const std::atomic<bool>* flag);
  ~ScopedStopFlag();
  ScopedStopFlag(const ScopedStopFlag&) = delete;
  ScopedStopFlag& operator=(const ScopedStopFlag&) = delete;

 private:
  const std::atomic<bool>* previous_;
};
const std::atomic<bool>* currentStopFlag();

// True when a signal or this thread's stop request asks the run to stop.
bool stopRequested();

// Throws the stop's RunError when a signal or this thread's stop request has asked the
// run to stop.
void throwIfStopRequested();

// The output file being written now (its final name), for the stop's report; empty
// while none is. Set by the main thread only.
void setFileInProgress(const std::string& name);

}  // namespace catfield
