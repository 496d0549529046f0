/*
 * Computes axis-aligned bounding boxes of geometric objects and applies 4x4 matrix transforms to
 * them. ObjectBBox starts from the empty box and lets AddObject grow it kind by kind: polygon
 * vertices, points, control points coerced to E3, and the control points of curve and surface
 * chains. Lists recurse, and a stack of the lists being visited makes a list that contains itself
 * be skipped. TransformObject deep-copies an object with list sharing switched off, then
 * TransformInPlace rewrites the copy. Points and polygons move directly, planes and normals move
 * through the inverse matrix, and curves and surfaces are replaced by transformed copies before
 * their old records are freed.
 */
#include "kernel/geom_ops.h"

#include "kernel/freeform.h"
#include "kernel/trim_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Coerces each of the count control points, by index i, to a Euclidean 3-point with
// CoerceCtlPtToE3 and grows the box by it.
void AddControlPoints(GeomBBox &box, int pointType, double *const points[], size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double p[3];
    CoerceCtlPtToE3(pointType, points, static_cast<int>(i), p);
    BBoxAddPoint(box, p);
  }
}

void AddCurves(GeomBBox &box, const FreeformCurve *c) {
  for (; c; c = c->next) AddControlPoints(box, c->pointType, c->points, c->length);
}

// Each surface contributes uLength * vLength control points; the first factor is widened to size_t
// so the product is formed in size_t, not int.
void AddSurfaces(GeomBBox &box, const FreeformSurface *s) {
  for (; s; s = s->next)
    AddControlPoints(box, s->pointType, s->points, static_cast<size_t>(s->uLength) * s->vLength);
}

void AddObject(GeomBBox &box, const GeomObject *obj, std::vector<const GeomObject *> &open_lists) {
  switch (obj->kind) {
  case ObjKind::Poly:
    for (const GeomPolygon *p = obj->u.polys; p; p = p->next)
      for (const GeomVertex *v = p->vertices; v; v = v->next) {
        BBoxAddPoint(box, v->coord);
        // Vertex chains may be null-terminated or closed rings; stopping when next returns to the
        // first vertex visits each vertex once in both forms.
        if (v->next == p->vertices) break;
      }
    break;
  case ObjKind::Point:
  case ObjKind::Vector:
    BBoxAddPoint(box, obj->u.point);
    break;
  case ObjKind::CtlPt: {
    double p[3];
    // A control point of an invalid type adds nothing, leaving the box as it was.
    if (PointTypeIsValid(obj->u.ctlPt.pointType)) {
      CoerceToE3(obj->u.ctlPt.pointType, obj->u.ctlPt.coords, p);
      BBoxAddPoint(box, p);
    }
    break;
  }
  case ObjKind::Curve:
    AddCurves(box, obj->u.crvs);
    break;
  case ObjKind::Surface:
    AddSurfaces(box, obj->u.srfs);
    break;
  case ObjKind::TrimSrf:
    for (const TrimSurface *t = obj->u.trimSrfs; t; t = t->next) AddSurfaces(box, t->srf);
    break;
  case ObjKind::List:
    // A list already on open_lists is its own ancestor here, so skipping it ends the recursion on
    // cyclic lists. The entry is popped after its items, so a list reached twice through different
    // branches is still counted.
    if (std::find(open_lists.begin(), open_lists.end(), obj) != open_lists.end()) break;
    open_lists.push_back(obj);
    // Items end at the first null entry or at capacity, whichever comes first; a null items array
    // adds nothing.
    for (int i = 0; obj->u.list.items && i < obj->u.list.capacity && obj->u.list.items[i]; ++i)
      AddObject(box, obj->u.list.items[i], open_lists);
    open_lists.pop_back();
    break;
  // Kinds not listed, Plane among them, leave the box unchanged.
  default:
    break;
  }
}

void Normalize(double v[3]) {
  double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector is left as it is instead of being divided by zero.
  if (len > 0)
    for (int k = 0; k < 3; ++k) v[k] /= len;
}

// Transformed copies of every record of a chain.
template <class T, class Fn> T *TransformChain(const T *first, Fn transform) {
  // tail points at the link to fill next: first at head, then at the next field of the last copy.
  // Records for which transform returns null are left out, so the result may be shorter or null.
  T *head = nullptr, **tail = &head;
  for (const T *c = first; c; c = c->next) {
    T *moved = transform(c);
    if (!moved) continue;
    *tail = moved;
    tail = &moved->next;
  }
  return head;
}

