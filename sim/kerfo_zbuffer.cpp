/*
 * Keeps the Z-buffer model of the stock: a grid of heights over the X-Y extent of the stock box,
 * plus a wireframe of that box. `resetStock` sizes the grid from the box and resolution, sets the
 * world-to-cell transform, creates the grid and its tool stamps, and shapes the initial stock.
 * `renderObject` maps triangles from world X and Y into cell coordinates through
 * `offsetX`/`scaleX` and `offsetY`/`scaleY`, so `updateTransform` must run after any change of box
 * or grid size. `collectChangedTiles` drains the grid's change record, adds up removed volume and
 * reports rapids that cut; `mergeChangedTiles` folds those tiles into `changedTiles`.
 */
#include "sim/kerfo_zbuffer.h"

#include "nc/move_geometry.h"
#include "nc/nc_load.h"
#include "nc/program.h"

#include "kernel/chain.h"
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

constexpr float kFloatInf = std::numeric_limits<float>::infinity();

// Whether move n of the program only rises (x and y within 1e-5 of its start, z higher):
// a rapid that leaves the stock upwards is no cutting rapid.
bool RisesOnly(const kerfo::NCProgram &program, long n) {
  // Move 0 is measured from the program start, and every later move from the end of the move
  // before it.
  const kerfo::Move &m = program.moves[static_cast<size_t>(n)];
  const kerfo::Vec3 s = n > 0 ? program.moves[static_cast<size_t>(n) - 1].end : program.start;
  return std::fabs(s.x - m.end.x) < 1e-5 && std::fabs(s.y - m.end.y) < 1e-5 && m.end.z > s.z;
}

// Prepends a new vertex at (x, y, z) to the list `next`.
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
  // Built back to front, so the vertices follow p[0] to p[n-1].
  for (int i = n - 1; i >= 0; --i) first = Vertex(p[i][0], p[i][1], p[i][2], first);
  return NewPolygon(0, first, next);
}

bool AllFinite(const double *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Triangles of a freeform surface at tolerance `tolerance`, each carrying its plane.
GeomPolygon *SurfaceTriangles(const FreeformSurface *srf, double tolerance) {
  // Triangle output is forced only for this call; the previous setting is put back afterwards.
  bool was = SetForceTriangles(true);
  GeomPolygon *polys = SurfaceToPolygons(srf, false, tolerance, false, false, true);
  SetForceTriangles(was);
  return polys;
}

} // namespace

