/*
 * Builds lines, arcs, circles and surfaces of revolution, and from those spheres, tori, cones and
 * cylinders. Every surface comes from Revolve, which multiplies each profile control point by each
 * circle control point, treating x and y as a complex number, to form a tensor-product surface
 * with u around the axis and v along the profile. The shape builders make a profile curve, revolve
 * it, then scale, translate and tag it with "GeomType". Intermediate curves are freed before
 * returning, and the caller owns the result.
 */
#include "kernel/primitives.h"

#include "kernel/errors.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Weight of the corner control points of the nine-point circle, cos of half the 90-degree span of
// each quarter.
const double kS = std::sqrt(0.5); // sin(pi/4)

void Mark(FreeformCurve *c, int type) {
  if (c) SetIntAttr(&c->attrs, "GeomType", type);
}
void Mark(FreeformSurface *s, int type) {
  if (s) SetIntAttr(&s->attrs, "GeomType", type);
}

bool FiniteNonNegative(double v) { return std::isfinite(v) && v >= 0.0; }
bool FinitePoint(const double p[3]) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Splits the sweep in half until each piece spans less than 160 degrees, builds each piece with
// Arc and merges them. Example: start (1,0), end (0,-1) around the origin gives sa 0 and ea -90,
// raised to 270; the 270 sweep splits at 135 into two 135-degree arcs.
FreeformCurve *ArcXYDepth(const double start[3], const double center[3], const double end[3], int depth) {
  double ax = start[0] - center[0], ay = start[1] - center[1];
  double bx = end[0] - center[0], by = end[1] - center[1];
  // atan2 gives no usable angle for a point on the center in x and y.
  if ((ax == 0.0 && ay == 0.0) || (bx == 0.0 && by == 0.0)) return nullptr;
  double sa = std::atan2(ay, ax) * 180.0 / kPi;
  double ea = std::atan2(by, bx) * 180.0 / kPi;
  if (sa >= ea) ea += 360.0;
  if (ea - sa < 160.0 || depth >= 4) return Arc(start, center, end);
  double mid_angle = 0.5 * (sa + ea) * kPi / 180.0;
  double dz = start[2] - center[2];
  double r = std::sqrt(ax * ax + ay * ay + dz * dz);
  double mid[3] = {center[0] + r * std::cos(mid_angle), center[1] + r * std::sin(mid_angle), center[2]};
  FreeformCurve *first = ArcXYDepth(start, center, mid, depth + 1);
  FreeformCurve *second = ArcXYDepth(mid, center, end, depth + 1);
  // If either half failed, merged stays null; both halves are freed either way.
  FreeformCurve *merged = first && second ? MergeCurves(first, second, true) : nullptr;
  FreeCurve(first);
  FreeCurve(second);
  Mark(merged, GeomType::Circle);
  return merged;
}

