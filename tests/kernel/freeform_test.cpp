/*
 * Exercises the freeform curve and surface kernel with gtest cases. The areas covered are error
 * text lookup and reporting, evaluation inside and outside the parametric domain, and operations
 * such as refinement, subdivision, region extraction, order raising, merging, form conversion,
 * reversal and transformation. Shared fixtures build a fixed list of random curves or surfaces
 * from a seeded generator, and each test runs one operation on every case. Results are judged by
 * sampling both shapes with MaxDistance against a 1e-9 tolerance, often through a parameter map
 * when the result is reparametrised. LogCapture collects reported messages so tests can count how
 * often a given error text was emitted.
 */
#include "freeform_test_util.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "test_util.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>

using fft::MaxDistance;
using kerfo_test::LogCapture;

namespace {

// Largest allowed sampled distance between a shape and its converted copy. It is absolute, so it
// suits coordinates of modest size such as the [-5, 5] values FillPoints produces.
constexpr double kTol = 1e-9;

// Curves of every kind the operations meet: polynomial and rational, floating with and
// without open ends, periodic, with a double interior knot, low and high orders.
struct CurveCase {
  std::string name;
  // Owned by the case list and released only through FreeCases, so a test must not free it itself.
  FreeformCurve *crv;
};

// Builds the eight B-spline shapes in the table plus two Bezier curves, all from one generator. A
// given seed therefore yields the same ten curves in the same order, which the merge test relies
// on when it pairs neighbours.
std::vector<CurveCase> CurveCases(std::mt19937 &rng) {
  std::vector<CurveCase> cases;
  struct Shape {
    const char *name;
    // length is the number of control points and order is degree plus one, so length 4 with order
    // 4 gives a single polynomial segment.
    int length, order, pt;
    // open asks for repeated end knots, and RandomBspline drops it when periodic is set. dbl
    // repeats the knot at the middle index of the knot vector.
    bool periodic, open, dbl;
  };
  const Shape shapes[] = {
      {"linear E2 open", 5, 2, PointType::E2, false, true, false},
      {"quadratic P3 open", 7, 3, PointType::P3, false, true, false},
      {"cubic E3 open double knot", 8, 4, PointType::E3, false, true, true},
      {"cubic P2 floating", 7, 4, PointType::P2, false, false, false},
      {"quintic E3 floating", 9, 6, PointType::E3, false, false, true},
      {"cubic E3 periodic", 6, 4, PointType::E3, true, false, false},
      {"quadratic P3 periodic", 5, 3, PointType::P3, true, false, false},
      {"single segment E3", 4, 4, PointType::E3, false, true, false},
  };
  for (const Shape &s : shapes)
    cases.push_back({s.name, fft::RandomBspline(rng, s.length, s.order, s.pt, s.periodic, s.open, s.dbl)});
  cases.push_back({"Bezier P3", fft::RandomBezier(rng, 5, PointType::P3)});
  cases.push_back({"Bezier E1", fft::RandomBezier(rng, 3, PointType::E1)});
  return cases;
}

// Frees every curve but leaves the vector holding the old pointers, so call it once, after the
// last use of the cases.
void FreeCases(std::vector<CurveCase> &cases) {
  for (auto &c : cases) FreeCurve(c.crv);
}

// Parameter map for the MaxDistance overload that takes an explicit range and a map.
double Identity(double t) { return t; }

} // namespace

// Known error numbers map to fixed texts, while 999 and 1072, just outside the table, fall back to
// the undefined text. Reporting logs at error level with the library prefix and records the number
// as the last error.
TEST(CagdErrors, TableAndReport) {
  struct Row {
    int number;
    const char *text;
  };
  const Row rows[] = {
      {1000, "Attempt to construct a 180 degrees arc"},
      {1034, "Given t is not in curve's parametric domain"},
      {1071, "Exact knot removal impossible or ill conditioned"},
      {999, "Undefined error"},
      {1072, "Undefined error"},
  };
  for (const Row &r : rows) EXPECT_STREQ(CagdErrorText(r.number), r.text) << r.number;
  LogCapture log;
  // Cleared first, so the last-error check proves this report set it.
  CagdClearLastError();
  CagdReportError(1022);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].level, LOG_ERROR);
  EXPECT_EQ(log.messages()[0].text, "Ovra CAGD Lib: Parser Internal stack overflow..\n");
  EXPECT_EQ(CagdLastError(), 1022);
}

TEST(CurveEval, AtTheEndOfTheDomainAndOutside) {
  // Quadratic B-spline with four points and clamped knots, giving the domain [knots[2], knots[4]]
  // = [0, 2]. The curve starts at the first control point and ends at the last.
  FreeformCurve *c = NewBsplineCurve(4, 3, PointType::E2);
  const double knots[] = {0, 0, 0, 1, 2, 2, 2};
  const double pts[4][2] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
  for (int i = 0; i < 7; ++i) c->knots[i] = knots[i];
  for (int i = 0; i < 4; ++i) {
    // Row 0 of points holds weights for rational types, and rows 1 onward hold the coordinates,
    // one column per control point. Rows 1 and 2 here are x and y.
    c->points[1][i] = pts[i][0];
    c->points[2][i] = pts[i][1];
  }
  LogCapture log;
  // At the domain end the last control point (3, 1) comes back without any report.
  const double *p = EvalCurve(c, 2.0);
  EXPECT_NEAR(p[1], 3, 1e-12);
  EXPECT_NEAR(p[2], 1, 1e-12);
  EXPECT_TRUE(log.messages().empty());
  // Past the end the result is clamped to the end point, and one domain message is logged.
  p = EvalCurve(c, 2.5);
  EXPECT_NEAR(p[1], 3, 1e-12);
  EXPECT_NEAR(p[2], 1, 1e-12);
  EXPECT_EQ(log.count("Ovra CAGD Lib: Given t is not in curve's parametric domain\n"), 1);
  // Before the start it clamps to the first point and stores the domain error as the last error.
  p = EvalCurve(c, -1.0);
  EXPECT_NEAR(p[1], 0, 1e-12);
  EXPECT_EQ(CagdLastError(), CAGD_ERR_T_NOT_IN_CRV);
  EvalCurve(c, 2.0 + 1e-15); // within the tolerance: no report
  // Only t = 2.5 and t = -1 were reported, so the count stays at two.
  EXPECT_EQ(log.count("Given t"), 2);
  FreeCurve(c);
}

