/*
 * Tests a depth grid of float cells that is lowered by rasterised triangles, single cells and tool
 * stamps, and that records changed cells, touched tiles and removed volume. Two reference routines
 * act as oracles: RefTriangle walks every row and span cell from the triangle's top, and
 * RefToolImage applies every stamp entry one by one. Randomised tests compare the grid's cells,
 * changed rectangle, removed volume and log warnings against them. The remaining tests cover
 * creation limits, tile layout, depth tests, change reporting, dropped or extreme input, the stamp
 * cache and release.
 */
#include "sim/triangle_zbuffer.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The box spans depth -20 to 0; a new grid starts every cell at the box top, 0, so any negative
// depth lies in the stock.
const double kBoxMin[3] = {0, 0, -20};
const double kBoxMax[3] = {100, 100, 0};
const double kUp[3] = {0, 0, 1};

// tc and tr are the requested tile columns and rows; the grid may make fewer tiles, as the tile
// layout test checks.
std::unique_ptr<TriangleZBuffer> Grid(int w, int h, int tc = 1, int tr = 1) {
  auto g = TriangleZBuffer::create(w, h, tc, tr, kBoxMin, kBoxMax);
  EXPECT_TRUE(g);
  return g;
}

// A grid whose every cell is `value`, with no changes recorded.
std::unique_ptr<TriangleZBuffer> FlatGrid(int w, int h, double value, int tc = 1, int tr = 1) {
  // Changes are taken after the fill so that the fill itself is not reported as a change or as
  // removed volume.
  auto g = Grid(w, h, tc, tr);
  g->clearDepth(value);
  g->takeChanges();
  return g;
}

// Row-major, index r * width + c, the same layout as RefResult::cells and RefStamp::cells, so
// whole grids compare as vectors.
std::vector<float> Cells(const TriangleZBuffer &g) {
  std::vector<float> out;
  for (int r = 0; r < g.height(); ++r) out.insert(out.end(), g.row(r), g.row(r) + g.width());
  return out;
}

// xyz must hold exactly nine values, vertex by vertex as x, y, z; the iterator is read without a
// bound check.
void Triangle(TriangleZBuffer &g, std::initializer_list<double> xyz, const double *normal = kUp) {
  double v[3][3];
  auto it = xyz.begin();
  for (auto &vertex : v)
    for (double &c : vertex) c = *it++;
  g.putTriangle(v, normal);
}

// ---------------------------------------------------------------------------------
// A literal rasteriser: every row and every span cell walked one by one from the
// triangle's top, with the edge stepping exactly as the rules give it. The grid's
// clipping and jumping must give the same cells.

struct RefResult {
  std::vector<float> cells;
  double removed = 0;
  // The bounds start inverted so the first written cell sets all four; if nothing is written c0 >
  // c1, the same as an empty changedRect.
  int c0 = INT_MAX, r0 = INT_MAX, c1 = -INT_MAX, r1 = -INT_MAX;
  // Counts rows whose right edge lies left of its left edge; the grid must log "rndr_lib: dx < 0"
  // once for each.
  int dxWarnings = 0;
};

struct RefEdge {
  // x is the current column, dx and dy the column and row change from the upper end, err the step
  // accumulator (set to dy at start) and startRow the row of the upper end.
  long long x, dx, dy, err, startRow;
  double z, dz;
  // Index of the vertex at the upper end, used to find the edges that leave the top vertex.
  int upper;
  // Moves one row down. With dx = 3, dy = 2, err = 2: x gains 3 / 2 = 1, err becomes 3 > 2, so x
  // gains one more and err drops to 1; the next step gains only 1, giving 3 columns over 2 rows.
  // With dx = 1, dy = 4 the single move comes on the first step, because err starts at dy.
  void step() {
    z += dz;
    long long adx = std::llabs(dx);
    if (adx < dy) {
      err += adx;
    } else if (dy > 0) {
      x += dx / dy;
      err += adx % dy;
    }
    if (err > dy) {
      x += dx > 0 ? 1 : -1;
      err -= dy;
    }
  }
};

// v is the new depth and s the stored cell; the final return is reached only for a value outside
// the enumerators.
bool RefPasses(DepthTest t, double v, float s) {
  switch (t) {
  case DepthTest::Never:
    return false;
  case DepthTest::Less:
    return v < s;
  case DepthTest::LessEqual:
    return v <= s;
  case DepthTest::Greater:
    return v > s;
  case DepthTest::GreaterEqual:
    return v >= s;
  case DepthTest::NotEqual:
    return v != s;
  case DepthTest::Always:
    return true;
  }
  return false;
}

