// Pairs of informed cells by category and lag, counted directly or by cross-correlation.
// SPDX-License-Identifier: MIT
#include "transitions/pair_counts.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/memory_check.hpp"
#include "common/progress_bar.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield::tools {
namespace {

// Informed-cell counts above this make the direct count (quadratic in them) slower
// than the correlation, whose cost depends only on the grid size and the categories.
constexpr std::size_t DIRECT_COUNT_LIMIT = 6000;

struct InformedCell {
  int column;
  int row;
  int category;
};

std::vector<InformedCell> informedCells(const LoadedGrid& grid, int categoryCount) {
  std::vector<InformedCell> cells;
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      const std::int32_t value = grid.category(column, row);
      if (value >= 1 && value <= categoryCount) cells.push_back({column, row, value});
    }
  }
  return cells;
}

// The lags of the offsets a pair of cells can have within maxLag: lags[dy * side + dx] for
// 0 <= dx <= reachColumns, 0 <= dy <= reachRows, side = reachColumns + 1 (a lag depends
// only on |dx|, |dy|). Sized by the grid, so a lag far beyond it costs nothing.
struct LagTable {
  int side = 1;
  std::vector<int> lags;
  int at(int dx, int dy) const {
    return lags[static_cast<std::size_t>(dy) * static_cast<std::size_t>(side) + static_cast<std::size_t>(dx)];
  }
};

LagTable lagTable(int reachColumns, int reachRows) {
  LagTable table;
  table.side = reachColumns + 1;
  table.lags.resize(static_cast<std::size_t>(table.side) * static_cast<std::size_t>(reachRows + 1));
  for (int dy = 0; dy <= reachRows; ++dy) {
    for (int dx = 0; dx <= reachColumns; ++dx) {
      table.lags[static_cast<std::size_t>(dy) * static_cast<std::size_t>(table.side) + static_cast<std::size_t>(dx)] =
          lagOfOffset(dx, dy);
    }
  }
  return table;
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

template <typename T>
FftwBuffer<T> allocateFftw(std::size_t count) {
  T* p = static_cast<T*>(fftw_malloc(sizeof(T) * count));
  if (p == nullptr) throw std::bad_alloc();
  return FftwBuffer<T>(p);
}

// FFTW's planner keeps global state: plans are made and destroyed one at a time,
// while executing them is safe from any number of threads.
std::mutex& fftwPlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The smallest length of at least `length` whose prime factors are all 2, 3, 5 or 7,
// for which FFTs are fastest. Padding beyond maxLag only adds zeros, so the counts stay
// the same: no offset of at most maxLag wraps around either way.
int smoothLength(int length) {
  for (int candidate = std::max(length, 1);; ++candidate) {
    int rest = candidate;
    for (const int factor : {2, 3, 5, 7}) {
      while (rest % factor == 0) rest /= factor;
    }
    if (rest == 1) return candidate;
  }
}

}  // namespace

int lagOfOffset(int dx, int dy) { return neighbourLag(dx, dy, 0, 0); }

std::int64_t PairCounts::fromTotal(int from, int lag) const {
  std::int64_t total = 0;
  for (int to = 1; to <= categoryCount; ++to) total += at(from, to, lag);
  return total;
}

std::int64_t PairCounts::lagTotal(int lag) const {
  std::int64_t total = 0;
  for (int from = 1; from <= categoryCount; ++from) total += fromTotal(from, lag);
  return total;
}

DirectionalPairCounts countDirectionalPairsDirectly(const LoadedGrid& grid, int categoryCount, int maxLag) {
  DirectionalPairCounts result{PairCounts(categoryCount, maxLag), PairCounts(categoryCount, maxLag),
                               PairCounts(categoryCount, maxLag)};
  PairCounts& pairs = result.all;
  if (maxLag < 1) return result;
  const std::vector<InformedCell> cells = informedCells(grid, categoryCount);
  const LagTable lags = lagTable(std::min(maxLag, grid.columns - 1), std::min(maxLag, grid.rows - 1));
  ProgressBar progress("counting pairs", static_cast<long long>(cells.size()));
  // cells are in row order, so the later cells beyond maxLag rows can be skipped.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const InformedCell& a = cells[i];
    for (std::size_t j = i + 1; j < cells.size(); ++j) {
      const InformedCell& b = cells[j];
      const int dy = b.row - a.row;
      if (dy > maxLag) break;
      const int dx = std::abs(b.column - a.column);
      if (dx > maxLag) continue;
      const int lag = lags.at(dx, dy);
      if (lag > maxLag) continue;
      ++pairs.at(a.category, b.category, lag);
      ++pairs.at(b.category, a.category, lag);
      // An axis offset's lag is its length, so it lies within maxLag here as well.
      if (dy == 0 || dx == 0) {
        PairCounts& axis = dy == 0 ? result.alongRows : result.alongColumns;
        ++axis.at(a.category, b.category, lag);
        ++axis.at(b.category, a.category, lag);
      }
    }
    if ((i & 255) == 0) progress.update(static_cast<long long>(i));
  }
  return result;
}

