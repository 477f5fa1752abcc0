// Pieces of work spread over threads of their own, the calling thread taking any that no new thread can.
// SPDX-License-Identifier: MIT
#pragma once

#include <system_error>
#include <thread>
#include <vector>

namespace catfield {

// Runs work(piece) for pieces 0..pieces-1: piece 0 on the calling thread and each other on
// a thread of its own where one can be started. Where the system gives no further thread,
// the calling thread runs the pieces left, so the work is done either way.
template <typename Work>
void runPiecesOnThreads(int pieces, const Work& work) {
  std::vector<std::thread> helpers;
  int piece = 1;
  for (; piece < pieces; ++piece) {
    try {
      helpers.emplace_back(work, piece);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pieces > 0) work(0);
  for (; piece < pieces; ++piece) work(piece);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace catfield
