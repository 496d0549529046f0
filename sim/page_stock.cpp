// The page's stock: the box, the fresh grid and its shaping, the changed tiles, the
// stock's tiles and walls for the viewer, and the box derived from the tool path.
#include "sim/simulation_page.h"

#include "sim/chain_triangles.h"

#include "nc/move_geometry.h"
#include "nc/nc_load.h"
#include "nc/program.h"

#include "kernel/chain.h"
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/log.h"
#include "kernel/matrix.h"
#include "kernel/primitives.h"
#include "kernel/tessellate.h"
#include "sim/sim_display.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Marks a cell that no triangle wrote: +infinity when the shape is drawn with the Always test,
// -infinity when it is drawn with Greater.
constexpr float kFloatInf = std::numeric_limits<float>::infinity();

// Hands `next` to NewVertex, so callers build a list from its last point backwards to keep the
// points in order.
GeomVertex *Vertex(double x, double y, double z, GeomVertex *next) {
  GeomVertex *v = NewVertex(next);
  v->coord[0] = x;
  v->coord[1] = y;
  v->coord[2] = z;
  return v;
}

// A polyline through `n` points.
GeomPolygon *Polyline(const double (*p)[3], int n, GeomPolygon *next) {
  GeomVertex *first = nullptr;
  // Walks from the last point down to the first, so the list starts at p[0].
  for (int i = n - 1; i >= 0; --i) first = Vertex(p[i][0], p[i][1], p[i][2], first);
  return NewPolygon(0, first, next);
}

// Rejects NaN as well as infinities, so a shape parameter that is not a number stops shaping
// before any geometry is built.
bool AllFinite(const double *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

} // namespace

// All six coordinates zero means the stock box is not set. deriveStockBox fills the box only then,
// and rebuildBBoxFrame draws no frame for it.
bool SimulationPageCore::boxIsZero() const {
  for (int k = 0; k < 3; ++k)
    if (settings.bboxMin[k] != 0 || settings.bboxMax[k] != 0) return false;
  return true;
}

