// The generator's jump ahead and the first state of a seed.
// SPDX-License-Identifier: MIT
#include "core/congruential_generator.hpp"

namespace catfield {

std::int32_t generatorStateAfter(std::int32_t state, std::uint64_t steps) {
  constexpr std::uint64_t modulus = 1ULL << (GENERATOR_BIT_COUNT - 1);
  std::uint64_t power = 1;
  std::uint64_t base = (1ULL << (GENERATOR_BIT_COUNT / 2)) + 3;
  while (steps > 0) {
    // Each set bit of steps multiplies in its power of 1027, so 5 steps take the first and fourth
    // powers. Both factors stay below 2^19, so products fit in 64 bits.
    if (steps & 1U) power = power * base % modulus;
    base = base * base % modulus;
    steps >>= 1U;
  }
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(state) * power % modulus);
}

// Goes through nextUniform because a large seed's product can wrap to a negative state, which
// generatorStateAfter never returns; seed 1 gives 1027.
std::int32_t firstGeneratorState(std::int32_t seed) {
  CongruentialGenerator generator{seed};
  nextUniform(generator, GENERATOR_BIT_COUNT);
  return generator.state;
}

}  // namespace catfield
