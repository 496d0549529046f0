/*
 * Loads geometry files for viewing and splits non-convex polygons into triangles before they are
 * drawn. LoadDisplayFile clears the file view matrices, reads the file, runs ConvexifyForDisplay
 * on each top-level object and on the items of top-level lists, then copies any view or
 * perspective matrix the file carried into the camera and sets the view mode. ConvexifyForDisplay
 * projects each polygon onto the coordinate plane that best faces its normal, clips ears there
 * with EarsOf and splices the triangles into the polygon chain where the original stood.
 */
#include "view/display_file.h"

#include "app/core/settings_instance.h"
#include "kernel/attributes.h"
#include "kernel/data_file.h"
#include "kernel/text_reader.h"
#include "view/camera.h"

#include <array>
#include <cmath>
#include <vector>

namespace {

struct Flat {
  double x, y;
};

// This is twice the signed area of triangle abc, positive when a, b, c turn counter-clockwise. For
// example, (0,0), (1,0), (0,1) gives 1.
double Orient(const Flat &a, const Flat &b, const Flat &c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool Inside(const Flat &a, const Flat &b, const Flat &c, const Flat &p) {
  // Points on an edge count as inside, so a vertex touching a candidate ear keeps it from being
  // cut.
  return Orient(a, b, p) >= 0 && Orient(b, c, p) >= 0 && Orient(c, a, p) >= 0;
}

GeomVertex *CopyOneVertex(const GeomVertex *v, bool internal) {
  GeomVertex *c = NewVertex(nullptr);
  std::copy(v->coord, v->coord + 3, c->coord);
  std::copy(v->normal, v->normal + 3, c->normal);
  // Only the normal-valid tag is carried over; the internal tag is set from the caller's choice.
  c->tags = static_cast<uint8_t>((v->tags & VRTX_TAG_NORMAL_VALID) | (internal ? VRTX_TAG_INTERNAL : 0));
  c->attrs = CopyAttrs(v->attrs);
  return c;
}

// Triangles (as index triples into the polygon's vertices) of a polygon that is not
// convex; empty when it is convex or degenerate.
std::vector<std::array<int, 3>> EarsOf(const std::vector<GeomVertex *> &vs, const double normal[3]) {
  const int n = static_cast<int>(vs.size());
  int drop = 0;
  // The axis where the normal is largest is dropped, and the other two axes (a, b) give the
  // projection with the least distortion.
  for (int k = 1; k < 3; ++k)
    if (std::fabs(normal[k]) > std::fabs(normal[drop])) drop = k;
  const int a = drop == 0 ? 1 : 0, b = drop == 2 ? 1 : 2;
  // The first kept axis is mirrored when the normal points along the negative dropped axis, so the
  // outline runs counter-clockwise in the projection and ears have positive orientation.
  const double sign = normal[drop] < 0 ? -1 : 1; // counter-clockwise seen from the normal
  std::vector<Flat> pts(n);
  for (int i = 0; i < n; ++i) pts[i] = {vs[i]->coord[a] * sign, vs[i]->coord[b]};
  bool convex = true;
  for (int i = 0; i < n && convex; ++i)
    convex = Orient(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n]) >= -1e-12;
  std::vector<std::array<int, 3>> tris;
  if (convex) return tris;
  std::vector<int> ring(n);
  for (int i = 0; i < n; ++i) ring[i] = i;
  size_t guard = 0;
  // Each pass removes one vertex, and the guard caps the passes at 4 n² + 16.
  while (ring.size() > 3 && guard++ < 4 * static_cast<size_t>(n) * n + 16) {
    const size_t m = ring.size();
    bool clipped = false;
    for (size_t i = 0; i < m && !clipped; ++i) {
      const int p = ring[(i + m - 1) % m], q = ring[i], r = ring[(i + 1) % m];
      // Reflex and collinear corners are never taken as ears.
      if (!(Orient(pts[p], pts[q], pts[r]) > 0)) continue;
      bool empty = true;
      for (size_t k = 0; k < m && empty; ++k) {
        const int t = ring[k];
        if (t != p && t != q && t != r && Inside(pts[p], pts[q], pts[r], pts[t])) empty = false;
      }
      if (!empty) continue;
      tris.push_back({p, q, r});
      ring.erase(ring.begin() + static_cast<long>(i));
      clipped = true;
    }
    if (!clipped) { // no ear (a self-touching outline): cut the first corner anyway
      tris.push_back({ring[m - 1], ring[0], ring[1]});
      ring.erase(ring.begin());
    }
  }
  // The three vertices left form the last triangle; a pentagon gives three triangles in all.
  if (ring.size() == 3) tris.push_back({ring[0], ring[1], ring[2]});
  return tris;
}

bool NormalOf(GeomPolygon *p, const std::vector<GeomVertex *> &vs, double n[3]) {
  if (p->tags & POLY_TAG_PLANE_VALID) {
    std::copy(p->plane, p->plane + 3, n);
    return true;
  }
  n[0] = n[1] = n[2] = 0;
  for (size_t i = 0; i < vs.size(); ++i) {
    const double *u = vs[i]->coord, *w = vs[(i + 1) % vs.size()]->coord;
    // Newell's sum gives a normal of length twice the polygon's area, pointing where the outline
    // runs counter-clockwise. For example, the unit square (0,0), (1,0), (1,1), (0,1) in the x-y
    // plane gives (0, 0, 2).
    n[0] += (u[1] - w[1]) * (u[2] + w[2]);
    n[1] += (u[2] - w[2]) * (u[0] + w[0]);
    n[2] += (u[0] - w[0]) * (u[1] + w[1]);
  }
  // A zero normal (all vertices collinear or coincident) leaves no plane to project on, so the
  // polygon is kept as it is.
  return std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]) > 1e-300;
}

} // namespace

