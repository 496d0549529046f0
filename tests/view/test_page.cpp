/*
 * Provides a scene page for the view tests: a stock height grid cut by round tool stamps, a
 * wireframe box, tool and path geometry, and the colour and box queries the canvas reads.
 * makeStock must run before cutting or tile queries; without a grid, cutAt removes nothing, and
 * stockTiles and drawTileStrips return false. Each cut merges the tiles it changed into changed,
 * and these ranges only widen here. drawTileStrips walks one tile's grid rows and hands each
 * upper/lower vertex pair to a callback. Free helpers build the box frame, square and polyline
 * objects the tests attach to the page.
 */
#include "test_page.h"

#include "kernel/geom_object.h"
#include "kernel/primitives.h"
#include "sim/simulation_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

TestScenePage::TestScenePage() { MatIdentity(view); }

TestScenePage::~TestScenePage() {
  // The page frees whatever chains are stored in these five members, including objects a test
  // assigns directly.
  for (GeomObject *chain : {other, toolPath, frame, part, tool}) FreeObjectChain(chain);
}

void TestScenePage::makeStock(const double min[3], const double max[3], int resolution, bool tiled) {
  std::copy(min, min + 3, boxMin);
  std::copy(max, max + 3, boxMax);
  const double dx = max[0] - min[0], dy = max[1] - min[1];
  int w, h;
  // The longer side of the box gets resolution samples and the other side is scaled to match. For
  // a 100 by 50 box at 200, w = 200 and h = 50 × 200 / 100 + 0.5 → 100. A square box takes the
  // else branch, giving w = h = resolution.
  if (dx > dy) {
    w = resolution;
    h = static_cast<int>(dy * resolution / dx + 0.5);
  } else {
    w = static_cast<int>(dx * resolution / dy + 0.5);
    h = resolution;
  }
  int tc = 1, tr = 1;
  SimulationPageCore::TileCounts(w, h, tiled, &tc, &tr);
  grid = TriangleZBuffer::create(w, h, tc, tr, min, max);
  // Discarding the changes recorded on creation means the first cut reports only its own tiles.
  grid->takeChanges();
  changed = SceneTileRange{};
  FreeObjectChain(frame);
  frame = BoxFrameObject(min, max);
  zbuffer = true;
}

double TestScenePage::cutAt(double x, double y, double z, double diameter) {
  if (!grid) return 0;
  const double sx = (grid->width() - 1) / (boxMax[0] - boxMin[0]);
  // sx and sy are grid samples per unit. For 200 samples over 100 units, sx = 199/100 = 1.99.
  const double sy = (grid->height() - 1) / (boxMax[1] - boxMin[1]);
  // A radius of at least one sample keeps the stamp at least 3 by 3. For diameter 4 and sx = 1.99,
  // rx = int(3.98) = 3, so sw = 7.
  const int rx = std::max(1, static_cast<int>(diameter / 2 * sx)),
            ry = std::max(1, static_cast<int>(diameter / 2 * sy));
  const int sw = 2 * rx + 1, sh = 2 * ry + 1;
  std::vector<double> stamp(static_cast<size_t>(sw) * sh, ZBUFFER_INFINITY);
  for (int j = 0; j < sh; ++j)
    for (int i = 0; i < sw; ++i) {
      const double u = double(i - rx) / rx, v = double(j - ry) / ry;
      // u and v run from −1 to 1 across the stamp, so the footprint becomes an ellipse when sx ≠
      // sy. Only cells inside it get a finite value; the rest keep ZBUFFER_INFINITY.
      if (u * u + v * v <= 1.0) stamp[static_cast<size_t>(j) * sw + i] = 0;
    }
  const ToolImage image = ToolImage::fromStamp(stamp.data(), sw, sh);
  const int col = static_cast<int>(std::lround((x - boxMin[0]) * sx)),
            row = static_cast<int>(std::lround((y - boxMin[1]) * sy));
  const double removed = grid->putToolImage(image, col, row, z);
  const ZBufferChanges c = grid->takeChanges();
  // Each cut's tile range is merged into changed, so successive cuts widen it.
  if (c.anyChanged) {
    changed.x0 = std::min(changed.x0, c.t0c);
    changed.x1 = std::max(changed.x1, c.t1c);
    changed.y0 = std::min(changed.y0, c.t0r);
    changed.y1 = std::max(changed.y1, c.t1r);
  }
  return removed;
}

