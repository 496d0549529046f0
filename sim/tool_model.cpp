// The tools' geometry and stamps.
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/log.h"
#include "kernel/primitives.h"
#include "kernel/tessellate.h"
#include "sim/kerfo_zbuffer.h"
#include "sim/sim_display.h"

#include <algorithm>
#include <cmath>

namespace {

// Largest number of cells of the grid a stamp is made on (a 10,000 x 10,000 footprint).
constexpr double kMaxStampCells = 1e8;

// Owns curves and surfaces while the tool is built.
struct CurveHolder {
  // Each curve passed to keep, merged ones included, is freed with FreeCurve when the holder is
  // destroyed, so every return path of BuildStandardTool releases the curves it built.
  std::vector<FreeformCurve *> curves;
  // Returns its argument so a build call can be wrapped in place; a null curve is passed through
  // and not stored.
  FreeformCurve *keep(FreeformCurve *c) {
    if (c) curves.push_back(c);
    return c;
  }
  ~CurveHolder() {
    for (FreeformCurve *c : curves) FreeCurve(c);
  }
};

// The "Tool" surface of revolution with its "ToolBottom" triangles, in the tool's frame
// (tip at the origin, axis +Z); null when a curve or surface cannot be built.
GeomObject *BuildStandardTool(int type, double diameter, double corner, double tolerance) {
  const double r = diameter / 2;
  double length = 10 * diameter;
  if (length <= diameter) length = diameter + 1e-5;
  // A corner at least the radius makes a ball end, and one below 1e-5 a flat end. For example,
  // diameter 6 with corner 3 builds a ball of radius 3.
  if (type == TOOL_TORUS_END && corner >= r) type = TOOL_BALL_END;
  if (type == TOOL_TORUS_END && corner < 1e-5) type = TOOL_FLAT_END;

  CurveHolder hold;
  FreeformCurve *bottom = nullptr;
  // The foot of the cylindrical side: height 0 for a flat end, raised to r for a ball and to the
  // corner radius for a torus, so that the side meets the bottom curve there.
  double bottomStart[3] = {r, 0, 0};
  const double tip[3] = {0, 0, 0};
  if (type == TOOL_BALL_END) {
    bottomStart[2] = r;
    const double centre[3] = {0, 0, r};
    bottom = hold.keep(Arc(bottomStart, centre, tip));
  } else if (type == TOOL_TORUS_END) {
    bottomStart[2] = corner;
    // Torus, for diameter 10 and corner 2: an arc from (5,0,2) about (3,0,2) down to (3,0,0), then
    // a flat line to the tip. They are merged only when both were built.
    const double centre[3] = {r - corner, 0, corner}, arcEnd[3] = {r - corner, 0, 0};
    FreeformCurve *arc = hold.keep(Arc(bottomStart, centre, arcEnd));
    FreeformCurve *flat = hold.keep(Line(arcEnd, tip));
    bottom = arc && flat ? hold.keep(MergeCurves(arc, flat, true)) : nullptr;
  } else {
    bottom = hold.keep(Line(bottomStart, tip));
  }
  if (!bottom) return nullptr;
  // The outline runs from the top centre out to the top edge, down the side to bottomStart, then
  // along the bottom to the tip, a profile from axis to axis whose revolution encloses the tool.
  const double topCentre[3] = {0, 0, length}, topEdge[3] = {r, 0, length};
  FreeformCurve *top = hold.keep(Line(topCentre, topEdge));
  FreeformCurve *side = hold.keep(Line(topEdge, bottomStart));
  FreeformCurve *upper = top && side ? hold.keep(MergeCurves(top, side, true)) : nullptr;
  FreeformCurve *outline = upper ? hold.keep(MergeCurves(upper, bottom, true)) : nullptr;
  if (!outline) return nullptr;

  // The whole outline revolved gives the tool's surface; the bottom curve alone, revolved and
  // triangulated, is what the stamp is cut from.
  FreeformSurface *toolSrf = SurfaceOfRevolution(outline);
  FreeformSurface *bottomSrf = SurfaceOfRevolution(bottom);
  GeomPolygon *triangles = nullptr;
  if (bottomSrf) {
    // The previous force-triangles setting is restored right after the call, so the shared setting
    // is left as it was.
    bool was = SetForceTriangles(true);
    triangles = SurfaceToPolygons(bottomSrf, false, tolerance, false, false, true);
    SetForceTriangles(was);
  }
  FreeSurface(bottomSrf);
  if (!toolSrf || !triangles) {
    FreeSurface(toolSrf);
    FreePolygonChain(triangles);
    return nullptr;
  }
  GeomObject *tool = NewSurfaceObject("Tool", toolSrf);
  GeomObject *bottomObj = NewPolygonObject(triangles);
  SetObjectName(bottomObj, "ToolBottom");
  SetIntAttr(&bottomObj->attrs, "_TRANSFORMED", 1);
  // The triangles hang off the tool as its "ToolBottom" attribute, where usableBottom looks for
  // them.
  SetObjAttr(&tool->attrs, "ToolBottom", bottomObj);
  return tool;
}

// Leaves the tool with no stamp, zero size, a default image and stampBuilt false; a build that
// stops early leaves it in this state.
void ClearStamp(ToolRecord &t) {
  t.stamp.clear();
  t.stampWidth = t.stampHeight = 0;
  t.image = ToolImage();
  t.stampBuilt = false;
}

} // namespace

