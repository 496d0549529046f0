/*
 * Builds curve and surface primitives and checks them by sampling. Points on lines, arcs and
 * circles are evaluated along their domains, and surfaces are walked over a grid of their whole
 * parameter domain. Each sample is checked against the exact shape: distance from a centre or
 * axis, height, or the profile being revolved. The tests also check attributes such as GeomType
 * and pointType, how arcs are split into pieces, and that bad sizes are refused with a logged
 * message. Each object made is released with FreeCurve or FreeSurface after its checks.
 */
#include "kernel/errors.h"
#include "kernel/primitives.h"
#include "test_util.h"

#include <cmath>
#include <gtest/gtest.h>

using kerfo_test::LogCapture;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTol = 1e-9;

// Euclidean distance using the three-argument std::hypot.
double Dist(const double a[3], const double b[3]) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Calls f(point, u, v) for an n x n grid over the surface's domain.
template <class F> void ForGrid(const FreeformSurface *s, int n, F f) {
  // SurfaceDomain supplies the bounds. The grid has (n+1)² points including both edges, so n = 60
  // evaluates 3721 points.
  double u0, u1, v0, v1;
  SurfaceDomain(s, &u0, &u1, &v0, &v1);
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      // When i == n the expression gives exactly u1, so the far edge is sampled too.
      double u = u0 + (u1 - u0) * i / n, v = v0 + (v1 - v0) * j / n, p[3];
      EvalSurfaceE3(s, u, v, p);
      f(p, u, v);
    }
}

} // namespace

TEST(Primitives, LinePointTypes) {
  struct Row {
    const char *name;
    double a[3], b[3];
    int pt;
  };
  // The type is the highest axis used by either end point. "z at start" is E3 because a has z = 1,
  // and "y at end" is E2 because b has y = −1.
  const Row rows[] = {
      {"x only", {0, 0, 0}, {1, 0, 0}, PointType::E1},
      {"xy", {0, 0, 0}, {1, 2, 0}, PointType::E2},
      {"z at start", {0, 0, 1}, {1, 0, 0}, PointType::E3},
      {"y at end", {5, 0, 0}, {1, -1, 0}, PointType::E2},
  };
  for (const Row &r : rows) {
    FreeformCurve *c = Line(r.a, r.b);
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_EQ(c->pointType, r.pt) << r.name;
    EXPECT_EQ(c->form, GeomForm::BezierCurve);
    EXPECT_EQ(c->order, 2);
    EXPECT_EQ(GetIntAttr(c->attrs, "GeomType"), 1);
    double p[3];
    EvalCurveE3(c, 1.0, p);
    // The end at parameter 1 must equal b bit for bit, not just be near it.
    EXPECT_EQ(Dist(p, r.b), 0) << r.name;
    FreeCurve(c);
  }
}

TEST(Primitives, ArcIsTheShortArcAndRefusesHalfCircles) {
  // Centre (1,1), start at 0° and end at 90°, with radius 2.
  const double c[3] = {1, 1, 0}, s[3] = {3, 1, 0}, e[3] = {1, 3, 0};
  FreeformCurve *arc = Arc(s, c, e);
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->pointType, PointType::P3);
  EXPECT_EQ(GetIntAttr(arc->attrs, "GeomType"), 2);
  // For a 90° rational arc the middle entry of points[0] is cos 45°.
  EXPECT_NEAR(arc->points[0][1], std::cos(kPi / 4), 1e-15);
  for (int i = 0; i <= 50; ++i) {
    double p[3];
    EvalCurveE3(arc, i / 50.0, p);
    EXPECT_NEAR(std::hypot(p[0] - 1, p[1] - 1), 2, kTol);
    // Every sample stays in the quadrant x ≥ 1, y ≥ 1, so Arc took the short 90° way round.
    EXPECT_GE(p[0], 1 - kTol);
    EXPECT_GE(p[1], 1 - kTol);
  }
  FreeCurve(arc);
  LogCapture log;
  const double opposite[3] = {-1, 1, 0};
  // (−1,1) lies 180° from the start, which leaves the arc's side undetermined. Arc refuses it and
  // logs once.
  EXPECT_EQ(Arc(s, c, opposite), nullptr);
  EXPECT_EQ(log.count("Ovra CAGD Lib: Attempt to construct a 180 degrees arc\n"), 1);
  // ArcXY accepts the half circle and builds it from two quadratic pieces. They share a middle
  // control point, so there are 5 control points, and parameter 1 falls at the join, (1,3).
  FreeformCurve *half = ArcXY(s, c, opposite);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->form, GeomForm::BsplineCurve);
  EXPECT_EQ(half->length, 5); // two quadratic pieces sharing their middle point
  EXPECT_EQ(GetIntAttr(half->attrs, "GeomType"), 2);
  double p[3];
  EvalCurveE3(half, 1.0, p); // the join, at 90 degrees
  EXPECT_NEAR(p[0], 1, kTol);
  EXPECT_NEAR(p[1], 3, kTol);
  FreeCurve(half);
}