TEST(CurveEval, SingleSegmentOutsideTheDomainIsReportedToo) {
  // Linear curve from 0 to 10 over [0, 1]. The single-segment path clamps and reports outside the
  // domain like the general one.
  FreeformCurve *c = NewBsplineCurve(2, 2, PointType::E1);
  c->knots[0] = c->knots[1] = 0;
  c->knots[2] = c->knots[3] = 1;
  c->points[1][0] = 0;
  c->points[1][1] = 10;
  LogCapture log;
  EXPECT_NEAR(EvalCurve(c, 1.0)[1], 10, 0); // exactly the end point
  EXPECT_NEAR(EvalCurve(c, 3.0)[1], 10, 0);
  // Only t = 3 is outside the domain.
  EXPECT_EQ(log.count("Given t is not"), 1);
  FreeCurve(c);
}

TEST(CurveEval, PowerAndBezierForms) {
  FreeformCurve *pw = NewPowerCurve(PointType::E1, 3); // 1 + 2t + 3t^2
  pw->points[1][0] = 1;
  pw->points[1][1] = 2;
  pw->points[1][2] = 3;
  // 1 + 2·0.5 + 3·0.25 = 2.75.
  EXPECT_NEAR(EvalCurve(pw, 0.5)[1], 2.75, 1e-15);
  FreeformCurve *bz = PowerToBezier(pw);
  EXPECT_NEAR(EvalCurve(bz, 0.5)[1], 2.75, 1e-15);
  // The other quadratic Bezier coefficients are b0 = a0 = 1 and b2 = a0 + a1 + a2 = 6.
  EXPECT_NEAR(bz->points[1][1], 2, 1e-15); // b1 = a0 + a1 / 2
  FreeCurve(pw);
  FreeCurve(bz);
}

TEST(CurveEval, UnknownFormIsReported) {
  LogCapture log;
  FreeformCurve *c = NewBezierCurve(PointType::E3, 2);
  c->form = 9999;
  // With an unknown form tag evaluation yields zeros, and both this call and the domain query log
  // once each, giving two messages.
  const double *p = EvalCurve(c, 0.5);
  EXPECT_EQ(p[1], 0);
  double t0, t1;
  CurveDomain(c, &t0, &t1);
  EXPECT_EQ(log.count("Ovra CAGD Lib: Undefined curve type\n"), 2);
  // Restored so FreeCurve is handed a known form.
  c->form = GeomForm::BezierCurve;
  FreeCurve(c);
}

TEST(CurveEval, CoerceToE3) {
  struct Row {
    const char *name;
    int pt;
    double in[4];
    double out[3];
  };
  // The input puts the weight first, and it is ignored for Euclidean types. For P2, (4, 6) / 2
  // gives (2, 3). With a zero weight the expected values equal a division by 1e-5.
  const Row rows[] = {
      {"E1", PointType::E1, {1, 4, 9, 9}, {4, 0, 0}},
      {"E2", PointType::E2, {1, 4, 5, 9}, {4, 5, 0}},
      {"P2", PointType::P2, {2, 4, 6, 9}, {2, 3, 0}},
      {"P3", PointType::P3, {0.5, 1, 2, 3}, {2, 4, 6}},
      {"P3 weight 0", PointType::P3, {0, 1, 2, 3}, {1e5, 2e5, 3e5}},
  };
  for (const Row &r : rows) {
    double out[3];
    CoerceToE3(r.pt, r.in, out);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(out[k], r.out[k]) << r.name;
  }
}

TEST(CurveEval, NodeValues) {
  FreeformCurve *bz = NewBezierCurve(PointType::E2, 4);
  // Four evenly spread nodes on [0, 1] for an order-4 Bezier curve.
  EXPECT_EQ(NodeValues(bz), (std::vector<double>{0, 1.0 / 3, 2.0 / 3, 1}));
  FreeformCurve *bs = NewBsplineCurve(4, 3, PointType::E2);
  const double k[] = {-1, 0, 0, 1, 2, 2, 3}; // domain [0, 2], outer knots clamped
  for (int i = 0; i < 7; ++i) bs->knots[i] = k[i];
  // Each expected node is the mean of order - 1 = 2 consecutive knots, starting one past the
  // point's index: (0+0)/2, (0+1)/2, (1+2)/2, (2+2)/2. The outer knots -1 and 3 never enter.
  EXPECT_EQ(NodeValues(bs), (std::vector<double>{0, 0.5, 1.5, 2}));
  FreeCurve(bz);
  FreeCurve(bs);
}