bool KerfoZBufferClass::buildToolGeometry(int index) {
  // -1 selects the tool currently chosen in settings.
  if (index == -1) index = settings.ToolIdx;
  ToolRecord *t = tool(index);
  if (!t) return false;
  const SimDisplayLink &display = SimDisplay();
  // The polygon tolerance follows geomApprox unless the display uses uniform tessellation.
  if (display.setPolygonTolerance && !(display.uniformTessellation && display.uniformTessellation()))
    display.setPolygonTolerance(settings.geomApprox);
  switch (t->type) {
  case TOOL_NONE:
    t->toolObject.reset();
    ClearStamp(*t);
    stampChanged();
    return true;
  // General tools get their geometry only through setGeneralTool, so they cannot be rebuilt here.
  case TOOL_GENERAL:
    return false;
  case TOOL_BALL_END:
  case TOOL_TORUS_END:
  case TOOL_FLAT_END:
    break;
  default:
    return false;
  }
  GeomObject *obj = nullptr;
  // A non-positive or non-finite diameter, or a non-finite torus radius, leaves obj null and takes
  // the error path below.
  if (t->diameter > 0 && std::isfinite(t->diameter) && std::isfinite(t->torusRadius))
    obj = BuildStandardTool(t->type, t->diameter, t->torusRadius, settings.geomApprox);
  // Cleared so that a rebuilt tool may warn once more about an empty stamp.
  t->emptyStampReported = false;
  if (!obj) {
    LogMessage(LOG_ERROR, "The geometry of tool %d (%s, diameter %g) could not be built; it cuts nothing.\n",
               index, ToolTypeLabel(t->type), t->diameter);
    t->toolObject.reset();
    ClearStamp(*t);
    stampChanged();
    return false;
  }
  // The result reports the geometry only; buildToolStamp logs its own failures.
  t->toolObject = AdoptGeomObject(obj);
  buildToolStamp(*t);
  return true;
}

// Takes the caller's objects as the tool's geometry; the stamp is then cut from the first of them
// with usable "ToolBottom" triangles.
bool KerfoZBufferClass::setGeneralTool(int index, GeomObjectRef objects) {
  ToolRecord *t = tool(index);
  if (!t) return false;
  t->type = TOOL_GENERAL;
  t->toolObject = std::move(objects);
  t->emptyStampReported = false;
  buildToolStamp(*t);
  return true;
}

// The tool's lower surface as triangles with their planes: a standard tool's
// "ToolBottom" itself; for a general tool a triangulated copy of the first "ToolBottom"
// Poly object of its chain. False when there is none with a triangle.
bool KerfoZBufferClass::usableBottom(const ToolRecord &t, GeomObjectRef *bottom) const {
  for (GeomObject *o = t.toolObject.get(); o; o = o->next) {
    GeomObject *b = GetObjAttr(o->attrs, "ToolBottom");
    if (!b || b->kind != ObjKind::Poly || PolyObjectForm(b) != PolyForm::Polygon) continue;
    // A standard tool stops at its first "ToolBottom" and succeeds only if it holds polygons; the
    // aliasing reference keeps the whole tool object alive while the bottom is used.
    if (t.type != TOOL_GENERAL) {
      *bottom = GeomObjectRef(t.toolObject, b); // shares the tool's ownership
      return b->u.polys != nullptr;
    }
    // A general tool's bottom is triangulated into a new object. Planes are computed where
    // missing, and it is kept only if at least one triangle has a valid plane; otherwise it is
    // freed and the next object of the chain is tried.
    GeomObject *tri = TriangulatePolys(b);
    if (!tri) continue;
    bool any = false;
    for (GeomPolygon *q = tri->u.polys; q; q = q->next) {
      if (!(q->tags & POLY_TAG_PLANE_VALID) && UpdatePolygonPlane(q)) q->tags |= POLY_TAG_PLANE_VALID;
      any = any || (VertexCount(q) == 3 && (q->tags & POLY_TAG_PLANE_VALID));
    }
    if (!any) {
      FreeObject(tri);
      continue;
    }
    *bottom = AdoptGeomObject(tri);
    return true;
  }
  return false;
}

