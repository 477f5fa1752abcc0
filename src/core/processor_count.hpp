// The number of processors this process may run on, from its CPU affinity mask.
#pragma once

namespace catfield {

// The processors this process may run on (its CPU affinity mask), at least 1.
int availableProcessorCount();

}  // namespace catfield
