// Conversions and edits of curves and surfaces.
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/freeform_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ffi;

namespace {

// Only these three forms count as curves; every public curve entry point here filters its input
// through CheckCurve, which uses this test.
bool IsCurveForm(int form) {
  return form == GeomForm::BezierCurve || form == GeomForm::BsplineCurve || form == GeomForm::PowerCurve;
}
bool IsSurfaceForm(int form) {
  return form == GeomForm::BezierSurface || form == GeomForm::BsplineSurface ||
         form == GeomForm::PowerSurface;
}

// A null curve fails quietly, while a non-null record of a non-curve form reports
// CAGD_ERR_UNDEF_CRV before failing.
bool CheckCurve(const FreeformCurve *crv) {
  if (crv && IsCurveForm(crv->form)) return true;
  if (crv) CagdReportError(CAGD_ERR_UNDEF_CRV);
  return false;
}
// Only the two constant-parameter directions pass; anything else reports an error and fails.
bool CheckDir(int dir) {
  if (dir == CONST_U_DIR || dir == CONST_V_DIR) return true;
  CagdReportError(CAGD_ERR_DIR_NOT_CONST_UV);
  return false;
}

// Same rule as CheckCurve: null fails without a report, and a record of another form reports
// CAGD_ERR_UNDEF_SRF.
bool CheckSurface(const FreeformSurface *srf) {
  if (srf && IsSurfaceForm(srf->form)) return true;
  if (srf) CagdReportError(CAGD_ERR_UNDEF_SRF);
  return false;
}

// Converts one point from type `from` (homogeneous layout) to type `to`.
void ConvertPoint(int from, const double *p, int to, double *q) {
  // Index 0 holds the weight and indexes 1..n the coordinates. Coordinates past the source count
  // become 0 and those past the target count are dropped, e.g. a non-rational (x, y) converted to
  // a rational three-coordinate type gives q = (1, x, y, 0).
  int nf = PointTypeCoords(from), nt = PointTypeCoords(to);
  bool rf = PointTypeIsRational(from), rt = PointTypeIsRational(to);
  double f = 1.0;
  // Dropping rationality divides by the weight; a zero weight takes a fixed large factor instead
  // of dividing by zero.
  if (rf && !rt) f = p[0] == 0.0 ? 1e5 : 1.0 / p[0];
  q[0] = rt ? (rf ? p[0] : 1.0) : 1.0;
  for (int k = 1; k <= nt; ++k) q[k] = k <= nf ? p[k] * f : 0.0;
}

// Points are stored as one array per coordinate, indexed by point, so each point is gathered into
// p, converted and scattered back; only arrays from FirstArray up to each type's coordinate count
// are touched.
void ConvertArrays(int from, double *const src[], int to, double *const dst[], size_t count) {
  double p[MAX_PT_SIZE] = {1.0}, q[MAX_PT_SIZE];
  for (size_t i = 0; i < count; ++i) {
    for (int a = FirstArray(from); a <= PointTypeCoords(from); ++a) p[a] = src[a][i];
    ConvertPoint(from, p, to, q);
    for (int a = FirstArray(to); a <= PointTypeCoords(to); ++a) dst[a][i] = q[a];
  }
}

// uLength is widened to size_t before the multiply, so large grids do not overflow int.
size_t SurfacePoints(const FreeformSurface *s) { return static_cast<size_t>(s->uLength) * s->vLength; }

// Moves the attributes of src onto dst (a copy).
template <class T> T *WithAttrs(T *dst, const Attribute *attrs) {
  // Leaves any attributes dst already has and passes a null dst straight through, so callers can
  // wrap a constructor call that may fail.
  if (dst && !dst->attrs) dst->attrs = CopyAttrs(attrs);
  return dst;
}

// Power surfaces become Bezier before direction operations.
FreeformSurface *SurfaceAsBezierOrBspline(const FreeformSurface *srf) {
  // Always returns a new record, even for Bezier or B-spline input, so callers free the result
  // with FreeSurface in every case.
  return srf->form == GeomForm::PowerSurface ? PowerToBezier(srf) : CopySurface(srf);
}

int PointTypeAtLeast3(int pt) {
  // Raises the coordinate count to at least three and keeps rationality, since TransformArrays
  // reads arrays 1 to 3; e.g. a rational two-coordinate type becomes rational three-coordinate.
  return MakePointType(std::max(3, PointTypeCoords(pt)), PointTypeIsRational(pt));
}

// Applies a matrix to arrays of points in place (at least three coordinates).
void TransformArrays(int pt, double *const P[], size_t count, const GeomMatrix m) {
  bool rational = PointTypeIsRational(pt);
  for (size_t i = 0; i < count; ++i) {
    if (rational) {
      // The weight sits in array 0 but the homogeneous transform takes it last, so (x, y, z, w) is
      // packed from arrays 1, 2, 3, 0 and unpacked in the same order.
      double h[4] = {P[1][i], P[2][i], P[3][i], P[0][i]}, r[4];
      MatTransformHomog(m, h, r);
      P[1][i] = r[0];
      P[2][i] = r[1];
      P[3][i] = r[2];
      P[0][i] = r[3];
    } else {
      double e[3] = {P[1][i], P[2][i], P[3][i]}, r[3];
      MatTransformPoint(m, e, r);
      for (int k = 0; k < 3; ++k) P[k + 1][i] = r[k];
    }
  }
}

// (c + t) * s in place; non-rational power coefficients other than the constant one
// take no translation.
void ScaleTranslateArrays(int pt, double *const P[], size_t count, const double *translation, double scale,
                          bool powerForm, int uLen) {
  bool rational = PointTypeIsRational(pt);
  int n = PointTypeCoords(pt);
  for (size_t i = 0; i < count; ++i) {
    bool constantTerm = true;
    if (powerForm) {
      constantTerm = i == 0; // coefficient (0, 0) of a power curve or surface
      (void)uLen;
    }
    // Rational coordinates are homogeneous, so the translation is multiplied by the weight: (w x +
    // t w) / w = x + t moves the projected point by t.
    double w = rational ? P[0][i] : 1.0;
    for (int k = 1; k <= n; ++k) {
      // Only the first three coordinates are translated; a null translation means scaling only.
      double t = translation && k <= 3 ? translation[k - 1] : 0.0;
      // Non-rational power coefficients past the constant multiply powers of the parameter, so
      // adding t there would change the shape instead of shifting it; rational ones still take t *
      // w because X / W + t = (X + t W) / W holds coefficient by coefficient.
      if (!rational && !constantTerm) t = 0.0;
      P[k][i] = (P[k][i] + t * w) * scale;
    }
  }
}

} // namespace

