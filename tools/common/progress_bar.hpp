// The progress bar of the tools' long work, where that work also notices a signal that asks it to stop.
// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

namespace catfield::tools {

// A progress bar on standard error that stays silent for work done within a second,
// so quick runs (and the tests) print nothing; once shown, it is redrawn in place.
// Worker threads keep their bars silent: several bars drawn in place at once would
// overwrite each other, and the thread that shares out the work shows its own.
void silenceProgressBarsOnThisThread();

class ProgressBar {
 public:
  ProgressBar(std::string label, long long total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Also ends the work (throws the stop's RunError) when a signal has asked the tool to stop.
  void update(long long done);
  void finish();

 private:
  void draw(long long done);

  std::string label_;
  long long total_;
  std::chrono::steady_clock::time_point start_;
  int shownPercent_ = -1;
  bool finished_ = false;
};

}  // namespace catfield::tools
