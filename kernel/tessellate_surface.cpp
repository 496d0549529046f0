// Surfaces to polygons: the emitters, the uniform grid method and SurfaceToPolygons.
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/tessellate.h"
#include "kernel/tessellate_internal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Process-wide switches: PolygonEmitter reads the force flag once at construction, but reads the
// filter at every triangle.
bool g_forceTriangles = false;
TriangleFilterFn g_triangleFilter = nullptr;

// Coordinates closer than this (each of the three) are one point in the clean-up.
constexpr double kCleanupEps = 1e-5;

double Dist2(const double a[3], const double b[3]) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// (b - a) x (c - a)
void TriangleNormal(const double a[3], const double b[3], const double c[3], double n[3]) {
  // The result is unnormalised, with length twice the triangle's area; it points along the
  // positive side for counter-clockwise a, b, c.
  double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, f[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  n[0] = e[1] * f[2] - e[2] * f[1];
  n[1] = e[2] * f[0] - e[0] * f[2];
  n[2] = e[0] * f[1] - e[1] * f[0];
}

AttrId UVValsId() {
  // The name is looked up once, on first use.
  static const AttrId id = AttrNameId("uvvals");
  return id;
}

void CloseRing(GeomPolygon *p) {
  GeomVertex *v = p->vertices;
  if (!v) return;
  while (v->next && v->next != p->vertices) v = v->next;
  v->next = p->vertices;
}

// A planar convex quadrilateral (no corner redundant).
bool IsProperPlanarQuad(const tess::SrfPoint *const *c) {
  double L2 = 0;
  // L2 is the longest edge, squared; the tolerances below scale with it.
  for (int k = 0; k < 4; ++k) L2 = std::max(L2, Dist2(c[k]->p, c[(k + 1) % 4]->p));
  double L = std::sqrt(L2);
  double d1[3], d2[3], n[3];
  for (int k = 0; k < 3; ++k) {
    d1[k] = c[2]->p[k] - c[0]->p[k];
    d2[k] = c[3]->p[k] - c[1]->p[k];
  }
  n[0] = d1[1] * d2[2] - d1[2] * d2[1];
  n[1] = d1[2] * d2[0] - d1[0] * d2[2];
  n[2] = d1[0] * d2[1] - d1[1] * d2[0];
  double len = std::sqrt(Dot(n, n));
  // The diagonals' cross product grows like L squared, so a short one means crossing-free
  // collinear diagonals. The negated form also rejects NaN.
  if (!(len > 1e-12 * L2) || !(L > 0)) return false;
  for (double &x : n) x /= len;
  double center[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) center[i] += 0.25 * c[k]->p[i];
  for (int k = 0; k < 4; ++k) {
    double d[3] = {c[k]->p[0] - center[0], c[k]->p[1] - center[1], c[k]->p[2] - center[2]};
    // Each corner must lie within 1e-9 L of the plane through the centroid.
    if (std::fabs(Dot(n, d)) > 1e-9 * L) return false;
    double t[3];
    TriangleNormal(c[(k + 3) % 4]->p, c[k]->p, c[(k + 1) % 4]->p, t);
    if (!(Dot(t, n) > 1e-9 * L2)) return false; // a reflex or straight corner
  }
  return true;
}

} // namespace

// Returns the previous value so a caller can restore it.
bool SetForceTriangles(bool on) {
  bool old = g_forceTriangles;
  g_forceTriangles = on;
  return old;
}
bool ForceTriangles() { return g_forceTriangles; }

TriangleFilterFn SetTriangleFilter(TriangleFilterFn fn) {
  TriangleFilterFn old = g_triangleFilter;
  g_triangleFilter = fn;
  return old;
}

