// Work shared out over threads by index, each index once, the first exception rethrown.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>

namespace catfield::tools {

// Calls work(i) for every i in 0..count-1 on up to `threads` new threads, each index
// exactly once, and waits for them. Work on different indices must not share
// mutable state; results kept per index are then the same for any number of threads.
// The first exception thrown by any call is rethrown here once every thread has
// stopped; indices not yet started are then skipped.
void forEachIndexInParallel(std::size_t count, int threads, const std::function<void(std::size_t)>& work);

}  // namespace catfield::tools