// Draws one triangle into res.cells (a W x H grid) with the depth test, adding to the changed
// bounds, removed volume and warning count; it returns without drawing for degenerate triangles or
// ones wholly off the grid.
void RefTriangle(RefResult &res, int W, int H, DepthTest test, const double v[3][3], const double n[3]) {
  long long ix[3], iy[3];
  for (int i = 0; i < 3; ++i) {
    // Rounds half away from zero, so 0.5 goes to 1 and -0.5 to -1.
    ix[i] = v[i][0] > 0 ? (long long)(v[i][0] + 0.5) : (long long)(v[i][0] - 0.5);
    iy[i] = v[i][1] > 0 ? (long long)(v[i][1] + 0.5) : (long long)(v[i][1] - 0.5);
  }
  // A triangle with any edge shorter than 1e-5 in three dimensions is dropped.
  for (int i = 0; i < 3; ++i) {
    const double *a = v[i], *b = v[(i + 1) % 3];
    if (std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                  (a[2] - b[2]) * (a[2] - b[2])) < 1e-5)
      return;
  }
  if (std::fabs(n[0]) < 1e-5 && std::fabs(n[1]) < 1e-5 && std::fabs(n[2]) < 1e-5) return;
  // The top vertex has the smallest row, ties going to the smallest column.
  int top = 0;
  for (int i = 1; i < 3; ++i)
    if (iy[i] < iy[top] || (iy[i] == iy[top] && ix[i] < ix[top])) top = i;
  long long ymin = *std::min_element(iy, iy + 3), ymax = *std::max_element(iy, iy + 3);
  long long xmin = *std::min_element(ix, ix + 3), xmax = *std::max_element(ix, ix + 3);
  if (ymax < 0 || ymin >= H || xmax < 0 || xmin >= W) return;
  RefEdge e[3];
  for (int i = 0; i < 3; ++i) {
    int a = i, b = (i + 1) % 3;
    // Each edge is oriented downward, from its smaller row to its larger one.
    if (iy[b] < iy[a]) std::swap(a, b);
    long long dy = iy[b] - iy[a];
    // A horizontal edge divides its depth change by 1e-5 instead of zero; such edges are skipped
    // below unless the whole triangle lies on one row.
    double d = std::fabs((double)dy) < 1e-5 ? 1e-5 : (double)dy;
    e[i] = RefEdge{ix[a], ix[b] - ix[a], dy, dy, iy[a], v[a][2], (v[b][2] - v[a][2]) / d, a};
  }
  RefEdge *left = nullptr, *right = nullptr, *third = nullptr;
  // Edges from the top vertex become left and right by slope, an edge starting on the top row from
  // the other vertex becomes right, and the edge starting lower is the third, taken over later.
  for (RefEdge &ed : e) {
    if (ed.dy == 0) continue;
    if (ed.startRow == iy[top] && ed.upper == top) {
      // The smaller column change per row is left: slopes -1 and 2 make the first edge left and
      // the second right.
      if (!left || (double)ed.dx / ed.dy < (double)left->dx / left->dy) {
        if (left && !right) right = left;
        left = &ed;
      } else {
        right = &ed;
      }
    } else if (ed.startRow == iy[top]) {
      right = &ed;
    } else {
      third = &ed;
    }
  }
  // Every edge is horizontal, so the triangle lies on one row: the edges starting at the leftmost
  // and rightmost vertices bound the span.
  if (!left) {
    int lo = 0, hi = 0;
    for (int i = 1; i < 3; ++i) {
      if (ix[i] < ix[lo]) lo = i;
      if (ix[i] > ix[hi]) hi = i;
    }
    for (RefEdge &ed : e) {
      if (ed.upper == lo && !left) left = &ed;
      if (ed.upper == hi && !right) right = &ed;
    }
  }
  ASSERT_TRUE(left && right);
  // Rows above the grid are still walked and stepped so that edge columns on visible rows are the
  // same as without clipping; the walk stops at the bottom vertex or the last grid row.
  for (long long y = iy[top]; y <= ymax && y < H; ++y) {
    // An edge is replaced by the third edge once its last row has passed and it has reached the
    // column where the third edge starts.
    if (third && y > left->startRow + left->dy - 1 && third->x == left->x) {
      left = third;
      third = nullptr;
    } else if (third && y > right->startRow + right->dy - 1 && third->x == right->x) {
      right = third;
      third = nullptr;
    }
    if (y >= 0) {
      if (right->x < left->x) {
        ++res.dxWarnings;
      } else {
        long long w = right->x - left->x;
        // Depth runs linearly across the span: from -10 at column -1 to -5 at column 4, w = 5
        // gives dz = 1, so column 0 gets -9. A one-cell span takes left->z.
        double dz = (right->z - left->z) / (w == 0 ? 1e-5 : (double)w);
        double z = left->z;
        for (long long c = left->x; c <= right->x; ++c, z += dz) {
          // Columns off the grid are skipped but still advance z, keeping later cells on the
          // plane.
          if (c < 0 || c >= W) continue;
          float &cell = res.cells[y * W + c];
          float old = cell;
          if (!RefPasses(test, z, old)) continue;
          cell = (float)z;
          res.c0 = std::min<int>(res.c0, c), res.c1 = std::max<int>(res.c1, c);
          res.r0 = std::min<int>(res.r0, y), res.r1 = std::max<int>(res.r1, y);
          // Only lowering counts as removed volume; a raise let through by Always or Greater adds
          // nothing.
          if (z < old) res.removed += old - z;
        }
      }
    }
    left->step();
    right->step();
  }
}

// ---------------------------------------------------------------------------------
// The straightforward stamp: every footprint entry, one by one.

struct RefStamp {
  std::vector<float> cells;
  double removed = 0;
  int c0 = INT_MAX, r0 = INT_MAX, c1 = -INT_MAX, r1 = -INT_MAX;
};

