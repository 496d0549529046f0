// Curves and iso-curves to polylines.
#include "kernel/errors.h"
#include "kernel/freeform_internal.h"
#include "kernel/log.h"
#include "kernel/tessellate.h"
#include "kernel/tessellate_internal.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace {

using Point3 = std::array<double, 3>;

// Domains shorter than this become one segment between the end control points.
constexpr double kShortDomain = 0.001;
// Adaptive tolerances are at least this part of the curve's size.
constexpr double kCurveRelativeTolerance = 1e-7;
// Depth of the adaptive halving of one Bezier span; rational spans whose weights change
// sign are halved at least kMixedWeightDepth times before their control polygon counts.
constexpr int kMaxCurveDepth = 30;
constexpr int kMixedWeightDepth = 10;

// The adaptive tolerance of a call: a value that is not a positive number is raised (once
// per call, with a warning) to the least the curve allows, 1e-7 of its size.
double CurveTolerance(double value) {
  // NaN fails both comparisons and positive infinity fails the second, so both take the warning
  // path along with zero and negative values.
  if (value > 0 && value <= DBL_MAX) return value;
  LogMessage(LOG_WARNING, "Approximation tolerance %g is too small, raised to %g of the curve's size\n",
             value, kCurveRelativeTolerance);
  // DBL_MIN is a marker below any real floor: AdaptivePolyline takes the maximum of it and 1e-7 of
  // the control-point box, which turns it into the relative floor for each piece.
  return DBL_MIN;
}

bool IsCurveForm(int form) {
  return form == GeomForm::BezierCurve || form == GeomForm::BsplineCurve || form == GeomForm::PowerCurve;
}

// Copies the points in order into a new FfPolyline; if NewFfPolyline fails, no points are copied
// and null is returned.
FfPolyline *MakePolyline(const std::vector<Point3> &pts) {
  FfPolyline *pl = NewFfPolyline(static_cast<int>(pts.size()));
  if (pl)
    for (size_t i = 0; i < pts.size(); ++i) std::copy(pts[i].begin(), pts[i].end(), pl->points[i]);
  return pl;
}

// Appends chain b after chain a; returns the head.
FfPolyline *Concat(FfPolyline *a, FfPolyline *b) {
  // With an empty first chain, b is the whole result. Otherwise a is walked to its tail, so each
  // append costs a's length.
  if (!a) return b;
  FfPolyline *t = a;
  while (t->next) t = t->next;
  t->next = b;
  return a;
}

// Knots non-decreasing and finite, control values finite: what the approximations index
// and compare by.
bool CurveIsUsable(const FreeformCurve *c) {
  // Checks every knot, including the end knots, because the decomposition and the knot searches
  // index and compare them.
  int n = CurveKnotCount(c);
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(c->knots[i]) || (i > 0 && c->knots[i] < c->knots[i - 1])) {
      CagdReportError(CAGD_ERR_KNOT_NOT_ORDERED);
      return false;
    }
  // Row 0 holds the weights and is checked only for rational point types; for integral types the
  // loop starts at the first coordinate row.
  for (int a = PointTypeIsRational(c->pointType) ? 0 : 1; a <= PointTypeCoords(c->pointType); ++a)
    for (int i = 0; i < c->length; ++i)
      if (!std::isfinite(c->points[a][i])) {
        CagdReportError(CAGD_ERR_INVALID_CRV);
        return false;
      }
  return true;
}