TEST(CurveEval, TangentDiscontinuities) {
  struct Row {
    const char *name;
    std::vector<double> knots;
    int order;
    bool found;
    double t;
  };
  // A knot repeated order - 1 times keeps tangents continuous, while order times breaks them; for
  // a linear curve every interior knot does. Knots 1e-15 apart count as one. When both double
  // knots of the quadratic qualify, the expected answer is 3, the one nearer the middle of its
  // domain [0, 5].
  const Row rows[] = {
      {"cubic single knots", {0, 0, 0, 0, 1, 2, 3, 3, 3, 3}, 4, false, 0},
      {"cubic double knot is still tangent continuous", {0, 0, 0, 0, 1, 2, 2, 3, 3, 3, 3}, 4, false, 0},
      {"cubic triple knot", {0, 0, 0, 0, 1, 2, 2, 2, 3, 3, 3, 3}, 4, true, 2},
      {"near-equal knots count as one", {0, 0, 0, 0, 1, 2, 2 + 1e-15, 2, 3, 3, 3, 3}, 4, true, 2},
      {"the middle one first", {0, 0, 0, 1, 1, 2, 3, 3, 4, 5, 5, 5}, 3, true, 3},
      {"linear: every interior knot", {0, 0, 1, 2, 2}, 2, true, 1},
      {"single segment", {0, 0, 0, 1, 1, 1}, 3, false, 0},
  };
  for (const Row &r : rows) {
    // Control point count is knot count minus order, e.g. 10 - 4 = 6 for the first row.
    int length = static_cast<int>(r.knots.size()) - r.order;
    // Sentinel, so a found result must have written t.
    double t = -1;
    EXPECT_EQ(KnotC1Discontinuity(r.knots.data(), length, r.order, &t), r.found) << r.name;
    if (r.found) {
      EXPECT_EQ(t, r.t) << r.name;
    }
  }
}

TEST(CurveEval, InvalidSizesGiveNull) {
  LogCapture log;
  // Order 4 above length 3 is the single wrong-order report. Zero length, negative length and the
  // oversized surface are the three size reports. Point type 1234 is the one unsupported-type
  // report.
  EXPECT_EQ(NewBsplineCurve(3, 4, PointType::E3), nullptr);
  EXPECT_EQ(NewBsplineCurve(0, 1, PointType::E3), nullptr);
  EXPECT_EQ(NewBezierCurve(PointType::E3, -5), nullptr);
  EXPECT_EQ(NewBezierCurve(1234, 3), nullptr);
  EXPECT_EQ(NewBsplineSurface(100000, 100000, 2, 2, PointType::E3), nullptr);
  EXPECT_EQ(log.count("Ovra CAGD Lib: Provided order is wrong\n"), 1);
  EXPECT_EQ(log.count("Ovra CAGD Lib: Wrong specification of size\n"), 3);
  EXPECT_EQ(log.count("Ovra CAGD Lib: Unsupported point type\n"), 1);
  FreeformCurve *p = NewPeriodicBsplineCurve(3, 4, PointType::E3); // periodic may wrap more than once
  ASSERT_NE(p, nullptr);
  // A periodic curve may have order above length, and its knot count is length + order + (order -
  // 1) = 10.
  EXPECT_EQ(CurveKnotCount(p), 3 + 4 + 3);
  FreeCurve(p);
}

TEST(CurveOps, KnotInsertionLeavesTheCurveUnchanged) {
  std::mt19937 rng(11);
  auto cases = CurveCases(rng);
  for (auto &c : cases) {
    double t0, t1;
    CurveDomain(c.crv, &t0, &t1);
    std::vector<double> knots;
    // Six random knots, then both domain ends and a repeat of the first, nine in all, each adding
    // one control point.
    for (int i = 0; i < 6; ++i) knots.push_back(fft::Uniform(rng, t0, t1));
    knots.push_back(t0); // at the ends and twice at the same place
    knots.push_back(t1);
    knots.push_back(knots[0]);
    FreeformCurve *r = RefineCurve(c.crv, knots.data(), static_cast<int>(knots.size()));
    ASSERT_NE(r, nullptr) << c.name;
    // A periodic B-spline result is expected to carry order - 1 extra control points. For example,
    // the periodic cubic with 6 points and 9 inserted knots gives 6 + 3 + 9 = 18.
    int base =
        c.crv->length + (c.crv->form == GeomForm::BsplineCurve && c.crv->periodic ? c.crv->order - 1 : 0);
    EXPECT_EQ(r->length, base + static_cast<int>(knots.size())) << c.name;
    EXPECT_LT(MaxDistance(c.crv, r), kTol) << c.name;
    FreeCurve(r);
  }
  FreeCases(cases);
}

TEST(CurveOps, RefineOutsideTheDomainIsRefused) {
  LogCapture log;
  std::mt19937 rng(3);
  FreeformCurve *c = fft::RandomBspline(rng, 5, 3, PointType::E2, false, true);
  double t0, t1;
  CurveDomain(c, &t0, &t1);
  double bad = t1 + 1;
  // A knot one unit past the domain end is refused with a domain message rather than extending the
  // curve.
  EXPECT_EQ(RefineCurve(c, &bad, 1), nullptr);
  EXPECT_EQ(log.count("Given parameter is not in domain"), 1);
  FreeCurve(c);
}

