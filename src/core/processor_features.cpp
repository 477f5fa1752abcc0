// The processor's features, as the processor and the environment give them.
// SPDX-License-Identifier: MIT
#include "core/processor_features.hpp"

#include <cstdlib>
#include <cstring>

#include "core/vector_kernels.hpp"

namespace catfield {

ProcessorFeatures detectProcessorFeatures() {
  ProcessorFeatures features;
  const char* baseline = std::getenv(BASELINE_KERNELS_VARIABLE);
  // Returning here leaves both features false, which selects the baseline.
  if (baseline != nullptr && baseline[0] != '\0' && std::strcmp(baseline, "0") != 0) return features;
#if defined(CATFIELD_X86_DISPATCH)
  __builtin_cpu_init();
  features.wideVectors = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  // The instruction's presence is not enough: the two families named here report BMI2 but run pdep
  // slowly, so they are excluded by name.
  features.fastDeposit =
      __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
#endif
  return features;
}

}  // namespace catfield
