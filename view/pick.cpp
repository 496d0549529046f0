/*
 * Measures how far a pick line, given by a point and a direction, passes from a geometry object,
 * and where the object's nearest drawn point lies. RayObjectDistance first culls by the object's
 * bounding box against the shared cut-off set by SetPickCutoff. Measure then dispatches on the
 * object kind to point tests, to PolyDistance, or to the object's cached polygon and isoline
 * attributes. Every candidate goes through one Best accumulator, which keeps the smallest distance
 * and its point. In solid draw style, polygons are tested for a crossing first, and their edges
 * count only when no polygon is crossed.
 */
#include "view/pick.h"

#include "app/core/settings_instance.h"
#include "kernel/attributes.h"
#include "kernel/freeform.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Shared by every call of RayObjectDistance; the value PICK_NO_HIT turns the bounding-box culling
// off.
double gCutoff = PICK_NO_HIT;

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Sub(const double a[3], const double b[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

// Distance from x to the infinite line through point along dir: the component of x - point along
// dir is removed and the rest is measured. A zero dir gives s = 0, so the result is the distance
// to point itself.
double PointLineDistance(const double point[3], const double dir[3], const double x[3]) {
  double d[3];
  Sub(x, point, d);
  const double dd = Dot(dir, dir);
  const double s = dd > 0 ? Dot(d, dir) / dd : 0;
  double e[3];
  for (int k = 0; k < 3; ++k) e[k] = d[k] - s * dir[k];
  return std::sqrt(Dot(e, e));
}

// Keeps the smallest distance offered and its point. A tie keeps the earlier point because the
// test is strict, and a distance of PICK_NO_HIT or more is never taken.
struct Best {
  double distance = PICK_NO_HIT;
  double point[3] = {0, 0, 0};
  void offer(double d, const double p[3]) {
    if (d < distance) {
      distance = d;
      std::copy(p, p + 3, point);
    }
  }
};

// The vertex list may end with null or loop back to its first vertex; the loop stops on either, so
// each vertex appears once.
std::vector<GeomVertex *> Vertices(GeomPolygon *p) {
  std::vector<GeomVertex *> out;
  for (GeomVertex *v = p->vertices; v; v = v->next) {
    out.push_back(v);
    if (v->next == p->vertices) break;
  }
  return out;
}

void ChainDistance(const std::vector<GeomVertex *> &vs, bool closed, const double point[3],
                   const double dir[3], Best &best) {
  const size_t n = vs.size();
  // A closed chain adds the edge from the last vertex back to the first through the modulo; a
  // chain of fewer than two vertices has no edges. Example: four vertices give four edges when
  // closed and three when open.
  const size_t edges = closed ? n : (n > 0 ? n - 1 : 0);
  for (size_t i = 0; i < edges && n >= 2; ++i) {
    double q[3];
    const double d = LineSegmentDistance(point, dir, vs[i]->coord, vs[(i + 1) % n]->coord, q);
    best.offer(d, q);
  }
}

// The crossing of the line with a planar polygon (inside test in the plane's dominant
// projection); returns the line parameter or NaN.
double PolygonCrossing(GeomPolygon *p, const std::vector<GeomVertex *> &vs, const double point[3],
                       const double dir[3], double hit[3]) {
  if (!(p->tags & POLY_TAG_PLANE_VALID) || vs.size() < 3) return NAN;
  const double denom = Dot(p->plane, dir);
  // A line parallel to the plane has no crossing.
  if (std::fabs(denom) < 1e-300) return NAN;
  // The plane holds a, b, c and d of a*x + b*y + c*z + d = 0, and t solves that equation for point
  // + t * dir.
  const double t = -(Dot(p->plane, point) + p->plane[3]) / denom;
  for (int k = 0; k < 3; ++k) hit[k] = point[k] + t * dir[k];
  // The axis with the largest normal component is dropped, keeping the two axes in which the
  // polygon's projection is least flattened. Example: a normal along z gives a = 0 and b = 1.
  int drop = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(p->plane[k]) > std::fabs(p->plane[drop])) drop = k;
  const int a = drop == 0 ? 1 : 0, b = drop == 2 ? 1 : 2;
  bool inside = false;
  // Even-odd test: a ray from the hit along +a crosses each edge that straddles hit[b] to its
  // right, and an odd count means inside. The straddle test ensures pj[b] != pi[b] before the
  // division.
  for (size_t i = 0, j = vs.size() - 1; i < vs.size(); j = i++) {
    const double *pi = vs[i]->coord, *pj = vs[j]->coord;
    if ((pi[b] > hit[b]) != (pj[b] > hit[b]) &&
        hit[a] < (pj[a] - pi[a]) * (hit[b] - pi[b]) / (pj[b] - pi[b]) + pi[a])
      inside = !inside;
  }
  return inside ? t : NAN;
}

void PolyDistance(GeomObject *obj, const double point[3], const double dir[3], Best &best, bool forceOpen) {
  const int form = PolyObjectForm(obj);
  if (form == PolyForm::PointList) {
    for (GeomPolygon *p = obj->u.polys; p; p = p->next)
      for (GeomVertex *v : Vertices(p)) best.offer(PointLineDistance(point, dir, v->coord), v->coord);
    return;
  }
  const bool polygons = !forceOpen && (form == PolyForm::Polygon || form == PolyForm::PolyStrip);
  // In solid style a crossed face wins with distance 0, at the crossing of largest line parameter;
  // when no face is crossed, the code falls through to the edges.
  if (polygons && TheDisplaySettings().DrawStyle) {
    double bestT = -HUGE_VAL, bestHit[3];
    bool any = false;
    for (GeomPolygon *p = obj->u.polys; p; p = p->next) {
      double hit[3];
      const double t = PolygonCrossing(p, Vertices(p), point, dir, hit);
      if (!std::isnan(t) && t > bestT) {
        bestT = t;
        std::copy(hit, hit + 3, bestHit);
        any = true;
      }
    }
    if (any) {
      best.offer(0, bestHit);
      return;
    }
  }
  // polygons decides whether each chain is closed: polygon forms are closed when outside solid
  // style or when nothing was crossed, while polylines and forceOpen caches stay open.
  for (GeomPolygon *p = obj->u.polys; p; p = p->next) ChainDistance(Vertices(p), polygons, point, dir, best);
}

// Distance from the line to the box: at least that of its centre minus half its diagonal.
double BoxDistance(const GeomObject *obj, const double point[3], const double dir[3]) {
  // half accumulates the squared half-extents, so its square root is half the diagonal. Example: a
  // 2 by 2 by 2 box gives sqrt(3), about 1.73, which is subtracted from the centre's distance,
  // with the result floored at 0.
  double c[3], half = 0;
  for (int k = 0; k < 3; ++k) {
    c[k] = (obj->bbox[0][k] + obj->bbox[1][k]) / 2;
    half += (obj->bbox[1][k] - obj->bbox[0][k]) * (obj->bbox[1][k] - obj->bbox[0][k]) / 4;
  }
  return std::max(0.0, PointLineDistance(point, dir, c) - std::sqrt(half));
}

void CacheDistance(GeomObject *obj, const char *name, const double point[3], const double dir[3], Best &best,
                   bool open) {
  // An object without the named cache attribute, or whose cache is not a polygon object,
  // contributes nothing.
  GeomObject *cache = GetObjAttr(obj->attrs, name);
  if (cache && cache->kind == ObjKind::Poly) PolyDistance(cache, point, dir, best, open);
}

void Measure(GeomObject *obj, const double point[3], const double dir[3], Best &best) {
  const DisplaySettings &d = TheDisplaySettings();
  switch (obj->kind) {
  case ObjKind::Poly:
    PolyDistance(obj, point, dir, best, false);
    break;
  case ObjKind::Curve:
    CacheDistance(obj, "_IsolinesHiRes", point, dir, best, true);
    break;
  case ObjKind::Surface:
  case ObjKind::TrimSrf:
  case ObjKind::TriVar:
  case ObjKind::TriSrf:
  case ObjKind::Model:
    if (d.DrawSurfacePoly) CacheDistance(obj, "_PolygonsHiRes", point, dir, best, false);
    if (d.DrawSurfaceWire) CacheDistance(obj, "_IsolinesHiRes", point, dir, best, true);
    break;
  case ObjKind::MultiVar:
    // A multivariate is measured through its coerced object by recursing into Measure.
    if (GeomObject *c = GetObjAttr(obj->attrs, "_Coerced")) Measure(c, point, dir, best);
    break;
  case ObjKind::Point:
  case ObjKind::Vector:
    best.offer(PointLineDistance(point, dir, obj->u.point), obj->u.point);
    break;
  case ObjKind::CtlPt: {
    double p[3];
    CoerceToE3(obj->u.ctlPt.pointType, obj->u.ctlPt.coords, p);
    best.offer(PointLineDistance(point, dir, p), p);
    break;
  }
  default:
    break;
  }
}

} // namespace

