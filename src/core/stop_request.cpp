// The stop of a run: the signal handler, the stop request of the thread and the report of a stop.
#include "core/stop_request.hpp"

#include <csignal>
#include <cstring>
#include <mutex>

#include "core/run_error.hpp"

namespace catfield {

namespace {
// A signal handler may portably write only a few kinds of object, and this type is one of them.
volatile std::sig_atomic_t receivedSignal = 0;
std::mutex fileInProgressMutex;
std::string fileInProgress;
thread_local const std::atomic<bool>* threadStopFlag = nullptr;

extern "C" void recordStopSignal(int signal) {
  // The first signal is kept, so later ones do not change the reported name or the exit status.
  if (receivedSignal == 0) receivedSignal = signal;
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

int stopSignal() { return receivedSignal; }

// Keeping the previous flag lets scopes nest on one thread, provided they end in the reverse
// order.
ScopedStopFlag::ScopedStopFlag(const std::atomic<bool>* flag) : previous_(threadStopFlag) { threadStopFlag = flag; }
ScopedStopFlag::~ScopedStopFlag() { threadStopFlag = previous_; }
const std::atomic<bool>* currentStopFlag() { return threadStopFlag; }

bool stopRequested() {
  return receivedSignal != 0 || (threadStopFlag != nullptr && threadStopFlag->load(std::memory_order_relaxed));
}

void throwIfStopRequested() {
  // The signal is read once, so the message and the exit status agree even if one arrives in
  // between.
  const int signal = receivedSignal;
  const bool requested = threadStopFlag != nullptr && threadStopFlag->load(std::memory_order_relaxed);
  if (signal == 0 && !requested) return;
  std::string file;
  {
    std::lock_guard<std::mutex> lock(fileInProgressMutex);
    // The name is copied under the lock, so the message is built without holding it.
    file = fileInProgress;
  }
  std::string message = signal != 0 ? std::string(stopSignalName(signal)) + " received " : "stop requested ";
  message += file.empty() ? "between two output files" : "while writing " + file + ", which was not finished";
  message += "; every file finished before it is complete";
  RunError error("stopping", "the run", 0, message);
  // SIGINT, which is 2, gives 130; a caller's request without a signal gives 1.
  error.exitStatus = signal != 0 ? 128 + signal : 1;
  throw error;
}

void setFileInProgress(const std::string& name) {
  std::lock_guard<std::mutex> lock(fileInProgressMutex);
  fileInProgress = name;
}

}  // namespace catfield