TEST(CurveOps, SubdivisionPiecesReproduceTheCurveAndMeet) {
  std::mt19937 rng(12);
  auto cases = CurveCases(rng);
  for (auto &c : cases) {
    double t0, t1;
    CurveDomain(c.crv, &t0, &t1);
    // Splits at three interior fractions of the domain, never at an end.
    for (double f : {0.3, 0.5, 0.77}) {
      double t = t0 + f * (t1 - t0);
      FreeformCurve *pieces = SubdivideCurve(c.crv, t);
      ASSERT_NE(pieces, nullptr) << c.name;
      ASSERT_NE(pieces->next, nullptr) << c.name;
      bool bezier = c.crv->form == GeomForm::BezierCurve;
      // Bezier input comes back as Bezier pieces and B-splines stay B-splines.
      EXPECT_EQ(pieces->form,
                c.crv->form == GeomForm::BsplineCurve ? GeomForm::BsplineCurve : GeomForm::BezierCurve);
      // A Bezier piece is reparametrised onto [0, 1].
      auto left = [&](double s) { return bezier ? (s - t0) / (t - t0) : s; };
      // For example, a Bezier split at 0.3 maps s = 0.65 on the second piece to (0.65 - 0.3) / 0.7
      // = 0.5.
      auto right = [&](double s) { return bezier ? (s - t) / (t1 - t) : s; };
      EXPECT_LT(MaxDistance(c.crv, pieces, t0, t, left), kTol) << c.name << " first piece at " << f;
      EXPECT_LT(MaxDistance(c.crv, pieces->next, t, t1, right), kTol) << c.name << " second piece at " << f;
      // The end of the first piece and the start of the second must coincide within tolerance.
      double a[3], b[3], s0, s1;
      CurveDomain(pieces, &s0, &s1);
      EvalCurveE3(pieces, s1, a);
      CurveDomain(pieces->next, &s0, &s1);
      EvalCurveE3(pieces->next, s0, b);
      EXPECT_LT(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), kTol) << c.name;
      // The first piece must have open-end knots even when the source was floating or periodic.
      EXPECT_TRUE(CurveIsOpenEnd(pieces)) << c.name;
      FreeCurveChain(pieces);
    }
  }
  FreeCases(cases);
}

TEST(CurveOps, KnotVectorsOutOfOrderAreRefused) {
  LogCapture log;
  std::mt19937 rng(4);
  FreeformCurve *c = fft::RandomBspline(rng, 6, 3, PointType::E3, false, true);
  // Makes knot 4 smaller than knot 2, breaking the non-decreasing order the operations check.
  c->knots[4] = c->knots[2] - 1; // a knot going backwards
  double t0, t1;
  CurveDomain(c, &t0, &t1);
  EXPECT_EQ(SubdivideCurve(c, 0.5 * (t0 + t1)), nullptr);
  EXPECT_EQ(RaiseCurveOrder(c, 5), nullptr);
  // NaN compares false against anything, so OpenEnd must refuse it as out of order.
  c->knots[4] = NAN;
  EXPECT_EQ(OpenEnd(c), nullptr);
  EvalCurve(c, t0); // garbage in, but no crash
  EXPECT_EQ(log.count("Provided knots are not in ascending order"), 4); // once per subdivision piece
  FreeCurve(c);
}

TEST(CurveOps, SubdivisionAtTheEndIsRefused) {
  LogCapture log;
  FreeformCurve *c = NewBezierCurve(PointType::E2, 3);
  // Splitting exactly at either end of the Bezier domain would leave an empty piece, so both are
  // refused with a domain message.
  EXPECT_EQ(SubdivideCurve(c, 1.0), nullptr);
  EXPECT_EQ(SubdivideCurve(c, 0.0), nullptr);
  EXPECT_EQ(log.count("Given parameter is not in domain"), 2);
  FreeCurve(c);
}

TEST(CurveOps, RegionExtraction) {
  std::mt19937 rng(13);
  auto cases = CurveCases(rng);
  for (auto &c : cases) {
    double t0, t1;
    CurveDomain(c.crv, &t0, &t1);
    // Region from 20% to 65% of the domain, passed in reverse order below.
    double a = t0 + 0.2 * (t1 - t0), b = t0 + 0.65 * (t1 - t0);
    FreeformCurve *r = CurveRegion(c.crv, b, a); // swapped ends are accepted
    ASSERT_NE(r, nullptr) << c.name;
    bool bezier = c.crv->form == GeomForm::BezierCurve;
    double r0, r1;
    CurveDomain(r, &r0, &r1);
    // Only B-spline regions keep the source parameters. A Bezier region is rescaled onto [0, 1],
    // hence the map in the distance check.
    if (!bezier) {
      EXPECT_NEAR(r0, a, 1e-12) << c.name;
      EXPECT_NEAR(r1, b, 1e-12) << c.name;
    }
    EXPECT_LT(MaxDistance(c.crv, r, a, b, [&](double s) { return bezier ? (s - a) / (b - a) : s; }), kTol)
        << c.name;
    FreeCurve(r);
    // Ends five units outside the domain are clamped, so the region is the whole curve.
    FreeformCurve *whole = CurveRegion(c.crv, t0 - 5, t1 + 5); // clamped to the domain
    EXPECT_LT(MaxDistance(c.crv, whole), kTol) << c.name;
    FreeCurve(whole);
  }
  FreeCases(cases);
  LogCapture log;
  FreeformCurve *c = NewBezierCurve(PointType::E2, 3);
  // Equal ends give an empty region, refused with its own message.
  EXPECT_EQ(CurveRegion(c, 0.5, 0.5), nullptr);
  EXPECT_EQ(log.count("Parametric domain is too small"), 1);
  FreeCurve(c);
}

TEST(CurveOps, DegreeRaising) {
  std::mt19937 rng(14);
  auto cases = CurveCases(rng);
  for (auto &c : cases) {
    // Raises by 1 and by 3, and the geometry must survive both.
    for (int extra : {1, 3}) {
      FreeformCurve *r = RaiseCurveOrder(c.crv, c.crv->order + extra);
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_EQ(r->order, c.crv->order + extra) << c.name;
      if (c.crv->form == GeomForm::BezierCurve) {
        EXPECT_EQ(r->form, GeomForm::BezierCurve) << c.name;
      }
      EXPECT_LT(MaxDistance(c.crv, r), kTol) << c.name << " +" << extra;
      FreeCurve(r);
    }
  }
  FreeCases(cases);
}