double SetPickCutoff(double cutoff) {
  const double was = gCutoff;
  gCutoff = cutoff;
  return was;
}

double LineSegmentDistance(const double point[3], const double dir[3], const double a[3], const double b[3],
                           double nearest[3]) {
  double e[3], w[3];
  Sub(b, a, e);
  const double ee = Dot(e, e);
  // A segment shorter than 1e-7 (squared length below 1e-14) is not measured.
  if (ee < 1e-14) return PICK_NO_HIT;
  Sub(a, point, w);
  const double dd = Dot(dir, dir), de = Dot(dir, e), dw = Dot(dir, w), ew = Dot(e, w);
  const double denom = dd * ee - de * de;
  double t;
  // t minimises the distance between the line and the segment's own line, expressed as the segment
  // parameter. Example: the line along z through the origin with a = (1, -1, 0) and b = (1, 1, 0)
  // gives e = (0, 2, 0), w = (1, -1, 0), t = (0 - 1 * -2) / 4 = 0.5, nearest point (1, 0, 0) and
  // distance 1.
  if (dd <= 0)
    t = 0;
  else if (std::fabs(denom) < 1e-300 * std::max(1.0, dd * ee))
    t = 0; // parallel: every point of the segment is equally far
  else
    t = (de * dw - dd * ew) / denom;
  // Clamping keeps the nearest point on the segment, and the distance is then remeasured from that
  // point to the line.
  t = std::clamp(t, 0.0, 1.0);
  for (int k = 0; k < 3; ++k) nearest[k] = a[k] + t * e[k];
  return PointLineDistance(point, dir, nearest);
}

double RayObjectDistance(GeomObject *obj, const double point[3], const double dir[3], double nearest[3]) {
  // Without a valid bounding box the object is not measured at all.
  if (!obj || !(obj->flags & OBJ_FLAG_BBOX_VALID)) return PICK_NO_HIT;
  // Culling runs only when a cut-off is set. The box bound never exceeds the true distance of any
  // point inside the box, so culling cannot drop a nearer hit.
  if (gCutoff < PICK_NO_HIT && BoxDistance(obj, point, dir) >= gCutoff) return PICK_NO_HIT;
  Best best;
  Measure(obj, point, dir, best);
  // nearest is written only on a hit, so otherwise it keeps the caller's values.
  if (best.distance < PICK_NO_HIT) std::copy(best.point, best.point + 3, nearest);
  return best.distance;
}