PairCounts countPairsDirectly(const LoadedGrid& grid, int categoryCount, int maxLag) {
  return std::move(countDirectionalPairsDirectly(grid, categoryCount, maxLag).all);
}

namespace {

// Tiles of this side (at least 512 cells, and three times the largest lag) keep each
// transform small enough for the caches; a grid up to twice that side either way is
// correlated whole.
int correlationTileSide(int maxLag) { return std::max(512, 3 * maxLag); }

struct CorrelationShape {
  int tileColumns;
  int tileRows;
  int paddedColumns;
  int paddedRows;
  int reachColumns;
  int reachRows;
  bool tiled;
};

// A cell x of a tile pairs with x + d for |dx| <= reachColumns, |dy| <= reachRows, so the
// second indicator covers the tile and up to that reach around it. The transform length
// leaves room for the reach on both sides beyond the tile, so that no offset wraps onto
// a cell: with the tile at local offset `left` (the reach to its left, clipped at the
// grid's edge) and the cells around it reaching `right` beyond, x + d lies in
// [left - reach, left + tile + reach), which the length tile + reach + max(left, right)
// holds without overlap. A whole grid has nothing around it and needs tile + reach.
CorrelationShape correlationShape(int columns, int rows, int maxLag, int tileSide) {
  CorrelationShape shape{};
  shape.reachColumns = std::min(maxLag, columns - 1);
  shape.reachRows = std::min(maxLag, rows - 1);
  shape.tileColumns = std::min(tileSide, columns);
  shape.tileRows = std::min(tileSide, rows);
  shape.tiled = shape.tileColumns < columns || shape.tileRows < rows;
  const int extraColumns = shape.tileColumns < columns ? shape.reachColumns : 0;
  const int extraRows = shape.tileRows < rows ? shape.reachRows : 0;
  shape.paddedColumns = smoothLength(shape.tileColumns + std::min(maxLag, columns) + extraColumns);
  shape.paddedRows = smoothLength(shape.tileRows + std::min(maxLag, rows) + extraRows);
  return shape;
}

int tileSideFor(int columns, int rows, int maxLag) {
  const int tile = correlationTileSide(maxLag);
  return columns <= 2 * tile && rows <= 2 * tile ? std::max(columns, rows) : tile;
}

}  // namespace