class CurveAdaptive {
public:
  explicit CurveAdaptive(double tol) : tol_(tol) {}
  // Halves a Bezier span (homogeneous points, four values each) until its control
  // polygon lies within the tolerance of its chord; appends the end points.
  void Span(std::vector<double> &P, int order, int depth) {
    // The mixed-weight test runs only in the first kMixedWeightDepth levels. After that, a span is
    // judged by its flatness even when its weights still change sign, so the recursion stays
    // bounded.
    bool mixed = false;
    if (depth < kMixedWeightDepth) {
      bool pos = true, neg = true;
      for (int i = 0; i < order; ++i) {
        pos = pos && P[4 * i] > 0;
        neg = neg && P[4 * i] < 0;
      }
      mixed = !pos && !neg;
    }
    // Each finished span appends only its end point, because its start is the previous span's end
    // or the seeded start point. A flat cubic span adds one point; a span halved twice adds four.
    if (!mixed && (depth >= kMaxCurveDepth || budgetHit() || Flat(P, order))) {
      Point3 e;
      tess::Homog4ToE3(&P[4 * (order - 1)], e.data());
      points.push_back(e);
      return;
    }
    std::vector<double> lo(P.size()), hi(P.size());
    // The two halves split at parameter fraction 0.5. The lo half is walked before the hi half, so
    // points come out in increasing parameter order.
    tess::SplitBezierPoints(
        P.data(), order, 0.5, [&](int k) { return &lo[4 * k]; }, [&](int k) { return &hi[4 * k]; });
    P.clear();
    Span(lo, order, depth + 1);
    Span(hi, order, depth + 1);
  }
  // Once the limit is reached, every later span still appends its end point, so the polyline still
  // reaches the curve's end.
  bool budgetHit() const { return static_cast<int>(points.size()) >= TESS_MAX_POLYLINE_POINTS; }
  std::vector<Point3> points;

private:
  // Measures each inner control point's distance to the chord from the first to the last point,
  // with the chord parameter clamped to 0..1. A chord shorter than 1e-14 falls back to the
  // distance from the first point.
  bool Flat(const std::vector<double> &P, int order) const {
    Point3 a, b;
    tess::Homog4ToE3(&P[0], a.data());
    tess::Homog4ToE3(&P[4 * (order - 1)], b.data());
    double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double L2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    for (int i = 1; i + 1 < order; ++i) {
      double e[3];
      tess::Homog4ToE3(&P[4 * i], e);
      double ap[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]};
      double t =
          L2 >= 1e-28 ? std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / L2, 0.0, 1.0) : 0.0;
      // The negated comparison counts a NaN distance as not flat.
      if (!(std::hypot(ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]) <= tol_)) return false;
    }
    return true;
  }
  double tol_;
};

FfPolyline *AdaptivePolyline(const FreeformCurve *crv, double value) {
  // Brings the curve to B-spline form with a P3 or E3 point type, so every control point fills
  // four homogeneous values for DecomposeLines.
  FreeformCurve *bsp = BezierToBspline(crv);
  if (!bsp) return nullptr;
  int pt = PointTypeIsRational(bsp->pointType) ? PointType::P3 : PointType::E3;
  FreeformCurve *c = bsp->pointType == pt ? bsp : CoercePointType(bsp, pt);
  // When coercion made a copy, the intermediate B-spline is freed here; when no copy was needed, c
  // and bsp are the same curve and it is freed after decomposition.
  if (c != bsp) FreeCurve(bsp);
  if (!c) return nullptr;
  int n = c->length, order = c->order;
  std::vector<double> pts(4 * static_cast<size_t>(n));
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int i = 0; i < n; ++i) {
    // Integral curves have no weight row, so their weight is 1.
    pts[4 * i] = c->points[0] ? c->points[0][i] : 1.0;
    for (int k = 1; k <= 3; ++k) pts[4 * i + k] = c->points[k][i];
    double e[3];
    tess::Homog4ToE3(&pts[4 * i], e);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], e[k]);
      hi[k] = std::max(hi[k], e[k]);
    }
  }
  // The size is the largest side of the box around the Euclidean control points. An extent of 50
  // gives a floor of 5e-6, so a requested 1e-9 becomes 5e-6.
  double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  double floor = std::max(kCurveRelativeTolerance * extent, DBL_MIN);
  double tol = std::max(value, floor); // value is positive (CurveTolerance)
  std::vector<double> breaks, bez;
  // The curve is treated as one line of n four-value points. breaks holds the span boundaries and
  // bez holds order points per span, giving breaks.size() - 1 spans.
  tess::DecomposeLines(pts.data(), 1, n, 4, c->knots, order, &breaks, &bez);
  FreeCurve(c);
  CurveAdaptive adaptive(tol);
  Point3 start;
  // The curve's start point is added once; each span then appends only the points after its own
  // start.
  tess::Homog4ToE3(&bez[0], start.data());
  adaptive.points.push_back(start);
  size_t spanSize = 4 * static_cast<size_t>(order);
  for (size_t s = 0; s + 1 < breaks.size(); ++s) {
    std::vector<double> span(bez.begin() + s * spanSize, bez.begin() + (s + 1) * spanSize);
    adaptive.Span(span, order, 0);
  }
  if (adaptive.budgetHit())
    LogMessage(LOG_WARNING,
               "Approximation of a curve stopped at %d points; raise the tolerance for a finer "
               "result\n",
               TESS_MAX_POLYLINE_POINTS);
  return MakePolyline(adaptive.points);
}

