#pragma once

namespace catfield {

// The processors this process may run on (its CPU affinity mask), at least 1.
int availableProcessorCount();

}  // namespace catfield