// Applies a sw x sh stamp centred at column cc, row cr, each entry being the tool's height above
// depth z; cells are only lowered.
void RefToolImage(RefStamp &res, int W, int H, const std::vector<double> &stamp, int sw, int sh, int cc,
                  int cr, double z) {
  // Integer halving places the footprint: sw = 9, cc = 1 gives a first column of -3.
  int fc = cc - sw / 2, fr = cr - sh / 2;
  for (int r = 0; r < sh; ++r)
    for (int c = 0; c < sw; ++c) {
      double s = stamp[r * sw + c];
      int gc = fc + c, gr = fr + r;
      // !(s < ZBUFFER_INFINITY) also skips NaN entries; unreached and off-grid entries cut
      // nothing.
      if (!(s < ZBUFFER_INFINITY) || gc < 0 || gr < 0 || gc >= W || gr >= H) continue;
      // The target is formed in float, the type the cells hold, because the tests compare cells
      // exactly.
      float t = (float)s + (float)z;
      float &g = res.cells[gr * W + gc];
      // Written only when the cell lies above the target; a NaN cell fails this and is left as is.
      if (!(g > t)) continue;
      res.removed += (double)g - (double)t;
      g = t;
      res.c0 = std::min(res.c0, gc), res.c1 = std::max(res.c1, gc);
      res.r0 = std::min(res.r0, gr), res.r1 = std::max(res.r1, gr);
    }
}

// ---------------------------------------------------------------------------------

TEST(TriangleZBuffer, CreateLeavesEveryCellAtTheBoxTop) {
  auto g = Grid(7, 5);
  // Less is the depth test a new grid starts with.
  EXPECT_EQ(g->depthTest(), DepthTest::Less);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) EXPECT_EQ(g->cell(c, r), 0.0f) << c << "," << r;
  // Nothing changed yet.
  CellRect ch = g->changedRect();
  // An empty changed rectangle has c0 > c1.
  EXPECT_GT(ch.c0, ch.c1);
  EXPECT_EQ(g->removedVolume(), 0.0);

  auto one = Grid(1, 1);
  EXPECT_EQ(one->cell(0, 0), 0.0f);
}

TEST(TriangleZBuffer, RefusesEmptyAndOversizedGrids) {
  struct Row {
    const char *name;
    int w, h;
  } rows[] = {{"zero width", 0, 5},
              {"negative height", 5, -1},
              {"far beyond memory", 1000000, 1000000},
              {"int range", INT_MAX, INT_MAX}};
  // Each size must make create return null rather than a grid.
  for (const Row &r : rows)
    EXPECT_EQ(TriangleZBuffer::create(r.w, r.h, 1, 1, kBoxMin, kBoxMax), nullptr) << r.name;
}

TEST(TriangleZBuffer, TilesShareBoundariesForEveryWidth) {
  // Every width from 1 to 40 with 1 to 12 requested tile columns, three rows tall.
  for (int w = 1; w <= 40; ++w)
    for (int tiles = 1; tiles <= 12; ++tiles) {
      auto g = Grid(w, 3, tiles, 1);
      int t_count = g->tileColumns();
      std::string where = "width " + std::to_string(w) + " tiles " + std::to_string(tiles);
      ASSERT_GE(t_count, 1) << where;
      ASSERT_LE(t_count, tiles) << where;
      CellRect prev{};
      for (int t = 0; t < t_count; ++t) {
        CellRect rc;
        ASSERT_TRUE(g->tileRect(t, 0, &rc)) << where;
        // Adjacent tiles share a column: each tile starts on the last column of the one before.
        EXPECT_EQ(rc.c0, t == 0 ? 0 : prev.c1) << where << " tile " << t;
        EXPECT_GE(rc.c1 - rc.c0 + 1, std::min(w, 2)) << where << " tile " << t;
        if (t == t_count - 1) {
          EXPECT_EQ(rc.c1, w - 1) << where;
        }
        prev = rc;
      }
      // There are at most w - 1 tiles and at least one: w = 5 with 12 requested gives 4, and w = 1
      // gives 1.
      EXPECT_EQ(t_count, std::max(1, std::min(tiles, w - 1))) << where;
      // cellToTile: the last tile whose first column is not beyond the cell.
      for (int c = 0; c < w; ++c) {
        int want = 0;
        for (int t = 0; t < t_count; ++t) {
          CellRect rc;
          g->tileRect(t, 0, &rc);
          if (rc.c0 <= c) want = t;
        }
        int tc = -1, tr = -1;
        ASSERT_TRUE(g->cellToTile(c, 1, &tc, &tr));
        EXPECT_EQ(tc, want) << where << " column " << c;
        EXPECT_EQ(tr, 0);
      }
      int tc, tr;
      EXPECT_FALSE(g->cellToTile(w, 0, &tc, &tr));
      EXPECT_FALSE(g->cellToTile(0, -1, &tc, &tr));
    }
}

