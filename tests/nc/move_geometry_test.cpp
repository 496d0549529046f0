// Exact move geometry against references computed here independently: the arcs are
// sampled densely from their own description (plane, centre, radii, angles), and rs274
// gives the lengths of arcs it read (tests/data/move_geometry/arcs.canon is the output
// of `rs274 -g arcs.ngc`; in inverse-time mode with F10000 every move's feed rate is
// 10000 times the length rs274 computes for it).
#include "kernel/cnum.h"
#include "nc/move_geometry.h"
#include "test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace kerfo;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// x, y, z of a point given in a plane's (u, v, w) frame, written out per plane.
Vec3 FromPlane(Plane p, double u, double v, double w) {
  switch (p) {
  case Plane::XY:
    return {u, v, w};
  case Plane::XZ: // u = z, v = x, w = y
    return {v, w, u};
  case Plane::YZ: // u = y, v = z, w = x
    return {w, u, v};
  }
  return {};
}

// An arc described by its own numbers: the radius and w change linearly with the angle.
struct RefArc {
  Plane plane = Plane::XY;
  double cu = 0, cv = 0, w0 = 0; // centre and start height
  double r0 = 1, r1 = 1;         // start and end radius
  double a0 = 0, sweep = 0;      // start angle, signed angle turned (radians)
  double rise = 0;

  Vec3 at(double f) const {
    double a = a0 + f * sweep, r = r0 + f * (r1 - r0);
    return FromPlane(plane, cu + r * std::cos(a), cv + r * std::sin(a), w0 + f * rise);
  }
  Vec3 start() const { return at(0); }
  Vec3 centre() const { return FromPlane(plane, cu, cv, w0); }
  // The move the interpreter would give for this arc.
  Move move() const {
    Move m;
    m.kind = MoveKind::Arc;
    m.plane = plane;
    m.end = at(1);
    m.centre = centre();
    int turns = static_cast<int>(std::ceil(std::fabs(sweep) / (2 * kPi) - 1e-9));
    m.turns = sweep > 0 ? turns : -turns;
    return m;
  }
  // Length by chords at n and 2n samples, extrapolated (error of order n^-4).
  double length(int n) const {
    auto chords = [&](int k) {
      double sum = 0;
      Vec3 p = at(0);
      for (int i = 1; i <= k; ++i) {
        Vec3 q = at(double(i) / k);
        sum += Length(q - p);
        p = q;
      }
      return sum;
    };
    double coarse = chords(n), fine = chords(2 * n);
    return fine + (fine - coarse) / 3;
  }
};

struct RefRow {
  const char *name;
  Plane plane;
  double r0, r1, a0Deg, sweepDeg, rise;
};

// Circles, helices and spirals (radius growing and shrinking, with and without rise),
// one and several turns, in every plane.
const RefRow kRefRows[] = {
    {"XY quarter circle", Plane::XY, 10, 10, 0, 90, 0},
    {"XY clockwise 150 degrees", Plane::XY, 4, 4, 200, -150, 0},
    {"XY helix of three turns", Plane::XY, 10, 10, 30, 900, -5},
    {"XY spiral out", Plane::XY, 5, 5.05, 10, 250, 0},
    {"XY spiral in, clockwise, rising", Plane::XY, 5, 2, 135, -600, 3},
    {"XZ three quarters clockwise", Plane::XZ, 10, 10, 90, -270, 0},
    {"XZ helix", Plane::XZ, 3, 3, -60, 500, 2},
    {"XZ spiral in", Plane::XZ, 8, 7.9, 45, 170, -1},
    {"YZ full circle", Plane::YZ, 2.5, 2.5, 0, 360, 0},
    {"YZ helix, clockwise, two turns", Plane::YZ, 7, 7, 100, -720, -4},
    {"YZ spiral out, many turns", Plane::YZ, 1, 9, -170, 2000, 0.5},
};

RefArc RefOf(const RefRow &row) {
  RefArc ref;
  ref.plane = row.plane;
  ref.cu = 1.5;
  ref.cv = -2.5;
  ref.w0 = 0.75;
  ref.r0 = row.r0;
  ref.r1 = row.r1;
  ref.a0 = row.a0Deg * kDeg;
  ref.sweep = row.sweepDeg * kDeg;
  ref.rise = row.rise;
  return ref;
}

Move Straight(MoveKind kind, Vec3 end) {
  Move m;
  m.kind = kind;
  m.end = end;
  return m;
}

