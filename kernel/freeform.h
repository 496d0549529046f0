// Freeform curves and tensor-product surfaces in Bezier, B-spline and power form.
//
// Control points are stored per coordinate (structure of arrays): points[0] holds the
// weights of rational point types (null otherwise), points[1..n] the n coordinates,
// each array `length` entries long (u length x v length for surfaces, point (i, j) at
// i + j * uLength). Rational coordinates are stored multiplied by the weight. A record
// and its point arrays are one allocation; knot vectors are separate.
//
// Knot vectors are non-decreasing, length + order knots (length + 2 order - 1 when
// periodic; a periodic B-spline uses its points cyclically). Domains: Bezier and power
// on [0, 1]; a B-spline on [k(order - 1), k(length)], or [k(order - 1), k(length +
// order - 1)] when periodic. The attribute "GeomType" (Int) marks primitives: 1 line,
// 2 circle or arc, 5 sphere, 6 torus, 7 cylinder, 8 cone.
//
// Every function that returns a record gives it to the caller (release with FreeCurve
// and the like); inputs are left unchanged unless stated. Failures report "Ovra CAGD
// Lib: %s\n" (errors.h) and return null; nothing throws. Evaluation results live in a
// process-wide buffer that the next evaluation overwrites.
#pragma once

#include "kernel/attributes.h"
#include "kernel/matrix.h"
#include "kernel/point_type.h"

#include <vector>

namespace GeomForm {
enum : int {
  BezierCurve = 1201,
  BsplineCurve = 1202,
  PowerCurve = 1203,
  BezierSurface = 1204,
  BsplineSurface = 1205,
  PowerSurface = 1206,
};
} // namespace GeomForm

// Surface directions: CONST_U_DIR fixes (or splits at) a u value, CONST_V_DIR a v value.
enum SrfDir { CONST_U_DIR = 1301, CONST_V_DIR = 1302 };

namespace GeomType {
enum : int { Line = 1, Circle = 2, Sphere = 5, Torus = 6, Cylinder = 7, Cone = 8 };
}

// Knots closer than this are the same knot.
constexpr double KNOT_EPS = 1e-14;

struct FreeformCurve {
  FreeformCurve *next;
  Attribute *attrs;
  int form;      // GeomForm::*Curve
  int pointType; // PointType code
  int length;    // control points
  int order;     // degree + 1; equals length for Bezier and power
  int periodic;  // 1 for a periodic B-spline
  double *points[MAX_PT_SIZE];
  double *knots; // owned; B-spline only
};

struct FreeformSurface {
  FreeformSurface *next;
  Attribute *attrs;
  int form; // GeomForm::*Surface
  int pointType;
  int uLength, vLength;
  int uOrder, vOrder;
  int uPeriodic, vPeriodic;
  double *points[MAX_PT_SIZE];
  double *uKnots, *vKnots;     // owned; B-spline only
  FreeformSurface *derivCache; // owned cache of derivative surfaces; not copied
};

// A polyline of Euclidean points (approximation output).
struct FfPolyline {
  FfPolyline *next;
  Attribute *attrs;
  double (*points)[3]; // owned
  int length;
};

// ---- Construction and life. Sizes must be at least 1 (orders at least 1, a floating
// B-spline's order at most its length); otherwise error 1067 or 1042 and null. Point
// arrays are zeroed; B-spline knot vectors are allocated unfilled.

FreeformCurve *NewBezierCurve(int pointType, int length);
FreeformCurve *NewBsplineCurve(int length, int order, int pointType);
FreeformCurve *NewPeriodicBsplineCurve(int length, int order, int pointType);
FreeformCurve *NewPowerCurve(int pointType, int length);
FreeformSurface *NewBezierSurface(int uLength, int vLength, int pointType);
FreeformSurface *NewBsplineSurface(int uLength, int vLength, int uOrder, int vOrder, int pointType);
// A B-spline surface with the given periodic flags (knot vectors sized accordingly).
FreeformSurface *NewPeriodicBsplineSurface(int uLength, int vLength, int uOrder, int vOrder, int uPeriodic,
                                           int vPeriodic, int pointType);