TEST(CurveOps, MergingKeepsBothPieces) {
  std::mt19937 rng(15);
  auto cases = CurveCases(rng);
  // Merges each case with the next, so polynomial meets rational and different orders and point
  // types meet.
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    const FreeformCurve *a = cases[i].crv, *b = cases[i + 1].crv;
    double a0, a1, b0, b1;
    CurveDomain(a, &a0, &a1);
    CurveDomain(b, &b0, &b1);
    FreeformCurve *m = MergeCurves(a, b, false);
    ASSERT_NE(m, nullptr) << cases[i].name;
    // The result takes the higher order and is rational if either input is.
    EXPECT_EQ(m->order, std::max(a->order, b->order));
    EXPECT_EQ(PointTypeIsRational(m->pointType),
              PointTypeIsRational(a->pointType) || PointTypeIsRational(b->pointType));
    double m0, m1;
    CurveDomain(m, &m0, &m1);
    EXPECT_NEAR(m0, a0, 1e-12);
    // The second domain is shifted to start where the first ends. For example, a over [0, 3] and b
    // over [1, 2] give [0, 4].
    EXPECT_NEAR(m1, a1 + (b1 - b0), 1e-9);
    // The jump at the junction belongs to the second piece, so the first is compared up
    // to just before it.
    EXPECT_LT(MaxDistance(a, m, a0, a1 - 1e-6, Identity), kTol) << cases[i].name;
    EXPECT_LT(MaxDistance(b, m, b0, b1, [&](double t) { return t - b0 + a1; }), kTol) << cases[i].name;
    FreeCurve(m);
  }
  FreeCases(cases);
}

TEST(CurveOps, JoinedMergeSharesTheMeetingPoint) {
  std::mt19937 rng(16);
  FreeformCurve *a = fft::RandomBspline(rng, 6, 4, PointType::E3, false, true);
  FreeformCurve *b = fft::RandomBspline(rng, 4, 3, PointType::E3, false, true);
  // b starts where a ends.
  double shift[3];
  // Shift that moves b's first control point onto a's last. Both are open-ended, so these points
  // are the curve ends.
  for (int k = 0; k < 3; ++k) shift[k] = a->points[k + 1][a->length - 1] - b->points[k + 1][0];
  ScaleTranslateCurve(b, shift, 1.0);
  // Joined at the shared point, so unlike the unjoined merge the first piece matches up to and
  // including a1.
  FreeformCurve *m = MergeCurves(a, b, true);
  ASSERT_NE(m, nullptr);
  double a0, a1, b0, b1;
  CurveDomain(a, &a0, &a1);
  CurveDomain(b, &b0, &b1);
  EXPECT_LT(MaxDistance(a, m, a0, a1, Identity), kTol);
  EXPECT_LT(MaxDistance(b, m, b0, b1, [&](double t) { return t - b0 + a1; }), kTol);
  FreeCurve(a);
  FreeCurve(b);
  FreeCurve(m);
}

TEST(CurveOps, FormConversions) {
  std::mt19937 rng(17);
  for (int pt : {PointType::E2, PointType::P3}) {
    FreeformCurve *bz = fft::RandomBezier(rng, 6, pt);
    FreeformCurve *bs = BezierToBspline(bz);
    ASSERT_EQ(bs->form, GeomForm::BsplineCurve);
    // A 6-point Bezier becomes an order-6 B-spline with six knots at 0 and six at 1, so knots 5
    // and 6 bound its single span.
    EXPECT_EQ(bs->knots[5], 0);
    EXPECT_EQ(bs->knots[6], 1);
    EXPECT_LT(MaxDistance(bz, bs), kTol);
    FreeformCurve *pw = BezierToPower(bz);
    ASSERT_EQ(pw->form, GeomForm::PowerCurve);
    EXPECT_LT(MaxDistance(bz, pw), kTol);
    FreeformCurve *back = PowerToBezier(pw);
    // Converting Bezier to power and back must restore the coefficients, checked on the first
    // coordinate row.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back->points[1][i], bz->points[1][i], 1e-9);
    // BezierToBspline also accepts a power curve.
    FreeformCurve *pbs = BezierToBspline(pw);
    EXPECT_LT(MaxDistance(pw, pbs), kTol);
    for (FreeformCurve *c : {bz, bs, pw, back, pbs}) FreeCurve(c);
  }
  LogCapture log;
  FreeformCurve *bs = fft::RandomBspline(rng, 5, 3, PointType::E2, false, true);
  // A B-spline is refused by both conversions, each logging its own message.
  EXPECT_EQ(BezierToPower(bs), nullptr);
  EXPECT_EQ(PowerToBezier(bs), nullptr);
  EXPECT_EQ(log.count("Bezier curve is expected"), 1);
  EXPECT_EQ(log.count("Provided curve type is wrong"), 1);
  FreeCurve(bs);
}

TEST(CurveOps, PeriodicToFloatingAndOpenEnd) {
  std::mt19937 rng(18);
  auto cases = CurveCases(rng);
  for (auto &c : cases) {
    // Non-periodic inputs also come back as non-periodic copies.
    FreeformCurve *f = PeriodicToFloating(c.crv);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->periodic, 0);
    EXPECT_LT(MaxDistance(c.crv, f), kTol) << c.name;
    FreeformCurve *o = OpenEnd(c.crv);
    ASSERT_NE(o, nullptr) << c.name;
    EXPECT_EQ(o->form, GeomForm::BsplineCurve);
    EXPECT_TRUE(CurveIsOpenEnd(o)) << c.name;
    EXPECT_LT(MaxDistance(c.crv, o), kTol) << c.name;
    // The open end interpolates the curve's ends.
    double t0, t1, p[3];
    CurveDomain(c.crv, &t0, &t1);
    EvalCurveE3(c.crv, t1, p);
    double q[3];
    // With open-end knots the last control point is the curve's end, so it must equal the source
    // evaluated at t1.
    CoerceCtlPtToE3(o->pointType, o->points, o->length - 1, q);
    EXPECT_LT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), kTol) << c.name;
    FreeCurve(f);
    FreeCurve(o);
  }
  FreeCases(cases);
}