// ---- Point types and forms

FreeformCurve *CoercePointType(const FreeformCurve *crv, int pointType) {
  if (!CheckCurve(crv)) return nullptr;
  if (!PointTypeIsValid(pointType)) {
    CagdReportError(CAGD_ERR_UNSUPPORT_PT);
    return nullptr;
  }
  // The new record keeps the form, length, order and periodicity of the source, so only the point
  // type changes.
  FreeformCurve *c = crv->form == GeomForm::BsplineCurve
                         ? (crv->periodic ? NewPeriodicBsplineCurve(crv->length, crv->order, pointType)
                                          : NewBsplineCurve(crv->length, crv->order, pointType))
                     : crv->form == GeomForm::PowerCurve ? NewPowerCurve(pointType, crv->length)
                                                         : NewBezierCurve(pointType, crv->length);
  if (!c) return nullptr;
  ConvertArrays(crv->pointType, crv->points, pointType, c->points, crv->length);
  // Knots are copied only when the new record has a knot array; its length, order and periodicity
  // match the source, so the source knot count fits.
  if (c->knots) memcpy(c->knots, crv->knots, sizeof(double) * CurveKnotCount(crv));
  c->attrs = CopyAttrs(crv->attrs);
  return c;
}

FreeformSurface *CoercePointType(const FreeformSurface *srf, int pointType) {
  if (!CheckSurface(srf)) return nullptr;
  if (!PointTypeIsValid(pointType)) {
    CagdReportError(CAGD_ERR_UNSUPPORT_PT);
    return nullptr;
  }
  FreeformSurface *s = nullptr;
  // B-spline surfaces always go through the periodic constructor, which also takes non-periodic
  // flags, so each direction keeps its own periodicity.
  if (srf->form == GeomForm::BsplineSurface)
    s = NewPeriodicBsplineSurface(srf->uLength, srf->vLength, srf->uOrder, srf->vOrder, srf->uPeriodic,
                                  srf->vPeriodic, pointType);
  else if (srf->form == GeomForm::PowerSurface)
    s = NewPowerSurface(srf->uLength, srf->vLength, pointType);
  else
    s = NewBezierSurface(srf->uLength, srf->vLength, pointType);
  if (!s) return nullptr;
  // Surface points are converted as one flat list of uLength * vLength points.
  ConvertArrays(srf->pointType, srf->points, pointType, s->points, SurfacePoints(srf));
  if (s->uKnots) memcpy(s->uKnots, srf->uKnots, sizeof(double) * SurfaceKnotCount(srf, CONST_U_DIR));
  if (s->vKnots) memcpy(s->vKnots, srf->vKnots, sizeof(double) * SurfaceKnotCount(srf, CONST_V_DIR));
  s->attrs = CopyAttrs(srf->attrs);
  return s;
}

