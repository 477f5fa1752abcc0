#include "sim/congruential_generator.hpp"

namespace catfield {

double nextUniform(CongruentialGenerator& generator, int bitCount) {
  const std::int32_t modulus = std::int32_t{1} << (bitCount - 1);
  const std::int32_t multiplier = (std::int32_t{1} << (bitCount / 2)) + 3;
  // Only the low 32 bits of the product are kept, read as a signed value.
  const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(generator.state) *
                                                 static_cast<std::uint32_t>(multiplier));
  generator.state = product % modulus;  // truncating: the remainder keeps the product's sign
  return static_cast<double>(generator.state) / static_cast<double>(modulus);
}

std::int32_t generatorStateAfter(std::int32_t state, std::uint64_t steps) {
  constexpr std::uint64_t modulus = 1ULL << (GENERATOR_BIT_COUNT - 1);
  std::uint64_t power = 1;
  std::uint64_t base = (1ULL << (GENERATOR_BIT_COUNT / 2)) + 3;
  while (steps > 0) {
    if (steps & 1U) power = power * base % modulus;
    base = base * base % modulus;
    steps >>= 1U;
  }
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(state) * power % modulus);
}

}  // namespace catfield
