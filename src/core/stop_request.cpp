// The stop of a run: the signal handler, the stop request of the thread and the report of a stop.
// SPDX-License-Identifier: MIT
#include "core/stop_request.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "core/run_error.hpp"

namespace catfield {

namespace {
// Written by the signal handler on whichever thread takes the signal and read by every
// worker: an atomic gives the readers a defined value where a volatile sig_atomic_t is a
// data race between threads, and a lock-free one is safe to touch in a handler.
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");
std::mutex fileInProgressMutex;
std::string fileInProgress;
thread_local const std::atomic<bool>* threadStopFlag = nullptr;

extern "C" void recordStopSignal(int signal) {
  // The handler may run between a failing call and the interrupted code's look at errno.
  const int savedErrno = errno;
  // The first signal is the one the run reports.
  int none = 0;
  receivedSignal.compare_exchange_strong(none, signal);
  errno = savedErrno;
}

}  // namespace

const char* stopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}
void installStopSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = recordStopSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a blocking call that a signal interrupts can return with EINTR instead of
  // being resumed.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// The flag carries no other data with it, so the readers need no ordering.
int stopSignal() { return receivedSignal.load(std::memory_order_relaxed); }

// Keeping the previous flag lets scopes nest on one thread, provided they end in the reverse
// order.
ScopedStopFlag::ScopedStopFlag(const std::atomic<bool>* flag) : previous_(threadStopFlag) { threadStopFlag = flag; }
ScopedStopFlag::~ScopedStopFlag() { threadStopFlag = previous_; }
const std::atomic<bool>* currentStopFlag() { return threadStopFlag; }

bool stopRequested() {
  return receivedSignal.load(std::memory_order_relaxed) != 0 ||
         (threadStopFlag != nullptr && threadStopFlag->load(std::memory_order_relaxed));
}

void throwIfStopRequested() {
  const int signal = receivedSignal.load(std::memory_order_relaxed);
  const bool requested = threadStopFlag != nullptr && threadStopFlag->load(std::memory_order_relaxed);
  if (signal == 0 && !requested) return;
  std::string file;
  {
    std::lock_guard<std::mutex> lock(fileInProgressMutex);
    file = fileInProgress;
  }
  std::string message = signal != 0 ? std::string(stopSignalName(signal)) + " received " : "stop requested ";
  message += file.empty() ? "between two output files" : "while writing " + file + ", which was not finished";
  message += "; every file finished before it is complete";
  RunError error("stopping", "the run", 0, message);
  error.exitStatus = signal != 0 ? 128 + signal : 1;
  throw error;
}

void setFileInProgress(const std::string& name) {
  std::lock_guard<std::mutex> lock(fileInProgressMutex);
  fileInProgress = name;
}

}  // namespace catfield