namespace tess {

void TriangleSink::Quad(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c, const SrfPoint &d) {
  EmitCellTriangles(*this, a, b, c, d);
}

void EmitCellTriangles(TriangleSink &sink, const SrfPoint &a, const SrfPoint &b, const SrfPoint &c,
                       const SrfPoint &d) {
  // The shorter diagonal is preferred; a tie goes to a-c.
  bool alongAC = Dist2(a.p, c.p) <= Dist2(b.p, d.p);
  double n1[3], n2[3];
  if (alongAC) {
    TriangleNormal(a.p, b.p, c.p, n1);
    TriangleNormal(a.p, c.p, d.p, n2);
  } else {
    TriangleNormal(a.p, b.p, d.p, n1);
    TriangleNormal(b.p, c.p, d.p, n2);
  }
  // Opposed normals mean the two triangles fold over each other, so the other diagonal is used.
  if (Dot(n1, n2) < 0) alongAC = !alongAC;
  if (alongAC) {
    sink.Triangle(a, b, c);
    sink.Triangle(a, c, d);
  } else {
    sink.Triangle(a, b, d);
    sink.Triangle(b, c, d);
  }
}

// Global settings are copied here, so later changes don't affect this emitter.
PolygonEmitter::PolygonEmitter(bool computeUV, bool computeNormals)
    : computeUV_(computeUV), computeNormals_(computeNormals), circular_(CircularPolygons()),
      keepDegenerate_(KeepDegeneratePolygons()), forceTriangles_(ForceTriangles()) {}

// Frees only polygons not yet handed out; Finish clears head_.
PolygonEmitter::~PolygonEmitter() { FreePolygonChain(head_); }

void PolygonEmitter::Emit(const SrfPoint *const *corners, int n, bool degenerate) {
  GeomVertex *first = nullptr;
  // Vertices are prepended backwards so the list runs corners[0], corners[1], ... in order.
  for (int k = n - 1; k >= 0; --k) {
    GeomVertex *v = NewVertex(first);
    const SrfPoint &s = *corners[k];
    std::copy(s.p, s.p + 3, v->coord);
    if (computeNormals_ && s.normalValid) {
      std::copy(s.n, s.n + 3, v->normal);
      v->tags |= VRTX_TAG_NORMAL_VALID;
    }
    if (computeUV_) SetUVAttrById(&v->attrs, UVValsId(), s.uv[0], s.uv[1]);
    first = v;
  }
  GeomPolygon *p = NewPolygon(0, first, nullptr);
  // A polygon whose plane cannot be computed is treated as degenerate.
  if (degenerate || !UpdatePolygonPlane(p)) {
    if (!keepDegenerate_) {
      FreePolygon(p);
      return;
    }
    // Marks kept degenerate polygons for later consumers.
    SetIntAttr(&p->attrs, "OvDegenPoly", 1);
  } else {
    // The plane normal agrees with the surface normal at the first corner.
    if (computeNormals_ && corners[0]->normalValid && Dot(p->plane, corners[0]->n) < 0) {
      // The vertex order and the plane are flipped together so they stay consistent.
      ReverseVertices(p);
      for (double &x : p->plane) x = -x;
    }
    // Vertices whose normal could not be evaluated take the plane's.
    if (computeNormals_) FillVertexNormals(p->plane, p);
  }
  if (circular_) CloseRing(p);
  // Prepending makes the chain latest-first.
  p->next = head_;
  head_ = p;
}

void PolygonEmitter::Triangle(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c) {
  // The filter sees only the three positions and can drop the triangle.
  if (g_triangleFilter && !g_triangleFilter(a.p, b.p, c.p)) return;
  const SrfPoint *corners[3] = {&a, &b, &c};
  double n[3];
  TriangleNormal(a.p, b.p, c.p, n);
  // An absolute threshold: a cross product of length at most 1e-14, that is, an area at most
  // 5e-15.
  bool degenerate = Dot(n, n) <= 1e-28;
  if (degenerate && !keepDegenerate_) return;
  Emit(corners, 3, degenerate);
}

void PolygonEmitter::Quad(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c, const SrfPoint &d) {
  // Forced triangles skip the planarity test and use the same diagonal choice as other cells.
  if (forceTriangles_) {
    EmitCellTriangles(*this, a, b, c, d);
    return;
  }
  const SrfPoint *corners[4] = {&a, &b, &c, &d};
  double L2 = 0;
  for (int k = 0; k < 4; ++k) L2 = std::max(L2, Dist2(corners[k]->p, corners[(k + 1) % 4]->p));
  // Corners within 1e-10 of the longest edge's length of their predecessor count as one.
  double same2 = 1e-20 * L2;
  const SrfPoint *distinct[4];
  int n = 0;
  // Consecutive duplicates are collapsed; the line after compares the last survivor with the
  // first. For example, a == b with the rest distinct gives n = 3.
  for (const SrfPoint *c4 : corners)
    if (n == 0 || Dist2(distinct[n - 1]->p, c4->p) > same2) distinct[n++] = c4;
  if (n > 1 && Dist2(distinct[n - 1]->p, distinct[0]->p) <= same2) --n;
  if (n < 3 || L2 == 0) { // three corners or more in one point
    if (keepDegenerate_) Emit(corners, 4, true);
    return;
  }
  if (n == 3) {
    // Goes through Triangle so the filter and the area test apply.
    Triangle(*distinct[0], *distinct[1], *distinct[2]);
    return;
  }
  // Only planar convex cells stay as one four-sided polygon; others are split.
  if (IsProperPlanarQuad(corners))
    Emit(corners, 4, false);
  else
    EmitCellTriangles(*this, a, b, c, d);
}

GeomPolygon *PolygonEmitter::Finish() {
  // Clean-up: a vertex that coincides with its successor goes; so does a polygon left
  // with fewer than three vertices.
  GeomPolygon *result = nullptr, **tail = &result;
  std::vector<GeomVertex *> vs, kept, dropped;
  for (GeomPolygon *p = head_; p;) {
    GeomPolygon *next = p->next;
    vs.clear();
    // Stops at null or on wrapping to the first vertex, so both open and circular lists are read
    // once.
    for (GeomVertex *v = p->vertices; v; v = v->next) {
      vs.push_back(v);
      if (v->next == p->vertices) break;
    }
    kept.clear();
    dropped.clear();
    size_t n = vs.size();
    for (size_t i = 0; i < n; ++i) {
      const double *a = vs[i]->coord, *b = vs[(i + 1) % n]->coord;
      // A vertex equal to its successor within an absolute 1e-5 per coordinate is dropped, so from
      // a run of equal vertices only the last stays. The check n > 1 stops a single vertex from
      // matching itself.
      bool same = n > 1 && std::fabs(a[0] - b[0]) < kCleanupEps && std::fabs(a[1] - b[1]) < kCleanupEps &&
                  std::fabs(a[2] - b[2]) < kCleanupEps;
      (same ? dropped : kept).push_back(vs[i]);
    }
    // Released only now: the last vertex is compared with the first, which may be dropped.
    for (GeomVertex *v : dropped) FreeVertex(v);
    p->next = nullptr;
    // Kept vertices are freed one by one, and the list is cleared so the polygon no longer points
    // at them.
    if (kept.size() < 3) {
      for (GeomVertex *v : kept) FreeVertex(v);
      p->vertices = nullptr;
      FreePolygon(p);
    } else {
      // Survivors are relinked in their original order, closed into a ring when circular.
      for (size_t i = 0; i + 1 < kept.size(); ++i) kept[i]->next = kept[i + 1];
      kept.back()->next = circular_ ? kept.front() : nullptr;
      p->vertices = kept.front();
      *tail = p;
      tail = &p->next;
    }
    p = next;
  }
  // Ownership passes to the caller.
  head_ = nullptr;
  return result;
}

// ---- Uniform method

namespace {

// The grid count of one direction, before the clamp, times the direction's resolution
// attribute when it has a usable one.
double WithResolution(double count, const Attribute *attrs, const char *name) {
  double r = GetRealAttr(attrs, name);
  // A missing or non-finite resolution leaves the count unchanged; for example, 8 with resolution
  // 2 gives 16.
  if (r != ATTR_REAL_MISSING && std::isfinite(r)) count *= r;
  return count;
}

int ClampCount(double n, double lo) {
  // NaN becomes the lower bound; the result is clamped to [lo, 10000] and truncated, so 2.7 gives
  // 2.
  if (std::isnan(n)) n = lo;
  return static_cast<int>(std::clamp(n, lo, 10000.0));
}

// Pieces a direction falls into at its tangent discontinuities.
long PiecesOf(const double *knots, int len, int order) {
  // Counts interior knot values whose multiplicity, including equal knots before i, reaches order
  // - 1. For example, order 4 with knots 0 0 0 0 1 1 1 2 2 2 2 (len 7) gives 2.
  if (!knots || len <= order) return 1;
  double lo = knots[order - 1], hi = knots[len];
  long pieces = 1;
  for (int i = order; i < len;) {
    int j = i;
    while (j + 1 < len && std::fabs(knots[j + 1] - knots[i]) < KNOT_EPS) ++j;
    int mult = j - i + 1;
    for (int k = i - 1; k >= 0 && std::fabs(knots[k] - knots[i]) < KNOT_EPS; --k) ++mult;
    if (knots[i] > lo + KNOT_EPS && knots[i] < hi - KNOT_EPS && mult >= std::max(order - 1, 1)) ++pieces;
    i = j + 1;
  }
  return pieces;
}

class Uniform {
public:
  Uniform(double fineness, bool fourPerFlat, bool normals, TriangleSink &sink, long samplesPerPiece)
      : fineness_(fineness), fourPerFlat_(fourPerFlat), normals_(normals), sink_(sink),
        samplesPerPiece_(samplesPerPiece) {}
  void Run(const FreeformSurface *srf);
  bool thinned = false;

private:
  void Grid(const FreeformSurface *srf, int Nu, int Nv);
  double fineness_;
  bool fourPerFlat_, normals_;
  TriangleSink &sink_;
  long samplesPerPiece_;
};

void Uniform::Grid(const FreeformSurface *srf, int Nu, int Nv) {
  SurfaceData data;
  if (!MakeSurfaceData(srf, &data)) return;
  // Both counts scale by the same square-root factor, keeping the aspect ratio; for example, 200 x
  // 200 with a budget of 10000 becomes 100 x 100.
  if (static_cast<long>(Nu) * Nv > samplesPerPiece_) { // thinned evenly
    double f = std::sqrt(static_cast<double>(samplesPerPiece_) / (static_cast<double>(Nu) * Nv));
    Nu = std::max(2, static_cast<int>(Nu * f));
    Nv = std::max(2, static_cast<int>(Nv * f));
    thinned = true;
  }
  std::vector<SrfPoint> grid(static_cast<size_t>(Nu) * Nv);
  for (int j = 0; j < Nv; ++j) {
    // The min keeps rounding from passing the domain end; Nv - 1 is at least 1 because counts are
    // at least 2.
    double v = std::min(data.vmin + j * (data.vmax - data.vmin) / (Nv - 1), data.vmax);
    for (int i = 0; i < Nu; ++i) {
      double u = std::min(data.umin + i * (data.umax - data.umin) / (Nu - 1), data.umax);
      // All points are evaluated first, so neighbouring cells share the same SrfPoint values.
      EvalSrfPoint(data, u, v, normals_, &grid[static_cast<size_t>(j) * Nu + i]);
    }
  }
  auto at = [&](int i, int j) -> const SrfPoint & { return grid[static_cast<size_t>(j) * Nu + i]; };
  for (int j = 0; j + 1 < Nv; ++j)
    for (int i = 0; i + 1 < Nu; ++i) {
      // a, b, c, d run counter-clockwise in (u, v).
      const SrfPoint &a = at(i, j), &b = at(i + 1, j), &c = at(i + 1, j + 1), &d = at(i, j + 1);
      if (fourPerFlat_)
        sink_.Quad(a, b, c, d);
      else
        EmitCellTriangles(sink_, a, b, c, d);
    }
}

void Uniform::Run(const FreeformSurface *srf) {
  if (srf->form != GeomForm::BsplineSurface) {
    // Bezier and power: F x order / 10 in floating point.
    Grid(srf, ClampCount(WithResolution(fineness_ * srf->uOrder / 10.0, srf->attrs, "u_resolution"), 2),
         ClampCount(WithResolution(fineness_ * srf->vOrder / 10.0, srf->attrs, "v_resolution"), 2));
    return;
  }
  // The floating copy is owned here and freed on both return paths below.
  FreeformSurface *floating = srf->uPeriodic || srf->vPeriodic ? PeriodicToFloating(srf) : nullptr;
  const FreeformSurface *s = floating ? floating : srf;
  if (!s) return;
  // Tangent discontinuities: both halves separately, u first.
  if (FreeformSurface *halves = SplitAtTangentBreak(s)) {
    // Each half may split again at its own break; halves->next is the second half.
    Run(halves);
    Run(halves->next);
    FreeSurfaceChain(halves);
    FreeSurface(floating);
    return;
  }
  // F x length / 10 in integers, at least the length, and no more than 2 F.
  long long F = static_cast<long long>(std::min(fineness_, 1e9));
  double nu = static_cast<double>(std::max<long long>(F * s->uLength / 10, s->uLength));
  double nv = static_cast<double>(std::max<long long>(F * s->vLength / 10, s->vLength));
  // Caps both counts at 2F with one common factor. For example, F = 1 with lengths 7 and 4 gives m
  // = 3.5, so nu = 2 and nv is about 1.14; both are then clamped to 3.
  double ru = nu / (2.0 * F), rv = nv / (2.0 * F);
  if (ru > 1 || rv > 1) {
    double m = std::max(ru, rv);
    nu /= m;
    nv /= m;
  }
  Grid(s, ClampCount(WithResolution(nu, s->attrs, "u_resolution"), 3),
       ClampCount(WithResolution(nv, s->attrs, "v_resolution"), 3));
  FreeSurface(floating);
}

} // namespace

void UniformSurface(const FreeformSurface *srf, double fineness, bool fourPerFlat, bool computeNormals,
                    TriangleSink &sink) {
  // The sample budget is shared by the pieces between tangent discontinuities.
  long pieces = 1;
  // Periodic surfaces and non-B-spline forms count as one piece.
  if (srf->form == GeomForm::BsplineSurface && !srf->uPeriodic && !srf->vPeriodic)
    pieces =
        PiecesOf(srf->uKnots, srf->uLength, srf->uOrder) * PiecesOf(srf->vKnots, srf->vLength, srf->vOrder);
  // Each piece gets an equal share of the sample budget, at least 4.
  Uniform uniform(fineness, fourPerFlat, computeNormals, sink, std::max(4L, TESS_MAX_GRID_SAMPLES / pieces));
  uniform.Run(srf);
  // A single warning after all pieces, whichever piece was thinned.
  if (uniform.thinned)
    LogMessage(LOG_WARNING,
               "Approximation fineness %g is too large for this surface, its grid was thinned to %ld "
               "samples\n",
               fineness, TESS_MAX_GRID_SAMPLES);
}

} // namespace tess

