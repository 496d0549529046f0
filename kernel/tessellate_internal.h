// Shared internals of the curve and surface approximations: the evaluation-ready form of
// a surface, point and normal evaluation, Bezier extraction, the polygon emitters and the
// two surface methods.
#pragma once

#include "kernel/freeform.h"
#include "kernel/geom_object.h"

#include <cstddef>
#include <vector>

namespace tess {

// A surface point with its unit normal (when normalValid) and parameters.
struct SrfPoint {
  double p[3];
  double n[3];
  double uv[2];
  bool normalValid;
};

// A floating, open-ended B-spline surface in homogeneous form: four values per control
// point (w, w x, w y, w z; w = 1 for integral surfaces), point (i, j) at i + j * uLen.
struct SurfaceData {
  int uOrder = 0, vOrder = 0, uLen = 0, vLen = 0;
  bool rational = false;
  std::vector<double> uKnots, vKnots;
  std::vector<double> pts;
  double umin = 0, umax = 1, vmin = 0, vmax = 1;
  double size = 0; // diagonal of the Euclidean control-point box
  const double *at(int i, int j) const { return &pts[4 * (static_cast<size_t>(j) * uLen + i)]; }
};

// Fills `out` from a surface of any form (power and Bezier forms, periodic and
// non-open-ended knot vectors and other point types are converted). False, with the
// error reported, for forms that cannot be approximated (1031), orders below 2 (1042),
// knot vectors out of order (1015) or numbers that are not finite (1069).
bool MakeSurfaceData(const FreeformSurface *srf, SurfaceData *out);

// The point, parameters and (when `normal`) unit normal at (u, v), clamped to the domain.
// Where the derivatives do not span a plane (a pole) the normal is taken from a point
// moved slightly towards the inside of the domain; normalValid is false only when that
// fails too.
void EvalSrfPoint(const SurfaceData &s, double u, double v, bool normal, SrfPoint *out);

// A floating B-spline surface split at a potential tangent discontinuity (an interior
// knot of multiplicity order - 1 or more, u first): the two halves chained, each with a
// copy of the attributes; null when there is none (or the split fails).
FreeformSurface *SplitAtTangentBreak(const FreeformSurface *s);

// True when the surface closes on itself in u (inU) or v: its first and last control
// lines of that direction are the same curve, as around a sphere or a torus.
bool SurfaceClosedIn(const SurfaceData &s, bool inU);

// The Euclidean form of a homogeneous point (w, X, Y, Z): X / w, ...; a zero weight
// multiplies by 1e5 instead.
inline void Homog4ToE3(const double *h, double e[3]) {
  double f = h[0] == 0.0 ? 1e5 : 1.0 / h[0];
  e[0] = h[1] * f;
  e[1] = h[2] * f;
  e[2] = h[3] * f;
}

// De Casteljau split at fraction c of the n homogeneous Bezier points in buf (four
// values each; overwritten): lo(k) and hi(k) return where point k of the lower and the
// upper half go.
template <class Lo, class Hi> void SplitBezierPoints(double *buf, int n, double c, Lo lo, Hi hi) {
  auto put = [](double *dst, const double *src) {
    for (int d = 0; d < 4; ++d) dst[d] = src[d];
  };
  put(lo(0), buf);
  put(hi(n - 1), buf + 4 * (n - 1));
  for (int r = 1; r < n; ++r) {
    for (int k = 0; k < n - r; ++k)
      for (int d = 0; d < 4; ++d) buf[4 * k + d] = (1 - c) * buf[4 * k + d] + c * buf[4 * (k + 1) + d];
    put(lo(r), buf);
    put(hi(n - 1 - r), buf + 4 * (n - 1 - r));
  }
}

// The ends of the knot spans of an open-ended knot vector (len + order knots): the
// distinct knots from the domain's start to its end (two equal values for an empty
// domain).
std::vector<double> SpanBreaks(const double *knots, int order, int len);

// Bezier extraction of one direction of point lines. `lines` lines of `len` points of
// `dim` values each (line l, point i, value d at (l * len + i) * dim + d) over an
// open-ended knot vector of len + order knots. Out: `breaks` holds the span ends
// (spans + 1 values) and `bezier` the spans' Bezier points, line l of span s at
// ((s * lines + l) * order + i) * dim + d.
void DecomposeLines(const double *pts, int lines, int len, int dim, const double *knots, int order,
                    std::vector<double> *breaks, std::vector<double> *bezier);

// Receives the triangles (and grid cells) of a surface method, counter-clockwise in
// (u, v).
class TriangleSink {
public:
  virtual ~TriangleSink() = default;
  virtual void Triangle(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c) = 0;
  // A grid cell a, b, c, d; by default two triangles (EmitCellTriangles).
  virtual void Quad(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c, const SrfPoint &d);
};

// Two triangles of a cell split along its shorter diagonal, or along the other one when
// the shorter one folds the cell (the triangles' normals opposed).
void EmitCellTriangles(TriangleSink &sink, const SrfPoint &a, const SrfPoint &b, const SrfPoint &c,
                       const SrfPoint &d);

// The emitters that build the result polygons (see SurfaceToPolygons): planes,
// orientation by the surface normal, vertex normals, "uvvals", degenerate polygons, the
// force-triangles switch and the triangle filter. Finish applies the clean-up and
// returns the chain (latest polygon first).
class PolygonEmitter : public TriangleSink {
public:
  PolygonEmitter(bool computeUV, bool computeNormals);
  ~PolygonEmitter() override;
  void Triangle(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c) override;
  void Quad(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c, const SrfPoint &d) override;
  GeomPolygon *Finish();

private:
  // Builds, orients and stores a polygon of n corners; marks it degenerate instead when
  // `degenerate` (only called then with the keep switch on).
  void Emit(const SrfPoint *const *corners, int n, bool degenerate);
  bool computeUV_, computeNormals_, circular_, keepDegenerate_, forceTriangles_;
  GeomPolygon *head_ = nullptr;
};

// The uniform method on a surface of any form; `fineness` is at least 1.
void UniformSurface(const FreeformSurface *srf, double fineness, bool fourPerFlat, bool computeNormals,
                    TriangleSink &sink);
// The adaptive method; `tolerance` is positive.
void AdaptiveSurface(const SurfaceData &s, double tolerance, bool computeNormals, TriangleSink &sink);

// The uniform or the adaptive method on srf (whose SurfaceData is `data`), with the
// parameter guarded; false when the surface cannot be prepared (error reported).
bool ApproximateSurface(const FreeformSurface *srf, const SurfaceData &data, bool fourPerFlat, double value,
                        bool computeNormals, bool optimal, TriangleSink &sink);

// The guards of the approximation parameters: the value itself when usable, else the
// floor, with a warning naming what was raised.
double GuardTolerance(double tolerance, double floor);
double GuardFineness(double fineness);

// Where a flatness test splits a patch or a curve piece, as a fraction of its domain.
constexpr double SPLIT_FRACTION = 0.5000301019602807;

} // namespace tess
