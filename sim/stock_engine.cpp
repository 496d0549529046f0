/*
 * Keeps the stock as a grid of heights over a box and lowers it by sweeping each move's tool
 * profile through SweepMove or SweepMoves. reset() must come first: it builds the grid and the
 * placement that maps world x, y to nodes, and it records the initial volume. Cuts, volume(),
 * takeChanges() and the tile drawing methods all read or write that one grid. Without a grid they
 * return zero, empty or false.
 */
#include "sim/stock_engine.h"

#include "sim/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kerfo {

StockEngine::StockEngine(int threads) {
  // hardware_concurrency() may report 0, so the max keeps at least one thread; with one thread no
  // pool is made and cuts pass a null pool.
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
}

StockEngine::~StockEngine() = default;

StockResetStatus StockEngine::reset(const double boxMin[3], const double boxMax[3], int width, int height,
                                    int tileColumns, int tileRows) {
  // Releasing first means that a reset refused for its extent or for memory leaves no grid, so
  // ready() is false afterwards.
  release();
  const double dx = boxMax[0] - boxMin[0], dy = boxMax[1] - boxMin[1];
  // The comparisons are negated so that a NaN extent, for which dx > 0 is false, is refused too.
  if (!(dx > 0 && dy > 0 && std::isfinite(dx) && std::isfinite(dy)) || width < 2 || height < 2 ||
      !std::isfinite(boxMin[2]) || !std::isfinite(boxMax[2]))
    return StockResetStatus::NoExtent;
  grid_ = TriangleZBuffer::create(width, height, tileColumns, tileRows, boxMin, boxMax);
  if (!grid_) return StockResetStatus::OutOfMemory;
  std::copy(boxMin, boxMin + 3, boxMin_);
  std::copy(boxMax, boxMax + 3, boxMax_);
  placement_.xMin = boxMin[0];
  placement_.yMin = boxMin[1];
  // The scale is in nodes per model unit. For example, a box 100 wide with width 201 gives 2, so
  // nodeX(c) = xMin + c / 2 and nodes lie 0.5 apart.
  placement_.scaleX = (width - 1) / dx;
  placement_.scaleY = (height - 1) / dy;
  // The fresh grid's changes are dropped here, so the viewer sees only what cuts change later.
  markInitial();
  return StockResetStatus::Ok;
}

void StockEngine::release() {
  grid_.reset();
  initialVolume_ = 0;
}

void StockEngine::setZRange(double bottom, double top) {
  boxMin_[2] = bottom;
  boxMax_[2] = top;
}

void StockEngine::markInitial() {
  if (!grid_) return;
  grid_->takeChanges();
  initialVolume_ = volume();
}

double StockEngine::volume() const {
  if (!grid_) return 0;
  const int w = grid_->width(), h = grid_->height();
  const double bottom = boxMin_[2];
  auto above = [&](const float *row, int c) { return std::max(static_cast<double>(row[c]) - bottom, 0.0); };
  // The volume under two triangles per grid square, split from (c, r) to (c + 1, r + 1)
  // (the exported surface): a node inside counts whole, one on a side half, and the
  // corners at the ends of the split diagonal a third, the other two a sixth.
  double sum = 0;
  // Check with 2 x 2 nodes all H above the bottom: each row gives H/3 + H/6 = H/2, so the sum is H
  // times one cell area.
  for (int r = 0; r < h; ++r) {
    const float *row = grid_->row(r);
    double inner = 0;
    for (int c = 1; c < w - 1; ++c) inner += above(row, c);
    double line;
    if (r == 0)
      line = 0.5 * inner + above(row, 0) / 3 + above(row, w - 1) / 6;
    else if (r == h - 1)
      line = 0.5 * inner + above(row, 0) / 6 + above(row, w - 1) / 3;
    else
      line = inner + 0.5 * (above(row, 0) + above(row, w - 1));
    sum += line;
  }
  return sum * cellArea();
}

ZBufferChanges StockEngine::takeChanges() {
  // The same empty-rectangle sentinel as CutResult, with the minimum above the maximum.
  if (!grid_) return ZBufferChanges{false, 0, 2147483647, 2147483647, -2147483647, -2147483647};
  return grid_->takeChanges();
}

HeightFieldView StockEngine::view() const {
  if (!grid_) return HeightFieldView{};
  return HeightFieldViewOf(*grid_, boxMin_, boxMax_);
}

void StockEngine::setTool(int number, const ToolProfile &profile) {
  if (profile.valid())
    tools_[number] = profile;
  else
    tools_.erase(number);
}