// The profile revolved with the control points of a circle: each circle point (x, y)
// multiplies the profile point's (x + i y) as a complex number; weights multiply.
FreeformSurface *Revolve(const FreeformCurve *profile, const FreeformCurve *circle) {
  if (!profile || !circle) return nullptr;
  bool rational = PointTypeIsRational(profile->pointType) || PointTypeIsRational(circle->pointType);
  int pt = rational ? PointType::P3 : PointType::E3;
  // A rational profile stays rational; the polynomial circle with a rational profile
  // still gives a rational surface.
  FreeformCurve *prof = nullptr;
  if (profile->form == GeomForm::BsplineCurve) {
    // A B-spline profile is coerced directly, and a Bezier profile is first converted so its knots
    // can be copied into v.
    prof = CoercePointType(profile, PointTypeIsRational(profile->pointType) ? PointType::P3 : PointType::E3);
  } else {
    FreeformCurve *bsp = BezierToBspline(profile);
    prof = bsp ? CoercePointType(bsp, PointTypeIsRational(profile->pointType) ? PointType::P3 : PointType::E3)
               : nullptr;
    FreeCurve(bsp);
  }
  if (!prof) return nullptr;
  int nu = circle->length, nv = prof->length;
  // Control points are indexed k = i + j * nu, so u (around the axis) varies fastest.
  FreeformSurface *s = NewPeriodicBsplineSurface(nu, nv, circle->order, prof->order, 0, prof->periodic, pt);
  if (!s) {
    FreeCurve(prof);
    return nullptr;
  }
  // The surface was sized from the circle's and profile's lengths and orders, so both knot counts
  // match.
  for (int i = 0; i < CurveKnotCount(circle); ++i) s->uKnots[i] = circle->knots[i];
  for (int i = 0; i < CurveKnotCount(prof); ++i) s->vKnots[i] = prof->knots[i];
  bool circle_rational = PointTypeIsRational(circle->pointType);
  bool prof_rational = PointTypeIsRational(prof->pointType);
  for (int j = 0; j < nv; ++j) {
    // Coordinates of a rational point are already multiplied by its weight, so the products below
    // carry both weights. Example: profile (2,0,5) with circle point (0,1) of weight 1 gives
    // (0,2,5), turned a quarter.
    double X = prof->points[1][j], Y = prof->points[2][j], Z = prof->points[3][j];
    double W = prof_rational ? prof->points[0][j] : 1.0;
    for (int i = 0; i < nu; ++i) {
      double cx = circle->points[1][i], cy = circle->points[2][i];
      double wc = circle_rational ? circle->points[0][i] : 1.0;
      size_t k = static_cast<size_t>(i) + static_cast<size_t>(j) * nu;
      s->points[1][k] = cx * X - cy * Y;
      s->points[2][k] = cx * Y + cy * X;
      // The circle has no z, so z only picks up the circle weight.
      s->points[3][k] = Z * wc;
      if (rational) s->points[0][k] = W * wc;
    }
  }
  FreeCurve(prof);
  return s;
}

FreeformSurface *RevolveWith(const FreeformCurve *profile, bool rational) {
  // The rational flag chooses the exact circle or the cubic approximation.
  FreeformCurve *circle = rational ? UnitCircle() : UnitCirclePolynomial();
  FreeformSurface *s = Revolve(profile, circle);
  FreeCurve(circle);
  return s;
}

// The meridian or tube circle: the circle (or its first half) turned into the XZ plane
// by a quarter turn about Y.
FreeformCurve *QuarterTurnY(const FreeformCurve *crv) {
  GeomMatrix m;
  MatRotationY(kPi / 2.0, m);
  return TransformCurve(crv, m);
}

void Translate(FreeformSurface *s, const double c[3]) {
  if (s) ScaleTranslateSurface(s, c, 1.0);
}

} // namespace

FreeformCurve *Line(const double p1[3], const double p2[3]) {
  // Picks the smallest point type that keeps every nonzero coordinate; p1 (0,0,0) and p2 (3,4,0)
  // give E2, and only x and y are copied.
  int pt = p1[2] != 0.0 || p2[2] != 0.0   ? PointType::E3
           : p1[1] != 0.0 || p2[1] != 0.0 ? PointType::E2
                                          : PointType::E1;
  FreeformCurve *c = NewBezierCurve(pt, 2);
  if (!c) return nullptr;
  for (int k = 1; k <= PointTypeCoords(pt); ++k) {
    c->points[k][0] = p1[k - 1];
    c->points[k][1] = p2[k - 1];
  }
  Mark(c, GeomType::Line);
  return c;
}