namespace tess {

bool ApproximateSurface(const FreeformSurface *srf, const SurfaceData &data, bool fourPerFlat, double value,
                        bool computeNormals, bool optimal, TriangleSink &sink) {
  if (optimal) {
    // The floor scales with the control box, and DBL_MIN keeps it positive when size is 0.
    double tolerance = GuardTolerance(value, std::max(TESS_MIN_RELATIVE_TOLERANCE * data.size, DBL_MIN));
    AdaptiveSurface(data, tolerance, computeNormals, sink);
    return true;
  }
  double fineness = GuardFineness(value);
  FreeformSurface *work = nullptr;
  if (srf->form == GeomForm::BsplineSurface)
    work = OpenEnd(srf);
  else if (srf->form == GeomForm::PowerSurface)
    work = PowerToBezier(srf);
  // Bezier surfaces go in unconverted; a failed conversion or any other form returns false.
  if (!work && srf->form != GeomForm::BezierSurface) return false;
  UniformSurface(work ? work : srf, fineness, fourPerFlat, computeNormals, sink);
  FreeSurface(work);
  return true;
}

} // namespace tess

GeomPolygon *SurfaceToPolygons(const FreeformSurface *srf, bool fourPerFlat, double value, bool computeUV,
                               bool computeNormals, bool optimal) {
  tess::SurfaceData data; // also validates the surface for both methods
  // A null or invalid surface gives null, with the error reported by MakeSurfaceData.
  if (!srf || !tess::MakeSurfaceData(srf, &data)) return nullptr;
  tess::PolygonEmitter emitter(computeUV, computeNormals);
  // On failure the emitter's destructor frees any polygons already made.
  if (!tess::ApproximateSurface(srf, data, fourPerFlat, value, computeNormals, optimal, emitter))
    return nullptr;
  return emitter.Finish();
}