// The control polygon of a floating B-spline after inserting the sorted knots X (inside
// its domain) all at once, in time linear in the result.
FfPolyline *RefinedControlPolygon(const FreeformCurve *crv, const std::vector<double> &X) {
  int pt = PointTypeIsRational(crv->pointType) ? PointType::P3 : PointType::E3;
  FreeformCurve *c = CoercePointType(crv, pt);
  if (!c) return nullptr;
  // p is the degree, r + 1 is the number of new knots, n is the last control index and m is the
  // last old knot index.
  const int len = c->length, p = c->order - 1, r = static_cast<int>(X.size()) - 1, n = len - 1, m = n + p + 1;
  const double *U = c->knots;
  std::vector<double> P(4 * static_cast<size_t>(len)), Q(4 * static_cast<size_t>(len + r + 1)),
      Ubar(static_cast<size_t>(m + r + 2));
  for (int i = 0; i < len; ++i) {
    P[4 * i] = c->points[0] ? c->points[0][i] : 1.0;
    for (int k = 1; k <= 3; ++k) P[4 * i + k] = c->points[k][i];
  }
  auto copy = [&](double *dst, const double *src) { std::copy(src, src + 4, dst); };
  // Control points up to a - p and from b - 1 on, and knots up to a and from b + p on, are
  // unaffected by the insertion. They are copied directly, and the upper ones are shifted by r +
  // 1.
  int a = ffi::FindSpan(U, p, n, X[0]), b = ffi::FindSpan(U, p, n, X[r]) + 1;
  for (int j = 0; j <= a - p; ++j) copy(&Q[4 * j], &P[4 * j]);
  for (int j = b - 1; j <= n; ++j) copy(&Q[4 * (j + r + 1)], &P[4 * j]);
  for (int j = 0; j <= a; ++j) Ubar[j] = U[j];
  for (int j = b + p; j <= m; ++j) Ubar[j + r + 1] = U[j];
  int i = b + p - 1, k = b + p + r;
  // New knots are inserted from the largest down while old knots and control points are walked
  // backward. When alpha is 0 (a repeated knot), the point is copied instead of blended.
  for (int j = r; j >= 0; --j) {
    while (X[j] <= U[i] && i > a) {
      copy(&Q[4 * (k - p - 1)], &P[4 * (i - p - 1)]);
      Ubar[k] = U[i];
      --k;
      --i;
    }
    copy(&Q[4 * (k - p - 1)], &Q[4 * (k - p)]);
    for (int l = 1; l <= p; ++l) {
      int ind = k - p + l;
      double alpha = Ubar[k + l] - X[j];
      if (alpha == 0.0) {
        copy(&Q[4 * (ind - 1)], &Q[4 * ind]);
      } else {
        alpha /= Ubar[k + l] - U[i - p + l];
        for (int d = 0; d < 4; ++d)
          Q[4 * (ind - 1) + d] = alpha * Q[4 * (ind - 1) + d] + (1 - alpha) * Q[4 * ind + d];
      }
    }
    Ubar[k] = X[j];
    --k;
  }
  FreeCurve(c);
  std::vector<Point3> pts(static_cast<size_t>(len + r + 1));
  // The refined polygon has len + r + 1 points, converted back to Euclidean coordinates.
  for (size_t q = 0; q < pts.size(); ++q) tess::Homog4ToE3(&Q[4 * q], pts[q].data());
  return MakePolyline(pts);
}

FfPolyline *UniformPolyline(const FreeformCurve *crv, double value) {
  // A NaN or infinite fineness counts as 2. Truncation gives 7 points for 7.9, and anything below
  // 2 gives 2.
  double v = std::isfinite(value) ? value : 2.0;
  if (v > TESS_MAX_POLYLINE_POINTS) {
    LogMessage(LOG_WARNING, "Approximation fineness %g is too large, lowered to %d\n", v,
               TESS_MAX_POLYLINE_POINTS);
    v = TESS_MAX_POLYLINE_POINTS;
  }
  int n = static_cast<int>(std::max(v, 2.0));
  // Bezier and power curves, with power curves converted to Bezier first, are sampled at
  // parameters i / (n - 1). An order-2 curve is a segment, so its two ends are enough.
  if (crv->form != GeomForm::BsplineCurve) {
    FreeformCurve *bez = crv->form == GeomForm::PowerCurve ? PowerToBezier(crv) : nullptr;
    const FreeformCurve *c = bez ? bez : crv;
    if (!c) return nullptr;
    if (c->order == 2) n = 2;
    std::vector<Point3> pts(n);
    for (int i = 0; i < n; ++i) EvalCurveE3(c, static_cast<double>(i) / (n - 1), pts[i].data());
    FreeCurve(bez);
    return MakePolyline(pts);
  }
  int m = crv->length;
  // A linear B-spline, or one with at least n control points, returns its control polygon as it
  // is.
  if (crv->order <= 2 || m >= n) return ControlPolygon(crv);
  // Fewer control points than asked for: refine uniformly until there are n.
  double tmin, tmax;
  CurveDomain(crv, &tmin, &tmax);
  // Places n - m knots evenly inside the domain. For a 0..1 domain with m = 4 and n = 7, the knots
  // are 0.25, 0.5 and 0.75, giving 4 + 3 = 7 points.
  std::vector<double> knots(n - m);
  for (int i = 0; i < n - m; ++i) knots[i] = tmin + (tmax - tmin) * (i + 1) / (n - m + 1);
  return RefinedControlPolygon(crv, knots);
}

