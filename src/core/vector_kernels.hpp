// Which vector kernels a build compiles: SSE2 and the AVX2 and BMI2 dispatch, or none.
// SPDX-License-Identifier: MIT
#pragma once

// CATFIELD_SCALAR_KERNELS (the CMake option of that name) builds the portable scalar
// code everywhere, with no intrinsics at all, so that the code the vector kernels stand
// in for is built and tested too; its bytes are the same.
#if defined(__SSE2__) && !defined(CATFIELD_SCALAR_KERNELS)
#define CATFIELD_SSE2_KERNELS 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(CATFIELD_SCALAR_KERNELS)
#define CATFIELD_X86_DISPATCH 1
#endif