DirectionalPairCounts countDirectionalPairsByTiledCorrelation(const LoadedGrid& grid, int categoryCount, int maxLag,
                                                              int tileSide) {
  DirectionalPairCounts result{PairCounts(categoryCount, maxLag), PairCounts(categoryCount, maxLag),
                               PairCounts(categoryCount, maxLag)};
  PairCounts& pairs = result.all;
  if (maxLag < 1 || grid.columns <= 0 || grid.rows <= 0) return result;
  const CorrelationShape shape = correlationShape(grid.columns, grid.rows, maxLag, std::max(tileSide, 1));
  const int paddedColumns = shape.paddedColumns;
  const int paddedRows = shape.paddedRows;
  const int halfColumns = paddedColumns / 2 + 1;
  const std::size_t realSize = static_cast<std::size_t>(paddedRows) * static_cast<std::size_t>(paddedColumns);
  const std::size_t complexSize = static_cast<std::size_t>(paddedRows) * static_cast<std::size_t>(halfColumns);

  std::vector<int> present;
  std::vector<int> cellsOf(static_cast<std::size_t>(categoryCount) + 1, 0);
  for (const std::int32_t value : grid.categories) {
    if (value >= 1 && value <= categoryCount) ++cellsOf[static_cast<std::size_t>(value)];
  }
  for (int k = 1; k <= categoryCount; ++k) {
    if (cellsOf[static_cast<std::size_t>(k)] > 0) present.push_back(k);
  }
  const std::size_t presentCount = present.size();
  const int tilesAcross = (grid.columns + shape.tileColumns - 1) / shape.tileColumns;
  const int tilesDown = (grid.rows + shape.tileRows - 1) / shape.tileRows;
  const long long steps = static_cast<long long>(tilesAcross) * tilesDown *
                          static_cast<long long>(presentCount + presentCount * (presentCount + 1) / 2);
  ProgressBar progress("counting pairs", steps);
  long long done = 0;

  auto real = allocateFftw<double>(realSize);
  auto product = allocateFftw<fftw_complex>(complexSize);
  // The spectra of the indicators within the tile, and (tiled) of those around it too.
  std::vector<FftwBuffer<fftw_complex>> tileSpectra;
  std::vector<FftwBuffer<fftw_complex>> reachSpectra;
  for (std::size_t p = 0; p < presentCount; ++p) {
    tileSpectra.push_back(allocateFftw<fftw_complex>(complexSize));
    if (shape.tiled) reachSpectra.push_back(allocateFftw<fftw_complex>(complexSize));
  }
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;
  {
    const std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    forward = fftw_plan_dft_r2c_2d(paddedRows, paddedColumns, real.get(), product.get(), FFTW_ESTIMATE);
    inverse = fftw_plan_dft_c2r_2d(paddedRows, paddedColumns, product.get(), real.get(), FFTW_ESTIMATE);
  }

  const LagTable lags = lagTable(shape.reachColumns, shape.reachRows);
  const double scale = 1.0 / static_cast<double>(realSize);
  for (int tileRow = 0; tileRow < tilesDown; ++tileRow) {
    for (int tileColumn = 0; tileColumn < tilesAcross; ++tileColumn) {
      // The tile's cells (1-based, inclusive) and the cells around it within reach.
      const int firstColumn = tileColumn * shape.tileColumns + 1;
      const int lastColumn = std::min(grid.columns, firstColumn + shape.tileColumns - 1);
      const int firstRow = tileRow * shape.tileRows + 1;
      const int lastRow = std::min(grid.rows, firstRow + shape.tileRows - 1);
      const int originColumn = firstColumn - std::min(shape.reachColumns, firstColumn - 1);
      const int originRow = firstRow - std::min(shape.reachRows, firstRow - 1);
      const int reachLastColumn = std::min(grid.columns, lastColumn + shape.reachColumns);
      const int reachLastRow = std::min(grid.rows, lastRow + shape.reachRows);
      const auto fill = [&](int k, int column0, int column1, int row0, int row1) {
        std::fill(real.get(), real.get() + realSize, 0.0);
        bool any = false;
        for (int row = row0; row <= row1; ++row) {
          for (int column = column0; column <= column1; ++column) {
            if (grid.category(column, row) != k) continue;
            real[static_cast<std::size_t>(row - originRow) * static_cast<std::size_t>(paddedColumns) +
                 static_cast<std::size_t>(column - originColumn)] = 1.0;
            any = true;
          }
        }
        return any;
      };
      std::vector<bool> inTile(presentCount, false);
      for (std::size_t p = 0; p < presentCount; ++p) {
        inTile[p] = fill(present[p], firstColumn, lastColumn, firstRow, lastRow);
        if (inTile[p]) fftw_execute_dft_r2c(forward, real.get(), tileSpectra[p].get());
        if (shape.tiled && fill(present[p], originColumn, reachLastColumn, originRow, reachLastRow)) {
          fftw_execute_dft_r2c(forward, real.get(), reachSpectra[p].get());
        } else if (shape.tiled) {
          std::fill(&reachSpectra[p][0][0], &reachSpectra[p][0][0] + 2 * complexSize, 0.0);
        }
        progress.update(++done);
      }
      for (std::size_t i = 0; i < presentCount; ++i) {
        for (std::size_t j = i; j < presentCount; ++j) {
          progress.update(++done);
          if (!inTile[i]) continue;  // no cell of a in the tile: every sum is 0
          // conj(F_a) F_b transforms back to the sum over x of a(x) b(x + d).
          const fftw_complex* fa = tileSpectra[i].get();
          const fftw_complex* fb = shape.tiled ? reachSpectra[j].get() : tileSpectra[j].get();
          if (!shape.tiled && !inTile[j]) continue;
          for (std::size_t n = 0; n < complexSize; ++n) {
            product[n][0] = fa[n][0] * fb[n][0] + fa[n][1] * fb[n][1];
            product[n][1] = fa[n][0] * fb[n][1] - fa[n][1] * fb[n][0];
          }
          fftw_execute_dft_c2r(inverse, product.get(), real.get());
          const int a = present[i];
          const int b = present[j];
          for (int dy = -shape.reachRows; dy <= shape.reachRows; ++dy) {
            const std::size_t rowOffset =
                static_cast<std::size_t>((dy + paddedRows) % paddedRows) * static_cast<std::size_t>(paddedColumns);
            for (int dx = -shape.reachColumns; dx <= shape.reachColumns; ++dx) {
              const int lag = lags.at(std::abs(dx), std::abs(dy));
              if (lag < 1 || lag > maxLag) continue;
              const double value = real[rowOffset + static_cast<std::size_t>((dx + paddedColumns) % paddedColumns)];
              const std::int64_t count = std::llround(value * scale);
              pairs.at(a, b, lag) += count;
              if (dy == 0) result.alongRows.at(a, b, lag) += count;
              if (dx == 0) result.alongColumns.at(a, b, lag) += count;
            }
          }
        }
      }
    }
  }
  {
    const std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
  }

  // Summed over the whole grid and all offsets of a lag, the counts are symmetric: the
  // pairs a->b at offset d are the pairs b->a at offset -d, which has the same lag. The
  // same holds for the two axes, whose offsets +-h come in pairs too.
  for (PairCounts* counts : {&result.all, &result.alongRows, &result.alongColumns}) {
    for (int lag = 1; lag <= maxLag; ++lag) {
      for (int a = 1; a <= categoryCount; ++a) {
        for (int b = a + 1; b <= categoryCount; ++b) counts->at(b, a, lag) = counts->at(a, b, lag);
      }
    }
  }
  return result;
}

