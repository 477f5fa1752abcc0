// The number of processors this process may run on, from its CPU affinity mask.
#include "core/processor_count.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace catfield {

int availableProcessorCount() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

}  // namespace catfield
