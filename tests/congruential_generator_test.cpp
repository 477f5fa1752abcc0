// The generator's known sequences, its cycle lengths, its jump ahead and the seeds it accepts.
// SPDX-License-Identifier: MIT
#include "core/congruential_generator.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace catfield {
namespace {

// Checks the pseudo-random generator against tabulated states and values. Each case starts from a
// raw seed, and nextUniform advances generator.state and returns the matching value. The remaining
// checks compare that stepping with firstGeneratorState, which gives a seed's first state, and
// generatorStateAfter, which jumps ahead from it.
TEST(CongruentialGenerator, KnownSequences) {
  const struct {
    std::int32_t seed;
    std::vector<std::int32_t> states;
    std::vector<double> values;
  } cases[] = {
      {1,
       {1027, 6153, 27675, 110673, 414963},
       {0.0019588470458984375, 0.011735916137695312, 0.05278587341308594, 0.2110919952392578, 0.7914791107177734}},
      {12345,
       {95403, 461313, 336387, 487945, 424475},
       {0.18196678161621094, 0.8798847198486328, 0.6416072845458984, 0.9306812286376953, 0.8096218109130859}},
      {-1, {-1027, -6153, -27675}, {-1027.0 / 524288, -6153.0 / 524288, -27675.0 / 524288}},
      {2091026, {-524234, -468830, -192026}, {-0.9998970031738281, -468830.0 / 524288, -192026.0 / 524288}},
      {2091025, {523315}, {0.9981441497802734}},
      {0, {0, 0}, {0.0, 0.0}},
      {524288 * 3, {0, 0}, {0.0, 0.0}},
      {262144, {262144, 262144}, {0.5, 0.5}},
  };
  for (const auto& c : cases) {
    CongruentialGenerator generator{c.seed};
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      const double value = nextUniform(generator, GENERATOR_BIT_COUNT);
      EXPECT_EQ(generator.state, c.states[i]) << "seed " << c.seed << " step " << i;
      // Exact equality holds because a value is its state divided by 524288, a power of two: 1027
      // / 524288 is 0.0019588470458984375 without rounding.
      EXPECT_EQ(value, c.values[i]) << "seed " << c.seed << " step " << i;
    }
  }
}

TEST(CongruentialGenerator, CycleLengthFollowsThePowerOfTwoInTheSeed) {
  const struct {
    std::int32_t seed;
    std::size_t cycle;
  } cases[] = {{1, 131072}, {7, 131072}, {2, 65536}, {12 /* 4 x 3 */, 32768}, {65536, 2}, {131072, 2}};
  for (const auto& c : cases) {
    CongruentialGenerator generator{c.seed};
    nextUniform(generator, GENERATOR_BIT_COUNT);
    const std::int32_t first = generator.state;
    std::size_t length = 0;
    // The limit lies above the longest expected cycle, 131072, so a generator that misses its
    // first state fails the comparison instead of looping on.
    do {
      nextUniform(generator, GENERATOR_BIT_COUNT);
      ++length;
    } while (generator.state != first && length <= 200000);
    EXPECT_EQ(length, c.cycle) << "seed " << c.seed;
  }
}

TEST(CongruentialGenerator, JumpAheadMatchesSteppingForAcceptedSeeds) {
  for (std::int32_t seed : {0, 1, 12345, 262144, 2091025, 4182052, 2147483647}) {
    if (firstGeneratorState(seed) < 0) continue;
    CongruentialGenerator generator{seed};
    nextUniform(generator, GENERATOR_BIT_COUNT);
    const std::int32_t first = generator.state;
    for (std::uint64_t steps = 0; steps < 3000; ++steps) {
      ASSERT_EQ(generatorStateAfter(first, steps), generator.state) << seed << " " << steps;
      nextUniform(generator, GENERATOR_BIT_COUNT);
    }
    // 131072 steps are a whole number of cycles for the shorter cycles too, so 131072000 + 5 steps
    // must land where 5 steps do.
    EXPECT_EQ(generatorStateAfter(first, 131072ULL * 1000 + 5), generatorStateAfter(first, 5));
  }
}

// The table fits seed * 1027 in signed 32 bits: 2091025 gives 2147482675, while 2091026 passes
// 2^31 and turns negative; from 4182052 the product has wrapped round to positive again.
TEST(CongruentialGenerator, FirstStateDecidesWhichSeedsAreAccepted) {
  EXPECT_EQ(firstGeneratorState(2091025), 523315);
  EXPECT_LT(firstGeneratorState(2091026), 0);
  EXPECT_LT(firstGeneratorState(4182051), 0);
  EXPECT_GE(firstGeneratorState(4182052), 0);
}

}  // namespace
}  // namespace catfield