void StockEngine::clearTools() { tools_.clear(); }

const ToolProfile *StockEngine::tool(int number) const {
  auto it = tools_.find(number);
  return it == tools_.end() ? nullptr : &it->second;
}

const ToolProfile &StockEngine::profileFor(int number, bool *isDefault) const {
  const ToolProfile *own = tool(number);
  if (isDefault) *isDefault = own == nullptr;
  return own ? *own : defaultTool_;
}

namespace {

CutResult ResultOf(const SweepResult &s, bool defaultTool) {
  CutResult r;
  r.removedVolume = s.removedVolume;
  r.changed = s.changed;
  r.defaultTool = defaultTool;
  return r;
}

} // namespace

CutResult StockEngine::cut(const Move &move, Vec3 start, double s0, double s1) {
  bool isDefault = false;
  const ToolProfile &profile = profileFor(move.tool, &isDefault);
  // Nothing is cut, but the caller still learns whether the undefined-tool default was the one
  // looked up.
  if (!grid_ || !profile.valid()) return CutResult{.defaultTool = isDefault};
  SweepOptions options;
  options.pool = pool_.get();
  return ResultOf(SweepMove(*grid_, placement_, profile, start, move, s0, s1, options), isDefault);
}

CutResult StockEngine::cutChain(std::span<const Move> moves, Vec3 start, double from, double to) {
  if (moves.empty()) return {};
  bool isDefault = false;
  // The whole chain cuts with the first move's tool; the caller must pass moves of one tool.
  const ToolProfile &profile = profileFor(moves.front().tool, &isDefault);
  if (!grid_ || !profile.valid()) return CutResult{.defaultTool = isDefault};
  SweepOptions options;
  options.pool = pool_.get();
  return ResultOf(SweepMoves(*grid_, placement_, profile, start, moves, options, from, to), isDefault);
}

bool StockEngine::drawTileStrips(int tileX, int tileY, StripPairFn fn, void *user) const {
  const TriangleZBuffer *grid = grid_.get();
  CellRect t;
  if (!grid || !fn || !grid->tileRect(tileX, tileY, &t)) return false;
  // Rows run to r1 - 1 because each pass pairs row r with r + 1, while columns run up to c1
  // inclusive.
  for (int r = t.r0; r < t.r1; ++r) {
    const float *lower = grid->row(r), *upper = grid->row(r + 1);
    const double yl = nodeY(r), yu = nodeY(r + 1);
    for (int c = t.c0; c <= t.c1; ++c) {
      const double x = nodeX(c);
      const double u[3] = {x, yu, upper[c]}, l[3] = {x, yl, lower[c]};
      fn(u, l, c == t.c1, user);
    }
  }
  return true;
}

bool StockEngine::drawTileWalls(int tileX, int tileY, StripPairFn fn, void *user) const {
  const TriangleZBuffer *grid = grid_.get();
  CellRect t;
  if (!grid || !fn || !grid->tileRect(tileX, tileY, &t)) return false;
  const int w = grid->width(), h = grid->height();
  const double bottom = boxMin_[2];
  bool any = false;
  // One strip per side, its pairs (top, bottom) in the order that makes its quads face
  // outward (see StockStripNormal): the front (row 0) from right to left, the right side
  // from back to front, the back and the left as they run.
  auto strip = [&](int count, auto point) {
    for (int k = 0; k < count; ++k) {
      double top[3], low[3];
      point(k, top);
      std::copy(top, top + 3, low);
      // A node cut through the bottom gives a wall of zero height instead of one turned upside
      // down.
      low[2] = std::min(bottom, top[2]);
      fn(top, low, k == count - 1, user);
    }
    any = true;
  };
  const int columns = t.c1 - t.c0 + 1, rows = t.r1 - t.r0 + 1;
  auto at = [&](int c, int r, double p[3]) {
    p[0] = nodeX(c);
    p[1] = nodeY(r);
    p[2] = grid->cell(c, r);
  };
  // A side's strip is drawn only for a tile on that grid edge, so `any` stays false for inner
  // tiles.
  if (t.r0 == 0) strip(columns, [&](int k, double p[3]) { at(t.c1 - k, 0, p); });
  if (t.r1 == h - 1) strip(columns, [&](int k, double p[3]) { at(t.c0 + k, h - 1, p); });
  if (t.c0 == 0) strip(rows, [&](int k, double p[3]) { at(0, t.r0 + k, p); });
  if (t.c1 == w - 1) strip(rows, [&](int k, double p[3]) { at(w - 1, t.r1 - k, p); });
  return any;
}

} // namespace kerfo