void ExpectNear(Vec3 got, Vec3 want, double tol, const std::string &what = "") {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

TEST(MoveGeometry, SweepFollowsTheSignedTurns) {
  struct Row {
    const char *name;
    Plane plane;
    Vec3 start, end, centre;
    int turns;
    double sweepDeg;
  };
  const Row rows[] = {
      {"G3 quarter", Plane::XY, {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, 1, 90},
      {"G2 the other way round", Plane::XY, {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, -1, -270},
      {"G3 to the start: a full circle", Plane::XY, {10, 0, 0}, {10, 0, 0}, {0, 0, 0}, 1, 360},
      {"G2 P2 to the start", Plane::XY, {10, 0, 0}, {10, 0, 0}, {0, 0, 0}, -2, -720},
      {"G3 P3 half and two turns", Plane::XY, {-10, 0, 0}, {10, 0, 0}, {0, 0, 0}, 3, 900},
      {"a full circle from -0 on the negative axis",
       Plane::XY,
       {-10, -0.0, 0},
       {-10, 0, 0},
       {0, 0, 0},
       1,
       360},
      {"an end a rounding error past the start", Plane::XY, {10, 0, 0}, {10, 1e-12, 0}, {0, 0, 0}, 1, 360},
      {"an end a rounding error before the start", Plane::XY, {10, 0, 0}, {10, -1e-12, 0}, {0, 0, 0}, 1, 360},
      {"an arc just wider than a rounding error",
       Plane::XY,
       {10, 0, 0},
       {10, 1e-10, 0},
       {0, 0, 0},
       1,
       1e-11 / kDeg},
      {"G18 G2 quarter: clockwise about +y in (z, x)", Plane::XZ, {10, 0, 0}, {0, 0, 10}, {0, 0, 0}, -1, -90},
      {"G18 G3 the other way round", Plane::XZ, {10, 0, 0}, {0, 0, 10}, {0, 0, 0}, 1, 270},
      {"G19 G3 quarter: counter-clockwise about +x in (y, z)",
       Plane::YZ,
       {0, 10, 0},
       {0, 0, 10},
       {0, 0, 0},
       1,
       90},
      {"G19 G2 P2", Plane::YZ, {0, 10, 0}, {0, 0, 10}, {0, 0, 0}, -2, -630},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Move m;
    m.kind = MoveKind::Arc;
    m.plane = row.plane;
    m.end = row.end;
    m.centre = row.centre;
    m.turns = row.turns;
    ArcGeometry g = ArcOf(row.start, m);
    ASSERT_TRUE(g.valid);
    EXPECT_NEAR(g.sweep, row.sweepDeg * kDeg, 1e-12);
    EXPECT_NEAR(g.startRadius, 10, 1e-12);
    EXPECT_NEAR(g.endRadius, 10, 1e-12);
    EXPECT_EQ(g.rise, 0.0);
    EXPECT_NEAR(g.length, 10 * std::fabs(row.sweepDeg) * kDeg, 1e-10);
    // The arc ends exactly at its end point, having passed where it says.
    EXPECT_EQ(PointAtLength(row.start, m, g.length), m.end);
    ExpectNear(ArcPoint(g, 1), m.end, 1e-12);
  }
}

TEST(MoveGeometry, ArcFieldsInEveryPlane) {
  // Centre (1, 2, 3) given with a w of its own: the arc's centre takes the start's w.
  struct Row {
    const char *name;
    Plane plane;
    PlaneAxes axes;
    Vec3 start, end;
    double startAngleDeg, rise;
  };
  const Row rows[] = {
      {"XY", Plane::XY, {0, 1, 2}, {1, 7, 0}, {-4, 2, 5}, 90, 5},
      {"XZ", Plane::XZ, {2, 0, 1}, {1, 2, -2}, {6, -1, 3}, 180, -3},
      {"YZ", Plane::YZ, {1, 2, 0}, {2, 2, -2}, {7, 7, 3}, -90, 5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Move m;
    m.kind = MoveKind::Arc;
    m.plane = row.plane;
    m.end = row.end;
    m.centre = {1, 2, 3};
    m.turns = 1;
    ArcGeometry g = ArcOf(row.start, m);
    ASSERT_TRUE(g.valid);
    EXPECT_EQ(g.axes.u, row.axes.u);
    EXPECT_EQ(g.axes.v, row.axes.v);
    EXPECT_EQ(g.axes.w, row.axes.w);
    EXPECT_NEAR(g.startAngle, row.startAngleDeg * kDeg, 1e-15);
    EXPECT_EQ(g.rise, row.rise);
    Vec3 centre = m.centre;
    centre[row.axes.w] = row.start[row.axes.w];
    EXPECT_EQ(g.centre, centre);
    EXPECT_NEAR(g.startRadius, 5, 1e-15);
    EXPECT_NEAR(g.endRadius, 5, 1e-15);
  }
}

TEST(MoveGeometry, LengthMatchesDenseSampling) {
  for (const RefRow &row : kRefRows) {
    SCOPED_TRACE(row.name);
    RefArc ref = RefOf(row);
    Move m = ref.move();
    ArcGeometry g = ArcOf(ref.start(), m);
    ASSERT_TRUE(g.valid);
    EXPECT_NEAR(g.sweep, ref.sweep, 1e-12);
    double want = ref.length(40000);
    EXPECT_NEAR(MoveLength(ref.start(), m), want, 1e-11 * want);
    // Part of the way: the length to a fraction of the sweep.
    RefArc part = ref;
    part.sweep *= 0.3;
    part.r1 = ref.r0 + 0.3 * (ref.r1 - ref.r0);
    part.rise *= 0.3;
    double partWant = part.length(20000);
    EXPECT_NEAR(ArcLengthTo(g, 0.3), partWant, 1e-11 * partWant);
  }
}

TEST(MoveGeometry, BoxMatchesDenseSampling) {
  for (const RefRow &row : kRefRows) {
    SCOPED_TRACE(row.name);
    RefArc ref = RefOf(row);
    Move m = ref.move();
    const double inf = kInf;
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    ExtendBox(ref.start(), m, &lo, &hi);
    Vec3 sampledLo{inf, inf, inf}, sampledHi{-inf, -inf, -inf};
    const int n = 400000;
    for (int i = 0; i <= n; ++i) {
      Vec3 p = ref.at(double(i) / n);
      for (int k = 0; k < 3; ++k) {
        sampledLo[k] = std::min(sampledLo[k], p[k]);
        sampledHi[k] = std::max(sampledHi[k], p[k]);
      }
    }
    // The samples lie inside the box, and the box is no wider than the sampling step
    // can miss (r (angle step)^2 / 2).
    double step = std::fabs(ref.sweep) / n, slack = std::max(ref.r0, ref.r1) * step * step;
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(lo[k], sampledLo[k] + 1e-12) << "min " << k;
      EXPECT_GE(hi[k], sampledHi[k] - 1e-12) << "max " << k;
      EXPECT_NEAR(lo[k], sampledLo[k], slack + 1e-12) << "min " << k;
      EXPECT_NEAR(hi[k], sampledHi[k], slack + 1e-12) << "max " << k;
    }
  }
}

TEST(MoveGeometry, BoxOfAQuarterArcAndOfStraightMoves) {
  const double inf = kInf;
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  Move arc;
  arc.kind = MoveKind::Arc;
  arc.end = {0, 10, -2};
  arc.turns = 1;
  ExtendBox({10, 0, 0}, arc, &lo, &hi); // takes in no more than its ends
  EXPECT_EQ(lo, (Vec3{0, 0, -2}));
  EXPECT_EQ(hi, (Vec3{10, 10, 0}));
  ExtendBox({10, 0, 0}, Straight(MoveKind::Feed, {12, -1, 4}), &lo, &hi);
  EXPECT_EQ(lo, (Vec3{0, -1, -2}));
  EXPECT_EQ(hi, (Vec3{12, 10, 4}));
  ExtendBox({kNaN, 0, 0}, Straight(MoveKind::Rapid, {inf, 20, 0}), &lo, &hi); // not finite: left out
  EXPECT_EQ(lo, (Vec3{0, -1, -2}));
  EXPECT_EQ(hi, (Vec3{12, 20, 4}));
}

// The arcs rs274 read from arcs.ngc, with the lengths it computed for them.
struct CanonArc {
  int row;
  Vec3 start;
  Move move;
  double length;
};

std::vector<double> Arguments(const std::string &line) {
  std::vector<double> out;
  size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return out;
  std::stringstream in(line.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(in, item, ',')) {
    double value = kNaN;
    ParsePlainDouble(item.c_str(), &value);
    out.push_back(value);
  }
  return out;
}

std::vector<CanonArc> ReadCanonArcs(const std::string &path) {
  std::vector<CanonArc> arcs;
  std::stringstream in(kerfo_test::ReadFile(path));
  std::string line;
  Plane plane = Plane::XY;
  Vec3 at;
  double feed = 0;
  while (std::getline(in, line)) {
    int row = std::atoi(line.c_str());
    if (line.find("SELECT_PLANE(CANON_PLANE_XY)") != std::string::npos) plane = Plane::XY;
    if (line.find("SELECT_PLANE(CANON_PLANE_XZ)") != std::string::npos) plane = Plane::XZ;
    if (line.find("SELECT_PLANE(CANON_PLANE_YZ)") != std::string::npos) plane = Plane::YZ;
    if (line.find("SET_FEED_RATE(") != std::string::npos) feed = Arguments(line).at(0);
    if (line.find("STRAIGHT_TRAVERSE(") != std::string::npos ||
        line.find("STRAIGHT_FEED(") != std::string::npos) {
      std::vector<double> a = Arguments(line);
      at = {a.at(0), a.at(1), a.at(2)};
    }
    if (line.find("ARC_FEED(") != std::string::npos) {
      // first end, second end, first axis, second axis, rotation, axis end point, ...
      std::vector<double> a = Arguments(line);
      CanonArc arc{row, at, Move{}, feed / 10000};
      arc.move.kind = MoveKind::Arc;
      arc.move.plane = plane;
      arc.move.end = FromPlane(plane, a.at(0), a.at(1), a.at(5));
      arc.move.centre = FromPlane(plane, a.at(2), a.at(3), 0);
      arc.move.turns = static_cast<int>(a.at(4));
      arcs.push_back(arc);
      at = arc.move.end;
    }
  }
  return arcs;
}

TEST(MoveGeometry, LengthsAgreeWithRs274) {
  std::vector<CanonArc> arcs = ReadCanonArcs(kerfo_test::DataPath("move_geometry/arcs.canon"));
  ASSERT_EQ(arcs.size(), 15u);
  int planes[3] = {0, 0, 0}, multiTurn = 0, helices = 0;
  for (const CanonArc &arc : arcs) {
    SCOPED_TRACE("rs274 row " + std::to_string(arc.row));
    ArcGeometry g = ArcOf(arc.start, arc.move);
    ASSERT_TRUE(g.valid);
    EXPECT_NEAR(MoveLength(arc.start, arc.move), arc.length, 1e-8);
    EXPECT_EQ(g.sweep > 0, arc.move.turns > 0);
    EXPECT_EQ(PointAtLength(arc.start, arc.move, g.length), arc.move.end);
    ++planes[static_cast<int>(arc.move.plane)];
    multiTurn += std::abs(arc.move.turns) > 1;
    helices += g.rise != 0;
  }
  EXPECT_GE(*std::min_element(planes, planes + 3), 4);
  EXPECT_GE(multiTurn, 6);
  EXPECT_GE(helices, 6);
}

TEST(MoveGeometry, ConstantSpeedAlongArcs) {
  // Equal lengths along a circle or a helix of 150 degrees are equal chords.
  for (Plane plane : {Plane::XY, Plane::XZ, Plane::YZ}) {
    for (double rise : {0.0, 7.0}) {
      SCOPED_TRACE(std::string(PlaneName(plane)) + (rise != 0 ? " helix" : " circle"));
      RefArc ref = RefOf({"", plane, 6, 6, 20, -150, rise});
      Move m = ref.move();
      double length = MoveLength(ref.start(), m);
      const int steps = 30;
      double first = 0;
      Vec3 p = ref.start();
      for (int i = 1; i <= steps; ++i) {
        Vec3 q = PointAtLength(ref.start(), m, length * i / steps);
        double chord = Length(q - p);
        if (i == 1) first = chord;
        EXPECT_NEAR(chord, first, 1e-9 * first) << "step " << i;
        p = q;
      }
    }
  }
}

TEST(MoveGeometry, PointsAtLengthsLieWhereTheLengthIsReached) {
  // Along spirals, the point at length s is where the densely sampled arc has run s.
  for (const RefRow &row : kRefRows) {
    SCOPED_TRACE(row.name);
    RefArc ref = RefOf(row);
    Move m = ref.move();
    const int n = 200000;
    std::vector<double> run(n + 1, 0.0);
    Vec3 p = ref.at(0);
    for (int i = 1; i <= n; ++i) {
      Vec3 q = ref.at(double(i) / n);
      run[i] = run[i - 1] + Length(q - p);
      p = q;
    }
    double total = MoveLength(ref.start(), m), scale = total / run[n];
    for (int j = 1; j < 8; ++j) {
      double s = total * j / 8;
      size_t i = std::lower_bound(run.begin(), run.end(), s / scale) - run.begin();
      double f = (i - 1 + (s / scale - run[i - 1]) / (run[i] - run[i - 1])) / n;
      ExpectNear(PointAtLength(ref.start(), m, s), ref.at(f), 1e-8 * total, "eighth " + std::to_string(j));
    }
  }
}

TEST(MoveGeometry, PathsEndExactlyAtTheirEndPoints) {
  for (const RefRow &row : kRefRows) {
    SCOPED_TRACE(row.name);
    RefArc ref = RefOf(row);
    Move m = ref.move();
    double length = MoveLength(ref.start(), m);
    EXPECT_EQ(PointAtLength(ref.start(), m, length), m.end);
    EXPECT_EQ(PointAtLength(ref.start(), m, 2 * length), m.end);
    EXPECT_EQ(PointAtLength(ref.start(), m, 0), ref.start());
    EXPECT_EQ(PointAtLength(ref.start(), m, -1), ref.start());
    EXPECT_EQ(PointAtLength(ref.start(), m, kNaN), ref.start());
    // No jump at the end: just before it the tool is as far from it as it has to go.
    double before = length * 1e-9;
    EXPECT_NEAR(Length(PointAtLength(ref.start(), m, length - before) - m.end), before, 1e-6 * before);
    EXPECT_NEAR(Length(PointAtLength(ref.start(), m, before) - ref.start()), before, 1e-6 * before);
  }
  // Straight moves too.
  Vec3 start{0.1, 0.2, 0.3};
  Move feed = Straight(MoveKind::Feed, {0.7, -0.3, 1.1});
  double length = MoveLength(start, feed);
  EXPECT_EQ(PointAtLength(start, feed, length), feed.end);
  ExpectNear(PointAtLength(start, feed, length / 4), start + (feed.end - start) * 0.25, 1e-15);
}

TEST(MoveGeometry, MovesThatCannotBeFollowedAsArcs) {
  struct Row {
    const char *name;
    Vec3 start, end, centre;
    int turns;
    double length; // < 0: the straight distance
  };
  const Row rows[] = {
      {"start on the centre", {5, 0, 0}, {10, 0, 2}, {5, 0, 7}, 1, -1},
      {"end on the centre", {0, 0, 0}, {10, 0, 0}, {10, 0, 0}, -1, -1},
      {"no turns", {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 0, -1},
      {"centre not a number", {0, 0, 0}, {10, 0, 0}, {kNaN, 0, 0}, 1, -1},
      {"radius beyond a double", {-1e308, 0, 0}, {1e308, 0, 0}, {-1e308, 1e308, 0}, 1, 0},
      {"end not finite", {0, 0, 0}, {kInf, 0, 0}, {5, 0, 0}, 1, 0},
      {"start not a number", {kNaN, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Move m;
    m.kind = MoveKind::Arc;
    m.end = row.end;
    m.centre = row.centre;
    m.turns = row.turns;
    EXPECT_FALSE(ArcOf(row.start, m).valid);
    double want = row.length < 0 ? Length(row.end - row.start) : row.length;
    double length = MoveLength(row.start, m);
    EXPECT_DOUBLE_EQ(length, want);
    if (length > 0) ExpectNear(PointAtLength(row.start, m, length / 2), (row.start + row.end) * 0.5, 1e-12);
    EXPECT_EQ(PointAtLength(row.start, m, length), m.end);
  }
  // Straight moves beyond the range of a double have length 0: a jump to their end.
  Move far = Straight(MoveKind::Feed, {1e308, 0, 0});
  EXPECT_EQ(MoveLength({-1e308, 0, 0}, far), 0.0);
  EXPECT_EQ(PointAtLength({-1e308, 0, 0}, far, 5), far.end);
}

TEST(MoveGeometry, DwellsStandStill) {
  Move dwell = Straight(MoveKind::Dwell, {1, 2, 3});
  dwell.dwellSeconds = 4;
  EXPECT_EQ(MoveLength({1, 2, 3}, dwell), 0.0);
  EXPECT_EQ(PointAtLength({1, 2, 3}, dwell, 0.5), dwell.end);
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  ExtendBox({1, 2, 3}, dwell, &lo, &hi);
  EXPECT_EQ(lo, dwell.end);
  EXPECT_EQ(hi, dwell.end);
}

} // namespace