FreeformCurve *BezierToBspline(const FreeformCurve *crv) {
  if (!CheckCurve(crv)) return nullptr;
  if (crv->form == GeomForm::BsplineCurve) return CopyCurve(crv);
  Rows rows;
  // CurveToRows turns power coefficients into Bezier points and gives Bezier and power curves
  // order zeros followed by order ones, so the rebuilt B-spline covers [0, 1] with open ends;
  // asBezier false forces the B-spline form.
  if (!CurveToRows(crv, rows)) return nullptr;
  return WithAttrs(RowsToCurve(rows, crv->pointType, false), crv->attrs);
}

FreeformSurface *BezierToBspline(const FreeformSurface *srf) {
  if (!CheckSurface(srf)) return nullptr;
  if (srf->form == GeomForm::BsplineSurface) return CopySurface(srf);
  // SurfaceToRows accepts only Bezier and B-spline records, so a power surface is converted first.
  FreeformSurface *bez = SurfaceAsBezierOrBspline(srf);
  if (!bez) return nullptr;
  Rows rows;
  // Only U is rebuilt from rows; for a Bezier template RowsToSurface gives V knots of vOrder zeros
  // and vOrder ones, so both directions end up B-spline.
  FreeformSurface *s =
      SurfaceToRows(bez, CONST_U_DIR, rows) ? RowsToSurface(rows, bez, CONST_U_DIR, false) : nullptr;
  // bez is an owned copy and is freed whether or not the rebuild succeeded.
  FreeSurface(bez);
  return WithAttrs(s, srf->attrs);
}

namespace {
// The same Bezier or power record in the other basis (both forms store the same arrays).
FreeformCurve *ChangeCurveBasis(const FreeformCurve *crv, bool toBezier) {
  if (!CheckCurve(crv)) return nullptr;
  // Only the opposite form is accepted: a power curve when converting to Bezier, a Bezier curve
  // when converting to power, each with its own error code.
  if (crv->form != (toBezier ? GeomForm::PowerCurve : GeomForm::BezierCurve)) {
    CagdReportError(toBezier ? CAGD_ERR_WRONG_CRV : CAGD_ERR_BZR_CRV_EXPECTED);
    return nullptr;
  }
  FreeformCurve *c = CopyCurve(crv);
  if (!c) return nullptr;
  // After the form switch, the copy's points are converted in place as a single line of length
  // points (vLen 1); every non-null array among the MAX_PT_SIZE slots, weights included, goes
  // through the matrix.
  c->form = toBezier ? GeomForm::BezierCurve : GeomForm::PowerCurve;
  (toBezier ? PowerToBezierLines : BezierToPowerLines)(c->points, MAX_PT_SIZE, c->length, 1, CONST_U_DIR);
  return c;
}

FreeformSurface *ChangeSurfaceBasis(const FreeformSurface *srf, bool toBezier) {
  if (!CheckSurface(srf)) return nullptr;
  if (srf->form != (toBezier ? GeomForm::PowerSurface : GeomForm::BezierSurface)) {
    CagdReportError(toBezier ? CAGD_ERR_WRONG_SRF : CAGD_ERR_BZR_SRF_EXPECTED);
    return nullptr;
  }
  FreeformSurface *s = CopySurface(srf);
  if (!s) return nullptr;
  s->form = toBezier ? GeomForm::BezierSurface : GeomForm::PowerSurface;
  // Converting along U then V transforms each tensor-product coefficient; the two passes act on
  // different indices, so their order does not matter.
  for (int dir : {CONST_U_DIR, CONST_V_DIR})
    (toBezier ? PowerToBezierLines : BezierToPowerLines)(s->points, MAX_PT_SIZE, s->uLength, s->vLength, dir);
  return s;
}
} // namespace