TEST(TriangleZBuffer, ReadTileOnLastTileColumnReachesLastColumn) {
  // 23 x 11 cells in 4 x 3 tiles, so tile (3, 2) is the last in both directions.
  auto g = Grid(23, 11, 4, 3);
  for (int r = 0; r < 11; ++r)
    for (int c = 0; c < 23; ++c) {
      // Always lets each putCell write whatever the stored value, giving every cell a distinct
      // value c + 100 r.
      g->setDepthTest(DepthTest::Always);
      g->putCell(c, r, c + 100.0 * r);
    }
  CellRect rc;
  std::vector<double> out(23 * 11);
  // Cells come out row-major over the returned rectangle.
  ASSERT_TRUE(g->readTile(3, 2, out.data(), &rc));
  EXPECT_EQ(rc.c1, 22);
  EXPECT_EQ(rc.r1, 10);
  int n = 0;
  for (int r = rc.r0; r <= rc.r1; ++r)
    for (int c = rc.c0; c <= rc.c1; ++c) EXPECT_EQ(out[n++], c + 100.0 * r);
  EXPECT_FALSE(g->readTile(4, 0, out.data(), &rc));
  EXPECT_FALSE(g->readTile(0, -1, out.data(), &rc));
  std::vector<double> row(3);
  // Row 5, columns 20 to 22 inclusive; column 23 lies beyond the grid and row 11 below it, so
  // those reads fail.
  ASSERT_TRUE(g->readRow(5, 20, 22, row.data()));
  EXPECT_EQ(row, (std::vector<double>{520, 521, 522}));
  EXPECT_FALSE(g->readRow(5, 20, 23, row.data()));
  EXPECT_FALSE(g->readRow(11, 0, 1, row.data()));
}

TEST(TriangleZBuffer, DepthTestsOfPutCell) {
  struct Row {
    DepthTest test;
    double value;
    bool writes;
  } rows[] = {
      {DepthTest::Never, -1, false},        {DepthTest::Less, -1, true},
      {DepthTest::Less, 0, false},          {DepthTest::LessEqual, 0, true},
      {DepthTest::LessEqual, 1, false},     {DepthTest::Greater, 1, true},
      {DepthTest::Greater, 0, false},       {DepthTest::GreaterEqual, 0, true},
      {DepthTest::GreaterEqual, -1, false}, {DepthTest::NotEqual, 0.5, true},
      {DepthTest::NotEqual, 0, false},      {DepthTest::Always, 5, true},
  };
  for (const Row &r : rows) {
    // A fresh grid at 0 for each case, so every test is judged against a stored 0.
    auto g = FlatGrid(3, 3, 0.0);
    g->setDepthTest(r.test);
    g->putCell(1, 1, r.value);
    std::string name =
        "test " + std::to_string(static_cast<int>(r.test)) + " value " + std::to_string(r.value);
    EXPECT_EQ(g->cell(1, 1), r.writes ? (float)r.value : 0.0f) << name;
    // The cell counts as changed whether or not it was written; no volume.
    ZBufferChanges ch = g->takeChanges();
    EXPECT_TRUE(ch.anyChanged) << name;
    EXPECT_EQ(ch.removedVolume, 0.0) << name;
  }
  // Outside the grid: nothing at all.
  auto g = FlatGrid(3, 3, 0.0);
  g->putCell(3, 0, -1);
  g->putCell(-1, 0, -1);
  EXPECT_FALSE(g->takeChanges().anyChanged);
}

TEST(TriangleZBuffer, TakeChangesReportsTilesAndForgets) {
  // 21 columns in 4 tiles give tile starts 0, 5, 10 and 15, and rows the same.
  auto g = FlatGrid(21, 21, 0.0, 4, 4); // tiles start at columns 0, 5, 10, 15
  ZBufferChanges none = g->takeChanges();
  EXPECT_FALSE(none.anyChanged);
  EXPECT_EQ(none.removedVolume, 0.0);
  EXPECT_GT(none.t0c, none.t1c);
  EXPECT_GT(none.t0r, none.t1r);

  g->beginObjectScan(true);
  Triangle(*g, {11, 11, -1, 13, 11, -1, 12, 13, -1});
  g->endObjectScan();
  ZBufferChanges ch = g->takeChanges();
  EXPECT_TRUE(ch.anyChanged);
  EXPECT_GT(ch.removedVolume, 0.0);
  // The drawn cells, columns and rows 11 to 13, are grown by one cell to 10..14; column 10 maps to
  // the higher tile, so only tile 2 is reported.
  EXPECT_EQ(ch.t0c, 2); // columns 10..14 grown to 10..14: tile 2
  EXPECT_EQ(ch.t1c, 2);
  EXPECT_EQ(ch.t0r, 2);
  EXPECT_EQ(ch.t1r, 2);
  EXPECT_FALSE(g->takeChanges().anyChanged);

  // A change on a shared boundary column (10, in tiles 1 and 2) maps to the higher
  // tile; the growth by one cell brings in the lower one.
  g->setDepthTest(DepthTest::Always);
  g->putCell(10, 7, -2);
  ch = g->takeChanges();
  EXPECT_EQ(ch.t0c, 1);
  EXPECT_EQ(ch.t1c, 2);
  EXPECT_EQ(ch.t0r, 1); // rows 6..8
  EXPECT_EQ(ch.t1r, 1);
}