TEST(Primitives, ArcXYRunsCounterClockwise) {
  struct Row {
    const char *name;
    double start_deg, end_deg;
    double sweep;
    bool merged;
  };
  // The sweep is always the counter-clockwise angle from start to end: 350→10 is 20 but 10→350 is
  // 340, and equal ends give a full circle. "merged" marks a B-spline result; 159° stays one
  // Bézier and 161° does not.
  const Row rows[] = {
      {"350 to 10", 350, 10, 20, false},  {"10 to 350", 10, 350, 340, true},
      {"0 to 90", 0, 90, 90, false},      {"90 to 0", 90, 0, 270, true},
      {"full circle", 30, 30, 360, true}, {"159 degrees", 0, 159, 159, false},
      {"161 degrees", 0, 161, 161, true},
  };
  const double c[3] = {2, -1, 0.5};
  const double r = 3;
  for (const Row &row : rows) {
    double sa = row.start_deg * kPi / 180, ea = row.end_deg * kPi / 180;
    // Start and end lie on the radius-3 circle, in the plane z = 0.5.
    const double s[3] = {c[0] + r * std::cos(sa), c[1] + r * std::sin(sa), c[2]};
    const double e[3] = {c[0] + r * std::cos(ea), c[1] + r * std::sin(ea), c[2]};
    FreeformCurve *arc = ArcXY(s, c, e);
    ASSERT_NE(arc, nullptr) << row.name;
    EXPECT_EQ(arc->form == GeomForm::BsplineCurve, row.merged) << row.name;
    double t0, t1;
    CurveDomain(arc, &t0, &t1);
    // Walk the arc: the angle grows monotonically by the sweep, the radius stays.
    double prev = row.start_deg, total = 0;
    for (int i = 1; i <= 400; ++i) {
      double p[3];
      EvalCurveE3(arc, t0 + (t1 - t0) * i / 400, p);
      EXPECT_NEAR(std::hypot(p[0] - c[0], p[1] - c[1]), r, kTol) << row.name;
      EXPECT_NEAR(p[2], c[2], kTol) << row.name;
      double a = std::atan2(p[1] - c[1], p[0] - c[0]) * 180 / kPi;
      // std::remainder folds each change in angle into [−180, 180]. With 400 samples no real step
      // exceeds 0.9°, so the fold is unambiguous. Each step must be non-negative
      // (counter-clockwise), and together they must add up to the sweep.
      double step = std::remainder(a - prev, 360.0);
      EXPECT_GE(step, -1e-9) << row.name;
      total += step;
      prev = a;
    }
    EXPECT_NEAR(total, row.sweep, 1e-6) << row.name;
    FreeCurve(arc);
  }
  // This point shares the centre's x and y and differs only in z, so its distance in XY is 0. Used
  // as either the start or the end, it makes ArcXY return null.
  const double on_center[3] = {2, -1, 7};
  const double s[3] = {5, -1, 0.5};
  EXPECT_EQ(ArcXY(on_center, c, s), nullptr);
  EXPECT_EQ(ArcXY(s, c, on_center), nullptr);
}