void TestScenePage::cutLine(const double a[3], const double b[3], double diameter) {
  const double cell = (boxMax[0] - boxMin[0]) / std::max(1, grid ? grid->width() : 1);
  const double len = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                               (b[2] - a[2]) * (b[2] - a[2]));
  // Stamps are spaced half a cell apart so consecutive discs overlap. A 60-unit line on a
  // 300-sample, 100-unit grid gives 60 / (0.333 / 2) → 360 steps, that is 361 stamps.
  const int steps = std::max(1, static_cast<int>(len / (cell / 2)));
  for (int k = 0; k <= steps; ++k) {
    const double t = double(k) / steps;
    cutAt(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]), diameter);
  }
}

GeomObject *TestScenePage::cutZigZag(double x0, double y0, double x1, double y1,
                                     const std::vector<double> &depths, double stepover, double diameter) {
  GeomObject *list = NewListObject(nullptr);
  // Rapid moves travel 5 units above the stock top.
  const double clearance = boxMax[2] + 5;
  double last[3] = {x0, y0, clearance};
  auto polyline = [&](const std::vector<std::array<double, 3>> &pts, bool rapid) {
    GeomObject *obj =
        PolylineObject(reinterpret_cast<const double(*)[3]>(pts.data()), static_cast<int>(pts.size()));
    if (rapid) {
      // Rapid segments carry FreeMotion = 1 and are green; cutting segments are red.
      SetIntAttr(&obj->attrs, "FreeMotion", 1);
      SetRGBAttr(&obj->attrs, 0, 255, 0);
    } else {
      SetRGBAttr(&obj->attrs, 255, 0, 0);
    }
    ListAppend(list, obj);
  };
  for (double z : depths) {
    // The rapid climbs from the previous end to clearance, moves over the start and descends to 1
    // above the depth.
    polyline({{last[0], last[1], last[2]}, {x0, y0, clearance}, {x0, y0, z + 1}}, true);
    std::vector<std::array<double, 3>> pass{{x0, y0, z + 1}, {x0, y0, z}};
    bool forward = true;
    // Rows are stepover apart and alternate direction. The 1e-9 slack keeps the last row when the
    // sum lands just past y1: with 20 to 80 at step 3, there are 21 rows.
    for (double y = y0; y <= y1 + 1e-9; y += stepover) {
      const double xa = forward ? x0 : x1, xb = forward ? x1 : x0;
      // The first row already starts at y0 from the plunge, so its start point is not repeated.
      if (pass.back()[1] != y) pass.push_back({xa, y, z});
      pass.push_back({xb, y, z});
      forward = !forward;
    }
    for (size_t k = 1; k < pass.size(); ++k) cutLine(pass[k - 1].data(), pass[k].data(), diameter);
    polyline(pass, false);
    std::copy(pass.back().begin(), pass.back().end(), last);
    // The next depth's rapid starts straight above where this pass ended.
    last[2] = clearance;
  }
  std::copy(last, last + 3, tip);
  // tip ends at the last pass end, at the last depth, or at clearance when no depths were given.
  tip[2] = depths.empty() ? clearance : depths.back();
  return list;
}

GeomObject *TestScenePage::MakeTool(double radius, double height) {
  const double base[3] = {0, 0, 0};
  GeomObject *side = NewSurfaceObject("Tool", Cylinder(base, radius, height, true));
  // The flat bottom: a disc of triangles around the tip.
  GeomPolygon *polys = nullptr;
  const int n = 24;
  for (int k = 0; k < n; ++k) {
    const double a0 = 2 * M_PI * k / n, a1 = 2 * M_PI * (k + 1) / n;
    // Each NewVertex takes the following vertex, so the triangle runs centre, angle a1, angle a0.
    // Seen from +z this is clockwise, the opposite of an upward-facing SquareObject, so the disc
    // faces down.
    GeomVertex *v2 = NewVertex(nullptr), *v1 = NewVertex(v2), *v0 = NewVertex(v1);
    v0->coord[0] = v0->coord[1] = v0->coord[2] = 0;
    v1->coord[0] = radius * std::cos(a1);
    v1->coord[1] = radius * std::sin(a1);
    v2->coord[0] = radius * std::cos(a0);
    v2->coord[1] = radius * std::sin(a0);
    v1->coord[2] = v2->coord[2] = 0;
    polys = NewPolygon(0, v0, polys);
    UpdatePolygonPlane(polys);
  }
  // The bottom disc follows the cylinder side in the same chain.
  side->next = NewPolygonObject(polys);
  return side;
}

void TestScenePage::toolPosition(double p[3]) const { std::copy(tip, tip + 3, p); }