TEST(TriangleZBuffer, RasterisesFromNearestIntegerPositions) {
  auto g = FlatGrid(8, 8, 0.0);
  g->beginObjectScan(true);
  // Vertices round to (1, 0), (5, 1) and (0, 5).
  Triangle(*g, {0.9, 0.2, -1, 4.9, 0.7, -1, 0.3, 4.8, -1});
  g->endObjectScan();
  // From (1, 0), (5, 1), (0, 5): each edge moves to the next whole cell away from its
  // upper end.
  const int spans[6][2] = {{1, 1}, {0, 5}, {0, 3}, {0, 2}, {0, 1}, {0, 0}};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      bool in = r < 6 && c >= spans[r][0] && c <= spans[r][1];
      EXPECT_EQ(g->cell(c, r), in ? -1.0f : 0.0f) << c << "," << r;
    }
  ZBufferChanges ch = g->takeChanges();
  // 17 cells, each lowered from 0 to -1.
  EXPECT_DOUBLE_EQ(ch.removedVolume, 1 + 6 + 4 + 3 + 2 + 1);

  // A vertex at x = -0.5 goes to column -1: the row's depth starts one cell left of
  // the grid (at -10) and reaches column 0 one step later.
  g->beginObjectScan(true);
  g->setDepthTest(DepthTest::Always);
  // All three vertices round to row 2, so this is the one-row case, spanning columns -1 to 4.
  Triangle(*g, {-0.5, 2.0, -10, 2.2, 2.1, -7, 4.0, 1.9, -5});
  g->endObjectScan();
  for (int c = 0; c <= 4; ++c) EXPECT_FLOAT_EQ(g->cell(c, 2), -9.0f + c) << c;
  EXPECT_EQ(g->cell(5, 2), 0.0f);
}

TEST(TriangleZBuffer, DroppedTrianglesChangeNothing) {
  const double no_plane[3] = {0, 0, 0};
  const double tiny_plane[3] = {1e-6, -1e-6, 0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char *name;
    double v[9];
    const double *normal;
  } rows[] = {
      {"no plane", {1, 1, -1, 8, 1, -1, 1, 8, -1}, no_plane},
      {"plane below 1e-5", {1, 1, -1, 8, 1, -1, 1, 8, -1}, tiny_plane},
      {"two vertices together", {1, 1, -1, 1, 1, -1 + 1e-6, 1, 8, -1}, kUp},
      {"wholly left of the grid", {-9, 1, -1, -2, 1, -1, -5, 8, -1}, kUp},
      {"wholly below the last row", {1, 10, -1, 8, 10, -1, 1, 12, -1}, kUp},
      {"not a number", {1, 1, -1, nan, 1, -1, 1, 8, -1}, kUp},
      {"infinite", {1, 1, -1, 8, inf, -1, 1, 8, -1}, kUp},
      {"infinite depth", {1, 1, -inf, 8, 1, -1, 1, 8, -1}, kUp},
      {"beyond the int range", {1, 1, -1, 3e9, 1, -1, 1, 8, -1}, kUp},
      {"far beyond the int range", {-1e300, -1e300, -1, 1e300, 1, -1, 1, 1e300, -1}, kUp},
  };
  // For each case: no cell is written, no change is recorded and nothing is logged.
  for (const Row &r : rows) {
    auto g = FlatGrid(10, 10, 0.0);
    kerfo_test::LogCapture log;
    g->beginObjectScan(true);
    g->setDepthTest(DepthTest::Always);
    double v[3][3];
    std::copy(r.v, r.v + 9, &v[0][0]);
    g->putTriangle(v, r.normal);
    g->endObjectScan();
    EXPECT_EQ(Cells(*g), std::vector<float>(100, 0.0f)) << r.name;
    EXPECT_FALSE(g->takeChanges().anyChanged) << r.name;
    EXPECT_EQ(log.all(), "") << r.name;
  }
}

TEST(TriangleZBuffer, LessAboveTheStockChangesNothing) {
  auto g = FlatGrid(10, 10, 0.0);
  g->beginObjectScan(true);
  // All depths lie above the stored 0, so Less never lets a cell through.
  Triangle(*g, {0, 0, 1, 9, 0, 2, 0, 9, 0.5});
  g->endObjectScan();
  EXPECT_EQ(Cells(*g), std::vector<float>(100, 0.0f));
  ZBufferChanges ch = g->takeChanges();
  EXPECT_FALSE(ch.anyChanged);
  EXPECT_EQ(ch.removedVolume, 0.0);
}

TEST(TriangleZBuffer, HugeTriangleIsClippedToTheGrid) {
  // A triangle in the wrong units: billions of cells across. Only the grid's rows and
  // columns are walked, so this takes no time, and the depth still follows the plane
  // z = -1 - 1e-9 x.
  auto g = FlatGrid(500, 400, 0.0);
  g->beginObjectScan(true);
  // The plane through these vertices: at x = -2e9, z = -1 + 2 = 1; at x = 2e9, z = -3.
  Triangle(*g, {-2e9, -1.5e9, -1 + 2, 2e9, -1.5e9, -1 - 2, 0, 2e9, -1});
  g->endObjectScan();
  for (int r = 0; r < 400; r += 37)
    for (int c = 0; c < 500; c += 41) EXPECT_NEAR(g->cell(c, r), -1.0 - 1e-9 * c, 1e-5) << c << "," << r;
  CellRect ch = g->changedRect();
  EXPECT_EQ(ch.c0, 0);
  EXPECT_EQ(ch.r0, 0);
  EXPECT_EQ(ch.c1, 499);
  EXPECT_EQ(ch.r1, 399);
}

