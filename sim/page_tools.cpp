// The tools: their display geometry ("Tool" surfaces with "ToolBottom" triangles) and the
// exact shapes the engine cuts with.
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/log.h"
#include "kernel/primitives.h"
#include "kernel/tessellate.h"
#include "sim/chain_triangles.h"
#include "sim/sim_display.h"
#include "sim/simulation_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Radii at which a general tool's profile is sampled.
constexpr int kGeneralProfileSamples = 512;

// Owns curves and surfaces while the tool is built.
struct CurveHolder {
  std::vector<FreeformCurve *> curves;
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
GeomObject *BuildStandardTool(const ToolRecord &t, double tolerance) {
  int type = t.type;
  const double diameter = t.diameter, corner = t.torusRadius;
  const double r = diameter / 2;
  double length = 10 * diameter;
  if (length <= diameter) length = diameter + 1e-5;
  if (type == TOOL_TORUS_END && corner >= r) type = TOOL_BALL_END;
  if (type == TOOL_TORUS_END && corner < 1e-5) type = TOOL_FLAT_END;
  const double tipRadius = std::clamp(t.tipDiameter / 2, 0.0, r);
  if (type == TOOL_VBIT && r - tipRadius < 1e-5) type = TOOL_FLAT_END;

  CurveHolder hold;
  FreeformCurve *bottom = nullptr;
  double bottomStart[3] = {r, 0, 0};
  const double tip[3] = {0, 0, 0};
  if (type == TOOL_BALL_END) {
    bottomStart[2] = r;
    const double centre[3] = {0, 0, r};
    bottom = hold.keep(Arc(bottomStart, centre, tip));
  } else if (type == TOOL_TORUS_END) {
    bottomStart[2] = corner;
    const double centre[3] = {r - corner, 0, corner}, arcEnd[3] = {r - corner, 0, 0};
    FreeformCurve *arc = hold.keep(Arc(bottomStart, centre, arcEnd));
    FreeformCurve *flat = hold.keep(Line(arcEnd, tip));
    bottom = arc && flat ? hold.keep(MergeCurves(arc, flat, true)) : nullptr;
  } else if (type == TOOL_VBIT) {
    // The cone rises by cot(angle / 2) per unit of radius beyond the tip.
    bottomStart[2] = (r - tipRadius) / std::tan(t.angle * M_PI / 360);
    length = std::max(length, bottomStart[2] + diameter);
    const double tipEdge[3] = {tipRadius, 0, 0};
    FreeformCurve *cone = hold.keep(Line(bottomStart, tipEdge));
    if (tipRadius > 1e-5) {
      FreeformCurve *flat = hold.keep(Line(tipEdge, tip));
      bottom = cone && flat ? hold.keep(MergeCurves(cone, flat, true)) : nullptr;
    } else {
      bottom = cone;
    }
  } else {
    bottom = hold.keep(Line(bottomStart, tip));
  }
  if (!bottom) return nullptr;
  const double topCentre[3] = {0, 0, length}, topEdge[3] = {r, 0, length};
  FreeformCurve *top = hold.keep(Line(topCentre, topEdge));
  FreeformCurve *side = hold.keep(Line(topEdge, bottomStart));
  FreeformCurve *upper = top && side ? hold.keep(MergeCurves(top, side, true)) : nullptr;
  FreeformCurve *outline = upper ? hold.keep(MergeCurves(upper, bottom, true)) : nullptr;
  if (!outline) return nullptr;

  FreeformSurface *toolSrf = SurfaceOfRevolution(outline);
  FreeformSurface *bottomSrf = SurfaceOfRevolution(bottom);
  GeomPolygon *triangles = nullptr;
  if (bottomSrf) {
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
  SetObjAttr(&tool->attrs, "ToolBottom", bottomObj);
  return tool;
}

// The first "ToolBottom" Poly object of a general tool's chain that holds a triangle, as
// triangles with their planes; null when there is none.
GeomObjectRef GeneralToolBottom(const ToolRecord &t) {
  for (GeomObject *o = t.toolObject.get(); o; o = o->next) {
    GeomObject *b = GetObjAttr(o->attrs, "ToolBottom");
    if (!b || b->kind != ObjKind::Poly || PolyObjectForm(b) != PolyForm::Polygon) continue;
    GeomObject *tri = TriangulatePolys(b);
    if (!tri) continue;
    bool any = false;
    for (GeomPolygon *q = tri->u.polys; q; q = q->next) any = any || VertexCount(q) == 3;
    if (!any) {
      FreeObject(tri);
      continue;
    }
    return AdoptGeomObject(tri);
  }
  return nullptr;
}

// The lowest z of a triangle (in the tool's frame) over the circle of radius d about the
// axis, or +infinity when the circle misses it. z is linear over the triangle's plan: on
// the circle its minimum lies where the circle crosses an edge or at the circle's point
// furthest down the plane's slope, when that point lies inside.
double LowestOnCircle(const double p[3][3], double d) {
  double best = std::numeric_limits<double>::infinity();
  // Edge crossings: |a + t (b - a)| = d for t in [0, 1].
  for (int k = 0; k < 3; ++k) {
    const double *a = p[k], *b = p[(k + 1) % 3];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double qa = ex * ex + ey * ey, qb = 2 * (a[0] * ex + a[1] * ey),
                 qc = a[0] * a[0] + a[1] * a[1] - d * d;
    if (!(qa > 0)) continue;
    const double disc = qb * qb - 4 * qa * qc;
    if (disc < 0) continue;
    const double root = std::sqrt(disc);
    for (double t : {(-qb - root) / (2 * qa), (-qb + root) / (2 * qa)})
      if (t >= 0 && t <= 1) best = std::min(best, a[2] + t * (b[2] - a[2]));
  }
  // The plane z = gx x + gy y + c over the plan (none for a vertical triangle).
  const double ux = p[1][0] - p[0][0], uy = p[1][1] - p[0][1], uz = p[1][2] - p[0][2];
  const double vx = p[2][0] - p[0][0], vy = p[2][1] - p[0][1], vz = p[2][2] - p[0][2];
  const double det = ux * vy - uy * vx;
  if (std::fabs(det) < 1e-300) return best;
  const double gx = (uz * vy - vz * uy) / det, gy = (ux * vz - vx * uz) / det;
  const double g = std::hypot(gx, gy);
  const double qx = g > 0 ? -d * gx / g : d, qy = g > 0 ? -d * gy / g : 0;
  // Inside the plan: the same side of every edge.
  double s[3];
  for (int k = 0; k < 3; ++k) {
    const double *a = p[k], *b = p[(k + 1) % 3];
    s[k] = (b[0] - a[0]) * (qy - a[1]) - (b[1] - a[1]) * (qx - a[0]);
  }
  const bool inside = (s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0);
  if (inside) best = std::min(best, p[0][2] + gx * (qx - p[0][0]) + gy * (qy - p[0][1]));
  return best;
}

// A spinning tool cuts with the surface its lower side sweeps about the axis: at each
// radius the lowest point of its "ToolBottom" on that circle. Sampled at
// kGeneralProfileSamples + 1 radii out to the farthest vertex and joined by segments; a
// radius where the circle meets no triangle takes the highest height met (the tool's
// body, which the bottom does not describe there).
kerfo::ToolProfile GeneralProfile(const ToolRecord &t) {
  const GeomObjectRef bottom = GeneralToolBottom(t);
  if (!bottom) return kerfo::ToolProfile::general({});
  std::vector<std::array<std::array<double, 3>, 3>> triangles;
  double reach = 0;
  for (const GeomPolygon *q = bottom->u.polys; q; q = q->next) {
    if (VertexCount(q) != 3) continue;
    std::array<std::array<double, 3>, 3> tri;
    const GeomVertex *v = q->vertices;
    for (auto &corner : tri) {
      for (int k = 0; k < 3; ++k) corner[k] = v->coord[k];
      reach = std::max(reach, std::hypot(corner[0], corner[1]));
      v = v->next;
    }
    triangles.push_back(tri);
  }
  if (!(reach > 0) || !std::isfinite(reach)) return kerfo::ToolProfile::general({});
  std::vector<double> heights(kGeneralProfileSamples + 1);
  double highest = -std::numeric_limits<double>::infinity();
  for (int i = 0; i <= kGeneralProfileSamples; ++i) {
    const double d = reach * i / kGeneralProfileSamples;
    double h = std::numeric_limits<double>::infinity();
    for (const auto &tri : triangles) {
      const double p[3][3] = {{tri[0][0], tri[0][1], tri[0][2]},
                              {tri[1][0], tri[1][1], tri[1][2]},
                              {tri[2][0], tri[2][1], tri[2][2]}};
      h = std::min(h, LowestOnCircle(p, d));
    }
    heights[i] = h;
    if (std::isfinite(h)) highest = std::max(highest, h);
  }
  if (!std::isfinite(highest)) return kerfo::ToolProfile::general({});
  // Heights in the tool's frame: the controlled point (the move's end) is its origin.
  std::vector<kerfo::ProfilePoint> points;
  for (int i = 0; i <= kGeneralProfileSamples; ++i) {
    const double h = std::isfinite(heights[i]) ? heights[i] : highest;
    points.push_back({reach * i / kGeneralProfileSamples, h, 0});
  }
  return kerfo::ToolProfile::general(points);
}

} // namespace

kerfo::ToolProfile ToolProfileOf(const ToolRecord &t) {
  switch (t.type) {
  case TOOL_BALL_END:
    return kerfo::ToolProfile::ball(t.diameter);
  case TOOL_TORUS_END:
    return kerfo::ToolProfile::bullNose(t.diameter, std::min(t.torusRadius, t.diameter / 2));
  case TOOL_FLAT_END:
    return kerfo::ToolProfile::flat(t.diameter);
  case TOOL_VBIT:
    return kerfo::ToolProfile::vBit(t.diameter, t.angle, t.tipDiameter);
  case TOOL_GENERAL:
    return GeneralProfile(t);
  default:
    return kerfo::ToolProfile();
  }
}

bool SimulationPageCore::buildToolGeometry(int index) {
  if (index == -1) index = settings.ToolIdx;
  ToolRecord *t = tool(index);
  if (!t) return false;
  const SimDisplayLink &display = SimDisplay();
  if (display.setPolygonTolerance && !(display.uniformTessellation && display.uniformTessellation()))
    display.setPolygonTolerance(settings.geomApprox);
  switch (t->type) {
  case TOOL_NONE:
    t->toolObject.reset();
    engine.setTool(index, kerfo::ToolProfile());
    return true;
  case TOOL_GENERAL:
    return false;
  case TOOL_BALL_END:
  case TOOL_TORUS_END:
  case TOOL_FLAT_END:
  case TOOL_VBIT:
    break;
  default:
    return false;
  }
  GeomObject *obj = nullptr;
  const kerfo::ToolProfile profile = ToolProfileOf(*t);
  if (profile.valid()) obj = BuildStandardTool(*t, settings.geomApprox);
  if (!obj) {
    LogMessage(
        LOG_ERROR,
        "The geometry of tool %d (%s, diameter %g %s) could not be built%s%s; it cuts nothing (State > "
        "Simulation Parameters, Tool).\n",
        index, ToolTypeLabel(t->type), t->diameter, LengthUnitLabel(settings.Units),
        profile.valid() ? "" : ": ", profile.valid() ? "" : profile.error().c_str());
    t->toolObject.reset();
    engine.setTool(index, kerfo::ToolProfile());
    return false;
  }
  t->toolObject = AdoptGeomObject(obj);
  engine.setTool(index, profile);
  return true;
}

bool SimulationPageCore::setGeneralTool(int index, GeomObjectRef objects) {
  ToolRecord *t = tool(index);
  if (!t) return false;
  t->type = TOOL_GENERAL;
  t->toolObject = std::move(objects);
  const kerfo::ToolProfile profile = ToolProfileOf(*t);
  if (!profile.valid())
    LogMessage(LOG_ERROR, "Tool %d has no \"ToolBottom\" triangles to cut with; it cuts nothing.\n", index);
  engine.setTool(index, profile);
  return true;
}

void SimulationPageCore::updateEngineTools() {
  engine.clearTools();
  for (int i = 0; i < kToolTableSize; ++i) {
    const ToolRecord &t = settings.tools[i];
    if (t.type == TOOL_NONE) continue;
    // A tool whose geometry could not be built cuts nothing (its build said so).
    if (t.type != TOOL_GENERAL && !t.toolObject) continue;
    engine.setTool(i, ToolProfileOf(t));
  }
  const ToolRecord *current = currentTool();
  if (current && engine.tool(settings.ToolIdx)) {
    engine.setDefaultTool(*engine.tool(settings.ToolIdx));
  } else {
    // The start-up default: a 2.5 mm ball end mill, in the page's units.
    engine.setDefaultTool(kerfo::ToolProfile::ball(fallbackToolDiameter()));
  }
}

double SimulationPageCore::fallbackToolDiameter() const {
  return DefaultLengthIn(PageStartup{}.toolDiameter, UNITS_MM, settings.Units);
}

void SimulationPageCore::followUnits() {
  for (int index : FollowUnitsWithDefaults(settings, startup_, &defaultsUnits_, settingsInfo))
    buildToolGeometry(index);
}

ToolRecord *SimulationPageCore::tool(int index) {
  return index >= 0 && index < kToolTableSize ? &settings.tools[index] : nullptr;
}

ToolRecord *SimulationPageCore::currentTool() { return tool(settings.ToolIdx); }

const ToolRecord *SimulationPageCore::currentTool() const {
  return settings.ToolIdx >= 0 && settings.ToolIdx < kToolTableSize ? &settings.tools[settings.ToolIdx]
                                                                    : nullptr;
}