FreeformCurve *Arc(const double start[3], const double center[3], const double end[3]) {
  double a[3], b[3], s[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = start[k] - center[k];
    b[k] = end[k] - center[k];
    s[k] = a[k] + b[k];
  }
  double s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  // s is zero when start and end are opposite about the center, which leaves the bisector
  // undefined; the negated test also rejects NaN.
  if (!(s2 >= 1e-14)) {
    CagdReportError(CAGD_ERR_180_ARC);
    return nullptr;
  }
  double len = std::sqrt(s2), r = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  double u[3] = {s[0] / len, s[1] / len, s[2] / len};
  if (!(r > 0.0) || !std::isfinite(r)) {
    CagdReportError(CAGD_ERR_DATA_OUT_OF_RANGE);
    return nullptr;
  }
  // w is the projection of the start radius on the unit bisector over the radius. Example: start
  // (1,0,0), end (0,1,0), center 0 give u (0.707,0.707,0) and w 0.707; the middle point is
  // (1,1,0), stored weighted as (0.707,0.707,0) with weight 0.707.
  double w = (a[0] * u[0] + a[1] * u[1] + a[2] * u[2]) / r;
  if (!(w > 1e-12)) { // the bisector points away from start: not an arc below 180 degrees
    CagdReportError(CAGD_ERR_180_ARC);
    return nullptr;
  }
  FreeformCurve *c = NewBezierCurve(PointType::P3, 3);
  if (!c) return nullptr;
  for (int k = 0; k < 3; ++k) {
    c->points[k + 1][0] = start[k];
    c->points[k + 1][1] = (center[k] + (r / w) * u[k]) * w;
    c->points[k + 1][2] = end[k];
  }
  c->points[0][0] = 1.0;
  c->points[0][1] = w;
  c->points[0][2] = 1.0;
  Mark(c, GeomType::Circle);
  return c;
}

FreeformCurve *ArcXY(const double start[3], const double center[3], const double end[3]) {
  FreeformCurve *c = ArcXYDepth(start, center, end, 0);
  Mark(c, GeomType::Circle);
  return c;
}