FreeformSurface *NewPowerSurface(int uLength, int vLength, int pointType);

// Deep copies including attributes (a surface's derivative cache is not copied).
FreeformCurve *CopyCurve(const FreeformCurve *crv);
FreeformCurve *CopyCurveChain(const FreeformCurve *first);
FreeformSurface *CopySurface(const FreeformSurface *srf);
FreeformSurface *CopySurfaceChain(const FreeformSurface *first);
// Release knots, attributes, the derivative cache and the record; null is ignored.
void FreeCurve(FreeformCurve *crv);
void FreeCurveChain(FreeformCurve *first);
void FreeSurface(FreeformSurface *srf);
void FreeSurfaceChain(FreeformSurface *first);

FfPolyline *NewFfPolyline(int length);
FfPolyline *CopyFfPolyline(const FfPolyline *pl);
void FreeFfPolyline(FfPolyline *pl);
void FreeFfPolylineChain(FfPolyline *first);

// Number of knots of a B-spline curve (0 for other forms) and of a surface direction.
int CurveKnotCount(const FreeformCurve *crv);
int SurfaceKnotCount(const FreeformSurface *srf, int dir);

// ---- Queries and evaluation

// The parameter domain; an unknown form reports 1030 (1031) and gives [0, 1].
void CurveDomain(const FreeformCurve *crv, double *tmin, double *tmax);
void SurfaceDomain(const FreeformSurface *srf, double *umin, double *umax, double *vmin, double *vmax);
// The point at t in homogeneous layout (slot 0 the weight, 1 for non-rational types,
// then the coordinates). A B-spline parameter outside the domain by more than 1e-14
// reports 1034 and is clamped; the right end uses the last interval. The buffer is
// overwritten by the next evaluation.
const double *EvalCurve(const FreeformCurve *crv, double t);
// The same for surfaces (1035 / 1036 outside the u / v domain).
const double *EvalSurface(const FreeformSurface *srf, double u, double v);
// The Euclidean point with at most three coordinates from a point in homogeneous layout:
// rational coordinates divided by the weight (a zero weight multiplies by 1e5 instead),
// missing coordinates 0.
void CoerceToE3(int pointType, const double *point, double result[3]);
// The same for control point `index` of a structure-of-arrays point set.
void CoerceCtlPtToE3(int pointType, double *const points[], int index, double result[3]);
// Euclidean point of a curve or surface at a parameter (EvalCurve + CoerceToE3).
void EvalCurveE3(const FreeformCurve *crv, double t, double result[3]);
void EvalSurfaceE3(const FreeformSurface *srf, double u, double v, double result[3]);
// Parameters attached to the control points: i / (order - 1) for Bezier and power;
// for a B-spline the averages of order - 1 consecutive knots clamped to the domain.
std::vector<double> NodeValues(const FreeformCurve *crv);
// True when the first and the last `order` knots are each equal within 1e-14.
bool KnotVectorIsOpenEnd(const double *knots, int length, int order);
bool CurveIsOpenEnd(const FreeformCurve *crv);
// A potential tangent discontinuity of a floating knot vector: an interior knot (strictly
// inside the domain) of multiplicity at least order - 1 (knots within 1e-14 count as
// one), searched from the middle of the knot vector outwards. Stores the knot in *t.
bool KnotC1Discontinuity(const double *knots, int length, int order, double *t);

// ---- Conversions and edits (new records; the input is unchanged)

