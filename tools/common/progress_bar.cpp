// The progress bar of the tools' long work, where that work also notices a signal that asks it to stop.
// SPDX-License-Identifier: MIT
#include "common/progress_bar.hpp"

#include <cstdio>

#include "common/tool_stop.hpp"

namespace catfield::tools {
namespace {

// Draws a percentage bar on standard error, redrawn only when the whole percent changes. The flag
// is kept per thread and nothing here clears it, so a silenced thread stays silent; its updates
// still notice a stop, as that check comes before the drawing.
thread_local bool progressBarsSilenced = false;

}  // namespace

void silenceProgressBarsOnThisThread() { progressBarsSilenced = true; }

ProgressBar::ProgressBar(std::string label, long long total)
    : label_(std::move(label)), total_(total > 0 ? total : 1), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(long long done) {
  throwIfToolStopped();
  draw(done);
}

void ProgressBar::draw(long long done) {
  if (finished_ || progressBarsSilenced) return;
  const int percent = static_cast<int>(100 * done / total_);
  if (percent == shownPercent_) return;
  if (shownPercent_ < 0 && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
  shownPercent_ = percent;
  constexpr int WIDTH = 40;
  const int filled = percent * WIDTH / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled, "########################################",
               WIDTH - filled, "", percent);
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (finished_) return;
  finished_ = true;
  if (shownPercent_ >= 0) {
    // draw() does nothing once finished_ is set, so the flag is lifted for the last redraw at
    // 100%. The call bypasses update() because the destructor comes through here and must not
    // throw the stop.
    finished_ = false;
    draw(total_);
    finished_ = true;
    std::fputc('\n', stderr);
  }
}

}  // namespace catfield::tools