FreeformCurve *PowerToBezier(const FreeformCurve *crv) { return ChangeCurveBasis(crv, true); }
FreeformCurve *BezierToPower(const FreeformCurve *crv) { return ChangeCurveBasis(crv, false); }
FreeformSurface *PowerToBezier(const FreeformSurface *srf) { return ChangeSurfaceBasis(srf, true); }
FreeformSurface *BezierToPower(const FreeformSurface *srf) { return ChangeSurfaceBasis(srf, false); }

FreeformCurve *PeriodicToFloating(const FreeformCurve *crv) {
  if (!CheckCurve(crv)) return nullptr;
  // Non-B-spline and non-periodic curves come back as plain copies.
  if (crv->form != GeomForm::BsplineCurve || !crv->periodic) return CopyCurve(crv);
  Rows rows;
  if (!CurveToRows(crv, rows)) return nullptr;
  // Unrolling keeps the knot vector: a periodic curve of length 5 and order 3 has 5 + 3 + 2 = 10
  // knots, and the floating curve of length 7 needs 7 + 3 = 10.
  RowsUnroll(rows);
  return WithAttrs(RowsToCurve(rows, crv->pointType, false), crv->attrs);
}

FreeformSurface *PeriodicToFloating(const FreeformSurface *srf) {
  if (!CheckSurface(srf)) return nullptr;
  FreeformSurface *s = CopySurface(srf);
  // Bezier and power surfaces come back as copies in their own form.
  if (!s || srf->form != GeomForm::BsplineSurface) return s;
  for (int dir : {CONST_U_DIR, CONST_V_DIR}) {
    if (!(dir == CONST_U_DIR ? s->uPeriodic : s->vPeriodic)) continue;
    Rows rows;
    if (!SurfaceToRows(s, dir, rows)) break;
    RowsUnroll(rows);
    // Each pass uses the previous result as template, so after unrolling U the V pass keeps the
    // new U length and knots.
    FreeformSurface *next = RowsToSurface(rows, s, dir, false);
    FreeSurface(s);
    s = next;
    if (!s) return nullptr;
  }
  return WithAttrs(s, srf->attrs);
}

FreeformCurve *OpenEnd(const FreeformCurve *crv) {
  if (!CheckCurve(crv)) return nullptr;
  Rows rows, open;
  if (!CurveToRows(crv, rows)) return nullptr;
  RowsUnroll(rows);
  // Unrolled knots that already have open ends are only rebuilt as a B-spline.
  if (RowsIsOpenEnd(rows)) return WithAttrs(RowsToCurve(rows, crv->pointType, false), crv->attrs);
  double tmin, tmax;
  RowsDomain(rows, &tmin, &tmax);
  // Cutting the whole domain inserts each end knot up to multiplicity order and drops points
  // outside, giving open ends over the same domain.
  if (!RowsRegion(rows, tmin, tmax, open)) return nullptr;
  return WithAttrs(RowsToCurve(open, crv->pointType, false), crv->attrs);
}

FreeformSurface *OpenEnd(const FreeformSurface *srf) {
  if (!CheckSurface(srf)) return nullptr;
  // The result is rebuilt as a B-spline in both directions, even for a Bezier or power surface.
  FreeformSurface *s = SurfaceAsBezierOrBspline(srf);
  for (int dir : {CONST_U_DIR, CONST_V_DIR}) {
    // Checked at the top of each pass, so a failed conversion before the loop and a failed rebuild
    // in the U pass both end here.
    if (!s) return nullptr;
    Rows rows, open;
    if (!SurfaceToRows(s, dir, rows)) {
      FreeSurface(s);
      return nullptr;
    }
    RowsUnroll(rows);
    double tmin, tmax;
    RowsDomain(rows, &tmin, &tmax);
    if (!RowsIsOpenEnd(rows)) {
      if (!RowsRegion(rows, tmin, tmax, open)) {
        FreeSurface(s);
        return nullptr;
      }
      rows = std::move(open);
    }
    FreeformSurface *next = RowsToSurface(rows, s, dir, false);
    FreeSurface(s);
    s = next;
  }
  return WithAttrs(s, srf->attrs);
}

// ---- Transforms

FreeformCurve *TransformCurve(const FreeformCurve *crv, const GeomMatrix m) {
  if (!CheckCurve(crv)) return nullptr;
  // Power coefficients are not positions, so the matrix is applied to the equivalent Bezier
  // control points and the result converted back, freeing each intermediate record.
  if (crv->form == GeomForm::PowerCurve) {
    FreeformCurve *bez = PowerToBezier(crv);
    FreeformCurve *moved = TransformCurve(bez, m);
    FreeCurve(bez);
    FreeformCurve *power = BezierToPower(moved);
    FreeCurve(moved);
    return power;
  }
  // The coerced copy is the result, so the input is untouched; curves with fewer than three
  // coordinates come back with three.
  FreeformCurve *c = CoercePointType(crv, PointTypeAtLeast3(crv->pointType));
  if (c) TransformArrays(c->pointType, c->points, c->length, m);
  return c;
}

