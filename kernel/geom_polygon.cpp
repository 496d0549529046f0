// Polygons and vertices: records, copies, planes, orientation and fans.
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "kernel/record_pool.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Threshold on the squared length of a corner cross product; at or below it, a corner or triangle
// counts as degenerate.
constexpr double kDegenerateCross2 = 1e-28;

// Walks a null-terminated chain or a ring once.
template <class F> void ForEachVertex(GeomVertex *first, F f) {
  for (GeomVertex *v = first; v;) {
    // next is read before f runs, so f may free v, as FreeVertexChain does.
    GeomVertex *next = v->next;
    f(v);
    if (next == first) break;
    v = next;
  }
}

void Cross(const double a[3], const double b[3], double r[3]) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

// The plane of a polygon from its vertices (see UpdatePolygonPlane); false when
// degenerate.
bool ComputePlane(const GeomPolygon *p, double plane[4]) {
  // Counts the n vertices, stopping at null or at the return to first, so rings and plain chains
  // both work.
  const GeomVertex *first = p->vertices;
  if (!first) return false;
  const GeomVertex *last = first;
  int n = 1;
  while (last->next && last->next != first) {
    last = last->next;
    ++n;
  }
  // best starts at the threshold, so only a corner whose cross product clearly exceeds it can set
  // the normal. The corner with the largest cross product wins.
  double best = kDegenerateCross2, normal[3] = {0, 0, 0};
  const GeomVertex *prev = last, *cur = first;
  for (int i = 0; i < n; ++i) {
    // Example: for the square (0,0,0), (1,0,0), (1,1,0), (0,1,0), the first corner has e = (0,1,0)
    // and f = (-1,0,0). Their cross product is (0,0,1), so counter-clockwise order gives +z.
    const GeomVertex *next = cur->next && cur->next != first ? cur->next : first;
    double e[3], f[3], c[3];
    for (int k = 0; k < 3; ++k) {
      e[k] = prev->coord[k] - cur->coord[k];
      f[k] = cur->coord[k] - next->coord[k];
    }
    Cross(e, f, c);
    double len2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    if (len2 > best) {
      best = len2;
      memcpy(normal, c, sizeof normal);
    }
    prev = cur;
    cur = next;
  }
  // Exact equality means no corner exceeded the threshold.
  if (best == kDegenerateCross2) return false;
  double len = std::sqrt(best);
  const GeomVertex *v1 = first->next && first->next != first ? first->next : first;
  for (int k = 0; k < 3; ++k) plane[k] = normal[k] / len;
  // d is taken from the second vertex, the same rule TransformPolygons uses.
  plane[3] = -(plane[0] * v1->coord[0] + plane[1] * v1->coord[1] + plane[2] * v1->coord[2]);
  return true;
}

// Copies tags, coordinates, normal and attributes into a pool record; callers set next.
GeomVertex *CopyOneVertex(const GeomVertex *v) {
  GeomVertex *c = VertexPool().New();
  c->tags = v->tags;
  memcpy(c->coord, v->coord, sizeof c->coord);
  memcpy(c->normal, v->normal, sizeof c->normal);
  c->attrs = CopyAttrs(v->attrs);
  return c;
}

// Walks to the vertex whose next is null or first and links it to first, so an already closed ring
// stays the same.
void CloseRing(GeomVertex *first) {
  if (!first) return;
  GeomVertex *v = first;
  while (v->next && v->next != first) v = v->next;
  v->next = first;
}

} // namespace

GeomVertex *NewVertex(GeomVertex *next) {
  GeomVertex *v = VertexPool().New();
  v->next = next;
  return v;
}

GeomVertex *NewVertexEx(GeomVertex *next, uint8_t tags, void *aux) {
  GeomVertex *v = NewVertex(next);
  v->tags = tags;
  v->aux = aux;
  return v;
}

GeomPolygon *NewPolygon(uint8_t tags, GeomVertex *vertices, GeomPolygon *next) {
  GeomPolygon *p = PolygonPool().New();
  p->tags = tags;
  p->vertices = vertices;
  p->next = next;
  return p;
}

// Keeps the shape of the source: when the source is a ring, the last copy is linked back to the
// new head.
GeomVertex *CopyVertexChain(const GeomVertex *first) {
  GeomVertex *head = nullptr, **tail = &head;
  bool ring = false;
  for (const GeomVertex *v = first; v; v = v->next) {
    GeomVertex *c = CopyOneVertex(v);
    *tail = c;
    tail = &c->next;
    if (v->next == first) {
      ring = true;
      break;
    }
  }
  if (ring) *tail = head;
  return head;
}

