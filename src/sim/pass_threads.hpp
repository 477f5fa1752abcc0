// The threads of one realization's pass: which of its parts run on threads of their own, and on how many.
// SPDX-License-Identifier: MIT
#pragma once

namespace catfield {

// The most threads one realization's pass is given: beyond them the pass is bound by its
// path thread, its draws and the epochs' waits, and gains nothing measurable.
inline constexpr int MAX_PASS_THREADS = 12;
// The most threads that share a pass's draws.
inline constexpr int MAX_DRAW_THREADS = 8;

// Every choice gives the same realization.
struct PassThreads {
  // The path (the generator and the pending set) taken on a thread of its own, ahead of
  // the search and the draw on the calling thread.
  bool pathOnOwnThread = false;
  // The draws made on a thread of their own, in step order, behind the search on the
  // calling thread (a workspace's drawLater is then of no account).
  bool drawsOnOwnThread = false;
  // With drawsOnOwnThread, the threads that draw (1 to MAX_DRAW_THREADS): the steps are
  // dealt out to them in chunks, and a draw waits for its neighbours' draws where another
  // thread has them still to make.
  int drawThreads = 1;
  // With the path and the draws on threads of their own: the threads that search, the
  // calling thread included. Above 1 the steps are searched in epochs: every step of an
  // epoch against the informed cells as they stood before it, then against the cells of
  // the epoch's earlier steps.
  int searchThreads = 1;
};

// The threads of a pass on `threads` of them (1 to MAX_PASS_THREADS; fewer or more are
// clamped): 1, all on the calling thread; 2, the path on a thread of its own; 3 and 4,
// the draws on a third; from 5, the searches in epochs as well, on about three times as
// many threads as the draws, the path thread besides.
PassThreads passThreadsFor(int threads);

}  // namespace catfield