FreeformSurface *TransformSurface(const FreeformSurface *srf, const GeomMatrix m) {
  if (!CheckSurface(srf)) return nullptr;
  if (srf->form == GeomForm::PowerSurface) {
    FreeformSurface *bez = PowerToBezier(srf);
    FreeformSurface *moved = TransformSurface(bez, m);
    FreeSurface(bez);
    FreeformSurface *power = BezierToPower(moved);
    FreeSurface(moved);
    return power;
  }
  FreeformSurface *s = CoercePointType(srf, PointTypeAtLeast3(srf->pointType));
  if (s) TransformArrays(s->pointType, s->points, SurfacePoints(s), m);
  return s;
}

// Edits the curve in place, unlike TransformCurve.
void ScaleTranslateCurve(FreeformCurve *crv, const double *translation, double scale) {
  if (!CheckCurve(crv)) return;
  ScaleTranslateArrays(crv->pointType, crv->points, crv->length, translation, scale,
                       crv->form == GeomForm::PowerCurve, crv->length);
}

// Edits in place over all uLength * vLength points, like ScaleTranslateCurve.
void ScaleTranslateSurface(FreeformSurface *srf, const double *translation, double scale) {
  if (!CheckSurface(srf)) return;
  ScaleTranslateArrays(srf->pointType, srf->points, SurfacePoints(srf), translation, scale,
                       srf->form == GeomForm::PowerSurface, srf->uLength);
}

// ---- Edits

FreeformCurve *ReverseCurve(const FreeformCurve *crv) {
  if (!CheckCurve(crv)) return nullptr;
  // Power curves are reversed in Bezier form and converted back.
  if (crv->form == GeomForm::PowerCurve) {
    FreeformCurve *bez = PowerToBezier(crv);
    FreeformCurve *rev = ReverseCurve(bez);
    FreeCurve(bez);
    FreeformCurve *power = BezierToPower(rev);
    FreeCurve(rev);
    return power;
  }
  Rows rows;
  if (!CurveToRows(crv, rows)) return nullptr;
  RowsReverse(rows);
  // Reversal keeps a Bezier curve at length equal to order with open ends, so it stays Bezier;
  // B-splines stay B-splines.
  return WithAttrs(RowsToCurve(rows, crv->pointType, crv->form == GeomForm::BezierCurve), crv->attrs);
}

FreeformCurve *CurveRegion(const FreeformCurve *crv, double t1, double t2) {
  if (!CheckCurve(crv)) return nullptr;
  Rows rows, piece;
  if (!CurveToRows(crv, rows) || !RowsRegion(rows, t1, t2, piece)) return nullptr;
  // Bezier and power inputs both ask for Bezier output, so a region of a power curve comes back as
  // a Bezier curve; RowsRegion on a single Bezier segment yields one open segment of order points.
  return WithAttrs(RowsToCurve(piece, crv->pointType, crv->form != GeomForm::BsplineCurve), crv->attrs);
}

FreeformSurface *SurfaceRegion(const FreeformSurface *srf, double t1, double t2, int dir) {
  if (!CheckSurface(srf) || !CheckDir(dir)) return nullptr;
  // A power surface is cut in Bezier form and the region stays Bezier.
  FreeformSurface *s = SurfaceAsBezierOrBspline(srf);
  if (!s) return nullptr;
  Rows rows, piece;
  FreeformSurface *r = nullptr;
  if (SurfaceToRows(s, dir, rows) && RowsRegion(rows, t1, t2, piece))
    r = RowsToSurface(piece, s, dir, s->form == GeomForm::BezierSurface);
  FreeSurface(s);
  return WithAttrs(r, srf->attrs);
}

namespace {
// The two pieces [lo, t] and [t, hi] chained; null unless t lies strictly inside.
template <class T, class Region, class Release>
T *SplitAt(const T *rec, double lo, double hi, double t, Region region, Release release) {
  // t must lie more than KNOT_EPS inside (lo, hi), so neither piece is empty; for domain [0, 1], t
  // = 0 or t = 1 fails.
  if (!(t > lo + KNOT_EPS && t < hi - KNOT_EPS)) {
    CagdReportError(CAGD_ERR_PARAM_NOT_IN_DOMAIN);
    return nullptr;
  }
  T *first = region(rec, lo, t);
  T *second = region(rec, t, hi);
  // If either piece fails, both are released and nothing is returned.
  if (!first || !second) {
    release(first);
    release(second);
    return nullptr;
  }
  // The caller owns both pieces through the first one's next link.
  first->next = second;
  return first;
}
} // namespace