void TestScenePage::toolColors(int i[3], int f[3], int c[3]) const {
  std::copy(idle, idle + 3, i);
  std::copy(fast, fast + 3, f);
  std::copy(cut, cut + 3, c);
}

void TestScenePage::stockColor(int rgb[3]) const { std::copy(stockRgb, stockRgb + 3, rgb); }

void TestScenePage::stockBox(double min[3], double max[3]) const {
  std::copy(boxMin, boxMin + 3, min);
  std::copy(boxMax, boxMax + 3, max);
}

bool TestScenePage::stockTiles(int *columns, int *rows) const {
  if (!grid) return false;
  *columns = grid->tileColumns();
  *rows = grid->tileRows();
  return true;
}

bool TestScenePage::drawTileStrips(int tileX, int tileY, SceneStripFn fn, void *user) const {
  CellRect r;
  if (!grid || !grid->tileRect(tileX, tileY, &r)) return false;
  // stripCalls counts every tile actually emitted.
  ++stripCalls;
  const double tw = (boxMax[0] - boxMin[0]) / grid->tileColumns(),
               th = (boxMax[1] - boxMin[1]) / grid->tileRows();
  const double x0 = boxMin[0] + tileX * tw, y0 = boxMin[1] + tileY * th;
  // Positions are spread evenly across the tile's own width and height, nc columns by nr rows, so
  // the strips fill the tile exactly.
  const int nc = std::max(1, r.c1 - r.c0), nr = std::max(1, r.r1 - r.r0);
  for (int row = r.r0; row < r.r1; ++row) {
    const double yl = y0 + (row - r.r0) * th / nr, yu = y0 + (row + 1 - r.r0) * th / nr;
    const float *lower = grid->row(row), *upper = grid->row(row + 1);
    // Columns run from c0 to c1 inclusive. The flag passed for c == r.c1 marks the last pair of
    // each strip.
    for (int c = r.c0; c <= r.c1; ++c) {
      const double x = x0 + (c - r.c0) * tw / nc;
      const double u[3] = {x, yu, upper[c]}, l[3] = {x, yl, lower[c]};
      fn(u, l, c == r.c1, user);
    }
  }
  return true;
}

GeomObject *BoxFrameObject(const double a[3], const double b[3]) {
  const double c[8][3] = {{a[0], a[1], a[2]}, {b[0], a[1], a[2]}, {b[0], b[1], a[2]}, {a[0], b[1], a[2]},
                          {a[0], a[1], b[2]}, {b[0], a[1], b[2]}, {b[0], b[1], b[2]}, {a[0], b[1], b[2]}};
  // Runs give the bottom ring, the top ring and the four vertical edges, six polylines in all. A
  // −1 ends the shorter runs.
  const int runs[6][5] = {{0, 1, 2, 3, 0}, {4, 5, 6, 7, 4}, {0, 4, -1}, {1, 5, -1}, {2, 6, -1}, {3, 7, -1}};
  GeomPolygon *polys = nullptr;
  for (const auto &run : runs) {
    std::vector<int> idx;
    for (int k = 0; k < 5 && run[k] >= 0; ++k) idx.push_back(run[k]);
    GeomVertex *first = nullptr;
    // Vertices are prepended back to front, so each polyline keeps the order its run gives.
    for (int k = static_cast<int>(idx.size()) - 1; k >= 0; --k) {
      first = NewVertex(first);
      std::copy(c[idx[k]], c[idx[k]] + 3, first->coord);
    }
    polys = NewPolygon(0, first, polys);
  }
  return NewPolylineObject(polys);
}

GeomObject *SquareObject(double x0, double y0, double x1, double y1, double z, bool facingUp) {
  const double c[4][3] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
  GeomVertex *first = nullptr;
  for (int k = 3; k >= 0; --k) {
    first = NewVertex(first);
    // facingUp keeps the counter-clockwise corner order seen from +z. Otherwise the order is
    // reversed, which flips the face to −z.
    const int idx = facingUp ? k : 3 - k;
    std::copy(c[idx], c[idx] + 3, first->coord);
  }
  GeomPolygon *p = NewPolygon(0, first, nullptr);
  UpdatePolygonPlane(p);
  return NewPolygonObject(p);
}

GeomObject *PolylineObject(const double (*points)[3], int count) {
  GeomVertex *first = nullptr;
  for (int k = count - 1; k >= 0; --k) {
    first = NewVertex(first);
    std::copy(points[k], points[k] + 3, first->coord);
  }
  return NewPolylineObject(NewPolygon(0, first, nullptr));
}