TEST(CurveOps, ReverseCurve) {
  std::mt19937 rng(19);
  auto cases = CurveCases(rng);
  for (auto &c : cases) {
    FreeformCurve *r = ReverseCurve(c.crv);
    ASSERT_NE(r, nullptr) << c.name;
    double t0, t1;
    CurveDomain(c.crv, &t0, &t1);
    double r0, r1;
    CurveDomain(r, &r0, &r1);
    EXPECT_NEAR(r0, t0, 1e-12);
    EXPECT_NEAR(r1, t1, 1e-12);
    // Reversal keeps the domain and maps t to t0 + t1 - t. For example, over [0, 2] the point at
    // 0.5 is found at 1.5 on the reversed curve.
    EXPECT_LT(MaxDistance(c.crv, r, t0, t1, [&](double t) { return t0 + t1 - t; }), kTol) << c.name;
    FreeCurve(r);
  }
  FreeCases(cases);
}

TEST(CurveOps, TransformOfE2GivesE3) {
  FreeformCurve *c = NewBezierCurve(PointType::E2, 2);
  c->points[1][1] = 1;
  GeomMatrix m;
  // A translation along z lifts the planar curve, so the result must be E3 with z row 4.
  MatTranslation(0, 0, 4, m);
  FreeformCurve *t = TransformCurve(c, m);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pointType, PointType::E3);
  EXPECT_EQ(t->points[3][0], 4);
  EXPECT_EQ(t->points[1][1], 1);
  // Rational P1 curve whose weights are both 2 and whose second x is 2, so its end point is 2 / 2
  // = 1 after the weight is divided out.
  FreeformCurve *p = NewBezierCurve(PointType::P1, 2);
  p->points[0][0] = p->points[0][1] = 2;
  p->points[1][1] = 2;
  FreeformCurve *tp = TransformCurve(p, m);
  EXPECT_EQ(tp->pointType, PointType::P3);
  double e[3];
  EvalCurveE3(tp, 1.0, e);
  EXPECT_NEAR(e[0], 1, 1e-15);
  EXPECT_NEAR(e[2], 4, 1e-15);
  for (FreeformCurve *x : {c, t, p, tp}) FreeCurve(x);
}

TEST(CurveOps, TransformCommutesWithEvaluation) {
  std::mt19937 rng(20);
  GeomMatrix a, b, m;
  MatRotationY(0.7, a);
  MatTranslation(1, -2, 3, b);
  // Composite affine map, checked against evaluation on 21 evenly spread samples per case.
  MatMultiply(a, b, m);
  auto cases = CurveCases(rng);
  for (auto &c : cases) {
    FreeformCurve *t = TransformCurve(c.crv, m);
    double t0, t1;
    CurveDomain(c.crv, &t0, &t1);
    for (int i = 0; i <= 20; ++i) {
      double s = t0 + (t1 - t0) * i / 20, p[3], q[3];
      EvalCurveE3(c.crv, s, p);
      MatTransformPoint(m, p, p);
      EvalCurveE3(t, s, q);
      EXPECT_LT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), kTol) << c.name;
    }
    FreeCurve(t);
  }
  FreeCases(cases);
}

TEST(CurveOps, ScaleTranslateOfPowerFormMovesTheCurve) {
  FreeformCurve *pw = NewPowerCurve(PointType::E2, 3);
  pw->points[1][1] = 1; // x = t, y = t^2
  pw->points[2][2] = 1;
  const double tr[3] = {1, 2, 0};
  // The offset is added before scaling: at t = 0.5, (0.5 + 1)·2 = 3 and (0.25 + 2)·2 = 4.5. Adding
  // 1 to all three x coefficients instead would give (1 + 1 + 0.25)·2 = 4.5 for x and fail.
  ScaleTranslateCurve(pw, tr, 2.0);
  double p[3];
  EvalCurveE3(pw, 0.5, p);
  EXPECT_NEAR(p[0], (0.5 + 1) * 2, 1e-15);
  EXPECT_NEAR(p[1], (0.25 + 2) * 2, 1e-15);
  FreeCurve(pw);
}

TEST(CurveOps, CoercePointTypeAddsAndDividesOutWeights) {
  std::mt19937 rng(21);
  FreeformCurve *c = fft::RandomBspline(rng, 5, 3, PointType::E2, false, true);
  FreeformCurve *p3 = CoercePointType(c, PointType::P3);
  // Lifting E2 to P3 sets each weight to 1 and the new z row to 0, shown on control point 2.
  EXPECT_EQ(p3->points[0][2], 1);
  EXPECT_EQ(p3->points[3][2], 0);
  EXPECT_LT(MaxDistance(c, p3), kTol);
  FreeformCurve *rational = fft::RandomBspline(rng, 5, 3, PointType::P2, false, true);
  FreeformCurve *e2 = CoercePointType(rational, PointType::E2);
  double r[3], e[3];
  // Control point 3 after dividing out weights must equal the Euclidean copy's point 3.
  CoerceCtlPtToE3(rational->pointType, rational->points, 3, r);
  CoerceCtlPtToE3(e2->pointType, e2->points, 3, e);
  EXPECT_NEAR(r[0], e[0], 1e-12);
  EXPECT_NEAR(r[1], e[1], 1e-12);
  for (FreeformCurve *x : {c, p3, rational, e2}) FreeCurve(x);
}