int ConvexifyForDisplay(GeomObject *obj) {
  if (!obj || obj->kind != ObjKind::Poly || PolyObjectForm(obj) != PolyForm::Polygon) return 0;
  int split = 0;
  GeomPolygon **link = &obj->u.polys;
  while (GeomPolygon *p = *link) {
    std::vector<GeomVertex *> vs;
    for (GeomVertex *v = p->vertices; v; v = v->next) {
      vs.push_back(v);
      // The loop stops on returning to the first vertex of a circular ring; a null next ends a
      // linear chain.
      if (v->next == p->vertices) break;
    }
    double normal[3] = {0, 0, 0};
    const int n = static_cast<int>(vs.size());
    std::vector<std::array<int, 3>> tris;
    if (n > 3 && NormalOf(p, vs, normal)) tris = EarsOf(vs, normal);
    if (tris.empty()) {
      link = &p->next;
      continue;
    }
    // The pieces replace the polygon where it stood.
    GeomPolygon *first = nullptr, **tail = &first;
    for (const auto &t : tris) {
      GeomVertex *chain = nullptr, **vt = &chain;
      for (int k = 0; k < 3; ++k) {
        const int from = t[k], to = t[(k + 1) % 3];
        // An edge follows the original outline only when it joins consecutive vertices, with n-1
        // to 0 wrapping. For n = 5, 4→0 is boundary and 1→3 is a diagonal. The tag goes on the
        // copy of the vertex the edge starts from.
        const bool boundary = to == (from + 1) % n;
        const bool internal = !boundary || (vs[from]->tags & VRTX_TAG_INTERNAL);
        *vt = CopyOneVertex(vs[from], internal);
        vt = &(*vt)->next;
      }
      GeomPolygon *piece = NewPolygon(p->tags & POLY_TAG_PLANE_VALID, chain, nullptr);
      // All four plane values are copied whether or not the plane was marked valid.
      std::copy(p->plane, p->plane + 4, piece->plane);
      piece->attrs = CopyAttrs(p->attrs);
      *tail = piece;
      tail = &piece->next;
    }
    *tail = p->next;
    // The original is cut off from the chain before it is freed; the last piece has already taken
    // over its successor.
    p->next = nullptr;
    FreePolygon(p);
    *link = first;
    // Scanning resumes after the new pieces, so they are not examined again.
    link = tail;
    ++split;
  }
  return split;
}

GeomObject *LoadDisplayFile(const char *fileName) {
  // The file matrices are cleared first, so matrices left from an earlier file are not taken for
  // this one's.
  ClearFileViewMatrices();
  GeomObject *objects = ReadDataFile(fileName);
  if (!objects) return nullptr;
  for (GeomObject *o = objects; o; o = o->next) {
    ConvexifyForDisplay(o);
    if (o->kind == ObjKind::List)
      for (int i = 0; GeomObject *item = ListGetItem(o, i); ++i) ConvexifyForDisplay(item);
  }
  GeomMatrix m;
  CameraState &camera = Camera();
  if (FileViewMatrix(m)) MatCopy(m, camera.ViewMatrix);
  const bool perspective = FilePerspectiveMatrix(m);
  if (perspective) MatCopy(m, camera.PerspectiveMatrix);
  // ViewMode 1 is perspective, as UpdateFrameMatrix reads it, and 2 is orthographic.
  TheDisplaySettings().ViewMode = perspective ? 1 : 2;
  return objects;
}
