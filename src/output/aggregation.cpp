#include "output/aggregation.hpp"

#include <algorithm>

#include "output/grid_layout.hpp"
#include "output/numbered_files.hpp"
#include "output/output_file.hpp"

namespace catfield {

RunAggregates makeRunAggregates(int categoryCount, int outputColumns, int outputRows) {
  RunAggregates aggregates;
  aggregates.categoryCount = categoryCount;
  aggregates.outputColumns = std::max(outputColumns, 0);
  aggregates.outputRows = std::max(outputRows, 0);
  const std::size_t cells =
      static_cast<std::size_t>(aggregates.outputColumns) * static_cast<std::size_t>(aggregates.outputRows);
  aggregates.categoryCounts.assign(cells * static_cast<std::size_t>(categoryCount), 0);
  aggregates.realizationShares.assign(static_cast<std::size_t>(MAX_REALIZATIONS) * MAX_CATEGORIES, 0.0F);
  aggregates.probabilityLayer.assign(cells, 0.0F);
  aggregates.maxProbability.assign(cells, 0.0F);
  return aggregates;
}

bool accumulateRealization(RunAggregates& aggregates, const CategoryGrid& realizationGrid,
                           int realizationIndex) {
  const int n = aggregates.categoryCount;
  for (int k = 1; k <= n; ++k) aggregates.share(realizationIndex, k) = 0.0F;

  // Values of 0 or below (cells outside the sample area) do not make it invalid.
  for (int row = 1; row <= aggregates.outputRows; ++row) {
    for (int column = 1; column <= aggregates.outputColumns; ++column) {
      if (realizationGrid.at(column, row) > n) return false;
    }
  }
  ++aggregates.validCount;
  for (int row = 1; row <= aggregates.outputRows; ++row) {
    for (int column = 1; column <= aggregates.outputColumns; ++column) {
      const std::int32_t category = realizationGrid.at(column, row);
      if (category < 1) continue;
      ++aggregates.categoryCounts[aggregates.countIndex(category, column, row)];
      aggregates.share(realizationIndex, category) += 1.0F;  // a count: exact in single precision
    }
  }
  return true;
}

float cellProbability(const RunAggregates& aggregates, int category, int column, int row) {
  if (aggregates.validCount == 0) return 0.0F;
  const std::uint8_t count = aggregates.categoryCounts[aggregates.countIndex(category, column, row)];
  return static_cast<float>(count) / static_cast<float>(aggregates.validCount);
}

void finishAggregation(RunAggregates& aggregates, int outputColumns, int outputRows, int cellSize) {
  const int columns = aggregates.outputColumns;
  const int rows = aggregates.outputRows;
  const int n = aggregates.categoryCount;
  // Every probability map is complete before the most probable category is formed.
  for (int k = 1; k <= n; ++k) {
    for (int row = 1; row <= rows; ++row) {
      for (int column = 1; column <= columns; ++column) {
        aggregates.probabilityLayer[aggregates.cellIndex(column, row)] =
            cellProbability(aggregates, k, column, row);
      }
    }
    writeProbabilityFile(RealGridView{aggregates.probabilityLayer.data(), columns}, outputColumns,
                         outputRows, cellSize);
  }

  // Strictly greater keeps the lowest category among equal probabilities; all-zero
  // probabilities give category 1 with 0.
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      int best = 1;
      float bestValue = 0.0F;
      for (int k = 1; k <= n; ++k) {
        const float probability = cellProbability(aggregates, k, column, row);
        if (probability > bestValue) {
          best = k;
          bestValue = probability;
        }
      }
      aggregates.mostProbableCategory.at(column, row) = best;
      aggregates.maxProbability[aggregates.cellIndex(column, row)] = bestValue;
    }
  }

  {
    OutputFile file = OutputFile::createNewFile(MOST_PROBABLE_FILE);
    writeGridHeader(file.buffer(), outputColumns, outputRows, cellSize);
    writeIntegerRows(file.buffer(), aggregates.mostProbableCategory, outputColumns, outputRows);
    file.close();
  }
  {
    OutputFile file = OutputFile::createNewFile(MAX_PROBABILITY_FILE);
    writeGridHeader(file.buffer(), outputColumns, outputRows, cellSize);
    writeRealRows(file.buffer(), RealGridView{aggregates.maxProbability.data(), columns}, outputColumns,
                  outputRows);
    file.close();
  }
}

}  // namespace catfield
