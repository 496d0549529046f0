// The stock grid's triangle rasteriser and tool stamps with shapes from the input: a grid
// of up to 128 x 128 cells, a depth test, then triangles (vertices in cell units, near the
// grid or anywhere at all, with or without a usable normal) and small stamps. After each
// step every cell is untouched or holds a depth within the triangle's (stamp's) depth
// range, inside the triangle's cell box (the stamp's footprint), as the depth test allows;
// the changed rectangle covers every changed cell and the removed volume never drops.
#include "fuzz/fuzz_util.h"
#include "sim/triangle_zbuffer.h"

#include <algorithm>
#include <cmath>

namespace {

using kerfo_fuzz::Bytes;

// The integer cell of a coordinate: nearest, halves away from zero.
long long CellOf(double x) { return x > 0 ? static_cast<long long>(x + 0.5) : static_cast<long long>(x - 0.5); }

bool Allowed(DepthTest test, float oldDepth, float newDepth) {
  switch (test) {
  case DepthTest::Never:
    return false;
  case DepthTest::Less:
  case DepthTest::LessEqual:
    return newDepth <= oldDepth;
  case DepthTest::Greater:
  case DepthTest::GreaterEqual:
    return newDepth >= oldDepth;
  default:
    return true;
  }
}

double Coordinate(Bytes &in, bool wild, int extent) {
  if (wild) return in.value<double>();
  // Cell units in steps of 1/64 around the grid, a quarter of it beyond each side.
  return (static_cast<int16_t>(in.value<uint16_t>()) / 64.0) * (extent + 8) / 256.0 + extent / 2.0;
}

struct Region {
  double zLo, zHi;
  long long c0, r0, c1, r1; // cells that may change, inclusive
};

// Compares the grid with its copy from before the step.
void CheckStep(const TriangleZBuffer &grid, const std::vector<float> &before, const Region &region,
               DepthTest test, bool stamp, double removedBefore, const char *what) {
  int w = grid.width(), h = grid.height();
  CellRect rect = grid.changedRect();
  double zLo = static_cast<float>(region.zLo), zHi = static_cast<float>(region.zHi);
  // Interpolation may stray from the corners' depths by rounding (in float and double).
  double slack = std::isfinite(zLo) && std::isfinite(zHi) ? 1e-5 * (std::fabs(zLo) + std::fabs(zHi)) + 1e-6 : 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      float was = before[static_cast<size_t>(r) * w + c], now = grid.cell(c, r);
      if (was == now || (std::isnan(was) && std::isnan(now))) continue;
      FUZZ_CHECK(c >= region.c0 && c <= region.c1 && r >= region.r0 && r <= region.r1,
                 "%s changed cell %d %d outside its box %lld %lld .. %lld %lld", what, c, r, region.c0, region.r0,
                 region.c1, region.r1);
      FUZZ_CHECK((now >= zLo && now <= zHi) || (now >= zLo - slack && now <= zHi + slack), "%s wrote %.9g at cell %d %d, outside %.9g .. %.9g",
                 what, now, c, r, zLo, zHi);
      FUZZ_CHECK(stamp ? now < was : Allowed(test, was, now), "%s: cell %d %d went from %.9g to %.9g", what, c, r,
                 was, now);
      FUZZ_CHECK(c >= rect.c0 && c <= rect.c1 && r >= rect.r0 && r <= rect.r1,
                 "%s: changed cell %d %d outside the changed rectangle", what, c, r);
    }
  FUZZ_CHECK(grid.removedVolume() >= removedBefore,
             "%s: removed volume dropped from %g to %g", what, removedBefore, grid.removedVolume());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  Bytes in(data, size);
  int w = 1 + in.byte() % 128, h = 1 + in.byte() % 128;
  int tilesC = 1 + in.byte() % 16, tilesR = 1 + in.byte() % 16;
  auto test = static_cast<DepthTest>(in.byte() % 7);
  double boxMin[3] = {0, 0, static_cast<int16_t>(in.value<uint16_t>()) / 16.0};
  double boxMax[3] = {0, 0, static_cast<int16_t>(in.value<uint16_t>()) / 16.0};
  std::unique_ptr<TriangleZBuffer> grid = TriangleZBuffer::create(w, h, tilesC, tilesR, boxMin, boxMax);
  FUZZ_CHECK(grid && grid->width() == w && grid->height() == h, "no grid of %d x %d", w, h);
  grid->setDepthTest(test);
  grid->beginObjectScan(true);