FreeformCurve *UnitCircle() {
  // Corners of the square around the circle; odd points get weight kS, and the doubled interior
  // knots make each quarter one rational quadratic piece.
  static const double kPts[9][2] = {{1, 0},   {1, 1},  {0, 1},  {-1, 1}, {-1, 0},
                                    {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  static const double kKnots[12] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
  FreeformCurve *c = NewBsplineCurve(9, 3, PointType::P3);
  if (!c) return nullptr;
  for (int i = 0; i < 9; ++i) {
    double w = i % 2 ? kS : 1.0;
    c->points[0][i] = w;
    c->points[1][i] = kPts[i][0] * w;
    c->points[2][i] = kPts[i][1] * w;
    c->points[3][i] = 0.0;
  }
  for (int i = 0; i < 12; ++i) c->knots[i] = kKnots[i];
  Mark(c, GeomType::Circle);
  return c;
}

FreeformCurve *UnitCirclePolynomial() {
  // Handle length of a cubic quarter circle; with doubled interior knots each quarter is one cubic
  // piece from axis point to axis point.
  const double a = 4.0 * (std::sqrt(2.0) - 1.0) / 3.0;
  const double kPts[10][2] = {{1, 0},   {1, a},   {a, 1},  {-a, 1}, {-1, a},
                              {-1, -a}, {-a, -1}, {a, -1}, {1, -a}, {1, 0}};
  static const double kKnots[14] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4};
  FreeformCurve *c = NewBsplineCurve(10, 4, PointType::E3);
  if (!c) return nullptr;
  for (int i = 0; i < 10; ++i) {
    c->points[1][i] = kPts[i][0];
    c->points[2][i] = kPts[i][1];
    c->points[3][i] = 0.0;
  }
  for (int i = 0; i < 14; ++i) c->knots[i] = kKnots[i];
  Mark(c, GeomType::Circle);
  return c;
}

FreeformSurface *SurfaceOfRevolution(const FreeformCurve *profile) { return RevolveWith(profile, true); }

FreeformSurface *SurfaceOfRevolutionPolynomial(const FreeformCurve *profile) {
  // The polynomial variant is integral: a rational profile is divided out first.
  if (!profile) return nullptr;
  FreeformCurve *e3 = CoercePointType(profile, PointType::E3);
  FreeformSurface *s = RevolveWith(e3, false);
  FreeCurve(e3);
  return s;
}

FreeformSurface *Sphere(const double center[3], double radius, bool rational) {
  if (!FinitePoint(center) || !FiniteNonNegative(radius)) {
    CagdReportError(CAGD_ERR_DATA_OUT_OF_RANGE);
    return nullptr;
  }
  FreeformCurve *circle = rational ? UnitCircle() : UnitCirclePolynomial();
  // The parameters 0..2 keep the half from 0 to 180 degrees; after the quarter turn its two ends
  // lie on the Z axis, so revolving it about Z covers the unit sphere.
  FreeformCurve *half = CurveRegion(circle, 0.0, 2.0);
  FreeformCurve *meridian = QuarterTurnY(half);
  FreeformSurface *s = rational ? SurfaceOfRevolution(meridian) : SurfaceOfRevolutionPolynomial(meridian);
  FreeCurve(circle);
  FreeCurve(half);
  FreeCurve(meridian);
  if (!s) return nullptr;
  // A null translation scales only, so radius is applied about the origin before the move to
  // center.
  ScaleTranslateSurface(s, nullptr, radius);
  Translate(s, center);
  Mark(s, GeomType::Sphere);
  return s;
}

FreeformSurface *Torus(const double center[3], double majorRadius, double minorRadius, bool rational) {
  if (!FinitePoint(center) || !FiniteNonNegative(majorRadius) || !FiniteNonNegative(minorRadius)) {
    CagdReportError(CAGD_ERR_DATA_OUT_OF_RANGE);
    return nullptr;
  }
  FreeformCurve *circle = rational ? UnitCircle() : UnitCirclePolynomial();
  // The circle is scaled in place before QuarterTurnY copies it, so the tube already has the minor
  // radius when it is stood up and shifted.
  ScaleTranslateCurve(circle, nullptr, minorRadius);
  FreeformCurve *tube = QuarterTurnY(circle);
  const double offset[3] = {0.0, majorRadius, 0.0};
  // The shift by majorRadius along y puts the tube's center at that distance from the Z axis,
  // which the revolve sweeps around.
  ScaleTranslateCurve(tube, offset, 1.0);
  FreeformSurface *s = rational ? SurfaceOfRevolution(tube) : SurfaceOfRevolutionPolynomial(tube);
  FreeCurve(circle);
  FreeCurve(tube);
  Translate(s, center);
  Mark(s, GeomType::Torus);
  return s;
}

FreeformSurface *Cone(const double baseCenter[3], double bottomRadius, double topRadius, double height,
                      bool rational) {
  if (!FinitePoint(baseCenter) || !FiniteNonNegative(bottomRadius) || !FiniteNonNegative(topRadius) ||
      !std::isfinite(height)) {
    CagdReportError(CAGD_ERR_DATA_OUT_OF_RANGE);
    return nullptr;
  }
  // The profile runs from the bottom radius at z 0 to the top radius at z height; with height 0
  // and both radii nonzero Line gives an E1 curve, which the revolve coerces to E3.
  const double bottom[3] = {bottomRadius, 0.0, 0.0};
  // A top radius below 1e-5 becomes 0, so the apex lies exactly on the axis.
  const double top[3] = {topRadius < 1e-5 ? 0.0 : topRadius, 0.0, height};
  FreeformCurve *line = Line(bottom, top);
  FreeformSurface *s = rational ? SurfaceOfRevolution(line) : SurfaceOfRevolutionPolynomial(line);
  FreeCurve(line);
  Translate(s, baseCenter);
  Mark(s, GeomType::Cone);
  return s;
}

FreeformSurface *Cylinder(const double baseCenter[3], double radius, double height, bool rational) {
  // Cone with equal radii; the Cylinder tag overwrites the Cone tag set inside Cone.
  FreeformSurface *s = Cone(baseCenter, radius, radius, height, rational);
  Mark(s, GeomType::Cylinder);
  return s;
}
