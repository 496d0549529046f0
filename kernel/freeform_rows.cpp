// Knot insertion, regions, order raising and reversal on row bundles, and the
// conversions between curves / surface directions and bundles.
#include "kernel/errors.h"
#include "kernel/freeform_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ffi {

namespace {

// Binomial coefficient as a double.
double Binomial(int n, int k) {
  if (k < 0 || k > n) return 0.0;
  // Uses the smaller of k and n - k; each step r * (n - k + i) / i stays a whole binomial, e.g.
  // C(5, 2): 4, then 4 * 5 / 2 = 10. Out-of-range k gives 0.
  k = std::min(k, n - k);
  double r = 1.0;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// Knot vectors from files may be anything: the row operations index by knot order, so
// they take only non-decreasing finite vectors.
bool KnotsAscending(const double *k, int count) {
  // Equal neighbours pass, so repeated knots are allowed; infinities and NaN fail.
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(k[i]) || (i > 0 && k[i] < k[i - 1])) {
      CagdReportError(CAGD_ERR_KNOT_NOT_ORDERED);
      return false;
    }
  return true;
}

// Periodic rows carry order - 1 extra knots, e.g. length 5, order 3: 8 knots open, 10 periodic.
int KnotCount(const Rows &r) { return r.length + r.order + (r.periodic ? r.order - 1 : 0); }

int Multiplicity(const std::vector<double> &k, double t) {
  // Counts exact matches only, which is why callers snap t with SnapToKnot first.
  return static_cast<int>(std::count(k.begin(), k.end(), t));
}

// An existing knot within KNOT_EPS of t, else t.
double SnapToKnot(const std::vector<double> &k, double t) {
  // Returns the first knot in vector order within KNOT_EPS.
  for (double v : k)
    if (std::fabs(v - t) < KNOT_EPS) return v;
  return t;
}

// Applies an order x order matrix to every line of `order` values along one direction.
// M is row-major: y_i = sum_k M[i][k] x_k.
void ApplyAlongLines(double *const arrays[], int count, int uLen, int vLen, int dir,
                     const std::vector<double> &M) {
  // A line spans the full length along dir, so that length must equal the matrix size. U lines are
  // contiguous and start at l * uLen; V lines start at l with stride uLen.
  int order = dir == CONST_V_DIR ? vLen : uLen;
  int lines = dir == CONST_V_DIR ? uLen : vLen;
  size_t stride = dir == CONST_V_DIR ? static_cast<size_t>(uLen) : 1;
  std::vector<double> x(order), y(order);
  for (int a = 0; a < count; ++a) {
    double *P = arrays[a];
    // Null coordinate arrays are skipped.
    if (!P) continue;
    for (int l = 0; l < lines; ++l) {
      double *base = dir == CONST_V_DIR ? P + l : P + static_cast<size_t>(l) * uLen;
      // Copied to x first because each output depends on every input of the line.
      for (int i = 0; i < order; ++i) x[i] = base[i * stride];
      for (int i = 0; i < order; ++i) {
        double s = 0.0;
        for (int k = 0; k < order; ++k) s += M[static_cast<size_t>(i) * order + k] * x[k];
        y[i] = s;
      }
      for (int i = 0; i < order; ++i) base[i * stride] = y[i];
    }
  }
}

} // namespace

void PowerToBezierLines(double *const arrays[], int count, int uLen, int vLen, int dir) {
  // The whole line is one polynomial of degree n = order - 1; e.g. n = 2: b0 = a0, b1 = a0 + a1 /
  // 2, b2 = a0 + a1 + a2.
  int order = dir == CONST_V_DIR ? vLen : uLen, n = order - 1;
  std::vector<double> M(static_cast<size_t>(order) * order, 0.0);
  // b_i = sum_{k <= i} C(i, k) / C(n, k) a_k
  for (int i = 0; i < order; ++i)
    for (int k = 0; k <= i; ++k) M[static_cast<size_t>(i) * order + k] = Binomial(i, k) / Binomial(n, k);
  ApplyAlongLines(arrays, count, uLen, vLen, dir, M);
}