FreeformCurve *SubdivideCurve(const FreeformCurve *crv, double t) {
  if (!CheckCurve(crv)) return nullptr;
  double tmin, tmax;
  CurveDomain(crv, &tmin, &tmax);
  // Pieces come from CurveRegion, so Bezier or power input splits into Bezier pieces.
  return SplitAt(crv, tmin, tmax, t, CurveRegion, FreeCurve);
}

FreeformSurface *SubdivideSurface(const FreeformSurface *srf, double t, int dir) {
  if (!CheckSurface(srf) || !CheckDir(dir)) return nullptr;
  double umin, umax, vmin, vmax;
  SurfaceDomain(srf, &umin, &umax, &vmin, &vmax);
  bool u = dir == CONST_U_DIR;
  // Binds dir so SurfaceRegion fits the three-argument region call SplitAt makes.
  auto region = [dir](const FreeformSurface *s, double a, double b) { return SurfaceRegion(s, a, b, dir); };
  return SplitAt(srf, u ? umin : vmin, u ? umax : vmax, t, region, FreeSurface);
}

FreeformCurve *IsoCurve(const FreeformSurface *srf, double t, int dir) {
  if (!CheckSurface(srf) || !CheckDir(dir)) return nullptr;
  FreeformSurface *s = SurfaceAsBezierOrBspline(srf);
  if (!s) return nullptr;
  Rows rows;
  FreeformCurve *c = nullptr;
  // The bundle holds one row per coordinate array and per line along dir, so evaluating at t
  // collapses that direction and leaves, per array, a block of values along the other one; e.g.
  // uLen 4, vLen 3, three arrays, dir U: 9 rows, three blocks of 3.
  if (SurfaceToRows(s, dir, rows)) {
    std::vector<double> values(rows.dim);
    RowsEval(rows, t, dir == CONST_U_DIR ? CAGD_ERR_U_NOT_IN_SRF : CAGD_ERR_V_NOT_IN_SRF, values.data());
    // The curve runs along the other direction.
    bool alongV = dir == CONST_U_DIR;
    int len = alongV ? s->vLength : s->uLength;
    if (s->form == GeomForm::BezierSurface)
      c = NewBezierCurve(s->pointType, len);
    else if (alongV ? s->vPeriodic : s->uPeriodic)
      c = NewPeriodicBsplineCurve(len, alongV ? s->vOrder : s->uOrder, s->pointType);
    else
      c = NewBsplineCurve(len, alongV ? s->vOrder : s->uOrder, s->pointType);
    if (c) {
      int first = FirstArray(s->pointType);
      // Each block of len values is one coordinate array of the curve, copied in array order from
      // FirstArray.
      for (int a = 0; a < ArrayCount(s->pointType); ++a)
        std::copy(values.begin() + static_cast<size_t>(a) * len,
                  values.begin() + static_cast<size_t>(a + 1) * len, c->points[first + a]);
      // The curve takes the knot vector of the direction it runs along.
      if (c->knots) {
        const double *k = alongV ? s->vKnots : s->uKnots;
        std::copy(k, k + CurveKnotCount(c), c->knots);
      }
    }
  }
  FreeSurface(s);
  // A power surface was evaluated in Bezier form, so the curve is turned back into power form.
  if (c && srf->form == GeomForm::PowerSurface) {
    FreeformCurve *power = BezierToPower(c);
    FreeCurve(c);
    c = power;
  }
  return c;
}

namespace {
bool KnotsInDomain(const Rows &rows, const double *knots, int count) {
  double tmin, tmax;
  RowsDomain(rows, &tmin, &tmax);
  // Allows KNOT_EPS outside the domain; the negated test also rejects NaN, which fails both
  // comparisons.
  for (int i = 0; i < count; ++i)
    if (!(knots[i] >= tmin - KNOT_EPS && knots[i] <= tmax + KNOT_EPS)) {
      CagdReportError(CAGD_ERR_PARAM_NOT_IN_DOMAIN);
      return false;
    }
  return true;
}

void InsertAll(Rows &rows, const double *knots, int count) {
  double tmin, tmax;
  RowsDomain(rows, &tmin, &tmax);
  // Clamping pulls knots accepted just outside the domain back onto its ends.
  for (int i = 0; i < count; ++i) RowsInsertKnot(rows, std::clamp(knots[i], tmin, tmax));
}
} // namespace