// One curve that is open-ended when it is a B-spline.
FfPolyline *PiecePolylines(const FreeformCurve *c, bool optimal, double value) {
  double tmin, tmax;
  CurveDomain(c, &tmin, &tmax);
  // A nearly empty domain becomes one segment between the end control points, which are the
  // curve's ends because the B-spline is open-ended.
  if (c->form == GeomForm::BsplineCurve && tmax - tmin < kShortDomain) {
    std::vector<Point3> pts(2);
    CoerceCtlPtToE3(c->pointType, c->points, 0, pts[0].data());
    CoerceCtlPtToE3(c->pointType, c->points, c->length - 1, pts[1].data());
    return MakePolyline(pts);
  }
  double t;
  // Splits at a tangent break and recurses on both halves, so every piece is tangent-continuous.
  // If subdivision fails, the curve is approximated whole.
  if (c->form == GeomForm::BsplineCurve && KnotC1Discontinuity(c->knots, c->length, c->order, &t)) {
    FreeformCurve *halves = SubdivideCurve(c, t);
    if (halves) {
      FfPolyline *a = PiecePolylines(halves, optimal, value);
      FfPolyline *b = PiecePolylines(halves->next, optimal, value);
      FreeCurveChain(halves);
      return Concat(a, b);
    }
  }
  // Order-2 curves already are polylines, so only higher orders take the adaptive path.
  if (optimal && c->order > 2) return AdaptivePolyline(c, value);
  return UniformPolyline(c, value);
}

} // namespace

FfPolyline *CurveToFfPolylines(const FreeformCurve *crv, bool optimal, double value) {
  if (!crv) return nullptr;
  if (!IsCurveForm(crv->form)) {
    CagdReportError(CAGD_ERR_UNDEF_CRV);
    return nullptr;
  }
  if (!CurveIsUsable(crv)) return nullptr;
  FreeformCurve *open = nullptr;
  // Floating B-splines are made open-ended first, so PiecePolylines can take the end control
  // points as the curve's ends.
  if (crv->form == GeomForm::BsplineCurve && !CurveIsOpenEnd(crv)) {
    open = OpenEnd(crv);
    if (!open) return nullptr;
  }
  // The tolerance is settled once here, so its warning is logged once per call rather than once
  // per piece.
  FfPolyline *result = PiecePolylines(open ? open : crv, optimal, optimal ? CurveTolerance(value) : value);
  FreeCurve(open);
  return result;
}

GeomPolygon *CurveToPolyline(const FreeformCurve *crv, bool optimal, double value) {
  FfPolyline *pls = CurveToFfPolylines(crv, optimal, value);
  GeomPolygon *polys = PolylinesToPolys(pls);
  FreeFfPolylineChain(pls);
  return polys;
}

GeomPolygon *PolylinesToPolys(FfPolyline *polylines) {
  // The attribute id is looked up once per process.
  static const AttrId paramId = AttrNameId("Param");
  GeomPolygon *head = nullptr, **tail = &head;
  for (FfPolyline *pl = polylines; pl; pl = pl->next) {
    if (pl->length < 2) continue;
    const double *params = nullptr;
    // The pointer array is read but left to its owner. The attribute is removed before the
    // attributes are copied, so it never reaches the polygon.
    if (Attribute *a = FindAttr(pl->attrs, "SaveParamVals")) {
      if (a->kind == AttrKind::Pointer) params = static_cast<const double *>(a->value.ptr);
      RemoveAttr(&pl->attrs, "SaveParamVals");
    }
    GeomVertex *first = nullptr;
    // Vertices are built from back to front, each placed before the previous head, so the finished
    // list runs in point order.
    for (int i = pl->length - 1; i >= 0; --i) {
      GeomVertex *v = NewVertex(first);
      std::copy(pl->points[i], pl->points[i] + 3, v->coord);
      if (params) SetRealAttrById(&v->attrs, paramId, params[i]);
      first = v;
    }
    GeomPolygon *p = NewPolygon(0, first, nullptr);
    p->attrs = CopyAttrs(pl->attrs);
    *tail = p;
    tail = &p->next;
  }
  return head;
}

