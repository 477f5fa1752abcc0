// The threads of one realization's pass: which of its parts run on threads of their own, and on how many.
// SPDX-License-Identifier: MIT
#include "sim/pass_threads.hpp"

#include <algorithm>

namespace catfield {

PassThreads passThreadsFor(int threads) {
  threads = std::clamp(threads, 1, MAX_PASS_THREADS);
  PassThreads chosen;
  chosen.pathOnOwnThread = threads >= 2;
  chosen.drawsOnOwnThread = threads >= 3;
  // Two search threads in epochs search more slowly than one searching alone (an epoch's
  // step costs its thread two to three times a lone search's), so epochs start at three
  // search threads and one draw thread beside the path's.
  chosen.drawThreads = threads >= 5 ? (threads + 1) / 4 : 1;
  chosen.searchThreads = threads >= 5 ? threads - 1 - chosen.drawThreads : 1;
  return chosen;
}

}  // namespace catfield