TEST(TriangleZBuffer, WarningsOfTheRasteriser) {
  auto g = FlatGrid(10, 10, 0.0);
  kerfo_test::LogCapture log;
  // Drawn outside an object scan: warned once, yet the cell is still lowered.
  Triangle(*g, {1, 1, -1, 5, 1, -1, 1, 5, -1}); // no object scan: warned, still drawn
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].level, LOG_WARNING);
  EXPECT_EQ(log.messages()[0].text, "rndr_lib: SkanPutTriangle() not during object scan.\n");
  EXPECT_EQ(g->cell(2, 2), -1.0f);

  // Polylines are not a triangle scan either.
  log.clear();
  // The second argument opens a polyline scan, shown as scanState 2; a triangle during it is
  // warned, and ending the scan returns the state to 0.
  g->beginObjectScan(true, true);
  EXPECT_EQ(g->scanState(), 2);
  Triangle(*g, {1, 1, -2, 5, 1, -2, 1, 5, -2});
  g->endObjectScan();
  EXPECT_EQ(log.count("not during object scan"), 1);
  EXPECT_EQ(g->scanState(), 0);
}

TEST(TriangleZBuffer, RasteriserMatchesTheRowByRowWalk) {
  // Random triangles, many sticking out of the grid on any side (some with their
  // middle vertex above it), against the literal walk.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> xy(-30, 55), depth(-10, 10);
  const int W = 24, H = 20;
  const DepthTest tests[] = {DepthTest::Always, DepthTest::Less, DepthTest::Greater};
  for (int n = 0; n < 3000; ++n) {
    double v[3][3];
    for (auto &p : v) p[0] = xy(rng), p[1] = xy(rng), p[2] = depth(rng);
    // Every fifth triangle is shrunk to about columns 4 to 15 near the middle; every tenth also
    // puts all vertices at y = 7.2, all on row 7.
    if (n % 5 == 0) // small ones too, and some that lie on one row
      for (auto &p : v) p[0] = p[0] / 8 + 8, p[1] = n % 10 == 0 ? 7.2 : p[1] / 8 + 8;
    DepthTest test = tests[n % 3];
    auto g = FlatGrid(W, H, 0.0);
    g->setDepthTest(test);
    RefResult ref;
    ref.cells = Cells(*g);
    RefTriangle(ref, W, H, test, v, kUp);
    kerfo_test::LogCapture log;
    g->beginObjectScan(true);
    g->putTriangle(v, kUp);
    g->endObjectScan();
    std::string name = "triangle " + std::to_string(n);
    std::vector<float> got = Cells(*g);
    for (int i = 0; i < W * H; ++i) {
      ASSERT_NEAR(got[i], ref.cells[i], 1e-4) << name << " cell " << i % W << "," << i / W;
      // Comparing which cells are still 0 catches cells written or missed even where the drawn
      // depth is near 0.
      ASSERT_EQ(got[i] == 0.0f, ref.cells[i] == 0.0f) << name << " cell " << i % W << "," << i / W;
    }
    EXPECT_NEAR(g->removedVolume(), ref.removed, 1e-3) << name;
    CellRect ch = g->changedRect();
    EXPECT_EQ(ch.c0, ref.c0) << name;
    EXPECT_EQ(ch.r0, ref.r0) << name;
    EXPECT_EQ(ch.c1, ref.c1) << name;
    EXPECT_EQ(ch.r1, ref.r1) << name;
    EXPECT_EQ(log.count("rndr_lib: dx < 0"), ref.dxWarnings) << name;
  }
}

// ---------------------------------------------------------------------------------
// Stamps

// A ball stamp of radius `radius` cells (heights in cell units), 2r + 1 across.
std::vector<double> BallStamp(int radius) {
  // Entries hold the ball's height above its lowest point, centre 0; entries outside the circle
  // are unreached.
  int n = 2 * radius + 1;
  std::vector<double> s(n * n, ZBUFFER_INFINITY);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      double d2 = (r - radius) * (r - radius) + (c - radius) * (c - radius);
      // Radius 5: the centre gets 0, and an entry at squared distance 25 gets 5.
      if (d2 <= radius * radius) s[r * n + c] = radius - std::sqrt(radius * radius - d2);
    }
  return s;
}

TEST(TriangleZBuffer, StampRepeatedAtTheSameCellAndDepthIsFree) {
  auto g = FlatGrid(40, 40, 0.0);
  std::vector<double> ball = BallStamp(5);
  ToolImage img = ToolImage::fromStamp(ball.data(), 11, 11);
  double first = g->putToolImage(img, 20, 20, -3);
  EXPECT_GT(first, 0.0);
  EXPECT_EQ(g->putToolImage(img, 20, 20, -3), 0.0);
  // Lowered by only 5e-6, within the 1e-5 tolerance, so the repeat removes nothing.
  EXPECT_EQ(g->putToolImage(img, 20, 20, -3 - 5e-6), 0.0); // within 1e-5
  // Lowered further: cuts again.
  EXPECT_GT(g->putToolImage(img, 20, 20, -4), 0.0);

  // A new grid forgets the last position: the first cut of a restarted run counts.
  auto g2 = FlatGrid(40, 40, 0.0);
  // The first stamp on a fresh grid cuts, and that cut is the grid's whole removed volume.
  double cut = g2->putToolImage(img, 20, 20, -4);
  EXPECT_GT(cut, 0.0);
  EXPECT_DOUBLE_EQ(g2->removedVolume(), cut);
  // So does a new stamp, and a cleared grid.
  auto g3 = FlatGrid(40, 40, 0.0);
  g3->putToolImage(img, 20, 20, -1);
  ToolImage flat = ToolImage::fromStamp(std::vector<double>(9, 0.0).data(), 3, 3);
  EXPECT_GT(g3->putToolImage(flat, 20, 20, -1), 0.0);
  g3->takeChanges();
  g3->clearDepth(0);
  EXPECT_GT(g3->putToolImage(flat, 20, 20, -1), 0.0);
  // The stamp of doubles shares the cache.
  g3->clearDepth(0);
  // The overload taking raw doubles cuts after the clear, and its exact repeat removes nothing.
  EXPECT_GT(g3->putToolImage(ball.data(), 11, 11, 20, 20, -1), 0.0);
  EXPECT_EQ(g3->putToolImage(ball.data(), 11, 11, 20, 20, -1), 0.0);
}