// Rewrites the geometry of obj in place according to its kind, and for lists rewrites each item by
// recursion.
void TransformInPlace(GeomObject *obj, const GeomMatrix m) {
  switch (obj->kind) {
  case ObjKind::Poly:
    TransformPolygons(obj->u.polys, m);
    break;
  case ObjKind::Point:
    MatTransformPoint(m, obj->u.point, obj->u.point);
    break;
  case ObjKind::Vector:
    MatTransformVector(m, obj->u.vector, obj->u.vector);
    break;
  case ObjKind::Plane: {
    // A plane transforms with the inverse transpose: (a, b, c, d) -> M^-1 (a, b, c, d).
    GeomMatrix inv;
    // A singular matrix leaves the plane as it was.
    if (!MatInverse(m, inv)) break;
    double p[4], r[4];
    memcpy(p, obj->u.plane, sizeof p);
    // Example: plane (0,0,1,-5), which is z = 5, under a translation by dz = 2 has an inverse
    // whose row 3 holds -2 in column 2. r[3] = -2*1 + -5 = -7, giving z = 7.
    for (int i = 0; i < 4; ++i)
      r[i] = inv[i][0] * p[0] + inv[i][1] * p[1] + inv[i][2] * p[2] + inv[i][3] * p[3];
    // Scales all four terms by the length of (a,b,c) so the normal is unit length; a zero normal
    // is left unscaled.
    double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (len > 0)
      for (int i = 0; i < 4; ++i) r[i] /= len;
    memcpy(obj->u.plane, r, sizeof r);
    break;
  }
  case ObjKind::CtlPt: {
    ControlPoint &cp = obj->u.ctlPt;
    if (!PointTypeIsValid(cp.pointType)) break;
    int n = PointTypeCoords(cp.pointType);
    // Control points with fewer than three coordinates get zeros up to z and are retyped as 3-D,
    // keeping rationality, so the 4x4 matrix can act on them. For example, n = 2 sets coords[3] =
    // 0.
    if (n < 3) {
      for (int k = n + 1; k <= 3; ++k) cp.coords[k] = 0.0;
      cp.pointType = MakePointType(3, PointTypeIsRational(cp.pointType));
    }
    if (PointTypeIsRational(cp.pointType)) {
      // coords[0] holds the weight, so the point is reordered to (x, y, z, w) for
      // MatTransformHomog and back, transforming the quadruple without dividing by the weight.
      double h[4] = {cp.coords[1], cp.coords[2], cp.coords[3], cp.coords[0]}, r[4];
      MatTransformHomog(m, h, r);
      cp.coords[1] = r[0];
      cp.coords[2] = r[1];
      cp.coords[3] = r[2];
      cp.coords[0] = r[3];
    } else {
      MatTransformPoint(m, cp.coords + 1, cp.coords + 1);
    }
    break;
  }
  case ObjKind::Curve: {
    FreeformCurve *moved =
        TransformChain(obj->u.crvs, [&](const FreeformCurve *c) { return TransformCurve(c, m); });
    // The old chain is freed only after every copy exists, because TransformChain reads from it.
    FreeCurveChain(obj->u.crvs);
    obj->u.crvs = moved;
    break;
  }
  case ObjKind::Surface: {
    FreeformSurface *moved =
        TransformChain(obj->u.srfs, [&](const FreeformSurface *s) { return TransformSurface(s, m); });
    FreeSurfaceChain(obj->u.srfs);
    obj->u.srfs = moved;
    break;
  }
  case ObjKind::TrimSrf:
    for (TrimSurface *t = obj->u.trimSrfs; t; t = t->next) {
      // Only the surface and the Euclidean images of the trimming segments are replaced; segments
      // without a Euclidean curve are skipped.
      FreeformSurface *moved = TransformSurface(t->srf, m);
      FreeSurface(t->srf);
      t->srf = moved;
      for (TrimCurve *loop = t->loops; loop; loop = loop->next)
        for (TrimCurveSegment *seg = loop->segments; seg; seg = seg->next) {
          if (!seg->euclidCurve) continue;
          FreeformCurve *c = TransformCurve(seg->euclidCurve, m);
          FreeCurve(seg->euclidCurve);
          seg->euclidCurve = c;
        }
    }
    break;
  case ObjKind::List:
    for (int i = 0; obj->u.list.items && i < obj->u.list.capacity && obj->u.list.items[i]; ++i)
      TransformInPlace(obj->u.list.items[i], m);
    break;
  default:
    break;
  }
  // The cached box no longer matches the moved geometry, so its valid flag is cleared.
  obj->flags &= static_cast<uint8_t>(~OBJ_FLAG_BBOX_VALID);
}

} // namespace