FreeformCurve *RefineCurve(const FreeformCurve *crv, const double *knots, int count) {
  if (!CheckCurve(crv)) return nullptr;
  Rows rows;
  if (!CurveToRows(crv, rows)) return nullptr;
  // Unrolled first, so a periodic curve refines into a floating curve and the result is always a
  // B-spline.
  RowsUnroll(rows);
  // A null knots pointer is accepted only when count <= 0, in which case nothing is inserted.
  if (count > 0 && (!knots || !KnotsInDomain(rows, knots, count))) return nullptr;
  InsertAll(rows, knots, std::max(count, 0));
  return WithAttrs(RowsToCurve(rows, crv->pointType, false), crv->attrs);
}

FreeformSurface *RefineSurface(const FreeformSurface *srf, int dir, const double *knots, int count) {
  if (!CheckSurface(srf) || !CheckDir(dir)) return nullptr;
  FreeformSurface *s = SurfaceAsBezierOrBspline(srf);
  if (!s) return nullptr;
  Rows rows;
  FreeformSurface *r = nullptr;
  if (SurfaceToRows(s, dir, rows)) {
    RowsUnroll(rows);
    // Same rule as RefineCurve: count <= 0 inserts nothing and needs no knot array.
    if (count <= 0 || (knots && KnotsInDomain(rows, knots, count))) {
      InsertAll(rows, knots, std::max(count, 0));
      r = RowsToSurface(rows, s, dir, false);
    }
  }
  FreeSurface(s);
  return WithAttrs(r, srf->attrs);
}

// Maps the domain [knots[order - 1], knots[count - order]] affinely onto [a, b] and moves every
// knot, end knots included, by the same map; e.g. order 3, knots 0 0 0 1 2 2 2, a 0, b 1: scale
// 0.5 gives 0 0 0 0.5 1 1 1.
void KnotAffine(double *knots, int count, int order, double a, double b) {
  // Needs count >= 2 * order - 1 so both domain indexes exist in order; otherwise the knots stay
  // unchanged.
  if (!knots || order < 1 || count - order < order - 1 || count - order < 0) return;
  double k0 = knots[order - 1], k1 = knots[count - order];
  double span = k1 - k0;
  // A zero-width domain keeps the spacing and only shifts the knots so k0 lands on a.
  double scale = span != 0.0 ? (b - a) / span : 1.0;
  for (int i = 0; i < count; ++i) knots[i] = a + (knots[i] - k0) * scale;
}

FreeformCurve *RaiseCurveOrder(const FreeformCurve *crv, int order) {
  if (!CheckCurve(crv)) return nullptr;
  // A target order not above the current one returns a copy, so orders are never lowered.
  if (order <= crv->order) return CopyCurve(crv);
  if (crv->form == GeomForm::PowerCurve) {
    FreeformCurve *bez = PowerToBezier(crv);
    FreeformCurve *raised = RaiseCurveOrder(bez, order);
    FreeCurve(bez);
    FreeformCurve *power = BezierToPower(raised);
    FreeCurve(raised);
    return power;
  }
  Rows rows;
  if (!CurveToRows(crv, rows)) return nullptr;
  RowsRaiseOrder(rows, order);
  // Raising a single Bezier segment leaves one open segment of order points, so Bezier input stays
  // Bezier.
  return WithAttrs(RowsToCurve(rows, crv->pointType, crv->form == GeomForm::BezierCurve), crv->attrs);
}