TEST(CurveOps, KnotAffine) {
  double k[] = {0, 0, 0, 1, 2, 4, 4, 4};
  // Maps knots from 0..4 onto 10..12 with scale 2/4, so knot 1 goes to 10 + 0.5 = 10.5.
  KnotAffine(k, 8, 3, 10, 12);
  EXPECT_EQ(k[0], 10);
  EXPECT_EQ(k[3], 10.5);
  EXPECT_EQ(k[7], 12);
  double flat[] = {1, 1, 1, 1};
  // All knots equal, so only the shift applies: 1 moves to 5.
  KnotAffine(flat, 4, 2, 5, 9); // zero-length domain: translated only
  EXPECT_EQ(flat[3], 5);
}

TEST(CurveOps, ControlPolygon) {
  std::mt19937 rng(22);
  FreeformCurve *per = fft::RandomBspline(rng, 5, 3, PointType::P2, true, false);
  FfPolyline *pl = ControlPolygon(per);
  // A periodic polygon closes: five control points plus a repeat of the first.
  ASSERT_EQ(pl->length, 6);
  EXPECT_EQ(pl->points[5][0], pl->points[0][0]);
  // Polygon points are Euclidean, with x divided by the weight.
  EXPECT_NEAR(pl->points[1][0], per->points[1][1] / per->points[0][1], 1e-15);
  // The z row of a planar input is zero.
  EXPECT_EQ(pl->points[2][2], 0);
  FreeFfPolyline(pl);
  FreeCurve(per);
}

// ---- Surfaces

namespace {
struct SurfaceCase {
  std::string name;
  FreeformSurface *srf;
};

// Four B-spline and two Bezier surfaces with mixed orders, periodicity and point types, drawn in a
// fixed order from the generator.
std::vector<SurfaceCase> SurfaceCases(std::mt19937 &rng) {
  std::vector<SurfaceCase> cases;
  cases.push_back(
      {"bspline E3 open", fft::RandomBsplineSurface(rng, 5, 6, 3, 4, PointType::E3, false, false, true)});
  cases.push_back({"bspline P3 floating",
                   fft::RandomBsplineSurface(rng, 6, 5, 4, 3, PointType::P3, false, false, false)});
  cases.push_back({"bspline E3 periodic u",
                   fft::RandomBsplineSurface(rng, 5, 4, 3, 2, PointType::E3, true, false, false)});
  // Open-end knots apply only in the non-periodic direction, here u.
  cases.push_back({"bspline P3 periodic v",
                   fft::RandomBsplineSurface(rng, 4, 5, 2, 3, PointType::P3, false, true, true)});
  cases.push_back({"bezier P3", fft::RandomBezierSurface(rng, 4, 3, PointType::P3)});
  cases.push_back({"bezier E1", fft::RandomBezierSurface(rng, 3, 5, PointType::E1)});
  return cases;
}

// Surface overload, with the same single-use rule as the curve version.
void FreeCases(std::vector<SurfaceCase> &cases) {
  for (auto &c : cases) FreeSurface(c.srf);
}
} // namespace

TEST(SurfaceOps, SubdivisionAndRegionInBothDirections) {
  std::mt19937 rng(31);
  auto cases = SurfaceCases(rng);
  for (auto &c : cases) {
    double u0, u1, v0, v1;
    SurfaceDomain(c.srf, &u0, &u1, &v0, &v1);
    bool bezier = c.srf->form == GeomForm::BezierSurface;
    for (int dir : {CONST_U_DIR, CONST_V_DIR}) {
      bool u = dir == CONST_U_DIR;
      // Split at 40% of the chosen direction's range.
      double lo = u ? u0 : v0, hi = u ? u1 : v1, t = lo + 0.4 * (hi - lo);
      FreeformSurface *pieces = SubdivideSurface(c.srf, t, dir);
      ASSERT_NE(pieces, nullptr) << c.name;
      ASSERT_NE(pieces->next, nullptr) << c.name;
      // map(a, b) rewrites only the parameter along the split direction. For Bezier pieces it
      // rescales [a, b] onto [0, 1], and the other parameter passes through unchanged.
      auto map = [&](double a, double b) {
        return [=](double uu, double vv, double *ub, double *vb) {
          double &x = u ? *ub : *vb;
          double s = u ? uu : vv;
          x = bezier ? (s - a) / (b - a) : s;
        };
      };
      // The first piece covers [lo, t] along the split and the full range across it.
      EXPECT_LT(MaxDistance(c.srf, pieces, u ? u0 : u0, u ? t : u1, u ? v0 : v0, u ? v1 : t, map(lo, t)),
                kTol)
          << c.name << " dir " << dir;
      EXPECT_LT(MaxDistance(c.srf, pieces->next, u ? t : u0, u1, u ? v0 : t, v1, map(t, hi)), kTol)
          << c.name << " dir " << dir;
      FreeSurfaceChain(pieces);
    }
  }
  FreeCases(cases);
}

TEST(SurfaceOps, IsoCurvesLieOnTheSurface) {
  std::mt19937 rng(32);
  auto cases = SurfaceCases(rng);
  for (auto &c : cases) {
    double u0, u1, v0, v1;
    SurfaceDomain(c.srf, &u0, &u1, &v0, &v1);
    // Includes both domain ends, where extraction must still work.
    for (double f : {0.0, 0.35, 1.0}) {
      double uf = u0 + f * (u1 - u0), vf = v0 + f * (v1 - v0);
      // A constant-u curve runs along v, so it is evaluated at the v parameter, and the constant-v
      // curve likewise along u.
      FreeformCurve *cu = IsoCurve(c.srf, uf, CONST_U_DIR);
      FreeformCurve *cv = IsoCurve(c.srf, vf, CONST_V_DIR);
      ASSERT_NE(cu, nullptr) << c.name;
      ASSERT_NE(cv, nullptr) << c.name;
      for (int i = 0; i <= 20; ++i) {
        double s = static_cast<double>(i) / 20, p[3], q[3];
        EvalSurfaceE3(c.srf, uf, v0 + s * (v1 - v0), p);
        EvalCurveE3(cu, v0 + s * (v1 - v0), q);
        EXPECT_LT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), kTol) << c.name;
        EvalSurfaceE3(c.srf, u0 + s * (u1 - u0), vf, p);
        EvalCurveE3(cv, u0 + s * (u1 - u0), q);
        EXPECT_LT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), kTol) << c.name;
      }
      FreeCurve(cu);
      FreeCurve(cv);
    }
  }
  FreeCases(cases);
}