TEST(TriangleZBuffer, StampStickingOutCutsOnlyInsideCells) {
  std::vector<double> ball = BallStamp(4);
  ToolImage img = ToolImage::fromStamp(ball.data(), 9, 9);
  struct Row {
    const char *name;
    int column, row;
  } rows[] = {
      {"left", 1, 7}, {"right", 18, 7}, {"top corner", 0, 0}, {"bottom", 9, 16}, {"far outside", -20, 5}};
  for (const Row &r : rows) {
    // Each placement through both overloads, against the same reference.
    for (bool doubles : {false, true}) {
      auto g = FlatGrid(20, 17, 0.0);
      RefStamp ref;
      ref.cells = Cells(*g);
      RefToolImage(ref, 20, 17, ball, 9, 9, r.column, r.row, -2);
      double got = doubles ? g->putToolImage(ball.data(), 9, 9, r.column, r.row, -2)
                           : g->putToolImage(img, r.column, r.row, -2);
      std::string name = std::string(r.name) + (doubles ? " (doubles)" : "");
      EXPECT_EQ(Cells(*g), ref.cells) << name;
      EXPECT_NEAR(got, ref.removed, 1e-9) << name;
      CellRect ch = g->changedRect();
      EXPECT_EQ(ch.c0, ref.c0) << name;
      EXPECT_EQ(ch.r0, ref.r0) << name;
      EXPECT_EQ(ch.c1, ref.c1) << name;
      EXPECT_EQ(ch.r1, ref.r1) << name;
    }
  }
}

TEST(TriangleZBuffer, StampMatchesStraightforwardLoop) {
  // Random stamps (round and ragged, holes included, widths across the vector sizes
  // and beyond the widths kept in registers) at random places and depths over a rough
  // surface, in both instruction sets, wholly inside the grid and across its edges.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  const int W = 320, H = 90;
  // SetStampVectors returns the previous setting, which is put back at the end.
  bool wide_before = SetStampVectors(true);
  int inside_narrow = 0, inside_wide = 0, across = 0;
  for (int n = 0; n < 600; ++n) {
    // Every third stamp may be up to 141 entries wide, the others up to 41.
    int sw = 1 + static_cast<int>(unit(rng) * (n % 3 == 0 ? 140 : 40));
    int sh = 1 + static_cast<int>(unit(rng) * 40);
    std::vector<double> stamp(sw * sh);
    double holes = unit(rng) * 0.5;
    for (int r = 0; r < sh; ++r)
      for (int c = 0; c < sw; ++c) {
        double dx = (c - sw / 2.0) / (sw / 2.0), dy = (r - sh / 2.0) / (sh / 2.0);
        // An elliptical footprint with random holes; the chance of a hole per entry is up to one
        // half.
        bool reach = dx * dx + dy * dy <= 1.0 && unit(rng) >= holes;
        stamp[r * sw + c] = reach ? unit(rng) * 3 : ZBUFFER_INFINITY;
      }
    ToolImage img = ToolImage::fromStamp(stamp.data(), sw, sh);
    auto g = FlatGrid(W, H, 0.0);
    g->setDepthTest(DepthTest::Always);
    // A rough surface made with putCell, so stamps both cut and miss cells.
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) g->putCell(c, r, std::sin(c * 0.3) + std::cos(r * 0.2) - 0.5 * unit(rng));
    g->takeChanges();
    RefStamp ref;
    ref.cells = Cells(*g);
    // Centres range up to 10 cells beyond every side of the grid.
    int cc = static_cast<int>(unit(rng) * (W + 20)) - 10, cr = static_cast<int>(unit(rng) * (H + 20)) - 10;
    double z = unit(rng) * 3 - 2.5;
    int fc = cc - sw / 2, fr = cr - sh / 2;
    // Counted as inside when the footprint fits with its width rounded up to a multiple of 8 (sw =
    // 13 counts as 16); stamps wider than 96 count as wide.
    if (fc >= 0 && fr >= 0 && fc + (sw + 7) / 8 * 8 <= W && fr + sh <= H)
      ++(sw > 96 ? inside_wide : inside_narrow);
    else
      ++across;
    RefToolImage(ref, W, H, stamp, sw, sh, cc, cr, z);
    // The setting alternates from stamp to stamp.
    SetStampVectors(n % 2 == 0);
    double got = g->putToolImage(img, cc, cr, z);
    std::string name = "stamp " + std::to_string(n) + " " + std::to_string(sw) + "x" + std::to_string(sh) +
                       " at " + std::to_string(cc) + "," + std::to_string(cr);
    ASSERT_EQ(Cells(*g), ref.cells) << name;
    EXPECT_NEAR(got, ref.removed, 1e-5 * std::max(1.0, ref.removed)) << name;
    // Changes were taken before the stamp, so the grid's removed volume is this stamp's alone.
    EXPECT_NEAR(g->removedVolume(), got, 1e-12) << name;
    CellRect ch = g->changedRect();
    EXPECT_EQ(ch.c0, ref.c0) << name;
    EXPECT_EQ(ch.r0, ref.r0) << name;
    EXPECT_EQ(ch.c1, ref.c1) << name;
    EXPECT_EQ(ch.r1, ref.r1) << name;
  }
  SetStampVectors(wide_before);
  // These counts confirm that the random draws reached every class of placement.
  EXPECT_GT(inside_narrow, 100);
  EXPECT_GT(inside_wide, 20);
  EXPECT_GT(across, 100);
}