void BezierToPowerLines(double *const arrays[], int count, int uLen, int vLen, int dir) {
  // Inverse of PowerToBezierLines; for n = 2: a0 = b0, a1 = 2 (b1 - b0), a2 = b0 - 2 b1 + b2,
  // which recovers the a of that example.
  int order = dir == CONST_V_DIR ? vLen : uLen, n = order - 1;
  std::vector<double> M(static_cast<size_t>(order) * order, 0.0);
  // a_k = C(n, k) sum_{i <= k} (-1)^(k - i) C(k, i) b_i
  for (int k = 0; k < order; ++k)
    for (int i = 0; i <= k; ++i)
      M[static_cast<size_t>(k) * order + i] = Binomial(n, k) * Binomial(k, i) * ((k - i) % 2 ? -1.0 : 1.0);
  ApplyAlongLines(arrays, count, uLen, vLen, dir, M);
}

// Non-periodic rows span knots[order - 1] to knots[length]; periodic rows, whose knot vector is
// order - 1 longer, end at knots[length + order - 1].
void RowsDomain(const Rows &r, double *tmin, double *tmax) {
  *tmin = r.knots[r.order - 1];
  *tmax = r.knots[r.periodic ? r.length + r.order - 1 : r.length];
}

bool RowsIsOpenEnd(const Rows &r) {
  // Periodic rows never count as open-ended.
  return !r.periodic && KnotVectorIsOpenEnd(r.knots.data(), r.length, r.order);
}

void RowsUnroll(Rows &r) {
  if (!r.periodic) return;
  // Appends copies of the first order - 1 points, e.g. length 5, order 3: P0..P4, P0, P1; the
  // knots stay, since the floating count (length + order - 1) + order equals the periodic one.
  int n = r.length, extra = r.order - 1;
  std::vector<double> pts(static_cast<size_t>(r.dim) * (n + extra));
  for (int d = 0; d < r.dim; ++d) {
    const double *src = r.row(d);
    double *dst = pts.data() + static_cast<size_t>(d) * (n + extra);
    for (int i = 0; i < n + extra; ++i) dst[i] = src[i % n];
  }
  r.pts.swap(pts);
  r.length = n + extra;
  r.periodic = false;
}

void RowsInsertKnot(Rows &r, double t) {
  // Treats the rows as floating; every caller here unrolls or cuts the rows before inserting.
  int n = r.length, p = r.order - 1;
  const std::vector<double> &k = r.knots;
  // Snapping makes a t within KNOT_EPS of a knot equal to it, so multiplicities stay exact.
  t = SnapToKnot(k, t);
  int s = p;
  // s becomes the last index in [p, n - 1] with k[s] <= t; the while loop then moves s only when s
  // is n - 1 and k[n - 1] equals k[n], stepping back to a non-empty span.
  for (int i = p; i <= n - 1; ++i)
    if (k[i] <= t) s = i;
  while (s > p && !(k[s] < k[s + 1])) --s;
  std::vector<double> pts(static_cast<size_t>(r.dim) * (n + 1));
  for (int d = 0; d < r.dim; ++d) {
    const double *P = r.row(d);
    double *Q = pts.data() + static_cast<size_t>(d) * (n + 1);
    // Points up to s - p stay, points s - p + 1..s blend with a = (t - k[i]) / (k[i + p] - k[i]),
    // later ones shift up by one; e.g. order 2, knots 0 0 1 1, t 0.5: s 1, points P0, (P0 + P1) /
    // 2, P1.
    for (int i = 0; i <= s - p; ++i) Q[i] = P[i];
    for (int i = std::max(s - p + 1, 0); i <= s; ++i) {
      double den = k[i + p] - k[i];
      // A zero-width span takes a = 0 and copies P[i - 1].
      double a = den > 1e-20 ? (t - k[i]) / den : 0.0;
      Q[i] = a * P[i] + (1.0 - a) * P[i - 1];
    }
    for (int i = s + 1; i <= n; ++i) Q[i] = P[i - 1];
  }
  r.pts.swap(pts);
  // Inserted right after k[s], which keeps the vector sorted; in the example the knots become 0 0
  // 0.5 1 1.
  r.knots.insert(r.knots.begin() + s + 1, t);
  r.length = n + 1;
}