GeomBBox EmptyBBox() {
  constexpr double big = std::numeric_limits<double>::max();
  // The first point added sets both corners, because any finite coordinate is below max and above
  // -max.
  return {{big, big, big}, {-big, -big, -big}};
}

// Only x is tested; BBoxAddPoint updates all three axes together, so for boxes built here x is
// enough.
bool BBoxIsEmpty(const GeomBBox &box) { return box.min[0] > box.max[0]; }

void BBoxAddPoint(GeomBBox &box, const double p[3]) {
  for (int k = 0; k < 3; ++k) {
    box.min[k] = std::min(box.min[k], p[k]);
    box.max[k] = std::max(box.max[k], p[k]);
  }
}

void BBoxAddBox(GeomBBox &box, const GeomBBox &other) {
  // An empty box is skipped; a non-empty box is covered by adding its two corners.
  if (BBoxIsEmpty(other)) return;
  BBoxAddPoint(box, other.min);
  BBoxAddPoint(box, other.max);
}

bool ObjectBBox(const GeomObject *obj, GeomBBox *box) {
  *box = EmptyBBox();
  // The box is reset before the null check, so *box is empty whenever false is returned.
  if (!obj) return false;
  std::vector<const GeomObject *> open_lists;
  AddObject(*box, obj, open_lists);
  return !BBoxIsEmpty(*box);
}

bool ObjectChainBBox(const GeomObject *first, GeomBBox *box) {
  *box = EmptyBBox();
  for (const GeomObject *o = first; o; o = o->next) {
    GeomBBox b;
    // next is followed here, and objects whose own box is empty are skipped.
    if (ObjectBBox(o, &b)) BBoxAddBox(*box, b);
  }
  return !BBoxIsEmpty(*box);
}

void TransformPolygons(GeomPolygon *polys, const GeomMatrix m) {
  GeomMatrix inv;
  // The inverse is computed once for all polygons; normals and planes use it only when it exists.
  bool invertible = MatInverse(m, inv) != 0;
  // Normals map by the transpose of the inverse: n' = n (M^-1)^T, i.e. n'_j = sum_k inv[j][k] n_k.
  auto map_normal = [&](double n[3]) {
    double r[3];
    for (int j = 0; j < 3; ++j) r[j] = inv[j][0] * n[0] + inv[j][1] * n[1] + inv[j][2] * n[2];
    Normalize(r);
    memcpy(n, r, sizeof r);
  };
  for (GeomPolygon *p = polys; p; p = p->next) {
    for (GeomVertex *v = p->vertices; v; v = v->next) {
      MatTransformPoint(m, v->coord, v->coord);
      if (v->tags & VRTX_TAG_NORMAL_VALID) {
        if (invertible)
          map_normal(v->normal);
        else
          v->tags &= static_cast<uint8_t>(~VRTX_TAG_NORMAL_VALID);
      }
      if (v->next == p->vertices) break;
    }
    if (!(p->tags & POLY_TAG_PLANE_VALID)) continue;
    if (!invertible || !p->vertices) {
      // The plane is rebuilt from the vertices that were already moved; a degenerate polygon loses
      // its plane tag.
      if (!UpdatePolygonPlane(p)) p->tags &= static_cast<uint8_t>(~POLY_TAG_PLANE_VALID);
      continue;
    }
    map_normal(p->plane);
    // d is taken after the vertex loop, so the plane passes through the moved second vertex, or
    // the first when there is only one.
    const GeomVertex *v1 = p->vertices->next ? p->vertices->next : p->vertices;
    p->plane[3] = -(p->plane[0] * v1->coord[0] + p->plane[1] * v1->coord[1] + p->plane[2] * v1->coord[2]);
  }
}

GeomObject *TransformObject(const GeomObject *obj, const GeomMatrix m) {
  if (!obj) return nullptr;
  // Sharing is switched off only for this copy and then restored to its previous value, so the
  // list items of the copy are distinct and can be changed in place.
  bool share = SetShareListItems(false);
  GeomObject *c = CopyObject(nullptr, obj, true);
  SetShareListItems(share);
  // Cleared so that only this object, not the rest of its chain, is returned; null input gives
  // null.
  c->next = nullptr;
  TransformInPlace(c, m);
  return c;
}
