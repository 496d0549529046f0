/*
 * Draws the kernel's geometric objects with OpenGL. DrawObjectChain walks a chain with Walker,
 * which expands lists and instances and folds instance and animation matrices into the model-view
 * matrix. It hands each leaf, cut off from its successors, to DrawObject. DrawObject sets line
 * width, colour, highlight, texture and transparency, then draws by kind: polygons, polylines and
 * points directly. Curves, surfaces, trimmed surfaces, volumes, models, multivariates and text are
 * first turned into polygon or polyline objects, cached as attributes of the object and passed to
 * DrawPolyHook. ClearDisplayCaches removes those cached attributes so the next draw rebuilds them.
 */
#include "view/object_draw.h"

#include "app/core/settings_instance.h"
#include "kernel/attributes.h"
#include "kernel/chain.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/log.h"
#include "kernel/payload_records.h"
#include "kernel/tessellate.h"
#include "kernel/trim_surface.h"
#include "view/camera.h"
#include "view/lights.h"
#include "view/texture.h"
#include "view/vector_font.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <strings.h>
#include <vector>

// Receives every derived mesh, approximation and text object. While it is null, PassToHook does
// nothing, so those kinds produce no drawing.
DrawPolyHookFn DrawPolyHook = nullptr;

namespace {

// When set, DrawCurve builds and passes the wire approximation of curves even with wire drawing
// switched off.
bool gAlwaysCurves = false;
// CountPolygons adds to gPolygonCount only while gCounting is on.
bool gCounting = false;
int gPolygonCount = 0;

const DisplaySettings &Settings() { return TheDisplaySettings(); }

// A true DrawStyle means filled, lit polygons; false means outlines.
bool Solid() { return Settings().DrawStyle; }

void PassToHook(GeomObject *obj) {
  if (obj && DrawPolyHook) DrawPolyHook(obj);
}

// Walks a vertex chain that may be a ring.
template <class F> void ForEachVertex(GeomPolygon *p, F f) {
  // The walk stops at a null link or when the next link returns to the first vertex. Open chains
  // and rings are therefore both visited once per vertex.
  for (GeomVertex *v = p->vertices; v; v = v->next) {
    f(v);
    if (v->next == p->vertices) break;
  }
}

std::vector<GeomVertex *> Vertices(GeomPolygon *p) {
  std::vector<GeomVertex *> out;
  ForEachVertex(p, [&](GeomVertex *v) { out.push_back(v); });
  return out;
}

// The polygon's plane normal: its stored plane, else Newell's normal of the vertices.
bool PolygonNormal(GeomPolygon *p, double n[3]) {
  // A stored plane is used as is. Otherwise the vertices' Newell sum is computed.
  if (p->tags & POLY_TAG_PLANE_VALID) {
    std::copy(p->plane, p->plane + 3, n);
    return true;
  }
  n[0] = n[1] = n[2] = 0;
  std::vector<GeomVertex *> vs = Vertices(p);
  // Example: the triangle (0,0,0), (1,0,0), (0,1,0) sums to (0, 0, 1), the normal of a
  // counter-clockwise turn seen from +z.
  for (size_t i = 0; i < vs.size(); ++i) {
    const double *a = vs[i]->coord, *b = vs[(i + 1) % vs.size()]->coord;
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Collinear or fewer than three distinct points give a near-zero sum. The polygon then has no
  // normal, and callers skip culling and flat shading for it.
  if (len < 1e-30) return false;
  for (int k = 0; k < 3; ++k) n[k] /= len;
  return true;
}

// The normal's z after the view's rotation (the sign says whether it faces the viewer).
double ViewZ(const double n[3]) {
  const GeomMatrix &m = Camera().ViewMatrix;
  // Only the upper 3x3 part of the matrix is used, so the camera's translation does not change the
  // sign.
  return n[0] * m[0][2] + n[1] * m[1][2] + n[2] * m[2][2];
}

// Pushes six vertices, three axis-aligned segments of length 2 * size, so the caller must be
// inside glBegin(GL_LINES).
void Cross(const double p[3], double size) {
  glVertex3d(p[0] - size, p[1], p[2]);
  glVertex3d(p[0] + size, p[1], p[2]);
  glVertex3d(p[0], p[1] - size, p[2]);
  glVertex3d(p[0], p[1] + size, p[2]);
  glVertex3d(p[0], p[1], p[2] - size);
  glVertex3d(p[0], p[1], p[2] + size);
}

double RealAttrOr(const GeomObject *obj, const char *name, double fallback) {
  const double v = GetRealAttr(obj->attrs, name);
  return v == ATTR_REAL_MISSING ? fallback : v;
}

// A low resolution within 1e-5 of 1 would only repeat the high-resolution build.
bool LowResIsHighRes() { return std::fabs(Settings().RelLowRes - 1.0) < 1e-5; }

// A Polyline object of polylines with a copy of the object's attributes.
GeomObject *PolylineObjectFor(const GeomObject *obj, GeomPolygon *polys) {
  GeomObject *out = NewPolylineObject(polys);
  // The copied attributes carry the object's colour, width and the like to the hook.
  out->attrs = CopyAttrs(obj->attrs);
  return out;
}

// Gets (making it once with `make`) the high-resolution cache `hiName` and its
// low-resolution twin `loName`.
GeomObject *CachedApproximation(GeomObject *obj, const char *hiName, const char *loName,
                                GeomObject *(*make)(GeomObject *, double)) {
  // Only the high-resolution entry is looked up; the low-resolution one is built alongside it at
  // the same time. When make fails, nothing is stored and the next call tries again.
  if (GeomObject *hit = GetObjAttr(obj->attrs, hiName)) return hit;
  GeomObject *hi = make(obj, 1.0);
  if (!hi) return nullptr;
  SetObjAttr(&obj->attrs, hiName, hi);
  if (LowResIsHighRes()) {
    // The low-resolution name only refers to the high-resolution object here; no second build is
    // made.
    SetRefPtrAttr(&obj->attrs, loName, hi);
  } else if (GeomObject *lo = make(obj, Settings().RelLowRes)) {
    SetObjAttr(&obj->attrs, loName, lo);
  }
  return hi;
}

// The tolerance (or fineness) of the polyline approximations at relative resolution r.
double PolylineParameter(double r) {
  const DisplaySettings &d = Settings();
  // Example with PllnFineNess 0.1: at r = 0.5, the optimal mode gives 0.1 / 0.50001 ≈ 0.2 and the
  // other mode gives 0.05. The 0.00001 keeps r = 0 from dividing by zero.
  return d.PolylineOpti ? d.PllnFineNess / (r + 0.00001) : d.PllnFineNess * r;
}

// ---- Boundary and silhouette edges of polygons

struct EdgeKey {
  // EdgeTable stores the lexicographically smaller endpoint in a, so both directions of an edge
  // give one key. Coordinates compare exactly: shared edges must have bit-identical endpoints.
  double a[3], b[3];
  bool operator<(const EdgeKey &o) const {
    return std::lexicographical_compare(a, a + 3, o.a, o.a + 3) ||
           (std::equal(a, a + 3, o.a) && std::lexicographical_compare(b, b + 3, o.b, o.b + 3));
  }
};

// count is the number of polygon sides on the edge. normals holds the plane normals of the first
// two polygons only.
struct EdgeUse {
  int count = 0;
  double normals[2][3];
};

std::map<EdgeKey, EdgeUse> EdgeTable(GeomObject *obj) {
  std::map<EdgeKey, EdgeUse> edges;
  for (GeomPolygon *p = obj->u.polys; p; p = p->next) {
    double n[3];
    const bool hasNormal = PolygonNormal(p, n);
    std::vector<GeomVertex *> vs = Vertices(p);
    // Polygons with fewer than three vertices add no edges. The modulo adds the closing edge from
    // the last vertex back to the first.
    for (size_t i = 0; i < vs.size() && vs.size() >= 3; ++i) {
      const double *a = vs[i]->coord, *b = vs[(i + 1) % vs.size()]->coord;
      EdgeKey key;
      const bool swap = std::lexicographical_compare(b, b + 3, a, a + 3);
      std::copy(swap ? b : a, (swap ? b : a) + 3, key.a);
      std::copy(swap ? a : b, (swap ? a : b) + 3, key.b);
      EdgeUse &use = edges[key];
      if (use.count < 2) {
        // A polygon without a normal records (0, 0, 0). ViewZ then gives 0, which DrawSilhouettes
        // treats as facing away.
        for (int k = 0; k < 3; ++k) use.normals[use.count][k] = hasNormal ? n[k] : 0;
      }
      ++use.count;
    }
  }
  return edges;
}

GeomPolygon *Segment(const double a[3], const double b[3], const double *na, const double *nb) {
  // v0 is made with v1 as its successor, so the chain runs from a to b, as DrawSilhouettes reads
  // it.
  GeomVertex *v1 = NewVertex(nullptr), *v0 = NewVertex(v1);
  std::copy(a, a + 3, v0->coord);
  std::copy(b, b + 3, v1->coord);
  if (na && nb) {
    std::copy(na, na + 3, v0->normal);
    std::copy(nb, nb + 3, v1->normal);
    // Here the vertex normals carry the two faces' plane normals, not surface normals at the
    // points.
    v0->tags = v1->tags = VRTX_TAG_NORMAL_VALID;
  }
  return NewPolygon(0, v0, nullptr);
}

// Edges used by one polygon only.
GeomObject *BoundaryEdges(GeomObject *obj) {
  GeomPolygon *head = nullptr;
  for (const auto &[key, use] : EdgeTable(obj))
    if (use.count == 1) {
      GeomPolygon *s = Segment(key.a, key.b, nullptr, nullptr);
      s->next = head;
      head = s;
    }
  return NewPolylineObject(head);
}

// Edges shared by two polygons, with the two polygons' normals in the vertex normals;
// drawn where one faces the viewer and the other does not.
GeomObject *SilhouetteTable(GeomObject *obj) {
  GeomPolygon *head = nullptr;
  for (const auto &[key, use] : EdgeTable(obj))
    if (use.count == 2) {
      GeomPolygon *s = Segment(key.a, key.b, use.normals[0], use.normals[1]);
      s->next = head;
      head = s;
    }
  return NewPolylineObject(head);
}

void DrawSilhouettes(GeomObject *table) {
  glBegin(GL_LINES);
  for (GeomPolygon *p = table->u.polys; p; p = p->next) {
    GeomVertex *a = p->vertices, *b = a ? a->next : nullptr;
    if (!b) continue;
    // An edge is drawn only when exactly one of its two faces has a positive view z.
    if ((ViewZ(a->normal) > 0) != (ViewZ(b->normal) > 0)) {
      glVertex3dv(a->coord);
      glVertex3dv(b->coord);
    }
  }
  glEnd();
}

// ---- Polygons

void DrawPolygonNormals(GeomPolygon *p, bool solid) {
  const DisplaySettings &d = Settings();
  // NrmlOrientation flips every drawn normal.
  const double sign = d.NrmlOrientation ? -1 : 1;
  if (!d.DrawPNormal && !d.DrawVNormal) return;
  // Lines must not be lit: with lighting off they take the current colour. The caller passes true
  // only when lighting is on.
  if (solid) glDisable(GL_LIGHTING);
  glBegin(GL_LINES);
  // The face normal starts at the vertex centroid and is drawn only for polygons with a stored
  // plane. For example, the square (0,0,0) to (2,2,0) starts it at (1,1,0).
  if (d.DrawPNormal && (p->tags & POLY_TAG_PLANE_VALID)) {
    double c[3] = {0, 0, 0};
    int n = 0;
    ForEachVertex(p, [&](GeomVertex *v) {
      for (int k = 0; k < 3; ++k) c[k] += v->coord[k];
      ++n;
    });
    if (n > 0) {
      for (double &x : c) x /= n;
      glVertex3dv(c);
      glVertex3d(c[0] + sign * d.NormalSize * p->plane[0], c[1] + sign * d.NormalSize * p->plane[1],
                 c[2] + sign * d.NormalSize * p->plane[2]);
    }
  }
  if (d.DrawVNormal)
    ForEachVertex(p, [&](GeomVertex *v) {
      if (!(v->tags & VRTX_TAG_NORMAL_VALID)) return;
      glVertex3dv(v->coord);
      glVertex3d(v->coord[0] + sign * d.NormalSize * v->normal[0],
                 v->coord[1] + sign * d.NormalSize * v->normal[1],
                 v->coord[2] + sign * d.NormalSize * v->normal[2]);
    });
  glEnd();
  if (solid) glEnable(GL_LIGHTING);
}

void DrawSolidPolygon(GeomPolygon *p, int shading, double sign) {
  double n[3];
  // ShadingModel 2 sends one normal per polygon. 3 or more sends vertex normals and falls back on
  // the plane normal where a vertex has none. 0 and 1 send no normals.
  const bool hasNormal = (shading >= 2) && PolygonNormal(p, n);
  glBegin(GL_POLYGON);
  if (shading == 2 && hasNormal) glNormal3d(sign * n[0], sign * n[1], sign * n[2]);
  ForEachVertex(p, [&](GeomVertex *v) {
    if (shading >= 3) {
      if (v->tags & VRTX_TAG_NORMAL_VALID)
        glNormal3d(sign * v->normal[0], sign * v->normal[1], sign * v->normal[2]);
      else if (hasNormal)
        glNormal3d(sign * n[0], sign * n[1], sign * n[2]);
    }
    EmitVertex(v);
  });
  glEnd();
}

// The outline, broken at internal edges unless those are wanted. False when the polygon
// faces away and back faces are culled.
bool DrawPolygonOutline(GeomPolygon *p) {
  const DisplaySettings &d = Settings();
  if (d.BFaceCull) {
    double n[3];
    // With NrmlOrientation off, polygons with view z of 0 or less are dropped; with it on, those
    // above 0 are dropped. Polygons without a normal are never dropped.
    if (PolygonNormal(p, n) && (ViewZ(n) > 0) == d.NrmlOrientation) return false;
  }
  std::vector<GeomVertex *> vs = Vertices(p);
  bool open = false;
  for (size_t i = 0; i < vs.size(); ++i) {
    // Edge i runs from vertex i to vertex i + 1 and is hidden when vertex i is tagged internal.
    // Example: in a quad with vertex 1 internal, the outline is v0–v1, then a second strip
    // v2–v3–v0.
    const bool drawn = d.internalEdges || !(vs[i]->tags & VRTX_TAG_INTERNAL);
    if (drawn) {
      if (!open) {
        glBegin(GL_LINE_STRIP);
        EmitVertex(vs[i]);
        open = true;
      }
      EmitVertex(vs[(i + 1) % vs.size()]);
    } else if (open) {
      glEnd();
      open = false;
    }
  }
  if (open) glEnd();
  return true;
}

// ---- Freeform kinds: payload conversions and their approximations

// The record helpers the payload conversion needs, by record type.
void FreeOne(FreeformCurve *c) { FreeCurve(c); }
void FreeOne(FreeformSurface *s) { FreeSurface(s); }
FreeformCurve *CopyOne(const FreeformCurve *c) { return CopyCurve(c); }
FreeformSurface *CopyOne(const FreeformSurface *s) { return CopySurface(s); }
void FreeChain(FreeformCurve *c) { FreeCurveChain(c); }
void FreeChain(FreeformSurface *s) { FreeSurfaceChain(s); }

// In place on a curve or surface chain: power forms become Bezier, records with one
// coordinate get two (the drawers and approximations expect that).
template <class Record> void NormaliseFreeform(Record *&chain, int powerForm) {
  bool needed = false;
  for (Record *r = chain; r && !needed; r = r->next)
    needed = r->form == powerForm || PointTypeCoords(r->pointType) == 1;
  // When no record needs a change, the chain is left as it was and nothing is copied.
  if (!needed) return;
  Record *head = nullptr, **tail = &head;
  for (Record *r = chain; r; r = r->next) {
    // A failed conversion leaves out null, so the record is copied unchanged. A record whose copy
    // fails is left out of the new chain.
    Record *out = r->form == powerForm ? PowerToBezier(r) : nullptr;
    const Record *src = out ? out : r;
    if (PointTypeCoords(src->pointType) == 1) {
      if (Record *raised = CoercePointType(src, MakePointType(2, PointTypeIsRational(src->pointType)))) {
        FreeOne(out);
        out = raised;
      }
    }
    *tail = out ? out : CopyOne(r);
    if (*tail) tail = &(*tail)->next;
  }
  // The old chain is freed and the caller's pointer replaced, so pointers into the old records
  // become invalid.
  FreeChain(chain);
  chain = head;
}

// Texture coordinates of surface polygons mapped onto the texture's scales over the
// parametric domain.
void RemapUV(GeomPolygon *polys, double sx, double sy, double umin, double umax, double vmin, double vmax) {
  const double du = umax - umin, dv = vmax - vmin;
  for (GeomPolygon *p = polys; p; p = p->next)
    ForEachVertex(p, [&](GeomVertex *v) {
      float *uv = GetUVValues(v->attrs);
      if (!uv) return;
      // The parameter range maps onto 0..scale. Example: domain u 0..2 with sx 3 maps u = 1 to
      // 1.5. A zero-width range gives 0.
      const double u = du != 0 ? sx * (uv[0] - umin) / du : 0, w = dv != 0 ? sy * (uv[1] - vmin) / dv : 0;
      SetUVAttr(&v->attrs, "uvvals", u, w);
    });
}

// Texture set-up shared by the polygon approximations: whether uv values are wanted and
// the scales they are remapped with (0 when not remapped).
struct TextureUse {
  bool wanted = false;
  double sx = 0, sy = 0;
};

TextureUse TextureOf(GeomObject *obj) {
  TextureUse t;
  // Both preparations run unconditionally, so an object can have its image and its movie texture
  // made ready.
  const bool image = PrepareImageTexture(obj);
  const bool movie = PrepareMovieTexture(obj);
  t.wanted = image || movie;
  double sx, sy;
  // Scales under 0.00001 in magnitude leave sx at 0. Callers read that as "keep the tessellator's
  // uv values".
  if (t.wanted && TextureScales(obj, &sx, &sy) && std::fabs(sx) >= 0.00001 && std::fabs(sy) >= 0.00001) {
    t.sx = sx;
    t.sy = sy;
  }
  return t;
}

double PolygonParameter(const GeomObject *obj, double r) {
  const DisplaySettings &d = Settings();
  // Example: PlgnFineNess 20, resolution attribute 2, r = 0.5. Without PolygonOpti this gives 20 ·
  // 2 · 0.5 = 20; with it, 20 · 2 / 0.50001 ≈ 80.
  const double f = RealAttrOr(obj, "resolution", 1.0) * (d.PolygonOpti ? 1 / (r + 0.00001) : r);
  return d.PlgnFineNess * f;
}

void CopyResolutions(const GeomObject *obj, Attribute **attrs) {
  for (const char *name : {"u_resolution", "v_resolution"}) {
    const double v = GetRealAttr(obj->attrs, name);
    // Copied onto the surface record so the tessellator finds the object's u and v resolutions
    // there. Missing ones are not set.
    if (v != ATTR_REAL_MISSING) SetRealAttr(attrs, name, v);
  }
}

GeomObject *PolygonObjectFor(const GeomObject *obj, GeomPolygon *polys) {
  GeomObject *out = NewPolygonObject(polys);
  out->attrs = CopyAttrs(obj->attrs);
  // The mark makes DrawPolyObject draw these polygons only when DrawSurfacePoly is on. Boundary
  // and silhouette edges are still derived from them otherwise.
  SetIntAttr(&out->attrs, "_srf_polys", 1);
  if (polys && (polys->tags & POLY_TAG_STRIP)) SetPolyObjectForm(out, PolyForm::PolyStrip);
  return out;
}

// Polygons of one surface with the object's settings, texture and resolutions.
GeomPolygon *OneSurfacePolygons(const GeomObject *obj, FreeformSurface *srf, double r,
                                const TextureUse &tex) {
  const DisplaySettings &d = Settings();
  // The surface record's own attributes are changed, although obj is const.
  CopyResolutions(obj, &srf->attrs);
  GeomPolygon *polys =
      SurfaceToPolygons(srf, d.FourPerFlat, PolygonParameter(obj, r), tex.wanted, true, d.PolygonOpti != 0);
  if (tex.sx != 0) {
    double umin, umax, vmin, vmax;
    SurfaceDomain(srf, &umin, &umax, &vmin, &vmax);
    RemapUV(polys, tex.sx, tex.sy, umin, umax, vmin, vmax);
  }
  return polys;
}

GeomPolygon *OneSurfaceIsolines(FreeformSurface *srf, double r) {
  const DisplaySettings &d = Settings();
  // The isoline count times r, truncated, floored at 0, and passed negated for both directions.
  // Example: NumOfIsolines 10 at r = 0.35 gives -3.
  const int count = -static_cast<int>(std::trunc(std::max(d.NumOfIsolines * r, 0.0)));
  FreeformSurface *copy = nullptr;
  // A one-coordinate surface is evaluated through a three-coordinate copy, freed after use.
  if (PointTypeCoords(srf->pointType) == 1)
    copy = CoercePointType(srf, MakePointType(3, PointTypeIsRational(srf->pointType)));
  GeomPolygon *lines =
      SurfaceToIsolines(copy ? copy : srf, count, count, d.PolylineOpti != 0, PolylineParameter(r));
  FreeSurface(copy);
  return lines;
}

GeomPolygon *MeshPolylines(const FreeformSurface *srf) {
  FfPolyline *mesh = ControlMesh(srf);
  GeomPolygon *polys = PolylinesToPolys(mesh);
  FreeFfPolylineChain(mesh);
  return polys;
}

// ---- Trimmed surfaces

GeomObject *TrimmedPolygons(GeomObject *obj, double r) {
  const DisplaySettings &d = Settings();
  const TextureUse tex = TextureOf(obj);
  GeomPolygon *all = nullptr;
  for (TrimSurface *t = obj->u.trimSrfs; t; t = t->next) {
    // Trim surfaces without a surface are skipped; the rest are tessellated with their trimming
    // loops.
    if (!t->srf) continue;
    CopyResolutions(obj, &t->srf->attrs);
    GeomPolygon *polys =
        TrimmedSurfaceToPolygons(t, PolygonParameter(obj, r), tex.wanted, true, d.PolygonOpti != 0);
    if (tex.sx != 0) {
      double umin, umax, vmin, vmax;
      SurfaceDomain(t->srf, &umin, &umax, &vmin, &vmax);
      RemapUV(polys, tex.sx, tex.sy, umin, umax, vmin, vmax);
    }
    all = ChainAppend(polys, all);
  }
  return PolygonObjectFor(obj, all);
}

// The trimming loops mapped onto their surface: the wire view of a trimmed surface.
GeomObject *TrimmedIsolines(GeomObject *obj, double r) {
  const DisplaySettings &d = Settings();
  GeomPolygon *all = nullptr;
  for (TrimSurface *t = obj->u.trimSrfs; t; t = t->next) {
    if (!t->srf) continue;
    double umin, umax, vmin, vmax;
    SurfaceDomain(t->srf, &umin, &umax, &vmin, &vmax);
    for (TrimCurve *loop = t->loops; loop; loop = loop->next)
      for (TrimCurveSegment *seg = loop->segments; seg; seg = seg->next) {
        // Each trimming curve is approximated in parameter space. Its points are then clamped into
        // the surface's domain, so slightly outside values still evaluate, and replaced by the
        // surface point.
        if (!seg->uvCurve) continue;
        GeomPolygon *uv = CurveToPolyline(seg->uvCurve, d.PolylineOpti != 0, PolylineParameter(r));
        for (GeomPolygon *p = uv; p; p = p->next)
          ForEachVertex(p, [&](GeomVertex *v) {
            const double u = std::clamp(v->coord[0], umin, umax), w = std::clamp(v->coord[1], vmin, vmax);
            EvalSurfaceE3(t->srf, u, w, v->coord);
          });
        all = ChainAppend(uv, all);
      }
  }
  return PolylineObjectFor(obj, all);
}

// ---- Volumes, models and multivariates, reduced to surfaces and trimmed surfaces

// The six boundary surfaces of a volume: its control-point slices at the ends of each
// direction (exact for Bezier and open-end B-spline volumes).
FreeformSurface *TriVarBoundary(const TriVar *tv) {
  // Power-form volumes give no boundary.
  if (tv->form == TriVarForm::Power) return nullptr;
  const bool bspline = tv->form == TriVarForm::Bspline;
  FreeformSurface *head = nullptr;
  const int *len = tv->lengths;
  for (int dir = 0; dir < 3; ++dir) {
    const int a = (dir + 1) % 3, b = (dir + 2) % 3; // the surface's u and v directions
    for (int end = 0; end < 2; ++end) {
      FreeformSurface *s =
          bspline ? NewBsplineSurface(len[a], len[b], tv->orders[a], tv->orders[b], tv->pointType)
                  : NewBezierSurface(len[a], len[b], tv->pointType);
      if (!s) continue;
      // Example: for lengths (4, 3, 2), direction 2 at the far end fixes index 1, and point (i, j)
      // is read from i + 4j + 12. The first index runs fastest.
      const int fixed = end == 0 ? 0 : len[dir] - 1;
      for (int j = 0; j < len[b]; ++j)
        for (int i = 0; i < len[a]; ++i) {
          int idx[3];
          idx[dir] = fixed;
          idx[a] = i;
          idx[b] = j;
          const int src = idx[0] + idx[1] * len[0] + idx[2] * len[0] * len[1];
          for (int k = 0; k < MAX_PT_SIZE; ++k)
            if (s->points[k] && tv->points[k]) s->points[k][i + j * len[a]] = tv->points[k][src];
        }
      if (bspline) {
        // A B-spline boundary takes the volume's knot vectors of its two directions, length plus
        // order knots each.
        std::copy(tv->knots[a], tv->knots[a] + len[a] + tv->orders[a], s->uKnots);
        std::copy(tv->knots[b], tv->knots[b] + len[b] + tv->orders[b], s->vKnots);
      }
      s->next = head;
      // Each surface is pushed in front, so the chain holds the six in reverse order of building.
      head = s;
    }
  }
  return head;
}

// A Surface object over the boundary of every volume of a TriVar object (temporary,
// with the object's attributes).
GeomObject *TriVarSurfaceObject(GeomObject *obj) {
  FreeformSurface *all = nullptr;
  for (TriVar *tv = obj->u.triVars; tv; tv = tv->next)
    if (!tv->periodic[0] && !tv->periodic[1] && !tv->periodic[2]) all = ChainAppend(TriVarBoundary(tv), all);
  GeomObject *s = NewObject(nullptr, ObjKind::Surface, nullptr);
  s->u.srfs = all;
  s->attrs = CopyAttrs(obj->attrs);
  const double w = GetRealAttr(obj->attrs, "w_resolution");
  if (w != ATTR_REAL_MISSING) SetRealAttr(&s->attrs, "w_resolution", w);
  return s;
}

// The trimmed surfaces of a boundary model: each surface with its loops of trimming
// segments (the segment's curve in that surface's parameter space, reversed when the
// loop runs it backwards).
GeomObject *ModelTrimObject(GeomObject *obj) {
  TrimSurface *all = nullptr, **tail = &all;
  for (Model *m = obj->u.models; m; m = m->next) {
    std::vector<ModelTrimSeg *> segs;
    for (ModelTrimSeg *s = m->trimSegs; s; s = s->next) segs.push_back(s);
    int index = 0;
    // index counts every trim surface, including skipped ones, so it matches the surface numbers
    // stored in the segments.
    for (ModelTrimSrf *ts = m->trimSrfs; ts; ts = ts->next, ++index) {
      if (!ts->srf) continue;
      TrimCurve *loops = nullptr, **loopTail = &loops;
      for (ModelLoop *l = ts->loops; l; l = l->next) {
        TrimCurveSegment *first = nullptr, **segTail = &first;
        for (int k = 0; k < l->count; ++k) {
          int si = l->segIndices[k];
          const bool reversed = si < 0;
          // A negative entry means the segment is used reversed: -1 is segment 0 and -3 is segment
          // 2. Indices out of range are skipped.
          if (reversed) si = -(si + 1);
          if (si < 0 || si >= static_cast<int>(segs.size())) continue;
          ModelTrimSeg *seg = segs[si];
          const FreeformCurve *uv =
              seg->srfIndices[1] == index && seg->uvCurves[1] ? seg->uvCurves[1] : seg->uvCurves[0];
          if (!uv) continue;
          FreeformCurve *c = reversed ? ReverseCurve(uv) : CopyCurve(uv);
          if (!c) continue;
          *segTail = NewTrimCurveSegment(c, nullptr);
          segTail = &(*segTail)->next;
        }
        // Loops with no usable segment are dropped.
        if (first) {
          *loopTail = NewTrimCurve(first);
          loopTail = &(*loopTail)->next;
        }
      }
      *tail = NewTrimSurface(CopySurface(ts->srf), loops);
      tail = &(*tail)->next;
    }
  }
  GeomObject *t = NewObject(nullptr, ObjKind::TrimSrf, nullptr);
  t->u.trimSrfs = all;
  t->attrs = CopyAttrs(obj->attrs);
  return t;
}

// The curve, surface or volume a multivariate of dimension 1, 2 or 3 stands for.
GeomObject *CoerceMultiVar(GeomObject *obj) {
  FreeformCurve *crvs = nullptr;
  FreeformSurface *srfs = nullptr;
  TriVar *tvs = nullptr;
  for (MultiVar *mv = obj->u.multiVars; mv; mv = mv->next) {
    const bool bsp = mv->form == MultiVarForm::Bspline, power = mv->form == MultiVarForm::Power;
    // Only dimensions 1, 2 and 3 are converted; other multivariates are ignored.
    if (mv->dim == 1) {
      FreeformCurve *c = bsp ? NewBsplineCurve(mv->lengths[0], mv->orders[0], mv->pointType)
                             : (power ? NewPowerCurve(mv->pointType, mv->lengths[0])
                                      : NewBezierCurve(mv->pointType, mv->lengths[0]));
      if (!c) continue;
      for (int k = 0; k < MAX_PT_SIZE; ++k)
        if (c->points[k] && mv->points[k]) std::copy(mv->points[k], mv->points[k] + c->length, c->points[k]);
      if (bsp && mv->knots[0]) std::copy(mv->knots[0], mv->knots[0] + c->length + c->order, c->knots);
      crvs = ChainAppend(crvs, c);
    } else if (mv->dim == 2) {
      const int ul = mv->lengths[0], vl = mv->lengths[1];
      FreeformSurface *s =
          bsp ? NewBsplineSurface(ul, vl, mv->orders[0], mv->orders[1], mv->pointType)
              : (power ? NewPowerSurface(ul, vl, mv->pointType) : NewBezierSurface(ul, vl, mv->pointType));
      if (!s) continue;
      for (int k = 0; k < MAX_PT_SIZE; ++k)
        if (s->points[k] && mv->points[k]) std::copy(mv->points[k], mv->points[k] + ul * vl, s->points[k]);
      if (bsp && mv->knots[0] && mv->knots[1]) {
        std::copy(mv->knots[0], mv->knots[0] + ul + mv->orders[0], s->uKnots);
        std::copy(mv->knots[1], mv->knots[1] + vl + mv->orders[1], s->vKnots);
      }
      srfs = ChainAppend(srfs, s);
    } else if (mv->dim == 3) {
      const int form = bsp ? TriVarForm::Bspline : (power ? TriVarForm::Power : TriVarForm::Bezier);
      const int periodic[3] = {0, 0, 0};
      // Bezier and power volumes get orders equal to their lengths.
      TriVar *tv = NewTriVar(form, mv->pointType, mv->lengths, bsp ? mv->orders : mv->lengths, periodic);
      if (!tv) continue;
      const int n = mv->lengths[0] * mv->lengths[1] * mv->lengths[2];
      for (int k = 0; k < MAX_PT_SIZE; ++k)
        if (tv->points[k] && mv->points[k]) std::copy(mv->points[k], mv->points[k] + n, tv->points[k]);
      for (int d = 0; d < 3 && bsp; ++d)
        if (mv->knots[d] && tv->knots[d])
          std::copy(mv->knots[d], mv->knots[d] + mv->lengths[d] + mv->orders[d], tv->knots[d]);
      tvs = ChainAppend(tvs, tv);
    }
  }
  GeomObject *out = nullptr;
  // A single result kind is chosen: curves if there are any, else surfaces, else volumes. The
  // result is null when nothing was converted.
  if (crvs)
    out = NewCurveObject(obj->name, crvs);
  else if (srfs)
    out = NewSurfaceObject(obj->name, srfs);
  else if (tvs)
    out = NewTriVarObject(obj->name, tvs);
  if (!out) return nullptr;
  FreeAttrs(&out->attrs);
  out->attrs = CopyAttrs(obj->attrs);
  // Only the two highlight flags are carried over, so highlighting shows on the coerced object.
  out->flags |= obj->flags & (OBJ_FLAG_HIGHLIGHT1 | OBJ_FLAG_HIGHLIGHT2);
  return out;
}

// ---- The common scheme of the freeform kinds: control mesh, polygons, isolines

struct FreeformParts {
  // A null entry leaves that part out.
  GeomPolygon *(*mesh)(GeomObject *obj);              // control mesh polylines
  GeomObject *(*polygons)(GeomObject *obj, double r); // polygon approximation
  GeomObject *(*isolines)(GeomObject *obj, double r); // wire approximation
};

void DrawFreeform(GeomObject *obj, const FreeformParts &parts) {
  const DisplaySettings &d = Settings();
  if (d.DrawSurfaceMesh && parts.mesh) {
    // The control mesh is built once, only while mesh drawing is on, and kept under _ctlmesh.
    GeomObject *mesh = GetObjAttr(obj->attrs, "_ctlmesh");
    if (!mesh) {
      if (GeomPolygon *lines = parts.mesh(obj)) {
        mesh = PolylineObjectFor(obj, lines);
        SetObjAttr(&obj->attrs, "_ctlmesh", mesh);
      }
    }
    PassToHook(mesh);
  }
  // Polygons are also built for boundary or silhouette drawing, since DrawPolyObject derives those
  // edges from them. Only the high-resolution object goes to the hook.
  if ((d.DrawSurfacePoly || d.drawBoundary || d.drawSilhouettes) && parts.polygons)
    PassToHook(CachedApproximation(obj, "_PolygonsHiRes", "_PolygonsLoRes", parts.polygons));
  if (d.DrawSurfaceWire && parts.isolines)
    PassToHook(CachedApproximation(obj, "_IsolinesHiRes", "_IsolinesLoRes", parts.isolines));
}

GeomPolygon *SurfaceMesh(GeomObject *obj) {
  GeomPolygon *all = nullptr;
  for (FreeformSurface *s = obj->u.srfs; s; s = s->next) all = ChainAppend(MeshPolylines(s), all);
  return all;
}

GeomPolygon *TrimmedMesh(GeomObject *obj) {
  GeomPolygon *all = nullptr;
  for (TrimSurface *t = obj->u.trimSrfs; t; t = t->next)
    if (t->srf) all = ChainAppend(MeshPolylines(t->srf), all);
  return all;
}

// A temporary object of another kind standing for obj, built, used and released.
template <class F> auto WithStandIn(GeomObject *standIn, F f) {
  auto result = f(standIn);
  FreeObject(standIn);
  return result;
}

GeomPolygon *TakePolys(GeomObject *approx) {
  if (!approx) return nullptr;
  GeomPolygon *p = approx->u.polys;
  // The polygon chain is detached first, so freeing the object leaves it alive for the caller.
  approx->u.polys = nullptr;
  FreeObject(approx);
  return p;
}

GeomPolygon *TriVarMesh(GeomObject *obj) {
  return WithStandIn(TriVarSurfaceObject(obj), [](GeomObject *s) { return SurfaceMesh(s); });
}
GeomObject *TriVarPolygons(GeomObject *obj, double r) {
  GeomPolygon *p =
      WithStandIn(TriVarSurfaceObject(obj), [r](GeomObject *s) { return TakePolys(SurfacePolygons(s, r)); });
  return PolygonObjectFor(obj, p);
}
GeomObject *TriVarIsolines(GeomObject *obj, double r) {
  GeomPolygon *p =
      WithStandIn(TriVarSurfaceObject(obj), [r](GeomObject *s) { return TakePolys(SurfaceIsolines(s, r)); });
  return PolylineObjectFor(obj, p);
}
GeomPolygon *ModelMesh(GeomObject *obj) {
  return WithStandIn(ModelTrimObject(obj), [](GeomObject *t) { return TrimmedMesh(t); });
}
GeomObject *ModelPolygons(GeomObject *obj, double r) {
  GeomPolygon *p =
      WithStandIn(ModelTrimObject(obj), [r](GeomObject *t) { return TakePolys(TrimmedPolygons(t, r)); });
  return PolygonObjectFor(obj, p);
}
GeomObject *ModelIsolines(GeomObject *obj, double r) {
  GeomPolygon *p =
      WithStandIn(ModelTrimObject(obj), [r](GeomObject *t) { return TakePolys(TrimmedIsolines(t, r)); });
  return PolylineObjectFor(obj, p);
}

// Part tables for DrawFreeform: control mesh, polygon and wire builders per kind.
const FreeformParts kSurfaceParts{SurfaceMesh, SurfacePolygons, SurfaceIsolines};
const FreeformParts kTrimmedParts{TrimmedMesh, TrimmedPolygons, TrimmedIsolines};
const FreeformParts kTriVarParts{TriVarMesh, TriVarPolygons, TriVarIsolines};
const FreeformParts kModelParts{ModelMesh, ModelPolygons, ModelIsolines};

// ---- Light sources

void SetUpLightSource(GeomObject *obj) {
  // The ACTIVATED mark makes each light object set its light once. Later frames do not enable it
  // again, and an object without INDEX does not take a fresh slot each time.
  if (FindAttr(obj->attrs, "ACTIVATED")) return;
  const char *type = GetStrAttr(obj->attrs, "TYPE");
  // POINT_INFTY gives w = 0, a light at infinity shining from the point. Any other type gives w =
  // 1, a positioned light.
  const bool infinite = type && strcasecmp(type, "POINT_INFTY") == 0;
  const float position[4] = {float(obj->u.point[0]), float(obj->u.point[1]), float(obj->u.point[2]),
                             infinite ? 0.0f : 1.0f};
  double colour[3] = {1, 1, 1};
  int r, g, b;
  if (GetRGBAttr(obj->attrs, "rgb", &r, &g, &b)) {
    colour[0] = r / 255.0;
    colour[1] = g / 255.0;
    colour[2] = b / 255.0;
  }
  const int index = GetIntAttr(obj->attrs, "INDEX");
  // A missing INDEX attribute passes -1, so the first free slot is taken.
  setLights(index == ATTR_INT_MISSING ? -1 : index, position, colour);
  SetIntAttr(&obj->attrs, "ACTIVATED", 1);
}

// ---- The object traversal

struct Walker {
  // The whole chain, searched by name for instance origins.
  GeomObject *chain;
  std::vector<GeomObject *> origins; // instance origins being walked (cycle guard)
  std::vector<GeomObject *> lists;   // lists being walked (cycle guard)

  void walk(GeomObject *obj, bool asOrigin, const GeomMatrix acc, bool accIsUnit);
  void leaf(GeomObject *obj, const GeomMatrix acc, bool accIsUnit);
};

void Walker::leaf(GeomObject *obj, const GeomMatrix acc, bool accIsUnit) {
  // Cutting next makes DrawObject see a single object; the link is restored afterwards.
  GeomObject *next = obj->next;
  obj->next = nullptr;
  if (!accIsUnit) {
    glPushMatrix();
    // The accumulated matrix is multiplied onto the model-view matrix only when it is not the unit
    // matrix, and is popped afterwards.
    glMultMatrixd(&acc[0][0]);
  }
  DrawObject(obj);
  if (!accIsUnit) glPopMatrix();
  obj->next = next;
}

void Walker::walk(GeomObject *obj, bool asOrigin, const GeomMatrix acc, bool accIsUnit) {
  // Invisible objects are skipped, except when reached as an instance's origin or marked
  // WasInstance 1.
  if (FindAttr(obj->attrs, "Invisible") && !asOrigin && GetIntAttr(obj->attrs, "WasInstance") != 1) return;
  if (obj->kind == ObjKind::List) {
    // Only a list already on the current path is refused. The same list reached twice along
    // different paths is walked both times.
    if (std::find(lists.begin(), lists.end(), obj) != lists.end()) {
      PrsrReportError(PRSR_ERR_LIST_CONTAIN_SELF);
      return;
    }
    lists.push_back(obj);
    for (int i = 0; GeomObject *item = ListGetItem(obj, i); ++i) walk(item, false, acc, accIsUnit);
    lists.pop_back();
    return;
  }
  GeomMatrix local;
  bool localIsUnit = accIsUnit;
  MatCopy(acc, local);
  if (GeomObject *anim = GetObjAttr(obj->attrs, "_animation_mat"); anim && anim->kind == ObjKind::Matrix) {
    const double b = GetRealAttr(obj->attrs, "_isvisible");
    if (b != ATTR_REAL_MISSING) {
      // Visibility b is clamped to 0..1 and stored as transparency 1 - b: b = 0.25 gives 0.75.
      // When b is 0 or less, the object is not drawn.
      SetRealAttr(&obj->attrs, "transp", 1 - std::min(std::max(b, 0.0), 1.0));
      if (b <= 0) return;
    }
    MatMultiply(anim->u.mat, acc, local);
    localIsUnit = false;
  }
  if (obj->kind == ObjKind::Instance) {
    const char *name = obj->u.instance && obj->u.instance->name ? obj->u.instance->name : "";
    // Origins are looked up by name in the whole chain, whatever list holds the instance.
    GeomObject *origin = FindObjectByName(chain, name);
    if (!origin) {
      LogMessage(LOG_WARNING, "Failed to find instance's origin \"%s\"\n", name);
      return;
    }
    const bool active = std::find(origins.begin(), origins.end(), origin) != origins.end() ||
                        std::find(lists.begin(), lists.end(), origin) != lists.end();
    // An origin on the current path would recurse without end, so that instance is skipped with a
    // warning.
    if (origin == obj || active) {
      LogMessage(LOG_WARNING, "Instance \"%s\" refers to itself through \"%s\": drawn once\n",
                 obj->name ? obj->name : "", name);
      return;
    }
    GeomMatrix placed;
    // The instance matrix is combined with the accumulated one. The origin is walked as an origin,
    // so it is drawn even when it is invisible.
    MatMultiply(obj->u.instance->mat, local, placed);
    origins.push_back(origin);
    walk(origin, true, placed, false);
    origins.pop_back();
    return;
  }
  leaf(obj, local, localIsUnit);
}

} // namespace

// ---- Public drawing

void SetObjectColor(GeomObject *obj) {
  int r, g, b;
  // An rgb attribute wins over a colour index. With neither, the current colour stays.
  if (GetRGBAttr(obj->attrs, "rgb", &r, &g, &b)) {
    SetDrawColor(r, g, b);
    return;
  }
  const int index = GetColorAttr(obj->attrs);
  if (index != ATTR_COLOR_MISSING) SetIndexColor(index);
}

void SetIndexColor(int index) {
  // Indices outside 0..15 fall back to entry 15: -1 and 16 both give 15.
  if (index < 0 || index > 15) index = 15;
  SetDrawColor(AttrColorTable[index]);
}

void EmitVertex(GeomVertex *v) {
  // Attribute ids are looked up once, on the first call.
  static const AttrId rgbId = AttrNameId("rgb"), uvId = AttrNameId("uvvals");
  if (v->attrs) {
    int r, g, b;
    // A vertex colour overrides the current colour and keeps the current alpha.
    if (FindAttrById(v->attrs, rgbId) && GetRGBAttr(v->attrs, "rgb", &r, &g, &b))
      glColor4d(r / 255.0, g / 255.0, b / 255.0, currentAlpha());
    if (TexturingOn())
      if (float *uv = GetUVAttrById(v->attrs, uvId)) glTexCoord2f(uv[0], uv[1]);
  }
  glVertex3dv(v->coord);
}

bool DrawPolyObject(GeomObject *obj) {
  const DisplaySettings &d = Settings();
  const bool solid = d.DrawStyle;
  const int form = PolyObjectForm(obj);
  // Polylines and point lists are drawn without lighting. Lighting is turned back on only in solid
  // style.
  if (form == PolyForm::Polyline) {
    glDisable(GL_LIGHTING);
    for (GeomPolygon *p = obj->u.polys; p; p = p->next) {
      CountPolygons(1);
      glBegin(GL_LINE_STRIP);
      ForEachVertex(p, EmitVertex);
      glEnd();
    }
    if (solid) glEnable(GL_LIGHTING);
    return false;
  }
  if (form == PolyForm::PointList) {
    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    for (GeomPolygon *p = obj->u.polys; p; p = p->next) {
      CountPolygons(1);
      ForEachVertex(p, [&](GeomVertex *v) { Cross(v->coord, d.PointSize); });
    }
    glEnd();
    if (solid) glEnable(GL_LIGHTING);
    return false;
  }
  const bool surfacePolys = GetIntAttr(obj->attrs, "_srf_polys") == 1;
  if (!surfacePolys || d.DrawSurfacePoly) {
    // ShadingModel 1 fills with the background colour, unlit. 0 uses the current colour, unlit. 2
    // and above are lit.
    if (d.ShadingModel == 1) {
      SetDrawColor(d.backgroundColor);
      glDisable(GL_LIGHTING);
    } else if (d.ShadingModel == 0) {
      glDisable(GL_LIGHTING);
    } else {
      glEnable(GL_LIGHTING);
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    // The projection is multiplied by a translation of -0.005 along eye-space z. Filled polygons
    // move back slightly, so lines drawn at the same place pass the depth test over them.
    glTranslated(0, 0, -0.005);
    glMatrixMode(GL_MODELVIEW);
    const double sign = d.NrmlOrientation ? -1 : 1;
    for (GeomPolygon *p = obj->u.polys; p; p = p->next) {
      CountPolygons(1);
      if (solid) {
        DrawSolidPolygon(p, d.ShadingModel, sign);
      } else if (!DrawPolygonOutline(p)) {
        // A polygon culled as a back face has no normals drawn either.
        continue;
      }
      DrawPolygonNormals(p, solid && d.ShadingModel >= 2);
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // The background colour of ShadingModel 1 is replaced by the object's colour for the edges
    // that follow.
    glDisable(GL_LIGHTING);
    SetObjectColor(obj);
  }
  if (d.drawBoundary) {
    GeomObject *edges = GetObjAttr(obj->attrs, "_bndry");
    if (!edges) {
      edges = BoundaryEdges(obj);
      SetObjAttr(&obj->attrs, "_bndry", edges);
    }
    // The boundary object is a polyline object, so this call returns from the polyline branch.
    DrawPolyObject(edges);
  }
  if (d.drawSilhouettes) {
    GeomObject *table = GetObjAttr(obj->attrs, "_silh");
    if (!table) {
      table = SilhouetteTable(obj);
      SetObjAttr(&obj->attrs, "_silh", table);
    }
    glDisable(GL_LIGHTING);
    DrawSilhouettes(table);
  }
  if (solid) glEnable(GL_LIGHTING);
  // True when the polygons were a surface approximation.
  return surfacePolys;
}

void DrawPointObject(GeomObject *obj) {
  const double size = Settings().PointSize;
  glDisable(GL_LIGHTING);
  glBegin(GL_LINES);
  const double *p = obj->kind == ObjKind::Vector ? obj->u.vector : obj->u.point;
  Cross(p, size);
  // A vector also gets a line from the origin to its tip, besides the cross.
  if (obj->kind == ObjKind::Vector) {
    glVertex3d(0, 0, 0);
    glVertex3dv(p);
  }
  glEnd();
  if (Solid()) glEnable(GL_LIGHTING);
}

GeomObject *CurvePolylines(GeomObject *obj, double r) {
  const DisplaySettings &d = Settings();
  const double p = PolylineParameter(r);
  GeomPolygon *all = nullptr;
  for (FreeformCurve *c = obj->u.crvs; c; c = c->next) {
    FreeformCurve *copy = nullptr;
    // A one-coordinate curve is approximated through a two-coordinate copy.
    if (PointTypeCoords(c->pointType) == 1) copy = CoercePointType(c, PointType::E2);
    GeomPolygon *lines = CurveToPolyline(copy ? copy : c, d.PolylineOpti != 0, p);
    FreeCurve(copy);
    all = ChainAppend(lines, all);
  }
  return PolylineObjectFor(obj, all);
}

void DrawCurve(GeomObject *obj) {
  if (!obj->u.crvs) return;
  const DisplaySettings &d = Settings();
  if (d.DrawSurfaceMesh) {
    GeomObject *mesh = GetObjAttr(obj->attrs, "_ctlmesh");
    if (!mesh) {
      GeomPolygon *all = nullptr;
      for (FreeformCurve *c = obj->u.crvs; c; c = c->next) {
        // The control polygons of every curve of the chain make one mesh object.
        FfPolyline *poly = ControlPolygon(c);
        all = ChainAppend(all, PolylinesToPolys(poly));
        FreeFfPolylineChain(poly);
      }
      mesh = PolylineObjectFor(obj, all);
      SetObjAttr(&obj->attrs, "_ctlmesh", mesh);
    }
    PassToHook(mesh);
  }
  if (d.DrawSurfaceWire || gAlwaysCurves)
    PassToHook(CachedApproximation(obj, "_IsolinesHiRes", "_IsolinesLoRes", CurvePolylines));
}

GeomObject *SurfacePolygons(GeomObject *obj, double r) {
  const TextureUse tex = TextureOf(obj);
  GeomPolygon *all = nullptr;
  for (FreeformSurface *s = obj->u.srfs; s; s = s->next)
    all = ChainAppend(OneSurfacePolygons(obj, s, r, tex), all);
  return PolygonObjectFor(obj, all);
}

GeomObject *SurfaceIsolines(GeomObject *obj, double r) {
  GeomPolygon *all = nullptr;
  for (FreeformSurface *s = obj->u.srfs; s; s = s->next) all = ChainAppend(OneSurfaceIsolines(s, r), all);
  return PolylineObjectFor(obj, all);
}

void DrawSurface(GeomObject *obj) {
  if (obj->u.srfs) DrawFreeform(obj, kSurfaceParts);
}

void DrawTextObject(GeomObject *obj) {
  GeomObject *geometry = GetObjAttr(obj->attrs, "_geometry");
  if (!geometry) {
    double height = GetRealAttr(obj->attrs, "StrScale");
    // A missing, zero, negative or NaN StrScale gives height 1.
    if (height == ATTR_REAL_MISSING || !(height > 0)) height = 1.0;
    // The default advance is one height along x. StrPos and StrSpace vectors or points replace the
    // defaults.
    double position[3] = {0, 0, 0}, advance[3] = {height, 0, 0};
    for (auto [name, target] :
         {std::pair<const char *, double *>{"StrPos", position}, {"StrSpace", advance}}) {
      const GeomObject *v = GetObjAttr(obj->attrs, name);
      if (v && (v->kind == ObjKind::Vector || v->kind == ObjKind::Point))
        std::copy(v->u.vector, v->u.vector + 3, target);
    }
    geometry = PolylineObjectFor(obj, TextToPolylines(obj->u.str, height, position, advance));
    SetObjAttr(&obj->attrs, "_geometry", geometry);
  }
  PassToHook(geometry);
}

void DrawObject(GeomObject *obj) {
  const DisplaySettings &d = Settings();
  int width = GetIntAttr(obj->attrs, "DWidth");
  if (width == ATTR_INT_MISSING) width = 1;
  const double transp = GetRealAttr(obj->attrs, "Transp");
  const bool transparent = transp != ATTR_REAL_MISSING;
  if (transparent) {
    // A Transp of 0 or less ends transparent drawing at once. Any value above 0 sets alpha to 1 -
    // min(Transp, 1).
    SetTransparency(transp);
    // An object without a colour of its own keeps the current colour, now with the alpha.
    float c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    glColor4f(c[0], c[1], c[2], float(currentAlpha()));
  }
  // Example: DWidth 3 with LineWidth 2 gives 6, and 12 while highlighted. Widths below 1 become 1.
  const float lineWidth = float(std::max(1, width * d.LineWidth));
  glLineWidth(lineWidth);
  SetObjectColor(obj);
  bool textured = false;
  // Highlight colours override the object's colour, and highlighted objects are drawn without
  // their texture.
  if (obj->flags & OBJ_FLAG_HIGHLIGHT1) {
    glLineWidth(2 * lineWidth);
    SetDrawColor(255, 0, 255);
  } else if (obj->flags & OBJ_FLAG_HIGHLIGHT2) {
    glLineWidth(2 * lineWidth);
    SetDrawColor(255, 0, 0);
  } else if (PrepareImageTexture(obj)) {
    textured = BindTexture(obj);
  }
  switch (obj->kind) {
  case ObjKind::Poly:
    DrawPolyObject(obj);
    break;
  case ObjKind::Point:
    if (FindAttr(obj->attrs, "LIGHT_SOURCE"))
      SetUpLightSource(obj);
    else
      DrawPointObject(obj);
    break;
  case ObjKind::Vector:
    DrawPointObject(obj);
    break;
  case ObjKind::CtlPt: {
    double p[3];
    // A control point is turned into a Point object in place, for this and every later draw.
    CoerceToE3(obj->u.ctlPt.pointType, obj->u.ctlPt.coords, p);
    SetObjectKind(obj, ObjKind::Point);
    std::copy(p, p + 3, obj->u.point);
    if (FindAttr(obj->attrs, "LIGHT_SOURCE"))
      SetUpLightSource(obj);
    else
      DrawPointObject(obj);
    break;
  }
  case ObjKind::Curve:
    NormaliseFreeform(obj->u.crvs, GeomForm::PowerCurve);
    DrawCurve(obj);
    break;
  case ObjKind::Surface:
    NormaliseFreeform(obj->u.srfs, GeomForm::PowerSurface);
    DrawSurface(obj);
    break;
  case ObjKind::TrimSrf: {
    bool trimmed = false;
    // A chain with no trimming loops on any surface is turned into a Surface object in place. Its
    // surfaces are moved out of the trim records.
    for (TrimSurface *t = obj->u.trimSrfs; t; t = t->next) trimmed = trimmed || t->loops;
    if (trimmed) {
      DrawFreeform(obj, kTrimmedParts);
      break;
    }
    if (TheProgramSettings().MoreVerbose)
      LogMessage(
          LOG_WARNING,
          "Trimmed surface \"%s\" with no trimming curves detected\n\tand converted to regular surface\n",
          obj->name ? obj->name : "");
    FreeformSurface *srfs = nullptr;
    for (TrimSurface *t = obj->u.trimSrfs; t; t = t->next) {
      srfs = ChainAppend(srfs, t->srf);
      t->srf = nullptr;
    }
    SetObjectKind(obj, ObjKind::Surface);
    obj->u.srfs = srfs;
    NormaliseFreeform(obj->u.srfs, GeomForm::PowerSurface);
    DrawSurface(obj);
    break;
  }
  case ObjKind::TriVar:
    DrawFreeform(obj, kTriVarParts);
    break;
  case ObjKind::Model:
    DrawFreeform(obj, kModelParts);
    break;
  case ObjKind::TriSrf:
    break; // the kernel has no approximation of triangular surfaces
  case ObjKind::MultiVar: {
    GeomObject *coerced = GetObjAttr(obj->attrs, "_Coerced");
    // The coerced object is cached under _Coerced and drawn with its own attributes through
    // DrawObject.
    if (!coerced && (coerced = CoerceMultiVar(obj))) SetObjAttr(&obj->attrs, "_Coerced", coerced);
    if (coerced) DrawObject(coerced);
    break;
  }
  case ObjKind::String:
    DrawTextObject(obj);
    break;
  case ObjKind::List:
    // Lists must have been expanded by DrawObjectChain before objects reach here.
    KernelFatalError("Should not have lists at this time");
  default:
    break;
  }
  // The texture ends before transparency, the reverse of their setup order.
  if (textured) EndTexture();
  if (transparent) SetTransparency(0);
}

void DrawObjectChain(GeomObject *first) {
  Walker w{first, {}, {}};
  GeomMatrix unit;
  MatIdentity(unit);
  // Each top-level object starts from the unit matrix, so no matrix is pushed unless an instance
  // or an animation adds one.
  for (GeomObject *obj = first; obj; obj = obj->next) w.walk(obj, false, unit, true);
}

// ---- Switches and statistics

bool SetAlwaysDrawCurves(bool on) {
  const bool was = gAlwaysCurves;
  gAlwaysCurves = on;
  return was;
}

void SetPolygonCounting(bool on) { gCounting = on; }
void ResetPolygonCount() { gPolygonCount = 0; }
int PolygonCount() { return gPolygonCount; }
// Counts polygons and polylines as stored, not the triangles OpenGL may split them into.
void CountPolygons(int n) {
  if (gCounting) gPolygonCount += n;
}

// ---- Caches

void ClearDisplayCaches(GeomObject *obj, bool polygons, bool isolines, bool sketches, bool controlMesh) {
  if (!obj) return;
  // Silhouette and sketch caches of these names always go, whatever the flags.
  for (const char *name : {"_silh", "_Disconts", "_Contours", "_Isophotes"}) RemoveAttr(&obj->attrs, name);
  if (polygons)
    for (const char *name : {"_polygons", "_PolygonsLoRes", "_PolygonsHiRes"}) RemoveAttr(&obj->attrs, name);
  if (isolines)
    for (const char *name : {"_adap_iso", "_isolines", "_IsolinesLoRes", "_IsolinesHiRes"})
      RemoveAttr(&obj->attrs, name);
  if (sketches) RemoveAttr(&obj->attrs, "_sketches");
  if (controlMesh) RemoveAttr(&obj->attrs, "_ctlmesh");
  // A cached coerced object is cleared with the same flags.
  ClearDisplayCaches(GetObjAttr(obj->attrs, "_Coerced"), polygons, isolines, sketches, controlMesh);
  // When the polygons are kept, the caches hanging off the cached polygon object are cleared
  // instead.
  if (!polygons)
    ClearDisplayCaches(GetObjAttr(obj->attrs, "_PolygonsHiRes"), polygons, isolines, sketches, controlMesh);
}

void ClearDisplayCachesDeep(GeomObject *first, bool polygons, bool isolines, bool sketches,
                            bool controlMesh) {
  std::set<GeomObject *> seen;
  std::vector<GeomObject *> todo;
  for (GeomObject *o = first; o; o = o->next) todo.push_back(o);
  while (!todo.empty()) {
    GeomObject *o = todo.back();
    todo.pop_back();
    if (!seen.insert(o).second) continue;
    ClearDisplayCaches(o, polygons, isolines, sketches, controlMesh);
    if (o->kind == ObjKind::List)
      for (int i = 0; GeomObject *item = ListGetItem(o, i); ++i) todo.push_back(item);
  }
}