bool RowsRegion(const Rows &src, double t1, double t2, Rows &out) {
  // Works on an unrolled copy, so src is unchanged and periodic input is cut as floating.
  Rows r = src;
  RowsUnroll(r);
  double tmin, tmax;
  RowsDomain(r, &tmin, &tmax);
  // Bounds are ordered and clamped into the domain before the width check.
  if (t1 > t2) std::swap(t1, t2);
  t1 = std::clamp(t1, tmin, tmax);
  t2 = std::clamp(t2, tmin, tmax);
  if (!(t2 - t1 >= KNOT_EPS)) {
    CagdReportError(CAGD_ERR_DOMAIN_TOO_SMALL);
    return false;
  }
  t1 = SnapToKnot(r.knots, t1);
  // Each end is inserted until it appears order times; open domain ends already do. E.g. order 3,
  // knots 0 0 0 1 1 1, region [0.2, 0.6]: three 0.2s, then three 0.6s, giving 9 points.
  for (int m = Multiplicity(r.knots, t1); m < r.order; ++m) RowsInsertKnot(r, t1);
  t2 = SnapToKnot(r.knots, t2);
  if (!(t2 - t1 >= KNOT_EPS)) { // both ends snapped onto one knot
    CagdReportError(CAGD_ERR_DOMAIN_TOO_SMALL);
    return false;
  }
  for (int m = Multiplicity(r.knots, t2); m < r.order; ++m) RowsInsertKnot(r, t2);
  int last1 = static_cast<int>(std::find(r.knots.rbegin(), r.knots.rend(), t1).base() - r.knots.begin()) - 1;
  int first2 = static_cast<int>(std::find(r.knots.begin(), r.knots.end(), t2) - r.knots.begin());
  // a starts the last order copies of t1 and b ends the first order copies of t2, so the cut keeps
  // t1 x order, the interior knots and t2 x order; in the example last1 5, first2 6, a 3, b 8,
  // length 3.
  int a = last1 - r.order + 1, b = first2 + r.order - 1;
  out.order = r.order;
  out.periodic = false;
  out.length = b - a + 1 - r.order;
  out.knots.assign(r.knots.begin() + a, r.knots.begin() + b + 1);
  out.dim = r.dim;
  out.pts.resize(static_cast<size_t>(out.dim) * out.length);
  for (int d = 0; d < r.dim; ++d) std::copy(r.row(d) + a, r.row(d) + a + out.length, out.row(d));
  return true;
}

