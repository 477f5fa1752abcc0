// The draw from the neighbours: worked examples, impossible configurations, the fast draw against the table.
// SPDX-License-Identifier: MIT
#include "sim/conditional_distribution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "sim/lag_table.hpp"

namespace catfield {
namespace {

QuadrantNeighbour present(int category, int lag) {
  QuadrantNeighbour n;
  n.present = true;
  n.category = category;
  n.lag = lag;
  return n;
}

TEST(ConditionalDistribution, OneNeighbourWorkedExample) {
  TransitionTable t(2);
  t.entry(1, 1, 3) = 0.25F;
  t.entry(1, 2, 3) = 0.5F;
  QuadrantNeighbours n{};
  n[2] = present(1, 3);
  ConditionalTable p{};
  buildConditionalTable(n, t, 2, p);
  EXPECT_EQ(p[0], 0.25 / 0.75);
  EXPECT_EQ(p[1], 1.0);
  EXPECT_EQ(drawCategory(p.data(), 2, 0.3), 1);
  EXPECT_EQ(drawCategory(p.data(), 2, 0.4), 2);
  EXPECT_EQ(drawCategory(p.data(), 2, p[0]), 1);
}

TEST(ConditionalDistribution, FromNeighbourIsTheLowestQuadrantAndFactorsKeepTheirOrder) {
  TransitionTable t(3);
  // Distinct values per entry so that a swapped role or lag changes the result.
  for (int from = 1; from <= 3; ++from)
    for (int to = 1; to <= 3; ++to)
      for (int lag = 1; lag <= 4; ++lag)
        t.entry(from, to, lag) = 0.01F * static_cast<float>(from * 17 + to * 5 + lag * 3);
  QuadrantNeighbours n{};
  n[0] = present(2, 1);  // Quadrant 1
  n[1] = present(3, 2);  // Quadrant 2
  n[3] = present(1, 4);  // Quadrant 4
  ConditionalTable p{};
  buildConditionalTable(n, t, 3, p);
  double s[3];
  double sum = 0.0;
  for (int k = 1; k <= 3; ++k) {
    const double w =
        static_cast<double>(t.at(2, k, 1)) * static_cast<double>(t.at(k, 3, 2)) * static_cast<double>(t.at(k, 1, 4));
    sum += w;
    s[k - 1] = sum;
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p[static_cast<std::size_t>(k)], s[k] / sum);

  QuadrantNeighbours pair{};
  pair[1] = present(3, 2);
  pair[3] = present(1, 4);
  buildConditionalTable(pair, t, 3, p);
  sum = 0.0;
  for (int k = 1; k <= 3; ++k) {
    sum += static_cast<double>(t.at(3, k, 2)) * static_cast<double>(t.at(k, 1, 4));
    s[k - 1] = sum;
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p[static_cast<std::size_t>(k)], s[k] / sum);
}

TEST(ConditionalDistribution, ImpossibleConfigurationsGiveNPlusOne) {
  TransitionTable t(2);
  for (int lag = 1; lag <= 300; ++lag) {
    if (lag == 250) continue;  // no record fills lag 250
    t.entry(1, 1, lag) = 0.5F;
    t.entry(1, 2, lag) = 0.5F;
    t.entry(2, 1, lag) = 0.5F;
    t.entry(2, 2, lag) = 0.5F;
  }
  for (int from = 1; from <= 2; ++from)
    for (int to = 1; to <= 2; ++to) t.entry(from, to, 7) = 0.0F;  // lag 7 has no matrix
  const struct {
    int category, lag;
  } cases[] = {{3, 1}, {21, 1}, {99, 1}, {-9999, 1}, {0, 1}, {1, 7}, {1, 250}, {1, 301}, {1, 65536}, {1, 0}};
  for (const auto& c : cases) {
    QuadrantNeighbours n{};
    n[0] = present(1, 1);
    n[3] = present(c.category, c.lag);
    QuadrantNeighbours single{};
    single[0] = present(c.category, c.lag);
    for (const QuadrantNeighbours& config : {n, single}) {
      ConditionalTable p{};
      buildConditionalTable(config, t, 2, p);
      EXPECT_EQ(p[0], 0.0);
      EXPECT_EQ(p[1], 0.0);
      EXPECT_EQ(drawCategory(p.data(), 2, 0.5), 3) << c.category << " " << c.lag;
      EXPECT_EQ(drawCategory(p.data(), 2, 0.0), 1);
    }
  }
}

TEST(ConditionalDistribution, DrawReadsCategoriesAndLagsFromTheGrid) {
  TransitionTable t(2);
  t.entry(2, 1, 2) = 1.0F;  // from category 2 at lag 2 always to 1
  CategoryGrid grid(10, 10);
  grid.at(7, 5) = 2;
  QuadrantNeighbours n{};
  n[0].present = true;
  n[0].column = 7;
  n[0].row = 5;  // offset (2, 0) from (5, 5)
  EXPECT_EQ(drawConditionalCategory(n, {5, 5}, 0.99, grid, 2, t), 1);
  EXPECT_EQ(n[0].category, 2);
  EXPECT_EQ(n[0].lag, 2);
}

TEST(ConditionalDistribution, FastDrawMatchesTheTableAtEveryBoundary) {
  // Random tables of up to 98 categories (lane remainders 0 to 3), every number of
  // neighbours, and u exactly at each P(k), one step either side of it, 0 and random;
  // tables with negative, infinite or NaN entries too, where the draw may not assume that
  // P grows with k.
  std::mt19937 random(15);
  const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int trial = 0; trial < 600; ++trial) {
    const int n = trial % 7 == 0 ? uniform(90, 98) : uniform(1, 12);
    const int lags = uniform(1, 4);
    const int kind = trial % 5;  // 0: negative entries, 1: a NaN or infinity, else non-negative
    TransitionTable t(n);
    for (int lag = 1; lag <= lags; ++lag)
      for (int from = 1; from <= n; ++from)
        for (int to = 1; to <= n; ++to) {
          const int roll = uniform(0, 9);
          float value = roll < 3 ? 0.0F : static_cast<float>(uniform(1, 1000)) / 997.0F;
          if (roll == 9 && uniform(0, 3) == 0) value = std::ldexp(value, -140);  // a subnormal product
          if (kind == 0 && roll == 8) value = -value;
          t.entry(from, to, lag) = value;
        }
    if (kind == 0) t.entry(uniform(1, n), uniform(1, n), uniform(1, lags)) = -0.5F;
    if (kind == 1) {
      const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
      t.entry(uniform(1, n), uniform(1, n), uniform(1, lags)) = odd[uniform(0, 1)];
    }
    const DrawTables tables = makeDrawTables(t);
    ASSERT_EQ(tables.factorsFinite, kind >= 2) << trial;
    DrawTables scanning = tables;
    scanning.factorsFinite = false;
    QuadrantNeighbours neighbours{};
    int count = 0;
    while (count == 0) {
      for (QuadrantNeighbour& neighbour : neighbours) {
        neighbour = uniform(0, 2) == 0 ? QuadrantNeighbour{} : present(uniform(1, n), uniform(1, lags));
        count += neighbour.present ? 1 : 0;
      }
    }
    ConditionalTable p{};
    buildConditionalTable(neighbours, t, n, p);
    std::vector<double> us = {0.0, std::uniform_real_distribution<double>(0.0, 1.0)(random)};
    for (int k = 0; k < n; ++k) {
      const double v = p[static_cast<std::size_t>(k)];
      us.insert(us.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 2.0)});
    }
    for (const double u : us) {
      if (!(u >= 0.0 && u < 1.0)) continue;  // the generator gives values in [0, 1)
      const int expected = drawCategory(p.data(), n, u);
      ASSERT_EQ(drawFromNeighbours(neighbours, u, tables), expected) << trial << " u " << u;
      ASSERT_EQ(drawFromNeighbours(neighbours, u, scanning), expected) << trial << " u " << u;
    }
  }
}