// The longer side of the box gets `resolution` nodes and the shorter side is scaled to it and
// rounded. A 100 x 40 box at 1000 gives 1000 x 400; a square box takes the else branch, res x res.
// Fails when either extent is not positive or not finite; NaN fails the `> 0` test.
bool SimulationPageCore::computeGridSize(int *width, int *height) const {
  const double dx = settings.bboxMax[0] - settings.bboxMin[0];
  const double dy = settings.bboxMax[1] - settings.bboxMin[1];
  if (!(dx > 0 && dy > 0) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
  const int res = std::max(settings.resolution, 2);
  // Column 0 lies at xmin and column width - 1 at xmax, so a grid needs two nodes.
  int w, h;
  if (dx > dy) {
    w = res;
    h = static_cast<int>(dy * res / dx + 0.5);
  } else {
    w = static_cast<int>(dx * res / dy + 0.5);
    h = res;
  }
  *width = std::max(w, 2);
  *height = std::max(h, 2);
  return true;
}

// The frame is the bottom and top rectangles, each closed by repeating its first corner (five
// points), plus four vertical edges. A zero box leaves the current frame untouched and returns
// false.
bool SimulationPageCore::rebuildBBoxFrame() {
  if (boxIsZero()) return false;
  const double *a = settings.bboxMin, *b = settings.bboxMax;
  const double bottom[5][3] = {
      {a[0], a[1], a[2]}, {b[0], a[1], a[2]}, {b[0], b[1], a[2]}, {a[0], b[1], a[2]}, {a[0], a[1], a[2]}};
  const double top[5][3] = {
      {a[0], a[1], b[2]}, {b[0], a[1], b[2]}, {b[0], b[1], b[2]}, {a[0], b[1], b[2]}, {a[0], a[1], b[2]}};
  GeomPolygon *polys = nullptr;
  // One vertical edge from each bottom corner up to the top Z.
  for (int k = 0; k < 4; ++k) {
    const double side[2][3] = {{bottom[k][0], bottom[k][1], a[2]}, {bottom[k][0], bottom[k][1], b[2]}};
    polys = Polyline(side, 2, polys);
  }
  polys = Polyline(top, 5, polys);
  polys = Polyline(bottom, 5, polys);
  GeomObject *frame = NewPolylineObject(polys);
  SetObjectName(frame, "StockBBox");
  bboxFrame = AdoptGeomObject(frame);
  return true;
}

// Without display lists the grid is one tile. With them the longer side gets 10 tiles and the
// shorter side a proportional count of at least 1: 1000 x 400 gives 10 columns and 4 rows. The
// 64-bit product cannot overflow for large grids.
void SimulationPageCore::TileCounts(int width, int height, bool displayLists, int *columns, int *rows) {
  if (!displayLists) {
    *columns = *rows = 1;
  } else if (width > height) {
    *columns = 10;
    *rows = std::max(1, static_cast<int>(10LL * height / width));
  } else {
    *columns = std::max(1, static_cast<int>(10LL * width / std::max(height, 1)));
    *rows = 10;
  }
}

// Rebuilds the grid from the current settings. On every failure it returns false with the old
// engine already released.
bool SimulationPageCore::resetStock() {
  engine.release();
  // Cleared before the grid is sized, so an early return leaves no range that refers to the
  // released grid.
  changedTiles = TileRange{};
  int width = 0, height = 0;
  if (!computeGridSize(&width, &height)) {
    LogMessage(
        LOG_ERROR,
        "The stock box (%g x %g %s) has no extent along X or Y, so there is no stock to cut: set the stock "
        "box (State > Simulation Parameters, Stock: Min XYZ Dim. and Max XYZ Dim.).\n",
        settings.bboxMax[0] - settings.bboxMin[0], settings.bboxMax[1] - settings.bboxMin[1],
        LengthUnitLabel(settings.Units));
    return false;
  }
  int tileColumns = 1, tileRows = 1;
  const SimDisplayLink &display = SimDisplay();
  // The display hook may be empty; it is called only when it is set.
  TileCounts(width, height, display.useDisplayLists && display.useDisplayLists(), &tileColumns, &tileRows);
  switch (engine.reset(settings.bboxMin, settings.bboxMax, width, height, tileColumns, tileRows)) {
  case kerfo::StockResetStatus::Ok:
    break;
  case kerfo::StockResetStatus::NoExtent:
    LogMessage(LOG_ERROR,
               "The stock box is not usable (%g %g %g to %g %g %g %s): set the stock box (State > "
               "Simulation Parameters, Stock: Min XYZ Dim. and Max XYZ Dim.).\n",
               settings.bboxMin[0], settings.bboxMin[1], settings.bboxMin[2], settings.bboxMax[0],
               settings.bboxMax[1], settings.bboxMax[2], LengthUnitLabel(settings.Units));
    return false;
  case kerfo::StockResetStatus::OutOfMemory:
    PrsrReportError(PRSR_ERR_NC_MAX_ZBUFFER);
    LogMessage(LOG_ERROR,
               "A Z buffer of %d x %d cells does not fit in memory: lower the Z buffer resolution (State > "
               "Simulation Parameters, ZBuffer Resolution).\n",
               width, height);
    return false;
  }
  // The tools go to the engine first. markInitial comes after the shaping, so it sees the shaped
  // grid and not the plain box.
  updateEngineTools();
  if (settings.shapeType != STOCK_NONE) initStockShape();
  engine.markInitial();
  // Cleared again so the fresh stock starts with no changed-tile range.
  changedTiles = TileRange{};
  return true;
}

// Does nothing until resetStock has built a grid. Shapes 1..5 check only as many parameters as
// StockShapeParamCount gives them.
void SimulationPageCore::initStockShape() {
  if (!engine.ready()) return;
  const double *p = settings.shapeParams;
  const int shape = settings.shapeType;
  if (shape >= STOCK_PLANE && shape <= STOCK_CYLINDER_CAVITY && !AllFinite(p, StockShapeParamCount(shape))) {
    LogMessage(LOG_ERROR, "The parameters of the stock shape are not numbers; the stock stays a box (State > "
                          "Simulation Parameters, Shaped Stock).\n");
    return;
  }
  switch (shape) {
  case STOCK_PLANE: {
    // C is zero for a vertical plane, which has no Z over a point of the box.
    if (p[2] == 0) {
      LogMessage(LOG_ERROR, "Vertical plane to initialize stock geometry ignored\n");
      return;
    }
    const double *a = settings.bboxMin, *b = settings.bboxMax;
    const double xy[4][2] = {{a[0], a[1]}, {b[0], a[1]}, {b[0], b[1]}, {a[0], b[1]}};
    GeomVertex *first = nullptr;
    for (int k = 3; k >= 0; --k)
      first = Vertex(xy[k][0], xy[k][1], -(p[0] * xy[k][0] + p[1] * xy[k][1] + p[3]) / p[2], first);
    GeomPolygon *quad = NewPolygon(0, first, nullptr);
    // The tag is set only when UpdatePolygonPlane succeeds. renderObject treats an untagged
    // polygon as having a zero normal, and FACING_ALL still draws it.
    if (UpdatePolygonPlane(quad)) quad->tags |= POLY_TAG_PLANE_VALID;
    GeomObject *obj = NewPolygonObject(quad);
    shapeStock(obj, FACING_ALL, DepthTest::Always);
    FreeObject(obj);
    return;
  }
  case STOCK_SPHERE_CAP:
  case STOCK_SPHERE_CAVITY:
  case STOCK_CYLINDER_CAP:
  case STOCK_CYLINDER_CAVITY: {
    // Shapes 2 and 3 are spheres: radius p[3], centre p[0..2]. For cylinders the radius is p[6]
    // and the axis runs from p[0..2] to p[3..5]. The axis and its length are computed for spheres
    // too, but they are used only for cylinders.
    const bool sphere = shape <= STOCK_SPHERE_CAVITY;
    const double radius = sphere ? p[3] : p[6];
    double axis[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (!(radius > 0) || (!sphere && !(length > 0))) {
      LogMessage(LOG_ERROR,
                 "The %s has no size; the stock stays a box (State > Simulation Parameters, Shaped Stock).\n",
                 sphere ? "sphere" : "cylinder");
      return;
    }
    FreeformSurface *srf = nullptr;
    if (sphere) {
      srf = Sphere(p, radius, true);
    } else {
      // The cylinder is built upright at the origin with the axis length. It is then turned so Z
      // points along the axis and moved to axis point 1.
      const double origin[3] = {0, 0, 0};
      FreeformSurface *upright = Cylinder(origin, radius, length, true);
      if (upright) {
        GeomMatrix rot, move, m;
        MatZToDirection(axis, rot);
        MatTranslation(p[0], p[1], p[2], move);
        MatMultiply(rot, move, m);
        srf = TransformSurface(upright, m);
        FreeSurface(upright);
      }
    }
    // geomApprox is the triangle tolerance.
    GeomPolygon *polys = srf ? SurfaceTriangles(srf, settings.geomApprox) : nullptr;
    FreeSurface(srf);
    if (!polys) {
      LogMessage(LOG_ERROR,
                 "The stock shape could not be approximated by triangles; the stock stays a box.\n");
      return;
    }
    // Normals point into the shape: towards the centre, or towards the axis. The
    // upper half of the closed surface then faces down (a cap), the lower half up (a
    // cavity).
    for (GeomPolygon *q = polys; q; q = q->next) {
      // The centroid of the triangle's first three vertices. For a cylinder it is projected onto
      // the axis: with an axis from (0,0,0) to (0,0,10) and a centroid at Z 4, t = 0.4 and the
      // triangle is turned toward (0,0,4).
      double c[3] = {0, 0, 0};
      const GeomVertex *v = q->vertices;
      for (int i = 0; i < 3 && v; ++i, v = v->next)
        for (int k = 0; k < 3; ++k) c[k] += v->coord[k] / 3;
      double toward[3] = {p[0], p[1], p[2]};
      if (!sphere) {
        double t =
            ((c[0] - p[0]) * axis[0] + (c[1] - p[1]) * axis[1] + (c[2] - p[2]) * axis[2]) / (length * length);
        for (int k = 0; k < 3; ++k) toward[k] = p[k] + t * axis[k];
      }
      if (OrientPolygon(q, toward)) q->tags |= POLY_TAG_PLANE_VALID;
    }
    GeomObject *obj = NewPolygonObject(polys);
    // A cap keeps the downward-facing triangles, the upper half of the surface; a cavity keeps the
    // upward-facing lower half.
    const bool cap = shape == STOCK_SPHERE_CAP || shape == STOCK_CYLINDER_CAP;
    shapeStock(obj, cap ? FACING_DOWN : FACING_UP, DepthTest::Always);
    FreeObject(obj);
    return;
  }
  case STOCK_GENERAL: {
    if (!stockGeometry) {
      LogMessage(LOG_ERROR, "No stock geometry is loaded; the stock stays a box.\n");
      return;
    }
    // Every object of the chain, freeform surfaces tessellated; the highest surface
    // over each cell is the stock's top.
    GeomPolygon *all = ChainTriangles(stockGeometry.get(), settings.geomApprox);
    if (!all) {
      LogMessage(LOG_ERROR, "The stock geometry holds no surface or polygon; the stock stays a box.\n");
      return;
    }
    GeomObject *obj = NewPolygonObject(all);
    shapeStock(obj, FACING_ALL, DepthTest::Greater);
    FreeObject(obj);
    return;
  }
  default:
    return;
  }
}

// Draws `shape` into a grid whose cells all hold a mark no triangle writes (above
// everything for Always, below everything for Greater), so that the covered cells are
// known; uncovered cells then take the box top. The box must hold every cell: when
// the shape reaches below the bottom or above the top, the user is asked whether the
// box should grow; otherwise those cells are clamped into the box.
void SimulationPageCore::shapeStock(GeomObject *shape, int facing, DepthTest test) {
  // Under Always the last triangle drawn over a cell sets it. Under Greater the highest one does,
  // and the -infinity mark loses to any triangle.
  TriangleZBuffer &g = *engine.grid();
  const float mark = test == DepthTest::Always ? kFloatInf : -kFloatInf;
  // The caller's depth test is restored at the end. In between, the corrections run with Always
  // set.
  const DepthTest saved = g.depthTest();
  g.clearDepth(mark);
  g.setDepthTest(test);
  // Fans of triangles from each polygon's first vertex; collinear ones are dropped.
  GeomObject *triangles = TriangulatePolys(shape);
  renderObject(triangles, nullptr, facing);
  FreeObject(triangles);
  g.setDepthTest(DepthTest::Always);

  double &zmin = settings.bboxMin[2], &zmax = settings.bboxMax[2];
  // Low and high cover only the cells the shape reached. When no cell was reached, lowAll stays
  // above highAll.
  double lowAll = ZBUFFER_INFINITY, highAll = -ZBUFFER_INFINITY;
  for (int r = 0; r < g.height(); ++r) {
    const float *row = g.row(r);
    for (int c = 0; c < g.width(); ++c) {
      if (row[c] == mark) continue;
      lowAll = std::min<double>(lowAll, row[c]);
      highAll = std::max<double>(highAll, row[c]);
    }
  }
  const float top = static_cast<float>(zmax);
  auto replaceCells = [&](auto pick, double value) {
    for (int r = 0; r < g.height(); ++r) {
      const float *row = g.row(r);
      for (int c = 0; c < g.width(); ++c)
        if (pick(row[c])) g.putCell(c, r, value);
    }
  };
  // Uncovered cells become the box top only after the extremes were taken, so they do not count
  // toward them.
  replaceCells([&](float h) { return h == mark; }, top);
  bool boxChanged = false;
  if (lowAll > highAll) {
    LogMessage(LOG_WARNING, "The stock shape covers no cell of the stock box; the stock stays a box (State > "
                            "Simulation Parameters, Shaped Stock).\n");
  } else {
    if (lowAll < zmin) {
      if (QuestionBox("Initial stock geometry is below stock bbox.\nCorrect stock bbox?", 1)) {
        // The bottom moves 1 below the lowest cell (zmin 0 and lowest cell -3 give -4). The top
        // moves exactly to the highest cell. Both are references into the settings, so the box
        // itself changes.
        zmin = lowAll - 1;
        boxChanged = true;
      } else {
        const double bottom = zmin;
        // Without the user's consent the grid is clamped into the box instead.
        replaceCells([&](float h) { return h < bottom; }, bottom);
      }
    }
    if (highAll > zmax) {
      if (QuestionBox("Initial stock geometry penetrates stock bbox.\nCorrect stock bbox?", 1)) {
        zmax = highAll;
        boxChanged = true;
      } else {
        const double ceiling = zmax;
        replaceCells([&](float h) { return h > ceiling; }, ceiling);
      }
    }
  }
  // A grown box is passed to the engine, its frame is redrawn and the page is told.
  if (boxChanged) {
    engine.setZRange(zmin, zmax);
    rebuildBBoxFrame();
    stockBoxCorrected();
  }
  g.setDepthTest(saved);
}

// With `chain` set, follows the object's next links. List items are drawn one at a time without
// following their links. Only polygon objects and only their triangles are drawn.
void SimulationPageCore::renderObject(const GeomObject *object, const double offset[3], int facing,
                                      bool chain) {
  TriangleZBuffer *grid = engine.grid();
  if (!grid) return;
  const kerfo::GridPlacement &place = engine.placement();
  for (const GeomObject *o = object; o; o = chain ? o->next : nullptr) {
    if (o->kind == ObjKind::List) {
      for (int i = 0; GeomObject *item = ListGetItem(o, i); ++i) renderObject(item, offset, facing, false);
      continue;
    }
    if (o->kind != ObjKind::Poly) continue;
    grid->beginObjectScan(o);
    for (const GeomPolygon *q = o->u.polys; q; q = q->next) {
      if (VertexCount(q) != 3) continue;
      static const double kNone[3] = {0, 0, 0};
      // An untagged triangle gets a zero normal. Its Z is not above zero, so it counts as facing
      // down.
      const double *normal = (q->tags & POLY_TAG_PLANE_VALID) ? q->plane : kNone;
      if (!(normal[2] > 0 ? (facing & FACING_UP) : (facing & FACING_DOWN))) continue;
      double v[3][3];
      const GeomVertex *vertex = q->vertices;
      for (auto &corner : v) {
        // The offset is added in model units. X and Y are then mapped to grid columns and rows; Z
        // stays in model units.
        for (int k = 0; k < 3; ++k) corner[k] = vertex->coord[k] + (offset ? offset[k] : 0.0);
        corner[0] = (corner[0] - place.xMin) * place.scaleX;
        corner[1] = (corner[1] - place.yMin) * place.scaleY;
        vertex = vertex->next;
      }
      grid->putTriangle(v, normal);
    }
    grid->endObjectScan();
  }
}

// `reset` only empties the range. Otherwise the engine's changes are taken outside the lock, and
// the stored range grows to cover them by min and max on each edge.
void SimulationPageCore::mergeChangedTiles(bool reset) {
  if (reset) {
    std::lock_guard<std::mutex> lock(tilesMutex_);
    changedTiles = TileRange{};
    return;
  }
  const ZBufferChanges ch = engine.takeChanges();
  if (!ch.anyChanged) return;
  std::lock_guard<std::mutex> lock(tilesMutex_);
  changedTiles.x0 = std::min(changedTiles.x0, ch.t0c);
  changedTiles.x1 = std::max(changedTiles.x1, ch.t1c);
  changedTiles.y0 = std::min(changedTiles.y0, ch.t0r);
  changedTiles.y1 = std::max(changedTiles.y1, ch.t1r);
}

// Returns a copy taken under the lock, so a reader never sees a half-updated range.
TileRange SimulationPageCore::changedTileRange() const {
  std::lock_guard<std::mutex> lock(tilesMutex_);
  return changedTiles;
}

bool SimulationPageCore::drawTileStrips(int tileX, int tileY, StripPairFn fn, void *user) const {
  return engine.drawTileStrips(tileX, tileY, fn, user);
}

bool SimulationPageCore::drawTileWalls(int tileX, int tileY, StripPairFn fn, void *user) const {
  return engine.drawTileWalls(tileX, tileY, fn, user);
}

// Does nothing while a box is set. For example, G0 Z5, G1 Z-1 (a plunge) and G1 X10 Z-1 take the
// top -1 from the last move. Because the rapid ended at Z 5, the top then becomes 0.
bool SimulationPageCore::deriveStockBox(const kerfo::NCProgram &program) {
  if (!boxIsZero()) return false;
  // X, y and the bottom come from every cutting move that moves (a feed move that ends
  // where it starts stands where the tool already was). The top is the highest end of a
  // cutting move that shows where the material is: never the clearance height of the
  // rapids (they would all "cut"), nor a feed move that does not move (a "G1 Z5" right
  // after "G0 Z5"), nor a vertical plunge (it starts in the air; its end is the depth
  // that the next move cuts at, or the bottom of a hole). A program that cuts only below
  // z 0 while it moves above it has its work zero on the stock top, the common set-up:
  // the top is then 0, so an engraving at one depth still removes its grooves.
  constexpr double kStill = 1e-9; // a length that is no move, in the page's units
  bool cuts = false, reachesZero = false;
  double top = -ZBUFFER_INFINITY;
  const kerfo::Move *topMove = nullptr;
  size_t plunges = 0, still = 0;
  kerfo::Vec3 lo{ZBUFFER_INFINITY, ZBUFFER_INFINITY, ZBUFFER_INFINITY}, hi = lo * -1.0;
  kerfo::Vec3 start = program.start;
  for (const kerfo::Move &m : program.moves) {
    if (m.kind == kerfo::MoveKind::Dwell) continue;
    // Rapids count here: any non-dwell move ending at or above Z 0 shows the tool above the work
    // zero.
    if (m.end.z >= 0) reachesZero = true;
    if (m.cutting()) {
      const double dx = m.end.x - start.x, dy = m.end.y - start.y, dz = m.end.z - start.z;
      // Only straight feed moves can be plunges or still moves; an arc always counts toward the
      // top.
      const bool straight = m.kind == kerfo::MoveKind::Feed;
      const bool vertical = straight && std::fabs(dx) <= kStill && std::fabs(dy) <= kStill;
      if (vertical && std::fabs(dz) <= kStill) {
        ++still;
      } else {
        cuts = true;
        kerfo::ExtendBox(start, m, &lo, &hi);
        if (vertical && dz < 0) {
          ++plunges;
        } else if (m.end.z > top) {
          top = m.end.z;
          topMove = &m;
        }
      }
    }
    start = m.end;
  }
  if (!cuts) {
    LogMessage(LOG_WARNING, "The NC program has no cutting motion (G1, G2, G3): no stock box was derived.\n");
    return false;
  }
  const char *unit = LengthUnitLabel(settings.Units);
  std::string how;
  // A top at or above zero, or a program that never reaches Z 0, keeps the highest cutting end. A
  // program that reaches zero but cuts only below it gets top 0. A program without a non-plunge
  // cut that never reaches zero takes the highest point of its plunges.
  if (topMove && (top >= 0 || !reachesZero)) {
    how = CFormat("the highest end of a cutting move, at %s", NCMoveLineName(program, *topMove).c_str());
  } else if (reachesZero) {
    how = topMove
              ? CFormat("the work zero: every cutting move ends below it (the highest at %s, Z%g %s) and "
                        "the tool moves above it",
                        NCMoveLineName(program, *topMove).c_str(), top, unit)
              : std::string("the work zero: the program cuts only by plunging straight down from above it");
    top = 0;
  } else {
    top = hi.z;
    how = "the highest point of the cutting moves, which are all vertical plunges";
  }
  const ToolRecord *t = currentTool();
  // Each side grows by a tenth of the path's extent plus the tool radius: X from 0 to 50 with a 6
  // mm tool gives -8 to 58. The top is then replaced, and it is kept no lower than the bottom.
  const double radius = t && t->type != TOOL_NONE ? t->diameter * 0.5 : 0.0;
  for (int k = 0; k < 3; ++k) {
    const double grow = 0.1 * (hi[k] - lo[k]) + radius;
    settings.bboxMin[k] = lo[k] - grow;
    settings.bboxMax[k] = hi[k] + grow;
  }
  settings.bboxMax[2] = top;
  if (settings.bboxMax[2] < settings.bboxMin[2]) settings.bboxMax[2] = settings.bboxMin[2];
  LogMessage(
      LOG_INFO,
      "Stock box derived from the tool path: X %g to %g, Y %g to %g, Z %g to %g %s (State > Simulation "
      "Parameters, Stock: Min XYZ Dim. and Max XYZ Dim.).\n",
      settings.bboxMin[0], settings.bboxMax[0], settings.bboxMin[1], settings.bboxMax[1], settings.bboxMin[2],
      settings.bboxMax[2], unit);
  // Reports the moves left out of the top, with singular and plural wording chosen by the counts.
  std::string left;
  if (plunges || still)
    left = CFormat(" Not taken as the top:%s%s%s.",
                   plunges ? CFormat(" %zu vertical plunge%s", plunges, plunges == 1 ? "" : "s").c_str() : "",
                   plunges && still ? " and" : "",
                   still ? CFormat(" %zu feed move%s that do%s not move", still, still == 1 ? "" : "s",
                                   still == 1 ? "es" : "")
                               .c_str()
                         : "");
  LogMessage(LOG_INFO, "Stock top Z%g %s: %s.%s\n", settings.bboxMax[2], unit, how.c_str(), left.c_str());
  rebuildBBoxFrame();
  return true;
}

// Null without a program or when currentMove lies outside its moves.
const kerfo::Move *SimulationPageCore::currentMoveRecord() const {
  if (!program || currentMove < 0 || static_cast<size_t>(currentMove) >= program->moves.size())
    return nullptr;
  return &program->moves[static_cast<size_t>(currentMove)];
}