// Converts the control points to another type: missing coordinates become 0, a missing
// weight 1; a weight that disappears is divided out.
FreeformCurve *CoercePointType(const FreeformCurve *crv, int pointType);
FreeformSurface *CoercePointType(const FreeformSurface *srf, int pointType);
// The same geometry as a B-spline; a Bezier gets `order` zeros then `order` ones, a
// power form is converted through Bezier, a B-spline is copied.
FreeformCurve *BezierToBspline(const FreeformCurve *crv);
FreeformSurface *BezierToBspline(const FreeformSurface *srf);
// Exact changes of basis. PowerToBezier of another form reports 1040 (1043 for
// surfaces), BezierToPower 1004 (1005); both then return null.
FreeformCurve *PowerToBezier(const FreeformCurve *crv);
FreeformSurface *PowerToBezier(const FreeformSurface *srf);
FreeformCurve *BezierToPower(const FreeformCurve *crv);
FreeformSurface *BezierToPower(const FreeformSurface *srf);
// An equivalent floating B-spline (wrapped points unrolled); non-periodic input is
// copied.
FreeformCurve *PeriodicToFloating(const FreeformCurve *crv);
FreeformSurface *PeriodicToFloating(const FreeformSurface *srf);
// An equivalent B-spline with open-ended knot vectors on the same domain.
FreeformCurve *OpenEnd(const FreeformCurve *crv);
FreeformSurface *OpenEnd(const FreeformSurface *srf);
// Applies the matrix to every control point; fewer than three coordinates are first
// raised to three; rational points are transformed in homogeneous form. Coordinates
// beyond the third are kept.
FreeformCurve *TransformCurve(const FreeformCurve *crv, const GeomMatrix m);
FreeformSurface *TransformSurface(const FreeformSurface *srf, const GeomMatrix m);
// In place: coordinate c becomes (c + translation) * scale (the translation weighted by
// the weight for rational types). translation holds three values (coordinates beyond
// the third are only scaled) or is null (scale only).
void ScaleTranslateCurve(FreeformCurve *crv, const double *translation, double scale);
void ScaleTranslateSurface(FreeformSurface *srf, const double *translation, double scale);
// The same curve traversed backwards (same domain).
FreeformCurve *ReverseCurve(const FreeformCurve *crv);
// The piece between t1 and t2 (swapped when t1 > t2, clamped to the domain). A Bezier
// or power piece is a Bezier on [0, 1]; a B-spline piece keeps the parameters [t1, t2]
// and is open-ended. Null (1055) when the piece is shorter than 1e-14.
FreeformCurve *CurveRegion(const FreeformCurve *crv, double t1, double t2);
// The same for a surface in one direction.
FreeformSurface *SurfaceRegion(const FreeformSurface *srf, double t1, double t2, int dir);
// Two curves chained, on [tmin, t] and [t, tmax]; null (1037) unless t lies strictly
// inside the domain.
FreeformCurve *SubdivideCurve(const FreeformCurve *crv, double t);
// Two surfaces chained, split at t in direction dir (CONST_U_DIR splits at u = t).
FreeformSurface *SubdivideSurface(const FreeformSurface *srf, double t, int dir);
// The curve of the surface at the fixed parameter t: CONST_U_DIR fixes u (the curve runs
// in v), CONST_V_DIR fixes v.
FreeformCurve *IsoCurve(const FreeformSurface *srf, double t, int dir);
// Knot insertion (a Bezier or power curve becomes a B-spline first, a periodic one is
// unrolled): the control polygon gains one point per knot. Knots outside the domain
// report 1037 and give null.
FreeformCurve *RefineCurve(const FreeformCurve *crv, const double *knots, int count);
FreeformSurface *RefineSurface(const FreeformSurface *srf, int dir, const double *knots, int count);
// In place: maps knots linearly so that knot order - 1 becomes a and knot count - order
// becomes b (a zero-length domain is only translated).
void KnotAffine(double *knots, int count, int order, double a, double b);
// The same curve with a higher order (exact; a B-spline result is open-ended). An order
// not above the curve's returns a copy.
FreeformCurve *RaiseCurveOrder(const FreeformCurve *crv, int order);
// One B-spline made of c1 followed by c2, both open-ended, raised to the common order and
// point type; c2's domain is moved to start where c1's ends. With joinFlag the end of c1
// and the start of c2 become one control point (their mean; they should coincide), else
// both are kept and the junction knot has full multiplicity (a jump is allowed). The
// result carries c1's attributes.
FreeformCurve *MergeCurves(const FreeformCurve *c1, const FreeformCurve *c2, bool joinFlag);
// The control points as one Euclidean polyline (closed for periodic curves).
FfPolyline *ControlPolygon(const FreeformCurve *crv);
// One polyline per row (u running) and per column (v running) of the control mesh.
FfPolyline *ControlMesh(const FreeformSurface *srf);