FreeformCurve *MergeCurves(const FreeformCurve *c1, const FreeformCurve *c2, bool joinFlag) {
  if (!CheckCurve(c1) || !CheckCurve(c2)) return nullptr;
  // The common point type keeps the larger coordinate count and is rational if either input is, so
  // neither curve loses data; the common order is the larger one.
  int coords = std::max(PointTypeCoords(c1->pointType), PointTypeCoords(c2->pointType));
  int pt = MakePointType(coords, PointTypeIsRational(c1->pointType) || PointTypeIsRational(c2->pointType));
  int order = std::max(c1->order, c2->order);
  Rows r[2];
  const FreeformCurve *in[2] = {c1, c2};
  for (int i = 0; i < 2; ++i) {
    FreeformCurve *typed = CoercePointType(in[i], pt);
    bool ok = typed && CurveToRows(typed, r[i]);
    FreeCurve(typed);
    if (!ok) return nullptr;
    RowsRaiseOrder(r[i], order); // open-ended, and raised when below the common order
  }
  double t1min, t1max, t2min, t2max;
  RowsDomain(r[0], &t1min, &t1max);
  RowsDomain(r[1], &t2min, &t2max);
  // Shifts the second curve's knots so its domain starts where the first's ends.
  for (double &k : r[1].knots) k += t1max - t2min;
  int n1 = r[0].length, n2 = r[1].length, dim = r[0].dim;
  Rows m;
  m.order = order;
  m.dim = dim;
  // Joining shares one control point: the first curve's last knot is dropped and the second's
  // leading order knots are skipped, so the junction knot has multiplicity order - 1 joined and
  // order otherwise; e.g. two order-3 curves of 3 points give 5 points and 8 knots joined, 6 and 9
  // not.
  m.length = n1 + n2 - (joinFlag ? 1 : 0);
  m.knots.assign(r[0].knots.begin(), r[0].knots.end() - (joinFlag ? 1 : 0));
  m.knots.insert(m.knots.end(), r[1].knots.begin() + order, r[1].knots.end());
  m.pts.resize(static_cast<size_t>(dim) * m.length);
  for (int d = 0; d < dim; ++d) {
    double *Q = m.row(d);
    const double *A = r[0].row(d), *B = r[1].row(d);
    for (int i = 0; i < n1; ++i) Q[i] = A[i];
    int skip = joinFlag ? 1 : 0;
    // The shared point is the midpoint of the first curve's last point and the second's first.
    if (joinFlag) Q[n1 - 1] = 0.5 * (A[n1 - 1] + B[0]);
    for (int i = skip; i < n2; ++i) Q[n1 - skip + i] = B[i];
  }
  // Attributes come from the first curve.
  return WithAttrs(RowsToCurve(m, pt, false), c1->attrs);
}

FfPolyline *ControlPolygon(const FreeformCurve *crv) {
  if (!CheckCurve(crv)) return nullptr;
  // A power curve shows the polygon of its Bezier points, since its coefficients are not
  // positions.
  FreeformCurve *bez = crv->form == GeomForm::PowerCurve ? PowerToBezier(crv) : nullptr;
  const FreeformCurve *c = bez ? bez : crv;
  if (!c) return nullptr;
  // A periodic B-spline's polygon is closed by repeating its first point, giving length + 1
  // points.
  bool closed = c->form == GeomForm::BsplineCurve && c->periodic;
  FfPolyline *pl = NewFfPolyline(c->length + (closed ? 1 : 0));
  if (pl) {
    for (int i = 0; i < c->length; ++i) CoerceCtlPtToE3(c->pointType, c->points, i, pl->points[i]);
    if (closed) memcpy(pl->points[c->length], pl->points[0], sizeof(double[3]));
  }
  FreeCurve(bez);
  return pl;
}

FfPolyline *ControlMesh(const FreeformSurface *srf) {
  if (!CheckSurface(srf)) return nullptr;
  FreeformSurface *bez = srf->form == GeomForm::PowerSurface ? PowerToBezier(srf) : nullptr;
  const FreeformSurface *s = bez ? bez : srf;
  if (!s) return nullptr;
  // tail always points at the link to fill next, so polylines are appended in order without
  // walking the list.
  FfPolyline *head = nullptr, **tail = &head;
  int uLen = s->uLength, vLen = s->vLength;
  // First vLength polylines of uLength points, one per grid row, then uLength polylines along V;
  // point (i, j) is at index i + j * uLength.
  for (int j = 0; j < vLen; ++j) {
    FfPolyline *pl = NewFfPolyline(uLen);
    if (!pl) break;
    for (int i = 0; i < uLen; ++i) CoerceCtlPtToE3(s->pointType, s->points, i + j * uLen, pl->points[i]);
    *tail = pl;
    tail = &pl->next;
  }
  for (int i = 0; i < uLen; ++i) {
    FfPolyline *pl = NewFfPolyline(vLen);
    if (!pl) break;
    for (int j = 0; j < vLen; ++j) CoerceCtlPtToE3(s->pointType, s->points, i + j * uLen, pl->points[j]);
    *tail = pl;
    tail = &pl->next;
  }
  // Only the Bezier copy made for a power surface is freed; srf stays with the caller.
  FreeSurface(bez);
  return head;
}