TEST(TriangleZBuffer, EmptyAndNonFiniteStampsCutNothing) {
  auto g = FlatGrid(10, 10, 0.0);
  std::vector<double> unreached(9, ZBUFFER_INFINITY);
  ToolImage none = ToolImage::fromStamp(unreached.data(), 3, 3);
  // A stamp whose every entry is unreached counts as empty.
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(g->putToolImage(none, 5, 5, -1), 0.0);
  ToolImage zero = ToolImage::fromStamp(nullptr, 0, 0);
  EXPECT_EQ(g->putToolImage(zero, 5, 5, -1), 0.0);
  ToolImage flat = ToolImage::fromStamp(std::vector<double>(9, 0.0).data(), 3, 3);
  EXPECT_EQ(g->putToolImage(flat, 5, 5, std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(g->putToolImage(flat, 5, 5, -std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(g->putToolImage(flat, 5, 5, -1e300), 0.0);
  // Extreme centres must place no cell, whatever the footprint arithmetic.
  EXPECT_EQ(g->putToolImage(flat, INT_MIN, INT_MAX, -1), 0.0);
  EXPECT_EQ(Cells(*g), std::vector<float>(100, 0.0f));
  EXPECT_FALSE(g->takeChanges().anyChanged);
}

TEST(TriangleZBuffer, DepthsBeyondTheFloatRangeStayFiniteAndStampsAfterThemCount) {
  // A triangle drawn far above and one far below, then stamps over both: every cell
  // stays finite, and the removed volume is a number that never drops (a cell left at
  // infinity made it NaN).
  auto g = FlatGrid(12, 12, 0.0);
  g->setDepthTest(DepthTest::Always);
  g->beginObjectScan(true);
  Triangle(*g, {0, 0, 1e300, 11, 0, 1e300, 0, 11, 1e300});
  Triangle(*g, {11, 11, -1e300, 11, 1, -1e300, 1, 11, -1e300});
  g->endObjectScan();
  g->putCell(0, 11, 1e300);
  for (float c : Cells(*g)) ASSERT_TRUE(std::isfinite(c)) << c;
  // Depths beyond the range are held at plus or minus ZBUFFER_HEIGHT_LIMIT as finite floats.
  EXPECT_EQ(g->cell(0, 0), static_cast<float>(ZBUFFER_HEIGHT_LIMIT));
  EXPECT_EQ(g->cell(11, 11), static_cast<float>(-ZBUFFER_HEIGHT_LIMIT));
  g->takeChanges();

  std::vector<double> stamp(25, -1e300); // deep entries, held at half the range
  // Index 12 is the centre of the 5 x 5 stamp.
  stamp[12] = ZBUFFER_INFINITY;          // and one the tool does not reach
  ToolImage image = ToolImage::fromStamp(stamp.data(), 5, 5);
  double total = 0;
  for (int r = 0; r < 12; r += 2)
    for (int c = 0; c < 12; c += 3) {
      double removed =
          c % 2 ? g->putToolImage(image, c, r, -1.0) : g->putToolImage(stamp.data(), 5, 5, c, r, 3e38);
      ASSERT_FALSE(std::isnan(removed)) << c << "," << r;
      ASSERT_GE(removed, 0.0) << c << "," << r;
      total += removed;
    }
  for (float c : Cells(*g)) ASSERT_TRUE(std::isfinite(c)) << c;
  EXPECT_GT(total, 0.0);
  EXPECT_FALSE(std::isnan(g->takeChanges().removedVolume));
}

TEST(TriangleZBuffer, ReleaseLeavesAnEmptyGrid) {
  auto g = Grid(10, 10);
  // After release the grid has no cells, so the stamp, cell, triangle and tile calls below change
  // nothing and report nothing.
  g->release();
  EXPECT_EQ(g->width(), 0);
  EXPECT_EQ(g->height(), 0);
  ToolImage flat = ToolImage::fromStamp(std::vector<double>(9, 0.0).data(), 3, 3);
  EXPECT_EQ(g->putToolImage(flat, 5, 5, -1), 0.0);
  g->putCell(0, 0, -1);
  g->beginObjectScan(true);
  Triangle(*g, {1, 1, -1, 5, 1, -1, 1, 5, -1});
  g->endObjectScan();
  EXPECT_FALSE(g->takeChanges().anyChanged);
  CellRect rc;
  EXPECT_FALSE(g->tileRect(0, 0, &rc));
}

} // namespace