  std::vector<float> before(static_cast<size_t>(w) * h);
  for (int step = 0; step < 64 && in.left() > 0; ++step) {
    uint8_t mode = in.byte();
    for (int r = 0; r < h; ++r) std::copy(grid->row(r), grid->row(r) + w, before.begin() + static_cast<size_t>(r) * w);
    double removedBefore = grid->removedVolume();
    if (mode & 0x80) {
      // A stamp of up to 9 x 9 cells, some of them unreached.
      int sw = 1 + (mode & 7), sh = 1 + ((mode >> 3) & 7);
      std::vector<double> stamp(static_cast<size_t>(sw) * sh);
      double sLo = ZBUFFER_INFINITY, sHi = -ZBUFFER_INFINITY;
      for (double &s : stamp) {
        int8_t b = static_cast<int8_t>(in.byte());
        s = b == -128 ? ZBUFFER_INFINITY : b / 8.0;
        if (s < ZBUFFER_INFINITY) sLo = std::min(sLo, s), sHi = std::max(sHi, s);
      }
      int cc = static_cast<int8_t>(in.byte()) + w / 2, cr = static_cast<int8_t>(in.byte()) + h / 2;
      double z = static_cast<int16_t>(in.value<uint16_t>()) / 16.0;
      ToolImage image = ToolImage::fromStamp(stamp.data(), sw, sh);
      double removed = (mode & 0x40) ? grid->putToolImage(image, cc, cr, z)
                                     : grid->putToolImage(stamp.data(), sw, sh, cc, cr, z);
      FUZZ_CHECK(removed >= 0, "a stamp removed %g", removed);
      Region region{static_cast<double>(static_cast<float>(sLo) + static_cast<float>(z)),
                    static_cast<double>(static_cast<float>(sHi) + static_cast<float>(z)),
                    cc - sw / 2, cr - sh / 2, cc - sw / 2 + sw - 1, cr - sh / 2 + sh - 1};
      if (sLo <= sHi) CheckStep(*grid, before, region, test, true, removedBefore, "stamp");
      else FUZZ_CHECK(removed == 0, "an empty stamp removed %g", removed);
      continue;
    }
    bool wild = mode & 1;
    double v[3][3];
    for (auto &p : v) {
      p[0] = Coordinate(in, wild, w);
      p[1] = Coordinate(in, wild, h);
      p[2] = wild ? in.value<double>() : static_cast<int16_t>(in.value<uint16_t>()) / 16.0;
    }
    double normal[3] = {0, 0, 1};
    if (mode & 2)
      for (double &n : normal) n = static_cast<int8_t>(in.byte()) / 1e5;
    grid->putTriangle(v, normal);
    bool drawable = true; // finite, and x and y within the int range
    for (auto &p : v)
      for (int k = 0; k < 3; ++k)
        drawable = drawable && std::isfinite(p[k]) && (k == 2 || std::fabs(p[k]) < 2147483647.0);
    if (!drawable) {
      // Dropped: nothing may change.
      Region none{0, 0, 1, 1, 0, 0};
      CheckStep(*grid, before, none, test, false, removedBefore, "undrawable triangle");
      continue;
    }
    // The grid holds depths within +-ZBUFFER_HEIGHT_LIMIT.
    auto held = [](double z) { return std::clamp(z, -ZBUFFER_HEIGHT_LIMIT, ZBUFFER_HEIGHT_LIMIT); };
    Region region{held(std::min({v[0][2], v[1][2], v[2][2]})), held(std::max({v[0][2], v[1][2], v[2][2]})),
                  std::min({CellOf(v[0][0]), CellOf(v[1][0]), CellOf(v[2][0])}),
                  std::min({CellOf(v[0][1]), CellOf(v[1][1]), CellOf(v[2][1])}),
                  std::max({CellOf(v[0][0]), CellOf(v[1][0]), CellOf(v[2][0])}),
                  std::max({CellOf(v[0][1]), CellOf(v[1][1]), CellOf(v[2][1])})};
    CheckStep(*grid, before, region, test, false, removedBefore, "triangle");
    if (mode & 4) grid->takeChanges();
  }
  grid->endObjectScan();
  return 0;
}
