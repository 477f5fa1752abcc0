// The congruential generator, the only source of randomness of a run, and the seed check it gives.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace catfield {

// Every call in the program passes this bit count: modulus 2^19, multiplier 1027.
inline constexpr int GENERATOR_BIT_COUNT = 20;

// Multiplicative congruential generator; its state is the only source of randomness
// of a run and is seeded once, never reset.
struct CongruentialGenerator {
  std::int32_t state = 0;
};

// Advances the state by one step and returns state / modulus. The product wraps in
// signed 32-bit arithmetic and the remainder takes the product's sign.
inline double nextUniform(CongruentialGenerator& generator, int bitCount) {
  const std::int32_t modulus = std::int32_t{1} << (bitCount - 1);
  const std::int32_t multiplier = (std::int32_t{1} << (bitCount / 2)) + 3;
  // Only the low 32 bits of the product are kept, read as a signed value.
  const auto product =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(generator.state) * static_cast<std::uint32_t>(multiplier));
  generator.state = product % modulus;  // truncating: the remainder keeps the product's sign
  return static_cast<double>(generator.state) / static_cast<double>(modulus);
}

// The state after `steps` further calls with GENERATOR_BIT_COUNT, computed directly
// (a^steps mod 2^19 by squaring). Valid for a non-negative state below the modulus,
// which is every state after the first step of an accepted seed: there the product
// never wraps, so each step is plain multiplication modulo 2^19.
std::int32_t generatorStateAfter(std::int32_t state, std::uint64_t steps);

// The first generator state that a seed gives, as the generator computes it; the run
// accepts only seeds for which it is not negative.
std::int32_t firstGeneratorState(std::int32_t seed);

}  // namespace catfield