void RowsRaiseOrder(Rows &r, int order) {
  double tmin, tmax;
  RowsDomain(r, &tmin, &tmax);
  Rows open; // exactly `order` end knots, so every other knot is interior
  // Cutting the full domain first makes both ends open; if the order is not raised this open copy
  // is the result, and a failed cut leaves r unchanged.
  if (!RowsRegion(r, tmin, tmax, open)) return;
  if (order <= open.order) {
    r = open;
    return;
  }
  int p = open.order - 1;
  // Bezier extraction: every interior knot at least p times.
  std::vector<double> interior;
  // Collects each distinct interior knot once, skipping the order end knots on each side.
  for (int i = open.order; i < open.length; ++i)
    if (interior.empty() || interior.back() != open.knots[i]) interior.push_back(open.knots[i]);
  for (double u : interior)
    for (int m = Multiplicity(open.knots, u); m < p; ++m) RowsInsertKnot(open, u);
  // Segments: start index, and whether the next segment shares its first point.
  struct Segment {
    int start;
    bool sharedWithNext;
  };
  std::vector<Segment> segs;
  std::vector<double> breaks = {open.knots[p]};
  int start = 0;
  for (double u : interior) {
    int m = Multiplicity(open.knots, u);
    // Multiplicity exactly p makes the next segment start on this one's last point; a higher one
    // advances start past it, leaving the segments apart.
    segs.push_back({start, m == p});
    breaks.push_back(u);
    start += m;
  }
  segs.push_back({start, false});
  breaks.push_back(open.knots[open.length]);
  int nseg = static_cast<int>(segs.size());
  int q = order - 1;
  // Control points of the raised segments, shared points written once.
  int total = 0;
  // Each raised segment has order points, one fewer when it shares its first point with the
  // previous segment.
  for (int s = 0; s < nseg; ++s) total += order - (s > 0 && segs[s - 1].sharedWithNext ? 1 : 0);
  Rows out;
  out.order = order;
  out.length = total;
  out.dim = open.dim;
  out.pts.resize(static_cast<size_t>(out.dim) * total);
  std::vector<double> seg(order), tmp(order);
  for (int d = 0; d < open.dim; ++d) {
    const double *P = open.row(d);
    double *Q = out.row(d);
    int w = 0;
    for (int s = 0; s < nseg; ++s) {
      for (int i = 0; i <= p; ++i) seg[i] = P[segs[s].start + i];
      // Each pass raises the degree by one with tmp[i] = i / (deg + 1) seg[i - 1] + (1 - i / (deg
      // + 1)) seg[i], keeping both end points; e.g. a line A, B becomes A, (A + B) / 2, B.
      for (int deg = p; deg < q; ++deg) {
        tmp[0] = seg[0];
        for (int i = 1; i <= deg; ++i) {
          double a = static_cast<double>(i) / (deg + 1);
          tmp[i] = a * seg[i - 1] + (1.0 - a) * seg[i];
        }
        tmp[deg + 1] = seg[deg];
        std::copy(tmp.begin(), tmp.begin() + deg + 2, seg.begin());
      }
      int from = s > 0 && segs[s - 1].sharedWithNext ? 1 : 0;
      for (int i = from; i < order; ++i) Q[w++] = seg[i];
    }
  }
  for (int i = 0; i < order; ++i) out.knots.push_back(breaks.front());
  // Junctions get q = order - 1 copies when shared and order otherwise, which with order copies at
  // each end gives total + order knots.
  for (int s = 0; s + 1 < nseg; ++s)
    for (int i = 0; i < (segs[s].sharedWithNext ? q : order); ++i) out.knots.push_back(breaks[s + 1]);
  for (int i = 0; i < order; ++i) out.knots.push_back(breaks.back());
  r = std::move(out);
}

void RowsReverse(Rows &r) {
  double tmin, tmax;
  RowsDomain(r, &tmin, &tmax);
  int count = KnotCount(r);
  std::vector<double> k(count);
  // Mirrors the knots about the domain midpoint, so the domain maps onto itself; e.g. on [0, 2] a
  // knot at 0.5 moves to 1.5.
  for (int i = 0; i < count; ++i) k[i] = tmin + tmax - r.knots[count - 1 - i];
  r.knots.swap(k);
  int n = r.length, p = r.order - 1;
  std::vector<double> line(n);
  for (int d = 0; d < r.dim; ++d) {
    double *P = r.row(d);
    // Non-periodic rows reverse plainly; periodic rows read P[(n + p - 1 - j) mod n], a cyclic
    // shift of that reversal, e.g. n 5, order 3: P1, P0, P4, P3, P2.
    for (int j = 0; j < n; ++j) line[j] = r.periodic ? P[((n + p - 1 - j) % n + n) % n] : P[n - 1 - j];
    std::copy(line.begin(), line.end(), P);
  }
}

void RowsEval(const Rows &r, double t, int domainError, double *out) {
  std::vector<double> N(r.order);
  std::vector<int> idx(r.order);
  DirSpec d{BASIS_BSPLINE, r.knots.data(), r.length, r.order, r.periodic ? 1 : 0};
  // DirBasis fills N with the basis values acting at t and idx with the points they weight,
  // returning their count; out needs r.dim entries.
  int n = DirBasis(d, t, domainError, N.data(), idx.data());
  for (int dd = 0; dd < r.dim; ++dd) {
    const double *P = r.row(dd);
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += N[i] * P[idx[i]];
    out[dd] = s;
  }
}