// ---- Iso-curves

namespace {

constexpr int kMaxIsolines = 10000;

// Iso-curves of one tangent-continuous piece.
FfPolyline *PieceIsolines(const FreeformSurface *s, int uCount, int vCount, bool optimal, double value) {
  // Splitting first means the counts apply per piece. A surface with one tangent break gets uCount
  // curves on each half, including both curves on the shared boundary.
  if (FreeformSurface *halves = tess::SplitAtTangentBreak(s)) {
    FfPolyline *a = PieceIsolines(halves, uCount, vCount, optimal, value);
    FfPolyline *b = PieceIsolines(halves->next, uCount, vCount, optimal, value);
    FreeSurfaceChain(halves);
    return Concat(a, b);
  }
  double umin, umax, vmin, vmax;
  SurfaceDomain(s, &umin, &umax, &vmin, &vmax);
  FfPolyline *result = nullptr;
  for (int dir : {CONST_U_DIR, CONST_V_DIR}) {
    bool u = dir == CONST_U_DIR;
    int count = u ? uCount : vCount;
    double lo = u ? umin : vmin, hi = u ? umax : vmax;
    for (int i = 0; i < count; ++i) {
      // A single curve sits at the middle of the domain. Otherwise the curves step evenly, with
      // min holding the last one at hi despite rounding; lo 0, hi 1 and count 3 give 0, 0.5 and 1.
      double t = count == 1 ? 0.5 * (lo + hi) : std::min(lo + i * (hi - lo) / (count - 1), hi);
      FreeformCurve *iso = IsoCurve(s, t, dir);
      if (!iso) continue;
      result = Concat(result, CurveToFfPolylines(iso, optimal, value));
      FreeCurve(iso);
    }
  }
  return result;
}

int IsolineCount(int count, int order, int length) {
  // A count of -k gives k curves for order below 3, otherwise (length + k) / 2. For example, k = 2
  // with length 8 gives 5.
  if (count < 0) count = order < 3 ? -count : (length - count) / 2;
  if (count > kMaxIsolines) {
    LogMessage(LOG_WARNING, "Approximation: %d iso-curves are too many, lowered to %d\n", count,
               kMaxIsolines);
    count = kMaxIsolines;
  }
  // A count that ends up negative draws no curves in that direction.
  return std::max(count, 0);
}

} // namespace

GeomPolygon *SurfaceToIsolines(const FreeformSurface *srf, int uCount, int vCount, bool optimal,
                               double value) {
  if (!srf) return nullptr;
  if (srf->form != GeomForm::BezierSurface && srf->form != GeomForm::BsplineSurface &&
      srf->form != GeomForm::PowerSurface) {
    CagdReportError(CAGD_ERR_UNDEF_SRF);
    return nullptr;
  }
  // The surface is checked through MakeSurfaceData before anything else, and a failed check
  // returns null.
  tess::SurfaceData data; // validates the surface and tells whether it closes on itself
  if (!tess::MakeSurfaceData(srf, &data)) return nullptr;
  // Every B-spline surface goes through OpenEnd before the counts are read from its orders and
  // lengths.
  FreeformSurface *open = srf->form == GeomForm::BsplineSurface ? OpenEnd(srf) : nullptr;
  const FreeformSurface *s = open ? open : srf;
  if (!s) return nullptr;
  uCount = IsolineCount(uCount, s->uOrder, s->uLength);
  vCount = IsolineCount(vCount, s->vOrder, s->vLength);
  if (uCount == 0 && vCount == 0) {
    // The default of 2 puts one curve at each end of the domain. A direction that closes on itself
    // gets none.
    uCount = tess::SurfaceClosedIn(data, true) ? 0 : 2;
    vCount = tess::SurfaceClosedIn(data, false) ? 0 : 2;
  }
  FfPolyline *pls = PieceIsolines(s, uCount, vCount, optimal, optimal ? CurveTolerance(value) : value);
  FreeSurface(open);
  GeomPolygon *polys = PolylinesToPolys(pls);
  FreeFfPolylineChain(pls);
  return polys;
}