namespace {

// The unit normal of a polygon's vertices (Newell's sum), (0, 0, 0) when degenerate.
void PolygonNormal(const GeomPolygon *q, double n[3]) {
  n[0] = n[1] = n[2] = 0;
  const GeomVertex *first = q->vertices;
  // Walks both list forms: one ending in null and one looping back to its first vertex. The loop
  // stops after the vertex whose next is null or the first vertex.
  for (const GeomVertex *v = first; v; v = v->next == first ? nullptr : v->next) {
    // The last vertex pairs with the first one, so the closing edge also enters Newell's sum.
    const GeomVertex *w = v->next && v->next != first ? v->next : first;
    const double *a = v->coord, *b = w->coord;
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A sum shorter than 1e-300 counts as degenerate and gives the zero vector.
  for (int k = 0; k < 3; ++k) n[k] = len > 1e-300 ? n[k] / len : 0;
}

// Every polygon of a chain as fans from its first vertex, with its plane's normal.
void VisitPolygons(const GeomPolygon *polys, ChainTriangleFn fn, void *user) {
  for (const GeomPolygon *q = polys; q; q = q->next) {
    const GeomVertex *first = q->vertices;
    // Polygons with no vertex, or with a single vertex (alone or looping to itself), give no
    // triangle.
    if (!first || !first->next || first->next == first) continue;
    double n[3];
    // A valid stored plane supplies its first three components as the normal; otherwise the normal
    // is computed from the vertices.
    if (q->tags & POLY_TAG_PLANE_VALID)
      std::copy(q->plane, q->plane + 3, n);
    else
      PolygonNormal(q, n);
    // Fan triangles (first, v, v->next) run from the second vertex to the next-to-last one. For
    // vertices A B C D this gives (A, B, C) and (A, C, D).
    for (const GeomVertex *v = first->next; v->next && v->next != first; v = v->next)
      fn(first->coord, v->coord, v->next->coord, n, user);
  }
}

} // namespace

// Walks the chain through `next` and descends into list items by the lambda passing itself.
// Polygon objects count only in polygon form. Surfaces and trimmed surfaces are tessellated at
// `tolerance`, visited and freed at once, so `fn` must copy any coordinates it keeps.
void ForEachChainTriangle(const GeomObject *first, double tolerance, ChainTriangleFn fn, void *user) {
  auto visit = [&](auto &&self, const GeomObject *o) -> void {
    switch (o->kind) {
    case ObjKind::List:
      // A list's items are read until the first null item.
      for (int i = 0; GeomObject *item = ListGetItem(o, i); ++i) self(self, item);
      break;
    case ObjKind::Poly:
      if (PolyObjectForm(o) == PolyForm::Polygon) VisitPolygons(o->u.polys, fn, user);
      break;
    case ObjKind::Surface:
      for (const FreeformSurface *s = o->u.srfs; s; s = s->next) {
        GeomPolygon *q = SurfaceTriangles(s, tolerance);
        VisitPolygons(q, fn, user);
        FreePolygonChain(q);
      }
      break;
    case ObjKind::TrimSrf:
      for (const TrimSurface *s = o->u.trimSrfs; s; s = s->next) {
        bool was = SetForceTriangles(true);
        GeomPolygon *q = TrimmedSurfaceToPolygons(s, tolerance, false, false, true);
        SetForceTriangles(was);
        VisitPolygons(q, fn, user);
        FreePolygonChain(q);
      }
      break;
    default:
      break;
    }
  };
  for (const GeomObject *o = first; o; o = o->next) visit(visit, o);
}

// Returns a new chain owned by the caller, with one polygon per visited triangle. Each polygon is
// prepended, so the chain runs in reverse visiting order.
GeomPolygon *ChainTriangles(const GeomObject *first, double tolerance) {
  GeomPolygon *all = nullptr;
  ForEachChainTriangle(
      first, tolerance,
      [](const double a[3], const double b[3], const double c[3], const double *, void *user) {
        auto *chain = static_cast<GeomPolygon **>(user);
        GeomVertex *v = nullptr;
        // NewVertex prepends, so inserting c, then b, then a leaves the vertices in the order a,
        // b, c.
        for (const double *p : {c, b, a}) {
          v = NewVertex(v);
          std::copy(p, p + 3, v->coord);
        }
        *chain = NewPolygon(0, v, *chain);
        // The plane is recomputed from the copied vertices rather than taken from the passed
        // normal; it is marked valid only when that succeeds.
        if (UpdatePolygonPlane(*chain)) (*chain)->tags |= POLY_TAG_PLANE_VALID;
      },
      &all);
  return all;
}

// No grid exists until `resetStock` runs. With a zero box, both the transform and the frame are
// left unset.
KerfoZBufferClass::KerfoZBufferClass(const PageStartup &startup) : settings(DefaultPageSettings(startup)) {
  width = height = settings.resolution;
  updateTransform();
  rebuildBBoxFrame();
}

KerfoZBufferClass::~KerfoZBufferClass() = default;

// All six box values at 0 mean that no stock box has been set; only then does `deriveStockBox`
// fill one in.
bool KerfoZBufferClass::boxIsZero() const {
  for (int k = 0; k < 3; ++k)
    if (settings.bboxMin[k] != 0 || settings.bboxMax[k] != 0) return false;
  return true;
}

bool KerfoZBufferClass::computeGridSize() {
  const double dx = settings.bboxMax[0] - settings.bboxMin[0];
  const double dy = settings.bboxMax[1] - settings.bboxMin[1];
  // A NaN extent fails the `> 0` tests, and an infinite one fails isfinite.
  if (!(dx > 0 && dy > 0) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
  // The longer side gets `res` cells and the shorter one gets a proportional, rounded count. A 100
  // x 50 box at resolution 200 gives width 200 and height (int)(50 * 200 / 100 + 0.5) = 100.
  const int res = std::max(settings.resolution, 2);
  // Column 0 lies at xmin and column width - 1 at xmax, so a grid needs two cells.
  if (dx > dy) {
    width = res;
    height = static_cast<int>(dy * res / dx + 0.5);
  } else {
    width = static_cast<int>(dx * res / dy + 0.5);
    height = res;
  }
  width = std::max(width, 2);
  height = std::max(height, 2);
  return true;
}

void KerfoZBufferClass::updateTransform() {
  if (boxIsZero()) return;
  const double dx = settings.bboxMax[0] - settings.bboxMin[0];
  const double dy = settings.bboxMax[1] - settings.bboxMin[1];
  // Column 0 maps to bboxMin and column width - 1 to bboxMax. A 100-unit X extent with width 201
  // gives 2 cells per unit.
  scaleX = dx > 0 && width > 1 ? (width - 1) / dx : 1.0;
  scaleY = dy > 0 && height > 1 ? (height - 1) / dy : 1.0;
  // The offset is the negated minimum, so (x + offsetX) * scaleX is the cell coordinate.
  offsetX = -settings.bboxMin[0];
  offsetY = -settings.bboxMin[1];
}

// Draws the box's 12 edges as polylines: the bottom and top loops of five points, where the fifth
// repeats the first, and the four vertical edges. A zero box returns false and keeps the previous
// frame.
bool KerfoZBufferClass::rebuildBBoxFrame() {
  if (boxIsZero()) return false;
  updateTransform();
  const double *a = settings.bboxMin, *b = settings.bboxMax;
  const double bottom[5][3] = {
      {a[0], a[1], a[2]}, {b[0], a[1], a[2]}, {b[0], b[1], a[2]}, {a[0], b[1], a[2]}, {a[0], a[1], a[2]}};
  const double top[5][3] = {
      {a[0], a[1], b[2]}, {b[0], a[1], b[2]}, {b[0], b[1], b[2]}, {a[0], b[1], b[2]}, {a[0], a[1], b[2]}};
  GeomPolygon *polys = nullptr;
  for (int k = 0; k < 4; ++k) {
    // A vertical edge runs from a bottom corner at zmin up to the same corner at zmax.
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

// Without display lists the grid is one tile. Otherwise the longer side gets 10 tiles and the
// shorter side a truncated proportion of at least 1: 300 x 120 cells give 10 columns and 4 rows.
// The 10LL keeps the product from overflowing int.
void KerfoZBufferClass::TileCounts(int width, int height, bool displayLists, int *columns, int *rows) {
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

bool KerfoZBufferClass::resetStock() {
  // The old grid is dropped first, so a failed reset leaves no grid and export and save report
  // nothing to write.
  grid.reset();
  changedTiles = TileRange{};
  if (!computeGridSize()) {
    LogMessage(
        LOG_ERROR,
        "The stock box (%g x %g) has no extent along X or Y, so there is no stock to cut: set the stock "
        "box in the simulation parameters.\n",
        settings.bboxMax[0] - settings.bboxMin[0], settings.bboxMax[1] - settings.bboxMin[1]);
    return false;
  }
  updateTransform();
  int tileColumns = 1, tileRows = 1;
  const SimDisplayLink &display = SimDisplay();
  // Display lists are used only when the display link provides the callback and the callback
  // returns true.
  TileCounts(width, height, display.useDisplayLists && display.useDisplayLists(), &tileColumns, &tileRows);
  grid = TriangleZBuffer::create(width, height, tileColumns, tileRows, settings.bboxMin, settings.bboxMax);
  if (!grid) {
    PrsrReportError(PRSR_ERR_NC_MAX_ZBUFFER);
    LogMessage(LOG_ERROR,
               "A Z buffer of %d x %d cells does not fit in memory: lower the Z buffer resolution.\n", width,
               height);
    return false;
  }
  // Tool stamps are rebuilt only after the new grid and transform exist, for every tool that has a
  // type and an object.
  for (ToolRecord &t : settings.tools)
    if (t.type != TOOL_NONE && t.toolObject) buildToolStamp(t);
  if (settings.shapeType != STOCK_NONE) initStockShape();
  // Draining the grid's changes, clearing the tile range and zeroing the volume keep the stock
  // shaping from counting as removed material or changed tiles.
  grid->takeChanges();
  changedTiles = TileRange{};
  removedVolumeTotal = 0;
  ClearToolImageCache();
  return true;
}

void KerfoZBufferClass::initStockShape() {
  if (!grid) return;
  const double *p = settings.shapeParams;
  const int shape = settings.shapeType;
  // The finiteness check covers the enumerator range from STOCK_PLANE through
  // STOCK_CYLINDER_CAVITY, each with its own count of parameters.
  if (shape >= STOCK_PLANE && shape <= STOCK_CYLINDER_CAVITY && !AllFinite(p, StockShapeParamCount(shape))) {
    LogMessage(LOG_ERROR, "The parameters of the stock shape are not numbers; the stock stays a box.\n");
    return;
  }
  switch (shape) {
  case STOCK_PLANE: {
    // The plane is p[0]x + p[1]y + p[2]z + p[3] = 0, solved for z at the four box corners, so p[2]
    // = 0 leaves no z. For example, (0, 0, 1, -5) gives z = 5 at every corner.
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
    if (UpdatePolygonPlane(quad)) quad->tags |= POLY_TAG_PLANE_VALID;
    GeomObject *obj = NewPolygonObject(quad);
    // The quad is drawn regardless of which way it faces, and it overwrites every cell it covers.
    shapeStock(obj, FACING_ALL, DepthTest::Always);
    FreeObject(obj);
    return;
  }
  case STOCK_SPHERE_CAP:
  case STOCK_SPHERE_CAVITY:
  case STOCK_CYLINDER_CAP:
  case STOCK_CYLINDER_CAVITY: {
    const bool sphere = shape <= STOCK_SPHERE_CAVITY;
    // A sphere takes its centre from p[0..2] and its radius from p[3]. A cylinder runs from base
    // p[0..2] to the end p[3..5] with radius p[6].
    const double radius = sphere ? p[3] : p[6];
    double axis[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (!(radius > 0) || (!sphere && !(length > 0))) {
      LogMessage(LOG_ERROR, "The %s has no size; the stock stays a box.\n", sphere ? "sphere" : "cylinder");
      return;
    }
    FreeformSurface *srf = nullptr;
    if (sphere) {
      srf = Sphere(p, radius, true);
    } else {
      const double origin[3] = {0, 0, 0};
      // The cylinder is built upright at the origin, then turned to the axis and moved to the base
      // point.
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
      // The centroid of a triangle is taken from its first three vertices.
      double c[3] = {0, 0, 0};
      const GeomVertex *v = q->vertices;
      for (int i = 0; i < 3 && v; ++i, v = v->next)
        for (int k = 0; k < 3; ++k) c[k] += v->coord[k] / 3;
      double toward[3] = {p[0], p[1], p[2]};
      if (!sphere) {
        // `t` projects the centroid onto the axis, and `toward` becomes the nearest axis point.
        // With axis (0, 0, 10) from the origin and centroid (3, 0, 4), t is 0.4 and toward is (0,
        // 0, 4).
        double t =
            ((c[0] - p[0]) * axis[0] + (c[1] - p[1]) * axis[1] + (c[2] - p[2]) * axis[2]) / (length * length);
        for (int k = 0; k < 3; ++k) toward[k] = p[k] + t * axis[k];
      }
      if (OrientPolygon(q, toward)) q->tags |= POLY_TAG_PLANE_VALID;
    }
    GeomObject *obj = NewPolygonObject(polys);
    const bool cap = shape == STOCK_SPHERE_CAP || shape == STOCK_CYLINDER_CAP;
    // A cap draws only the down-facing upper half and a cavity only the up-facing lower half, so
    // each cell gets one surface.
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
    // The Greater test keeps the highest surface over each cell when several overlap.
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
void KerfoZBufferClass::shapeStock(GeomObject *shape, int facing, DepthTest test) {
  TriangleZBuffer &g = *grid;
  // Both marks are values no triangle produces, so a cell still holding the mark after drawing was
  // never covered.
  const float mark = test == DepthTest::Always ? kFloatInf : -kFloatInf;
  const DepthTest saved = g.depthTest();
  g.clearDepth(mark);
  g.setDepthTest(test);
  // Fans of triangles from each polygon's first vertex; collinear ones are dropped.
  GeomObject *triangles = TriangulatePolys(shape);
  renderObject(triangles, nullptr, facing);
  FreeObject(triangles);
  g.setDepthTest(DepthTest::Always);

  double &zmin = settings.bboxMin[2], &zmax = settings.bboxMax[2];
  // If no cell was covered, lowAll stays above highAll, and that case is reported below.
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
  // Uncovered cells take the box top before the range checks; lowAll and highAll come only from
  // covered cells.
  replaceCells([&](float h) { return h == mark; }, top);
  bool boxChanged = false;
  if (lowAll > highAll) {
    LogMessage(LOG_WARNING, "The stock shape covers no cell of the stock box; the stock stays a box.\n");
  } else {
    if (lowAll < zmin) {
      if (QuestionBox("Initial stock geometry is below stock bbox.\nCorrect stock bbox?", 1)) {
        // The new bottom lies one unit below the lowest point, while the top below is raised to
        // exactly the highest point. A lowest point of -3.2 gives zmin -4.2.
        zmin = lowAll - 1;
        boxChanged = true;
      } else {
        const double bottom = zmin;
        // When the user declines, cells below the box bottom are clamped up to it.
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
  if (boxChanged) {
    rebuildBBoxFrame();
    stockBoxCorrected();
  }
  // The border ring stays at the box bottom so the drawn stock closes on all sides.
  for (int c = 0; c < g.width(); ++c) {
    g.putCell(c, 0, zmin);
    g.putCell(c, g.height() - 1, zmin);
  }
  for (int r = 1; r < g.height() - 1; ++r) {
    g.putCell(0, r, zmin);
    g.putCell(g.width() - 1, r, zmin);
  }
  g.setDepthTest(saved);
}

void KerfoZBufferClass::renderObject(const GeomObject *object, const double offset[3], int facing,
                                     bool chain) {
  if (!grid) return;
  // List items are drawn with chain false, so only the item itself is drawn and its `next`
  // siblings are not.
  for (const GeomObject *o = object; o; o = chain ? o->next : nullptr) {
    if (o->kind == ObjKind::List) {
      for (int i = 0; GeomObject *item = ListGetItem(o, i); ++i) renderObject(item, offset, facing, false);
      continue;
    }
    if (o->kind != ObjKind::Poly) continue;
    grid->beginObjectScan(o);
    for (const GeomPolygon *q = o->u.polys; q; q = q->next) {
      // Only three-vertex polygons are drawn.
      if (VertexCount(q) != 3) continue;
      static const double kNone[3] = {0, 0, 0};
      const double *normal = (q->tags & POLY_TAG_PLANE_VALID) ? q->plane : kNone;
      // A polygon without a valid plane gets the zero normal, and a normal with z at or below 0
      // counts as facing down: a vertical triangle passes only FACING_DOWN.
      if (!(normal[2] > 0 ? (facing & FACING_UP) : (facing & FACING_DOWN))) continue;
      double v[3][3];
      const GeomVertex *vertex = q->vertices;
      for (auto &corner : v) {
        // The offset is added in world units before X and Y are mapped to cells; Z stays a world
        // height.
        for (int k = 0; k < 3; ++k) corner[k] = vertex->coord[k] + (offset ? offset[k] : 0.0);
        corner[0] = (corner[0] + offsetX) * scaleX;
        corner[1] = (corner[1] + offsetY) * scaleY;
        vertex = vertex->next;
      }
      grid->putTriangle(v, normal);
    }
    grid->endObjectScan();
  }
}

// A reset clears the range. Otherwise the newly changed tiles are merged into it as the smallest
// range covering both.
void KerfoZBufferClass::mergeChangedTiles(bool reset) {
  if (reset) {
    changedTiles = TileRange{};
    return;
  }
  TileRange r;
  if (!collectChangedTiles(&r)) return;
  changedTiles.x0 = std::min(changedTiles.x0, r.x0);
  changedTiles.x1 = std::max(changedTiles.x1, r.x1);
  changedTiles.y0 = std::min(changedTiles.y0, r.y0);
  changedTiles.y1 = std::max(changedTiles.y1, r.y1);
}

bool KerfoZBufferClass::collectChangedTiles(TileRange *range) {
  *range = TileRange{};
  if (!grid) return false;
  ZBufferChanges ch = grid->takeChanges();
  // Removed volume arrives in cell units and is turned into world units by dividing by the cells
  // per unit area. It is added even when no tile changed.
  removedVolumeTotal += ch.removedVolume / (scaleX * scaleY);
  if (!ch.anyChanged) return false;
  range->x0 = ch.t0c;
  range->x1 = ch.t1c;
  range->y0 = ch.t0r;
  range->y1 = ch.t1r;
  const kerfo::Move *m = currentMoveRecord();
  // A cutting rapid is reported once per move, and not at all when the rapid only rises straight
  // up.
  if (m && m->kind == kerfo::MoveKind::Rapid && currentMove != lastReportedMove &&
      !RisesOnly(*ncProgram, currentMove)) {
    std::string where = NCMoveLineName(*ncProgram, *m);
    // The line number is 1-based; the text is fetched at index line - 1.
    int line = ncProgram->mainLine(*m) + 1;
    LogMessage(LOG_ERROR, "Cutting material in G0, \"%s\" %s, \"%s\"%s.\n", fileName.c_str(), where.c_str(),
               std::string(ncProgram->main().line(line - 1)).c_str(),
               settings.PauseOnError ? " (paused)" : "");
    lastReportedMove = currentMove;
    g0CutEvents.push_back({static_cast<size_t>(currentMove), line});
    // The pause is requested only when the run is not already paused.
    if (settings.PauseOnError && runState != SIM_PAUSED) pauseOnError();
  }
  return true;
}

bool KerfoZBufferClass::drawTileStrips(int tileX, int tileY, StripPairFn fn, void *user) const {
  CellRect t;
  if (!grid || !fn || !grid->tileRect(tileX, tileY, &t)) return false;
  // Each row pair (r, r + 1) of the tile is passed column by column, from c0 up to and including
  // c1. The flag marks the last column so the caller can end its strip.
  for (int r = t.r0; r < t.r1; ++r) {
    const float *lower = grid->row(r), *upper = grid->row(r + 1);
    const double yl = cellY(r), yu = cellY(r + 1);
    for (int c = t.c0; c <= t.c1; ++c) {
      const double x = cellX(c);
      const double u[3] = {x, yu, upper[c]}, l[3] = {x, yl, lower[c]};
      fn(u, l, c == t.c1, user);
    }
  }
  return true;
}

// Only fills a zero box. Worked example: cuts over x 0 to 100, y 0 to 50, z -2 to -1, rapids at z
// 5, tool diameter 6. top is -1, which becomes 0. X grows by 10 + 3, giving -13 to 113; Y grows by
// 8, giving -8 to 58. zmin is -2 - 3.1 = -5.1 and zmax is 0.
bool KerfoZBufferClass::deriveStockBox(const kerfo::NCProgram &program) {
  if (!boxIsZero()) return false;
  // The top is the highest end of a cutting move, never the clearance height of the
  // rapids (they would all "cut"). A program that cuts only below z 0 while it moves
  // above it has its work zero on the stock top, the common set-up: the top is then 0,
  // so an engraving at one depth still removes its grooves.
  bool cuts = false, reachesZero = false;
  double top = -ZBUFFER_INFINITY;
  kerfo::Vec3 lo{ZBUFFER_INFINITY, ZBUFFER_INFINITY, ZBUFFER_INFINITY}, hi = lo * -1.0;
  kerfo::Vec3 start = program.start;
  for (const kerfo::Move &m : program.moves) {
    // Dwells are skipped and leave the segment start unchanged.
    if (m.kind == kerfo::MoveKind::Dwell) continue;
    if (m.end.z >= 0) reachesZero = true;
    if (m.cutting()) {
      cuts = true;
      top = std::max(top, m.end.z);
      kerfo::ExtendBox(start, m, &lo, &hi);
    }
    start = m.end;
  }
  if (cuts && top < 0 && reachesZero) top = 0;
  if (!cuts) {
    LogMessage(LOG_WARNING, "The NC program has no cutting motion (G1, G2, G3): no stock box was derived.\n");
    return false;
  }
  const ToolRecord *t = currentTool();
  const double radius = t && t->type != TOOL_NONE ? t->diameter * 0.5 : 0.0;
  for (int k = 0; k < 3; ++k) {
    const double grow = 0.1 * (hi[k] - lo[k]) + radius;
    settings.bboxMin[k] = lo[k] - grow;
    settings.bboxMax[k] = hi[k] + grow;
  }
  settings.bboxMax[2] = top > -ZBUFFER_INFINITY ? top : hi.z;
  // A top below the grown bottom is lifted to the bottom, so the box never has a negative height.
  if (settings.bboxMax[2] < settings.bboxMin[2]) settings.bboxMax[2] = settings.bboxMin[2];
  LogMessage(LOG_INFO, "Stock box derived from the tool path: %g %g %g to %g %g %g.\n", settings.bboxMin[0],
             settings.bboxMin[1], settings.bboxMin[2], settings.bboxMax[0], settings.bboxMax[1],
             settings.bboxMax[2]);
  rebuildBBoxFrame();
  return true;
}

const kerfo::Move *KerfoZBufferClass::currentMoveRecord() const {
  // Returns null without a program or with an index outside the moves, including a negative one.
  if (!ncProgram || currentMove < 0 || static_cast<size_t>(currentMove) >= ncProgram->moves.size())
    return nullptr;
  return &ncProgram->moves[static_cast<size_t>(currentMove)];
}

// Sums every cell's height above the box bottom and divides by the cells per unit area, giving
// world volume. Border cells, which sit at zmin after shaping, add nothing.
double KerfoZBufferClass::gridVolume() const {
  if (!grid) return 0;
  double sum = 0;
  const double bottom = settings.bboxMin[2];
  for (int r = 0; r < grid->height(); ++r) {
    const float *row = grid->row(r);
    double s = 0;
    for (int c = 0; c < grid->width(); ++c) s += row[c] - bottom;
    sum += s;
  }
  return sum / (scaleX * scaleY);
}

ToolRecord *KerfoZBufferClass::tool(int index) {
  // An index outside the tool table gives null.
  return index >= 0 && index < kToolTableSize ? &settings.tools[index] : nullptr;
}

ToolRecord *KerfoZBufferClass::currentTool() { return tool(settings.ToolIdx); }

// A changed stamp invalidates the cached tool images.
void KerfoZBufferClass::stampChanged() { ClearToolImageCache(); }
