// Shared internals of the freeform library: direction bases and "row bundles", a set
// of B-spline rows sharing one knot vector and order. A curve is one bundle (a row per
// coordinate array); a surface seen along one direction is a bundle with a row per
// coordinate array and per line of the other direction. Knot insertion, regions,
// order raising and reversal are written once on bundles.
#pragma once

#include "kernel/freeform.h"

#include <cstddef>
#include <vector>

namespace ffi {

// Number of point arrays of a type and the index of the first (0 when rational).
inline int ArrayCount(int pt) { return PointTypeCoords(pt) + (PointTypeIsRational(pt) ? 1 : 0); }
inline int FirstArray(int pt) { return PointTypeIsRational(pt) ? 0 : 1; }

// Basis kinds of one parameter direction.
enum BasisKind { BASIS_BEZIER, BASIS_BSPLINE, BASIS_POWER };

struct DirSpec {
  int kind;
  const double *knots; // B-spline only
  int length, order, periodic;
};

// Domain of a direction.
void DirDomain(const DirSpec &d, double *tmin, double *tmax);
// The non-zero basis values at t and the control-point indices they act on; returns the
// count (the order). B-spline parameters outside the domain report domainError and are
// clamped. N and idx must hold `order` entries.
int DirBasis(const DirSpec &d, double t, int domainError, double *N, int *idx);
// Index of the span of t for a knot vector: lo <= s <= hi with k[s] <= t < k[s+1] when
// possible; always within [lo, hi].
int FindSpan(const double *k, int lo, int hi, double t);
// Non-zero B-spline basis of the given span at t (N holds order values).
void BsplineBasis(const double *k, int order, int span, double t, double *N);
void BernsteinBasis(int order, double t, double *N);

struct Rows {
  int order = 0, length = 0;
  bool periodic = false;
  std::vector<double> knots;
  int dim = 0;
  std::vector<double> pts; // dim rows of `length` values
  double *row(int r) { return pts.data() + static_cast<size_t>(r) * length; }
  const double *row(int r) const { return pts.data() + static_cast<size_t>(r) * length; }
};

void RowsDomain(const Rows &r, double *tmin, double *tmax);
bool RowsIsOpenEnd(const Rows &r);
void RowsUnroll(Rows &r);                                        // periodic -> floating
void RowsInsertKnot(Rows &r, double t);                          // floating only, t in domain
bool RowsRegion(const Rows &r, double t1, double t2, Rows &out); // false: too short
void RowsRaiseOrder(Rows &r, int order);                         // result open-ended
void RowsReverse(Rows &r);
void RowsEval(const Rows &r, double t, int domainError, double *out); // dim values

// Curve <-> rows. Bezier gets the knots (0 x order, 1 x order); power is converted to
// Bezier. False (1030) for an unknown form.
bool CurveToRows(const FreeformCurve *crv, Rows &rows);
// A Bezier curve when asBezier and the rows are one open-ended segment, else a B-spline.
FreeformCurve *RowsToCurve(const Rows &rows, int pointType, bool asBezier);
// Surface direction <-> rows (dir CONST_U_DIR: rows run along u). The surface must be
// Bezier or B-spline. RowsToSurface takes the other direction from `like`.
bool SurfaceToRows(const FreeformSurface *srf, int dir, Rows &rows);
FreeformSurface *RowsToSurface(const Rows &rows, const FreeformSurface *like, int dir, bool asBezier);

// Linear basis changes along one direction of a point grid (a curve is a grid with one
// line): power <-> Bezier coefficients of `order` values per line.
void PowerToBezierLines(double *const arrays[], int count, int uLen, int vLen, int dir);
void BezierToPowerLines(double *const arrays[], int count, int uLen, int vLen, int dir);

} // namespace ffi
