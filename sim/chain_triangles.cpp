/*
 * Turns a chain of kernel objects into triangles, each handed to a callback with a unit normal, or
 * collected into a new polygon chain. ForEachChainTriangle walks the chain and descends into
 * Lists. It fans polygon objects in place. It tessellates each freeform or trimmed surface into a
 * temporary triangle chain, which it frees once that chain has been visited. ChainTriangles passes
 * its own callback, which builds one new polygon per visited triangle.
 */
#include "sim/chain_triangles.h"

#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/tessellate.h"

#include <algorithm>
#include <cmath>

GeomPolygon *SurfaceTriangles(const FreeformSurface *srf, double tolerance) {
  // Forcing triangles is a switch that is set only around this call and then put back to its
  // previous value, so other tessellation keeps its own mode.
  bool was = SetForceTriangles(true);
  GeomPolygon *polys = SurfaceToPolygons(srf, false, tolerance, false, false, true);
  SetForceTriangles(was);
  return polys;
}

namespace {

// The unit normal of a polygon's vertices (Newell's sum), (0, 0, 0) when degenerate.
void PolygonNormal(const GeomPolygon *q, double n[3]) {
  n[0] = n[1] = n[2] = 0;
  const GeomVertex *first = q->vertices;
  // The loop stops when `next` returns to the first vertex or is null. `w` wraps to the first
  // vertex to close the last edge. For the square (0,0,0), (1,0,0), (1,1,0), (0,1,0), only the
  // edge (1,1)→(0,1) adds to z: (1-0)·(1+1) = 2, which normalises to (0,0,1).
  for (const GeomVertex *v = first; v; v = v->next == first ? nullptr : v->next) {
    const GeomVertex *w = v->next && v->next != first ? v->next : first;
    const double *a = v->coord, *b = w->coord;
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int k = 0; k < 3; ++k) n[k] = len > 1e-300 ? n[k] / len : 0;
}

// Every polygon of a chain as fans from its first vertex, with its plane's normal.
void VisitPolygons(const GeomPolygon *polys, ChainTriangleFn fn, void *user) {
  for (const GeomPolygon *q = polys; q; q = q->next) {
    const GeomVertex *first = q->vertices;
    if (!first || !first->next || first->next == first) continue;
    double n[3];
    if (q->tags & POLY_TAG_PLANE_VALID)
      std::copy(q->plane, q->plane + 3, n);
    else
      PolygonNormal(q, n);
    // A polygon of k vertices gives k−2 triangles (first, v, v->next), so a pentagon gives three.
    // A polygon of two vertices gives none.
    for (const GeomVertex *v = first->next; v->next && v->next != first; v = v->next)
      fn(first->coord, v->coord, v->next->coord, n, user);
  }
}

} // namespace

void ForEachChainTriangle(const GeomObject *first, double tolerance, ChainTriangleFn fn, void *user) {
  auto visit = [&](auto &&self, const GeomObject *o) -> void {
    switch (o->kind) {
    case ObjKind::List:
      // The loop ends at the first index for which ListGetItem returns null.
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

GeomPolygon *ChainTriangles(const GeomObject *first, double tolerance) {
  GeomPolygon *all = nullptr;
  ForEachChainTriangle(
      first, tolerance,
      [](const double a[3], const double b[3], const double c[3], const double *, void *user) {
        auto *chain = static_cast<GeomPolygon **>(user);
        GeomVertex *v = nullptr;
        for (const double *p : {c, b, a}) {
          v = NewVertex(v);
          std::copy(p, p + 3, v->coord);
        }
        *chain = NewPolygon(0, v, *chain);
        if (UpdatePolygonPlane(*chain)) (*chain)->tags |= POLY_TAG_PLANE_VALID;
      },
      &all);
  return all;
}