TEST(Primitives, UnitCircleValues) {
  FreeformCurve *c = UnitCircle();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetIntAttr(c->attrs, "GeomType"), 2);
  // Whole parameters 0 to 4 land on the quarter points, from (1,0) round to (1,0) again.
  const double expected[5][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
  for (int i = 0; i <= 4; ++i) {
    double p[3];
    EvalCurveE3(c, i, p);
    EXPECT_NEAR(p[0], expected[i][0], 1e-12) << i;
    EXPECT_NEAR(p[1], expected[i][1], 1e-12) << i;
  }
  double p[3];
  // Parameter 0.5 lands exactly on 45°.
  EvalCurveE3(c, 0.5, p);
  EXPECT_NEAR(p[0], std::cos(kPi / 4), 1e-12);
  EXPECT_NEAR(p[1], std::sin(kPi / 4), 1e-12);
  for (int i = 0; i <= 400; ++i) {
    EvalCurveE3(c, i / 100.0, p);
    EXPECT_NEAR(std::hypot(p[0], p[1]), 1, kTol);
  }
  FreeCurve(c);
  // The polynomial circle is non-rational (E3) and only approximates the circle. Its radius is
  // within 3e-4, yet it still passes exactly through y = 1 at parameter 1.
  FreeformCurve *poly = UnitCirclePolynomial();
  EXPECT_EQ(poly->pointType, PointType::E3);
  for (int i = 0; i <= 400; ++i) {
    EvalCurveE3(poly, i / 100.0, p);
    EXPECT_NEAR(std::hypot(p[0], p[1]), 1, 3e-4); // a cubic approximation
  }
  EvalCurveE3(poly, 1.0, p);
  EXPECT_NEAR(p[1], 1, 1e-12);
  FreeCurve(poly);
}

TEST(Primitives, SphereTorusCylinderConeLieOnTheirShapes) {
  const double c[3] = {1, -2, 3};
  // The last argument true asks for the exact form. GeomType is 5 to 8 for sphere, torus, cylinder
  // and cone.
  FreeformSurface *sphere = Sphere(c, 2.5, true);
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(GetIntAttr(sphere->attrs, "GeomType"), 5);
  double lowest = 1e9, highest = -1e9;
  ForGrid(sphere, 60, [&](const double p[3], double, double) {
    EXPECT_NEAR(Dist(p, c), 2.5, kTol);
    lowest = std::min(lowest, p[2]);
    highest = std::max(highest, p[2]);
  });
  // The grid includes both poles, so the extreme heights are exactly the centre ±2.5.
  EXPECT_NEAR(lowest, c[2] - 2.5, 1e-12); // pole to pole
  EXPECT_NEAR(highest, c[2] + 2.5, 1e-12);
  FreeSurface(sphere);

  FreeformSurface *torus = Torus(c, 5, 1.5, true);
  ASSERT_NE(torus, nullptr);
  EXPECT_EQ(GetIntAttr(torus->attrs, "GeomType"), 6);
  ForGrid(torus, 60, [&](const double p[3], double, double) {
    double rho = std::hypot(p[0] - c[0], p[1] - c[1]);
    // For a point on the torus, take its distance from the Z axis, subtract the major radius 5,
    // and combine with its height. The result must be the minor radius 1.5.
    EXPECT_NEAR(std::hypot(rho - 5, p[2] - c[2]), 1.5, kTol);
  });
  FreeSurface(torus);

  FreeformSurface *cyl = Cylinder(c, 4, 7, true);
  ASSERT_NE(cyl, nullptr);
  EXPECT_EQ(GetIntAttr(cyl->attrs, "GeomType"), 7);
  ForGrid(cyl, 60, [&](const double p[3], double, double v) {
    EXPECT_NEAR(std::hypot(p[0] - c[0], p[1] - c[1]), 4, kTol);
    // Height grows linearly with v, reaching 7 at the top of the domain.
    EXPECT_NEAR(p[2], c[2] + 7 * v, kTol);
  });
  FreeSurface(cyl);

  FreeformSurface *cone = Cone(c, 4, 1, 6, true);
  ASSERT_NE(cone, nullptr);
  EXPECT_EQ(GetIntAttr(cone->attrs, "GeomType"), 8);
  ForGrid(cone, 60, [&](const double p[3], double, double) {
    double h = p[2] - c[2];
    // The radius shrinks linearly from 4 at the base to 1 at height 6: r = 4 − 3h/6, e.g. 2.5 at h
    // = 3.
    EXPECT_NEAR(std::hypot(p[0] - c[0], p[1] - c[1]), 4 - 3 * h / 6, kTol);
  });
  FreeSurface(cone);

  // A top radius of 1e-6 collapses the top edge onto the axis. At v = 1 any u, here 1.3, gives a
  // point on the axis.
  FreeformSurface *pointed = Cone(c, 4, 1e-6, 6, true);
  double tip[3];
  EvalSurfaceE3(pointed, 1.3, 1.0, tip);
  EXPECT_NEAR(std::hypot(tip[0] - c[0], tip[1] - c[1]), 0, 1e-12);
  FreeSurface(pointed);
}

