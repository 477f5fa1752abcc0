// What the processor running the program offers beyond the baseline instructions.
// SPDX-License-Identifier: MIT
#pragma once

namespace catfield {

// Setting this environment variable to any value other than empty or "0" makes the
// program use the baseline kernels (SSE2 at most) whatever the processor offers, so
// that those kernels can be run and timed on any machine; the bytes of a run are the
// same either way.
inline constexpr const char* BASELINE_KERNELS_VARIABLE = "CATFIELD_BASELINE_KERNELS";

struct ProcessorFeatures {
  bool wideVectors = false;  // AVX2 and BMI
  // BMI2 with pdep done in hardware: the processors of AMD families 15h and 17h have the
  // instruction but take tens to hundreds of cycles for it.
  bool fastDeposit = false;
};

// Asks the processor and the environment; a build without those kernels (not x86-64
// with GCC or clang, or CATFIELD_SCALAR_KERNELS) offers none.
ProcessorFeatures detectProcessorFeatures();

}  // namespace catfield