// ---- Conversions

bool CurveToRows(const FreeformCurve *crv, Rows &rows) {
  if (!crv || (crv->form != GeomForm::BezierCurve && crv->form != GeomForm::BsplineCurve &&
               crv->form != GeomForm::PowerCurve)) {
    CagdReportError(CAGD_ERR_UNDEF_CRV);
    return false;
  }
  int pt = crv->pointType, first = FirstArray(pt);
  rows.order = crv->order;
  rows.length = crv->length;
  // Only B-spline records can be periodic here.
  rows.periodic = crv->form == GeomForm::BsplineCurve && crv->periodic;
  rows.dim = ArrayCount(pt);
  rows.pts.resize(static_cast<size_t>(rows.dim) * rows.length);
  for (int d = 0; d < rows.dim; ++d)
    std::copy(crv->points[first + d], crv->points[first + d] + rows.length, rows.row(d));
  if (crv->form == GeomForm::BsplineCurve) {
    rows.knots.assign(crv->knots, crv->knots + CurveKnotCount(crv));
    // A B-spline with unordered or non-finite knots is rejected after its rows are filled.
    return KnotsAscending(rows.knots.data(), static_cast<int>(rows.knots.size()));
  }
  // Bezier and power curves get order zeros then order ones, the domain [0, 1] with open ends.
  rows.knots.assign(rows.order, 0.0);
  rows.knots.insert(rows.knots.end(), rows.order, 1.0);
  if (crv->form == GeomForm::PowerCurve) {
    std::vector<double *> arrays;
    for (int d = 0; d < rows.dim; ++d) arrays.push_back(rows.row(d));
    // Power coefficients become Bezier points in the rows only; the curve record is untouched.
    PowerToBezierLines(arrays.data(), rows.dim, rows.length, 1, CONST_U_DIR);
  }
  return true;
}

FreeformCurve *RowsToCurve(const Rows &rows, int pointType, bool asBezier) {
  // Bezier output needs one open segment, length equal to order and not periodic; otherwise the
  // result is a B-spline.
  bool bezier = asBezier && !rows.periodic && rows.length == rows.order && RowsIsOpenEnd(rows);
  FreeformCurve *c = bezier          ? NewBezierCurve(pointType, rows.length)
                     : rows.periodic ? NewPeriodicBsplineCurve(rows.length, rows.order, pointType)
                                     : NewBsplineCurve(rows.length, rows.order, pointType);
  if (!c) return nullptr;
  int first = FirstArray(pointType);
  // Stops at MAX_PT_SIZE so extra rows never write past the point arrays.
  for (int d = 0; d < rows.dim && first + d < MAX_PT_SIZE; ++d)
    std::copy(rows.row(d), rows.row(d) + rows.length, c->points[first + d]);
  // Copies as many knots as the new record holds.
  if (c->knots) std::copy(rows.knots.begin(), rows.knots.begin() + CurveKnotCount(c), c->knots);
  return c;
}