bool KerfoZBufferClass::buildToolStamp(ToolRecord &t) {
  // Clearing first means that every early return below leaves an empty, unbuilt stamp, and
  // listeners are told of the change either way.
  ClearStamp(t);
  stampChanged();
  if (boxIsZero() || t.type == TOOL_NONE || !t.toolObject) return false;
  if (!grid) {
    // No grid yet: the cell size the next reset will give.
    if (!computeGridSize()) return false;
    updateTransform();
  }
  // t must be an element of settings.tools, since its index comes from its offset in that vector.
  const int index = static_cast<int>(&t - settings.tools.data());
  GeomObjectRef bottom;
  if (!usableBottom(t, &bottom)) {
    LogMessage(LOG_ERROR, "Tool %d has no \"ToolBottom\" triangles to cut with; it cuts nothing.\n", index);
    return false;
  }
  GeomBBox box;
  if (!ObjectBBox(bottom.get(), &box)) return false;
  // Reach is the bottom's largest extent from the axis on each side. For example, reachX 2.5 at
  // scaleX 4 gives halfColumns ceil(10) + 1 = 11 and 25 columns, with the tip in column 12.
  const double reachX = std::max(std::fabs(box.min[0]), std::fabs(box.max[0]));
  const double reachY = std::max(std::fabs(box.min[1]), std::fabs(box.max[1]));
  const double halfColumns = std::ceil(reachX * scaleX) + 1, halfRows = std::ceil(reachY * scaleY) + 1;
  // The footprint grid: the tip in its centre cell, a margin of one cell beyond the
  // tool's reach and the border ring around that, over the tool's own height.
  const double columns = 2 * halfColumns + 3, rows = 2 * halfRows + 3;
  // The negated test rejects a NaN product as well as an oversized one.
  if (!(columns * rows <= kMaxStampCells)) {
    LogMessage(LOG_ERROR,
               "Tool %d is too large for the stock grid's cells (%g x %g cells); it cuts nothing.\n", index,
               columns, rows);
    return false;
  }
  // The scratch buffer's depth spans one unit below the bottom's lowest point to one above its
  // top; reached treats a cell still within 1e-5 of top as not covered.
  const double top = box.max[2] + 1;
  const double lo[3] = {0, 0, box.min[2] - 1}, hi[3] = {0, 0, top};
  auto scratch = TriangleZBuffer::create(static_cast<int>(columns), static_cast<int>(rows), 1, 1, lo, hi);
  if (!scratch) return false;
  const double cc = halfColumns + 1, cr = halfRows + 1;
  scratch->beginObjectScan(bottom.get());
  for (const GeomPolygon *q = bottom->u.polys; q; q = q->next) {
    if (VertexCount(q) != 3 || !(q->tags & POLY_TAG_PLANE_VALID)) continue;
    double v[3][3];
    const GeomVertex *vertex = q->vertices;
    for (auto &corner : v) {
      // x and y are scaled to cells and shifted by cc and cr so that the tool axis lands in the
      // centre cell; z stays in the tool's units.
      corner[0] = vertex->coord[0] * scaleX + cc;
      corner[1] = vertex->coord[1] * scaleY + cr;
      corner[2] = vertex->coord[2];
      vertex = vertex->next;
    }
    scratch->putTriangle(v, q->plane);
  }
  scratch->endObjectScan();

  // The stamp is symmetric about the tip's cell, so that its centre cell is the tip.
  const int w = scratch->width(), h = scratch->height();
  const int tipC = static_cast<int>(cc), tipR = static_cast<int>(cr);
  auto reached = [&](float value) { return std::fabs(value - top) >= 1e-5; };
  int hx = -1, hy = -1;
  // Only the interior is scanned, skipping the border ring. hx and hy become the furthest covered
  // column and row from the tip.
  for (int r = 1; r < h - 1; ++r)
    for (int c = 1; c < w - 1; ++c)
      if (reached(scratch->cell(c, r))) {
        hx = std::max(hx, std::abs(c - tipC));
        hy = std::max(hy, std::abs(r - tipR));
      }
  t.stampBuilt = true;
  // A tool that covers no cell still counts as built, with an empty stamp. The warning is logged
  // once until emptyStampReported is cleared again.
  if (hx < 0) {
    if (!t.emptyStampReported)
      LogMessage(
          LOG_WARNING,
          "Tool %d (diameter %g) is smaller than a cell of the stock grid (%g x %g); it cuts nothing.\n",
          index, t.diameter, 1 / scaleX, 1 / scaleY);
    t.emptyStampReported = true;
    return true;
  }
  // The stamp is cut symmetric about the tip: with hx 3 it is 7 wide, and stamp column c reads
  // scratch column tipC - 3 + c. Uncovered cells stay ZBUFFER_INFINITY.
  t.stampWidth = 2 * hx + 1;
  t.stampHeight = 2 * hy + 1;
  t.stamp.assign(static_cast<size_t>(t.stampWidth) * t.stampHeight, ZBUFFER_INFINITY);
  for (int r = 0; r < t.stampHeight; ++r)
    for (int c = 0; c < t.stampWidth; ++c) {
      float value = scratch->cell(tipC - hx + c, tipR - hy + r);
      if (reached(value)) t.stamp[static_cast<size_t>(r) * t.stampWidth + c] = value;
    }
  t.image = ToolImage::fromStamp(t.stamp.data(), t.stampWidth, t.stampHeight);
  return true;
}