// The MARK1 tag is dropped from the copy; plane, box and aux values are copied as they stand.
GeomPolygon *CopyPolygon(const GeomPolygon *p) {
  if (!p) return nullptr;
  GeomPolygon *c = PolygonPool().New();
  c->vertices = CopyVertexChain(p->vertices);
  c->aux = p->aux;
  c->aux2 = p->aux2;
  c->tags = static_cast<uint8_t>(p->tags & ~POLY_TAG_MARK1);
  c->auxInt[0] = p->auxInt[0];
  c->auxInt[1] = p->auxInt[1];
  memcpy(c->plane, p->plane, sizeof c->plane);
  memcpy(c->bbox, p->bbox, sizeof c->bbox);
  c->attrs = CopyAttrs(p->attrs);
  return c;
}

GeomPolygon *CopyPolygonChain(const GeomPolygon *first) {
  GeomPolygon *head = nullptr, **tail = &head;
  for (const GeomPolygon *p = first; p; p = p->next) {
    GeomPolygon *c = CopyPolygon(p);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void FreeVertex(GeomVertex *v) {
  if (!v) return;
  FreeAttrs(&v->attrs);
  VertexPool().Release(v);
}

void FreeVertexChain(GeomVertex *first) {
  ForEachVertex(first, [](GeomVertex *v) { FreeVertex(v); });
}

void FreePolygon(GeomPolygon *p) {
  if (!p) return;
  FreeVertexChain(p->vertices);
  FreeAttrs(&p->attrs);
  PolygonPool().Release(p);
}

void FreePolygonChain(GeomPolygon *first) {
  // next is saved before the polygon is freed.
  while (first) {
    GeomPolygon *next = first->next;
    FreePolygon(first);
    first = next;
  }
}

// Counts each vertex once for rings and chains; a null polygon counts 0.
int VertexCount(const GeomPolygon *p) {
  int n = 0;
  if (!p) return 0;
  for (const GeomVertex *v = p->vertices; v; v = v->next) {
    ++n;
    if (v->next == p->vertices) break;
  }
  return n;
}

int UpdatePolygonPlane(GeomPolygon *p) {
  if (!p) return 0;
  // The error is reported but the computation still runs. With fewer than three vertices every
  // cross product is zero, so ComputePlane fails and 0 is returned.
  if (VertexCount(p) < 3) PrsrReportError(PRSR_ERR_POLY_TOO_SHORT);
  double plane[4];
  if (!ComputePlane(p, plane)) return 0;
  memcpy(p->plane, plane, sizeof plane);
  p->tags |= POLY_TAG_PLANE_VALID;
  return 1;
}

// Returns 1 when point lies on or above the recomputed plane. Otherwise it reverses the vertices
// and negates the plane so that point ends on the non-negative side, returning -1; a degenerate
// polygon returns 0.
int OrientPolygon(GeomPolygon *p, const double point[3]) {
  if (!UpdatePolygonPlane(p)) return 0;
  const double *pl = p->plane;
  if (pl[0] * point[0] + pl[1] * point[1] + pl[2] * point[2] + pl[3] >= 0) return 1;
  ReverseVertices(p);
  for (double &c : p->plane) c = -c;
  return -1;
}

void ReverseVertices(GeomPolygon *p) {
  if (!p || !p->vertices) return;
  std::vector<GeomVertex *> vs;
  ForEachVertex(p->vertices, [&](GeomVertex *v) { vs.push_back(v); });
  size_t n = vs.size();
  // Old tags and aux, before any vertex takes its predecessor's.
  std::vector<uint8_t> tags(n);
  std::vector<void *> aux(n);
  for (size_t i = 0; i < n; ++i) {
    tags[i] = vs[i]->tags;
    aux[i] = vs[i]->aux;
  }
  for (size_t i = 0; i < n; ++i) {
    // Example: for A, B, C the tag of edge A->B sits on A, and after reversal the edge B->A starts
    // at B, so B takes the tags of A. NORMAL_VALID stays with each vertex because its normal does
    // not move.
    size_t pred = (i + n - 1) % n; // the edge pred -> i is now the edge i -> pred
    vs[i]->tags =
        static_cast<uint8_t>((tags[pred] & ~VRTX_TAG_NORMAL_VALID) | (tags[i] & VRTX_TAG_NORMAL_VALID));
    vs[i]->aux = aux[pred];
  }
  // Each vertex is linked to its old predecessor. The old last vertex becomes the head, and the
  // old first ends the chain or closes the ring, depending on CircularPolygons.
  for (size_t i = n; i-- > 1;) vs[i]->next = vs[i - 1];
  vs[0]->next = CircularPolygons() ? vs[n - 1] : nullptr;
  p->vertices = vs[n - 1];
}

void FillVertexNormals(const double plane[4], GeomPolygon *p) {
  if (!p) return;
  ForEachVertex(p->vertices, [&](GeomVertex *v) {
    // Vertices that already have a valid normal keep it; the others take the plane normal.
    if (v->tags & VRTX_TAG_NORMAL_VALID) return;
    v->normal[0] = plane[0];
    v->normal[1] = plane[1];
    v->normal[2] = plane[2];
    v->tags |= VRTX_TAG_NORMAL_VALID;
  });
}

// Fan-triangulates a Poly object from the first vertex of each polygon into a new object. A
// polygon with n vertices gives n - 2 triangles (V0, Vi, Vi+1); a pentagon gives (0,1,2), (0,2,3)
// and (0,3,4). Null or non-Poly input gives null.
GeomObject *TriangulatePolys(const GeomObject *obj) {
  if (!obj || obj->kind != ObjKind::Poly) return nullptr;
  GeomObject *result = NewObject(obj->name, ObjKind::Poly, nullptr);
  result->attrs = CopyAttrs(obj->attrs);
  SetPolyObjectForm(result, PolyObjectForm(obj));
  // Polylines and point lists have no faces to split, so they are copied unchanged.
  if (PolyObjectForm(obj) == PolyForm::Polyline || PolyObjectForm(obj) == PolyForm::PointList) {
    result->u.polys = CopyPolygonChain(obj->u.polys);
    return result;
  }
  GeomPolygon *head = nullptr, **tail = &head;
  auto emit = [&](GeomPolygon *p) {
    *tail = p;
    tail = &p->next;
  };
  for (const GeomPolygon *p = obj->u.polys; p; p = p->next) {
    std::vector<GeomVertex *> vs;
    ForEachVertex(p->vertices, [&](GeomVertex *v) { vs.push_back(v); });
    int n = static_cast<int>(vs.size());
    if (n <= 3) {
      emit(CopyPolygon(p));
      continue;
    }
    double plane[4];
    bool has_plane = (p->tags & POLY_TAG_PLANE_VALID) != 0;
    // Every triangle of a polygon takes the stored plane or, failing that, a computed one; when
    // neither exists, the triangles lose the plane tag.
    if (has_plane)
      memcpy(plane, p->plane, sizeof plane);
    else
      has_plane = ComputePlane(p, plane);
    for (int i = 1; i + 1 < n; ++i) {
      const GeomVertex *corner[3] = {vs[0], vs[i], vs[i + 1]};
      double e[3], f[3], c[3];
      for (int k = 0; k < 3; ++k) {
        e[k] = corner[1]->coord[k] - corner[0]->coord[k];
        f[k] = corner[2]->coord[k] - corner[0]->coord[k];
      }
      Cross(e, f, c);
      bool degenerate = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] <= kDegenerateCross2;
      // Degenerate triangles are dropped unless KeepDegeneratePolygons; the ones kept are marked
      // with the OvDegenPoly attribute.
      if (degenerate && !KeepDegeneratePolygons()) continue;
      // Edge V0->Vi is a diagonal unless i == 1; Vi->Vi+1 is an outer edge; Vi+1->V0 is a
      // diagonal unless i + 1 == n - 1.
      uint8_t edge_internal[3] = {
          static_cast<uint8_t>(i == 1 ? (vs[0]->tags & VRTX_TAG_INTERNAL) : VRTX_TAG_INTERNAL),
          static_cast<uint8_t>(vs[i]->tags & VRTX_TAG_INTERNAL),
          static_cast<uint8_t>(i + 1 == n - 1 ? (vs[n - 1]->tags & VRTX_TAG_INTERNAL) : VRTX_TAG_INTERNAL)};
      GeomVertex *tri = nullptr;
      // Built from the last corner to the first so the list reads corner 0, 1, 2. Each copy takes
      // the internal tag of the edge leaving it.
      for (int k = 2; k >= 0; --k) {
        GeomVertex *v = CopyOneVertex(corner[k]);
        v->tags = static_cast<uint8_t>((v->tags & ~VRTX_TAG_INTERNAL) | edge_internal[k]);
        v->next = tri;
        tri = v;
      }
      // The triangle is made a ring only when polygons are circular, matching the form
      // ReverseVertices produces.
      if (CircularPolygons()) CloseRing(tri);
      GeomPolygon *t = NewPolygon(static_cast<uint8_t>(p->tags & ~POLY_TAG_MARK1), tri, nullptr);
      t->attrs = CopyAttrs(p->attrs);
      t->auxInt[0] = p->auxInt[0];
      t->auxInt[1] = p->auxInt[1];
      if (has_plane) {
        memcpy(t->plane, plane, sizeof plane);
        t->tags |= POLY_TAG_PLANE_VALID;
      } else {
        t->tags &= static_cast<uint8_t>(~POLY_TAG_PLANE_VALID);
      }
      if (degenerate) SetIntAttr(&t->attrs, "OvDegenPoly", 1);
      emit(t);
    }
  }
  result->u.polys = head;
  return result;
}