bool SurfaceToRows(const FreeformSurface *srf, int dir, Rows &rows) {
  // Power surfaces are rejected; callers convert them first with SurfaceAsBezierOrBspline.
  if (!srf || (srf->form != GeomForm::BezierSurface && srf->form != GeomForm::BsplineSurface)) {
    CagdReportError(CAGD_ERR_UNDEF_SRF);
    return false;
  }
  // Any dir other than CONST_V_DIR is treated as U.
  bool u = dir != CONST_V_DIR;
  int uLen = srf->uLength, vLen = srf->vLength;
  int pt = srf->pointType, first = FirstArray(pt), arrays = ArrayCount(pt);
  int other = u ? vLen : uLen;
  rows.order = u ? srf->uOrder : srf->vOrder;
  rows.length = u ? uLen : vLen;
  rows.periodic = srf->form == GeomForm::BsplineSurface && (u ? srf->uPeriodic : srf->vPeriodic);
  // Each coordinate array gives one row per line along dir, numbered a * other + l; grid point (i,
  // j) sits at i + j * uLength. E.g. a 4 x 3 grid with three arrays, dir V: 12 rows of 3 values.
  rows.dim = arrays * other;
  rows.pts.resize(static_cast<size_t>(rows.dim) * rows.length);
  for (int a = 0; a < arrays; ++a) {
    const double *P = srf->points[first + a];
    for (int l = 0; l < other; ++l) {
      double *R = rows.row(a * other + l);
      for (int i = 0; i < rows.length; ++i)
        R[i] = u ? P[i + static_cast<size_t>(l) * uLen] : P[l + static_cast<size_t>(i) * uLen];
    }
  }
  if (srf->form == GeomForm::BsplineSurface) {
    const double *k = u ? srf->uKnots : srf->vKnots;
    rows.knots.assign(k, k + SurfaceKnotCount(srf, u ? CONST_U_DIR : CONST_V_DIR));
    if (!KnotsAscending(rows.knots.data(), static_cast<int>(rows.knots.size()))) return false;
  } else {
    rows.knots.assign(rows.order, 0.0);
    rows.knots.insert(rows.knots.end(), rows.order, 1.0);
  }
  return true;
}

// The other direction's length, order, periodicity and knots, and the point type, come from like;
// rows.dim must equal the array count times that other length, as SurfaceToRows builds it.
FreeformSurface *RowsToSurface(const Rows &rows, const FreeformSurface *like, int dir, bool asBezier) {
  bool u = dir != CONST_V_DIR;
  int pt = like->pointType, first = FirstArray(pt), arrays = ArrayCount(pt);
  bool likeBezier = like->form != GeomForm::BsplineSurface;
  // A Bezier result needs a non-B-spline template and rows forming one open segment.
  bool bezier = asBezier && likeBezier && !rows.periodic && rows.length == rows.order && RowsIsOpenEnd(rows);
  int uLen = u ? rows.length : like->uLength, vLen = u ? like->vLength : rows.length;
  int other = u ? vLen : uLen;
  FreeformSurface *s;
  if (bezier) {
    s = NewBezierSurface(uLen, vLen, pt);
  } else {
    int uOrder = u ? rows.order : like->uOrder, vOrder = u ? like->vOrder : rows.order;
    // Periodicity in the other direction is kept from a B-spline template and cleared for a Bezier
    // one.
    int uPer = u ? rows.periodic : (likeBezier ? 0 : like->uPeriodic);
    int vPer = u ? (likeBezier ? 0 : like->vPeriodic) : rows.periodic;
    s = NewPeriodicBsplineSurface(uLen, vLen, uOrder, vOrder, uPer, vPer, pt);
  }
  if (!s) return nullptr;
  for (int a = 0; a < arrays; ++a) {
    double *P = s->points[first + a];
    for (int l = 0; l < other; ++l) {
      const double *R = rows.row(a * other + l);
      for (int i = 0; i < rows.length; ++i) {
        if (u)
          P[i + static_cast<size_t>(l) * uLen] = R[i];
        else
          P[l + static_cast<size_t>(i) * uLen] = R[i];
      }
    }
  }
  if (!bezier) {
    double *mine = u ? s->uKnots : s->vKnots;
    std::copy(rows.knots.begin(), rows.knots.begin() + SurfaceKnotCount(s, u ? CONST_U_DIR : CONST_V_DIR),
              mine);
    double *theirs = u ? s->vKnots : s->uKnots;
    int otherOrder = u ? s->vOrder : s->uOrder;
    // For a Bezier template the other direction gets otherOrder zeros then otherOrder ones, the
    // same [0, 1] open vector CurveToRows uses.
    if (likeBezier) {
      for (int i = 0; i < otherOrder; ++i) {
        theirs[i] = 0.0;
        theirs[otherOrder + i] = 1.0;
      }
    } else {
      const double *src = u ? like->vKnots : like->uKnots;
      std::copy(src, src + SurfaceKnotCount(s, u ? CONST_V_DIR : CONST_U_DIR), theirs);
    }
  }
  return s;
}

} // namespace ffi