DirectionalPairCounts countDirectionalPairsByCorrelation(const LoadedGrid& grid, int categoryCount, int maxLag) {
  return countDirectionalPairsByTiledCorrelation(grid, categoryCount, maxLag,
                                                 tileSideFor(grid.columns, grid.rows, maxLag));
}

std::size_t correlationWorkingBytes(int columns, int rows, int categoryCount, int maxLag) {
  if (columns <= 0 || rows <= 0) return 0;
  const CorrelationShape shape = correlationShape(columns, rows, maxLag, tileSideFor(columns, rows, maxLag));
  const auto paddedColumns = static_cast<std::size_t>(shape.paddedColumns);
  const auto paddedRows = static_cast<std::size_t>(shape.paddedRows);
  const std::size_t complexSize = paddedRows * (paddedColumns / 2 + 1);
  // The spectra of the categories (twice over when tiled) and the product, then the real grid.
  const std::size_t spectra = static_cast<std::size_t>(categoryCount) * (shape.tiled ? 2 : 1) + 1;
  return complexSize * sizeof(fftw_complex) * spectra + paddedRows * paddedColumns * sizeof(double);
}

PairCounts countPairsByCorrelation(const LoadedGrid& grid, int categoryCount, int maxLag) {
  return std::move(countDirectionalPairsByCorrelation(grid, categoryCount, maxLag).all);
}

namespace {

bool directCountIsFaster(const LoadedGrid& grid, int categoryCount) {
  std::size_t informed = 0;
  for (const std::int32_t value : grid.categories) informed += (value >= 1 && value <= categoryCount) ? 1 : 0;
  return informed <= DIRECT_COUNT_LIMIT;
}

}  // namespace

int largestLagOfGrid(int columns, int rows) { return columns < 1 || rows < 1 ? 0 : lagOfOffset(columns - 1, rows - 1); }

std::int64_t pairCountingBytes(const LoadedGrid& grid, int categoryCount, int maxLag, int tables) {
  const auto lags = static_cast<std::int64_t>(std::max(maxLag, 0));
  const std::int64_t counts = static_cast<std::int64_t>(categoryCount) * categoryCount * lags *
                              static_cast<std::int64_t>(sizeof(std::int64_t)) * tables;
  const std::int64_t lagTableBytes = static_cast<std::int64_t>(std::min(maxLag, grid.columns - 1) + 1) *
                                     (std::min(maxLag, grid.rows - 1) + 1) * static_cast<std::int64_t>(sizeof(int));
  const std::int64_t working =
      directCountIsFaster(grid, categoryCount)
          ? static_cast<std::int64_t>(DIRECT_COUNT_LIMIT * sizeof(InformedCell))
          : static_cast<std::int64_t>(correlationWorkingBytes(grid.columns, grid.rows, categoryCount, maxLag));
  return counts + lagTableBytes + working;
}

PairCounts countPairs(const LoadedGrid& grid, int categoryCount, int maxLag) {
  refuseUnlessMemoryFits(pairCountingBytes(grid, categoryCount, maxLag, 1),
                         "counting the pairs of cells up to lag " + std::to_string(maxLag), "the grid");
  if (directCountIsFaster(grid, categoryCount)) return countPairsDirectly(grid, categoryCount, maxLag);
  return countPairsByCorrelation(grid, categoryCount, maxLag);
}

DirectionalPairCounts countDirectionalPairs(const LoadedGrid& grid, int categoryCount, int maxLag) {
  refuseUnlessMemoryFits(pairCountingBytes(grid, categoryCount, maxLag, 3),
                         "counting the pairs of cells up to lag " + std::to_string(maxLag), "the grid");
  if (directCountIsFaster(grid, categoryCount)) return countDirectionalPairsDirectly(grid, categoryCount, maxLag);
  return countDirectionalPairsByCorrelation(grid, categoryCount, maxLag);
}

}  // namespace catfield::tools