TEST(Primitives, PolynomialShapesApproximateTheirShapes) {
  const double c[3] = {0, 0, 0};
  // false gives non-rational E3 approximations, held to 1e-3 of the true radius.
  FreeformSurface *sphere = Sphere(c, 1, false);
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->pointType, PointType::E3);
  ForGrid(sphere, 40, [&](const double p[3], double, double) { EXPECT_NEAR(Dist(p, c), 1, 1e-3); });
  FreeSurface(sphere);
  FreeformSurface *cyl = Cylinder(c, 2, 1, false);
  ForGrid(cyl, 40, [&](const double p[3], double, double) { EXPECT_NEAR(std::hypot(p[0], p[1]), 2, 1e-3); });
  FreeSurface(cyl);
}

TEST(Primitives, SurfaceOfRevolutionKeepsProfileRadiusAndHeight) {
  // A rational profile: a quarter arc in the XZ plane, offset from the axis.
  const double s[3] = {3, 0, 0}, ctr[3] = {2, 0, 0}, e[3] = {2, 0, 1};
  // A quarter arc of radius 1 about (2,0,0), from (3,0,0) up to (2,0,1).
  FreeformCurve *profile = Arc(s, ctr, e);
  FreeformSurface *srf = SurfaceOfRevolution(profile);
  ASSERT_NE(srf, nullptr);
  // The u direction, around the axis, has 9 quadratic control points; v follows the profile's 3.
  EXPECT_EQ(srf->uLength, 9);
  EXPECT_EQ(srf->uOrder, 3);
  EXPECT_EQ(srf->vLength, 3);
  EXPECT_EQ(srf->pointType, PointType::P3);
  ForGrid(srf, 50, [&](const double p[3], double u, double v) {
    double q[3];
    EvalCurveE3(profile, v, q);
    // Each surface point keeps the profile point's distance from Z and its height at the same v.
    EXPECT_NEAR(std::hypot(p[0], p[1]), std::hypot(q[0], q[1]), kTol);
    EXPECT_NEAR(p[2], q[2], kTol);
    (void)u;
  });
  double p[3];
  // u = 1 is a quarter turn, so (3,0,0) moves to (0,3,0).
  EvalSurfaceE3(srf, 1.0, 0.0, p); // a quarter turn about Z
  EXPECT_NEAR(p[0], 0, 1e-12);
  EXPECT_NEAR(p[1], 3, 1e-12);
  FreeSurface(srf);
  // The polynomial version replaces the rational circle with E3 points and has 10 control points
  // around.
  FreeformSurface *poly = SurfaceOfRevolutionPolynomial(profile);
  EXPECT_EQ(poly->pointType, PointType::E3);
  EXPECT_EQ(poly->uLength, 10);
  FreeSurface(poly);
  FreeCurve(profile);
}

TEST(Primitives, BadSizesAreRefused) {
  LogCapture log;
  // The cases are a negative radius, a NaN centre, a negative minor radius and an infinite height.
  // Each returns null and logs the message once, four times in all.
  const double c[3] = {0, 0, 0}, bad[3] = {NAN, 0, 0};
  EXPECT_EQ(Sphere(c, -1, true), nullptr);
  EXPECT_EQ(Sphere(bad, 1, true), nullptr);
  EXPECT_EQ(Torus(c, 1, -2, true), nullptr);
  EXPECT_EQ(Cone(c, 1, 1, INFINITY, true), nullptr);
  EXPECT_EQ(log.count("Data is out of range."), 4);
}