TEST(ConditionalDistribution, FastDrawSettlesUniformsWhereTheOrderOfAdditionChangesASum) {
  // The draw locates k on sums formed in another order than the sequential ones. For the
  // first row the sequential sums are (2^-53, 1, 1, 2), so P(2) = P(3) = 1/2, while the
  // other order makes the third sum 1 + 2^-52: over the total that is the double above
  // 1/2, which would select 3 for u just above 1/2, where the answer is 4.
  const float rows[][4] = {{0x1p-53F, 1.0F, 0x1p-53F, 1.0F},
                           {1.0F, 0x1p-53F, 0x1p-53F, 1.0F},
                           {0x1p-53F, 0x1p-53F, 1.0F, 0x1p-53F},
                           {0.75F, 0x1p-54F, 0x1p-54F, 0.25F}};
  for (const auto& row : rows) {
    TransitionTable t(4);
    for (int k = 1; k <= 4; ++k) t.entry(1, k, 1) = row[k - 1];
    const DrawTables tables = makeDrawTables(t);
    QuadrantNeighbours n{};
    n[1] = present(1, 1);
    ConditionalTable p{};
    buildConditionalTable(n, t, 4, p);
    for (int k = 0; k < 4; ++k) {
      const double v = p[static_cast<std::size_t>(k)];
      for (const double u : {v, std::nextafter(v, 0.0), std::nextafter(v, 2.0)}) {
        if (u >= 1.0) continue;
        EXPECT_EQ(drawFromNeighbours(n, u, tables), drawCategory(p.data(), 4, u)) << row[0] << " u " << u;
      }
    }
  }
  TransitionTable t(4);
  for (int k = 1; k <= 4; ++k) t.entry(1, k, 1) = rows[0][k - 1];
  QuadrantNeighbours n{};
  n[0] = present(1, 1);
  EXPECT_EQ(drawFromNeighbours(n, std::nextafter(0.5, 1.0), makeDrawTables(t)), 4);
}

TEST(ConditionalDistribution, DrawCategoryRule) {
  const double cumulative[] = {0.25, 0.25, 1.0};
  EXPECT_EQ(drawCategory(cumulative, 3, 0.0), 1);
  EXPECT_EQ(drawCategory(cumulative, 3, 0.25), 1);       // equality selects
  EXPECT_EQ(drawCategory(cumulative, 3, 0.2500001), 3);  // a zero proportion is never drawn
  const double zeros[] = {0.0, 0.0};
  EXPECT_EQ(drawCategory(zeros, 2, 0.0), 1);
  EXPECT_EQ(drawCategory(zeros, 2, 0.1), 3);
}

}  // namespace
}  // namespace catfield