TEST(SurfaceOps, ConversionsLeaveTheSurfaceUnchanged) {
  std::mt19937 rng(33);
  auto cases = SurfaceCases(rng);
  for (auto &c : cases) {
    FreeformSurface *f = PeriodicToFloating(c.srf);
    // Both periodic flags must be cleared.
    EXPECT_EQ(f->uPeriodic + f->vPeriodic, 0);
    EXPECT_LT(MaxDistance(c.srf, f), kTol) << c.name << " floating";
    FreeformSurface *o = OpenEnd(c.srf);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->form, GeomForm::BsplineSurface);
    EXPECT_TRUE(KnotVectorIsOpenEnd(o->uKnots, o->uLength, o->uOrder));
    EXPECT_TRUE(KnotVectorIsOpenEnd(o->vKnots, o->vLength, o->vOrder));
    EXPECT_LT(MaxDistance(c.srf, o), kTol) << c.name << " open end";
    FreeformSurface *b = BezierToBspline(c.srf);
    EXPECT_LT(MaxDistance(c.srf, b), kTol) << c.name << " to B-spline";
    double u0, u1, v0, v1;
    SurfaceDomain(c.srf, &u0, &u1, &v0, &v1);
    // Inserts the same u knot twice plus one more near the end.
    const double knots[] = {u0 + 0.3 * (u1 - u0), u0 + 0.3 * (u1 - u0), u0 + 0.9 * (u1 - u0)};
    FreeformSurface *r = RefineSurface(c.srf, CONST_U_DIR, knots, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_LT(MaxDistance(c.srf, r), kTol) << c.name << " refined";
    for (FreeformSurface *x : {f, o, b, r}) FreeSurface(x);
    if (c.srf->form == GeomForm::BezierSurface) {
      FreeformSurface *p = BezierToPower(c.srf);
      EXPECT_EQ(p->form, GeomForm::PowerSurface);
      EXPECT_LT(MaxDistance(c.srf, p), kTol) << c.name << " power";
      FreeformSurface *back = PowerToBezier(p);
      EXPECT_LT(MaxDistance(c.srf, back), kTol) << c.name << " power back";
      // An iso curve of a power surface stays in power form and must match the Bezier original at
      // the same parameters.
      FreeformCurve *iso = IsoCurve(p, 0.25, CONST_V_DIR);
      EXPECT_EQ(iso->form, GeomForm::PowerCurve);
      double q[3], s[3];
      EvalCurveE3(iso, 0.6, q);
      EvalSurfaceE3(c.srf, 0.6, 0.25, s);
      EXPECT_LT(std::hypot(q[0] - s[0], q[1] - s[1], q[2] - s[2]), kTol);
      FreeCurve(iso);
      FreeSurface(p);
      FreeSurface(back);
    }
  }
  FreeCases(cases);
}

TEST(SurfaceOps, TransformAndControlMesh) {
  std::mt19937 rng(34);
  // 4 by 3 control points of planar rational type.
  FreeformSurface *s = fft::RandomBsplineSurface(rng, 4, 3, 3, 2, PointType::P2, false, false, true);
  GeomMatrix m;
  MatRotationX(0.4, m);
  m[3][2] = 2;
  FreeformSurface *t = TransformSurface(s, m);
  EXPECT_EQ(t->pointType, PointType::P3);
  double p[3], q[3];
  EvalSurfaceE3(s, 1.3, 1.6, p);
  MatTransformPoint(m, p, p);
  EvalSurfaceE3(t, 1.3, 1.6, q);
  EXPECT_LT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), kTol);
  FfPolyline *mesh = ControlMesh(s);
  int rows = 0, cols = 0;
  // Polylines of four points are rows along u and those of three are columns along v, so three
  // rows and four columns are expected.
  for (FfPolyline *pl = mesh; pl; pl = pl->next) (pl->length == 4 ? rows : cols)++;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 4);
  FreeFfPolylineChain(mesh);
  FreeSurface(s);
  FreeSurface(t);
}

TEST(SurfaceOps, EvaluationOutsideTheDomainIsReportedPerDirection) {
  std::mt19937 rng(35);
  FreeformSurface *s = fft::RandomBsplineSurface(rng, 4, 4, 3, 3, PointType::E3, false, false, true);
  LogCapture log;
  double u0, u1, v0, v1;
  SurfaceDomain(s, &u0, &u1, &v0, &v1);
  // Each direction reports with its own text, once per call here.
  EvalSurface(s, u1 + 1, v0);
  EvalSurface(s, u0, v0 - 1);
  EXPECT_EQ(log.count("Given u is not in u surface's parametric domain"), 1);
  EXPECT_EQ(log.count("Given v is not in v surface's parametric domain"), 1);
  // 77 is neither CONST_U_DIR nor CONST_V_DIR, so subdivision is refused and logged.
  EXPECT_EQ(SubdivideSurface(s, 0.5, 77), nullptr);
  EXPECT_EQ(log.count("Dir is not one of CONST_U/V_DIR"), 1);
  FreeSurface(s);
}
