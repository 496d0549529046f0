/*
 * Tests MovesToToolPath, which turns a start point and a list of moves into a list object of
 * polylines and freeform curves. PathOf builds each path and frees it at the end of the test. The
 * small helpers read back vertices, colours, evaluated points and unweighted control points so
 * that plain values can be compared. The cases cover splitting into rapid and feed runs, the
 * attributes on each vertex, dropping dwells and repeated or non-finite points, arcs drawn as
 * rational curves within kToolPathTolerance, and arcs of very many turns.
 */
#include "kernel/attributes.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "nc/move_path.h"
#include "test_util.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kerfo;
using kerfo_test::LogCapture;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Every move gets feed 100, so tests that do not care about feed still pass one; the other fields
// keep the Move defaults.
Move Go(MoveKind kind, Vec3 end, int line = 0) {
  Move m;
  m.kind = kind;
  m.end = end;
  m.feed = 100;
  m.line = line;
  return m;
}
// The sign of turns gives the direction: the quarter from (10,0,0) to (0,10,0) about the origin
// with turns 1 sweeps through increasing angle, and the tolerance test passes -turns for negative
// sweeps.
Move ArcTo(Plane plane, Vec3 end, Vec3 centre, int turns, int line = 0) {
  Move m = Go(MoveKind::Arc, end, line);
  m.plane = plane;
  m.centre = centre;
  m.turns = turns;
  return m;
}

// The tool path of moves, released at the end of the scope.
struct PathOf {
  // Owned by this struct and released once in the destructor, which is why copying is deleted.
  GeomObject *path;
  PathOf(Vec3 start, const std::vector<Move> &moves) : path(MovesToToolPath(start, moves)) {}
  ~PathOf() { FreeObject(path); }
  PathOf(const PathOf &) = delete;
  PathOf &operator=(const PathOf &) = delete;
  int items() const { return ListLength(path); }
  const GeomObject *item(int n) const { return ListGetItem(path, n); }
};

// Walks the vertex chain of the object's first polygon in order, so the caller must pass a Poly
// object.
std::vector<Vec3> Vertices(const GeomObject *polyline) {
  std::vector<Vec3> out;
  for (const GeomVertex *v = polyline->u.polys->vertices; v; v = v->next)
    out.push_back({v->coord[0], v->coord[1], v->coord[2]});
  return out;
}

std::string Rgb(const GeomObject *obj) {
  // A missing attribute comes back as null and is turned into "" so that EXPECT_EQ compares
  // strings.
  const char *rgb = GetStrAttr(obj->attrs, "rgb");
  return rgb ? rgb : "";
}

Vec3 Eval(const FreeformCurve *crv, double t) {
  double p[3];
  EvalCurveE3(crv, t, p);
  return {p[0], p[1], p[2]};
}

// A control point divided by its weight.
Vec3 ControlPoint(const FreeformCurve *crv, int i) {
  // Row 0 holds the weights and rows 1 to 3 the weighted coordinates; the quarter arc's middle
  // point has weight cos 45° ≈ 0.7071 and stored x ≈ 7.071, which gives 10.
  double w = crv->points[0][i];
  return {crv->points[1][i] / w, crv->points[2][i] / w, crv->points[3][i] / w};
}

void ExpectNear(Vec3 got, Vec3 want, double tol, const std::string &what = "") {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

TEST(MovePath, RunsShareTheirBoundaryVertexAndTakeTheirColours) {
  std::vector<Move> moves = {Go(MoveKind::Rapid, {10, 0, 5}), Go(MoveKind::Feed, {10, 0, 0}),
                             Go(MoveKind::Feed, {20, 0, 0}), Go(MoveKind::Rapid, {20, 0, 5})};
  PathOf p({0, 0, 5}, moves);
  ASSERT_EQ(p.path->kind, ObjKind::List);
  ASSERT_EQ(p.items(), 3);
  // Each run after the first starts at the last vertex of the run before it, so (10,0,5) and
  // (20,0,0) each appear twice.
  std::vector<Vec3> rapid1 = {{0, 0, 5}, {10, 0, 5}};
  std::vector<Vec3> cut = {{10, 0, 5}, {10, 0, 0}, {20, 0, 0}};
  std::vector<Vec3> rapid2 = {{20, 0, 0}, {20, 0, 5}};
  EXPECT_EQ(Vertices(p.item(0)), rapid1);
  EXPECT_EQ(Vertices(p.item(1)), cut);
  EXPECT_EQ(Vertices(p.item(2)), rapid2);
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(p.item(n)->kind, ObjKind::Poly);
    EXPECT_EQ(PolyObjectForm(p.item(n)), PolyForm::Polyline);
  }
  for (int n : {0, 2}) {
    EXPECT_EQ(GetIntAttr(p.item(n)->attrs, "FreeMotion"), 1);
    EXPECT_EQ(Rgb(p.item(n)), "0,255,0");
  }
  // Feed runs carry no FreeMotion attribute at all, rather than a 0.
  EXPECT_EQ(GetIntAttr(p.item(1)->attrs, "FreeMotion"), ATTR_INT_MISSING);
  EXPECT_EQ(Rgb(p.item(1)), "255,0,0");
}

TEST(MovePath, VerticesCarryTheirMovesAttributes) {
  Move first = Go(MoveKind::Feed, {5, 2, 3});
  first.tool = 3;
  first.spindleSpeed = 900;
  first.feed = 200;
  // In the XY plane the start (5,2) lies on the centre (5,2), so the radius is zero and the arc
  // falls back to a straight vertex, with a report.
  Move onCentre = ArcTo(Plane::XY, {9, 2, 3}, {5, 2, 7}, 1); // starts on its centre: drawn straight
  onCentre.tool = 4;
  onCentre.spindleSpeed = 1200;
  onCentre.feed = 50;
  LogCapture log;
  PathOf p({1, 2, 3}, {first, onCentre});
  ASSERT_EQ(p.items(), 1);
  const GeomVertex *v = p.item(0)->u.polys->vertices;
  struct Want {
    Vec3 at, normal;
    double tool, speed, feed;
  };
  // The start vertex takes the attributes of its run's first move. The arc's end vertex holds the
  // move's centre (5,2,7) in its normal field, while line vertices have a zero normal.
  const Want want[] = {{{1, 2, 3}, {0, 0, 0}, 3, 900, 200}, // the start, with its run's first move's
                       {{5, 2, 3}, {0, 0, 0}, 3, 900, 200},
                       {{9, 2, 3}, {5, 2, 7}, 4, 1200, 50}};
  for (const Want &w : want) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((Vec3{v->coord[0], v->coord[1], v->coord[2]}), w.at);
    EXPECT_EQ((Vec3{v->normal[0], v->normal[1], v->normal[2]}), w.normal);
    EXPECT_TRUE(v->tags & VRTX_TAG_NORMAL_VALID);
    EXPECT_EQ(GetRealAttr(v->attrs, "ToolNum"), w.tool);
    EXPECT_EQ(GetRealAttr(v->attrs, "SpindleSpeed"), w.speed);
    EXPECT_EQ(GetRealAttr(v->attrs, "FeedRate"), w.feed);
    v = v->next;
  }
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(log.count("1 arc cannot be drawn as arcs (the first in line 1"), 1) << log.all();
}

TEST(MovePath, DwellsAndRepeatedPointsAddNothing) {
  Move dwell = Go(MoveKind::Dwell, {5, 0, 0});
  dwell.dwellSeconds = 2;
  std::vector<Move> moves = {Go(MoveKind::Feed, {5, 0, 0}), dwell, Go(MoveKind::Feed, {5, 0, 0}),
                             Go(MoveKind::Feed, {9, 0, 0})};
  PathOf p({0, 0, 0}, moves);
  ASSERT_EQ(p.items(), 1);
  // The feed, the dwell and the second feed all end at (5,0,0), so they give a single vertex.
  std::vector<Vec3> want = {{0, 0, 0}, {5, 0, 0}, {9, 0, 0}};
  EXPECT_EQ(Vertices(p.item(0)), want);

  // A run of one distinct point is left out; the next run starts there.
  PathOf q({0, 0, 0},
           {Go(MoveKind::Feed, {0, 0, 0}), Go(MoveKind::Rapid, {0, 0, 0}), Go(MoveKind::Feed, {5, 0, 0})});
  ASSERT_EQ(q.items(), 1);
  std::vector<Vec3> line = {{0, 0, 0}, {5, 0, 0}};
  EXPECT_EQ(Vertices(q.item(0)), line);

  // Points that are not finite are left out.
  PathOf r({0, 0, 0}, {Go(MoveKind::Feed, {std::nan(""), 0, 0}), Go(MoveKind::Feed, {5, 0, 0})});
  ASSERT_EQ(r.items(), 1);
  EXPECT_EQ(Vertices(r.item(0)), line);

  // With no moves there are no items.
  PathOf none({0, 0, 0}, {});
  EXPECT_EQ(none.items(), 0);
}

TEST(MovePath, AQuarterArcIsOneRationalQuadratic) {
  PathOf p({10, 0, 0}, {ArcTo(Plane::XY, {0, 10, 0}, {0, 0, 0}, 1)});
  ASSERT_EQ(p.items(), 1);
  const GeomObject *obj = p.item(0);
  ASSERT_EQ(obj->kind, ObjKind::Curve);
  EXPECT_EQ(Rgb(obj), "255,0,0");
  EXPECT_EQ(GetIntAttr(obj->attrs, "GeomType"), GeomType::Circle);
  const FreeformCurve *c = obj->u.crvs;
  EXPECT_EQ(c->form, GeomForm::BezierCurve);
  EXPECT_EQ(c->pointType, PointType::P3);
  ASSERT_EQ(c->length, 3);
  // The weights 1, cos 45°, 1 make a quadratic Bezier that traces a 90° circular arc exactly; the
  // middle point sits where the end tangents meet, at (10,10).
  EXPECT_EQ(c->points[0][0], 1.0);
  EXPECT_NEAR(c->points[0][1], std::cos(kPi / 4), 1e-15);
  EXPECT_EQ(c->points[0][2], 1.0);
  EXPECT_NEAR(c->points[1][1] / c->points[0][1], 10, 1e-12); // the middle point at (10, 10)
  EXPECT_NEAR(c->points[2][1] / c->points[0][1], 10, 1e-12);
  EXPECT_EQ(GetIntAttr(c->attrs, "GeomType"), GeomType::Circle);
  EXPECT_EQ(Eval(c, 0), (Vec3{10, 0, 0}));
  EXPECT_EQ(Eval(c, 1), (Vec3{0, 10, 0}));
  ExpectNear(Eval(c, 0.5), {10 * std::cos(kPi / 4), 10 * std::sin(kPi / 4), 0}, 1e-12);
}

TEST(MovePath, ArcRunsAreJoinedWithAUnitOfParameterPerArc) {
  // 60 quarter circles round and round (each adds two control points), then a feed.
  const Vec3 quarter[4] = {{0, 10, 0}, {-10, 0, 0}, {0, -10, 0}, {10, 0, 0}};
  std::vector<Move> moves;
  // The quarters go counterclockwise round the origin, so arc n ends at quarter[(n-1) % 4].
  for (int n = 0; n < 60; ++n) moves.push_back(ArcTo(Plane::XY, quarter[n % 4], {0, 0, 0}, 1));
  moves.push_back(Go(MoveKind::Feed, {20, 0, 0}));
  PathOf p({10, 0, 0}, moves);
  ASSERT_EQ(p.items(), 3);
  const FreeformCurve *first = p.item(0)->u.crvs, *second = p.item(1)->u.crvs;
  EXPECT_EQ(first->form, GeomForm::BsplineCurve);
  // Each arc adds two control points to a shared start point: 50 arcs give 1 + 2·50 = 101, and the
  // remaining 10 give 21.
  EXPECT_EQ(first->length, 101); // 50 arcs: a curve is closed past 100 points
  EXPECT_EQ(first->order, 3);
  EXPECT_EQ(second->length, 21); // the other 10
  double t0, t1;
  // One unit of parameter per arc, so the curve reaches the end of arc n at parameter n.
  CurveDomain(first, &t0, &t1);
  EXPECT_EQ(t0, 0.0);
  EXPECT_EQ(t1, 50.0);
  // (The kernel evaluates a B-spline's right end a little inside its domain.)
  for (int n = 0; n <= 50; ++n)
    ExpectNear(Eval(first, n), n == 0 ? Vec3{10, 0, 0} : quarter[(n - 1) % 4], 1e-9,
               "arc end " + std::to_string(n));
  ExpectNear(Eval(first, 0.5), {10 * std::cos(kPi / 4), 10 * std::sin(kPi / 4), 0}, 1e-12);
  // 50 = 4·12 + 2, so the fiftieth quarter ends at quarter[1] = (-10,0,0). The second curve starts
  // there, and arc 60 ends at quarter[3] = (10,0,0).
  EXPECT_EQ(ControlPoint(first, 100), (Vec3{-10, 0, 0})); // 50 quarters end at (-10, 0)
  EXPECT_EQ(ControlPoint(second, 0), (Vec3{-10, 0, 0}));
  EXPECT_EQ(ControlPoint(second, 20), (Vec3{10, 0, 0}));
  // The feed starts where the arcs end.
  std::vector<Vec3> line = {{10, 0, 0}, {20, 0, 0}};
  // The feed starts at the end of arc 60, (10,0,0).
  EXPECT_EQ(Vertices(p.item(2)), line);
}

// Arcs in every plane, with rises and changing radii, as the interpreter gives them.
struct ArcRow {
  const char *name;
  Plane plane;
  // r0 and r1 are the radii at the start and the end, a0Deg is the start angle, sweepDeg the
  // signed sweep, and rise the travel along the plane's third axis over the whole sweep.
  double r0, r1, a0Deg, sweepDeg, rise;
};

TEST(MovePath, CurvesLieOnTheirArcsWithinTheTolerance) {
  const ArcRow rows[] = {
      {"XY half circle", Plane::XY, 10, 10, 30, 180, 0},
      {"XY helix of three turns", Plane::XY, 10, 10, 0, 1080, -3},
      {"XY steep helix", Plane::XY, 0.5, 0.5, 45, -400, 20},
      {"XY spiral of rounding size", Plane::XY, 10, 10 + 1e-9, 10, 90, 0},
      {"XY spiral out, clockwise", Plane::XY, 4, 4.05, 100, -300, 0},
      {"XZ helix, clockwise", Plane::XZ, 6, 6, 80, -500, 2},
      {"XZ spiral in, rising", Plane::XZ, 8, 5, -20, 700, 4},
      {"YZ full circle, two turns", Plane::YZ, 3, 3, 0, 720, 0},
      {"YZ spiral out of many turns", Plane::YZ, 0.5, 20, 170, -1800, -1},
      {"XY spiral from near its centre", Plane::XY, 1e-3, 10, 0, 360, 0},
      {"XZ spiral of a small change", Plane::XZ, 4, 4.001, 100, -300, 0},
  };
  for (const ArcRow &row : rows) {
    SCOPED_TRACE(row.name);
    const PlaneAxes ax = AxesOf(row.plane);
    // The centre and w0 are off the origin, so any mix-up of the u, v and w axes moves the points.
    const double cu = -1, cv = 2.5, w0 = 0.5, a0 = row.a0Deg * kPi / 180, sweep = row.sweepDeg * kPi / 180;
    // The point at fraction f of the sweep; its angle, radius and height all change linearly with
    // f.
    auto at = [&](double f) {
      Vec3 p;
      double a = a0 + f * sweep, r = row.r0 + f * (row.r1 - row.r0);
      p[ax.u] = cu + r * std::cos(a);
      p[ax.v] = cv + r * std::sin(a);
      p[ax.w] = w0 + f * row.rise;
      return p;
    };
    Vec3 centre;
    centre[ax.u] = cu;
    centre[ax.v] = cv;
    centre[ax.w] = w0;
    // A small slack keeps exact multiples from rounding up: 1080° gives 3, 400° gives 2, 180°
    // gives 1.
    int turns = static_cast<int>(std::ceil(std::fabs(row.sweepDeg) / 360 - 1e-9));
    Move m = ArcTo(row.plane, at(1), centre, row.sweepDeg > 0 ? turns : -turns);
    PathOf p(at(0), {m});
    ASSERT_EQ(p.items(), 1);
    ASSERT_EQ(p.item(0)->kind, ObjKind::Curve);
    const FreeformCurve *c = p.item(0)->u.crvs;
    EXPECT_EQ(ControlPoint(c, 0), at(0));
    EXPECT_EQ(ControlPoint(c, c->length - 1), m.end);
    // The scale is the largest radius, or the rise per turn if that is larger: the steep helix
    // rises 20 over 400°, which is 18 a turn against a radius of 0.5.
    const double size = std::max({row.r0, row.r1, std::fabs(row.rise) * 360 / std::fabs(row.sweepDeg)}),
                 tol = kToolPathTolerance * size;
    double worst = 0;
    const int samples = 20000;
    for (int i = 0; i <= samples; ++i) {
      double t = double(i) / samples;
      Vec3 q = Eval(c, t);
      double du = q[ax.u] - cu, dv = q[ax.v] - cv;
      // The fraction of the sweep at the point's angle, nearest the parameter.
      double off = std::remainder(std::atan2(dv, du) - (a0 + t * sweep), 2 * kPi);
      double f = t + off / sweep;
      double r = row.r0 + f * (row.r1 - row.r0), w = w0 + f * row.rise;
      // The radial and axial errors are combined into one distance from the ideal spiral or helix.
      worst = std::max(worst, std::hypot(std::hypot(du, dv) - r, q[ax.w] - w));
    }
    EXPECT_LE(worst, tol);
    // Not many more pieces than the tolerance needs: at most 250 points a turn here.
    EXPECT_LE(c->length, 250 * (std::fabs(row.sweepDeg) / 360 + 1)) << "control points";
  }
}

TEST(MovePath, ArcsOfVeryManyTurns) {
  // A flat circle of 100000 turns covers the same points as one: drawn as at most two.
  LogCapture log;
  // The start and end points are the same and the arc has no rise, so every turn retraces the same
  // circle.
  PathOf flat({10, 0, 0}, {ArcTo(Plane::XY, {10, 0, 0}, {0, 0, 0}, 100000)});
  ASSERT_EQ(flat.items(), 1);
  const FreeformCurve *c = flat.item(0)->u.crvs;
  EXPECT_LE(c->length, 17);
  EXPECT_EQ(ControlPoint(c, c->length - 1), (Vec3{10, 0, 0}));
  // The curve reaches a quarter of the circle at parameter 0.25 and half of it at 0.5.
  ExpectNear(Eval(c, 0.25), {0, 10, 0}, 1e-9);
  ExpectNear(Eval(c, 0.5), {-10, 0, 0}, 1e-9);
  EXPECT_TRUE(log.messages().empty()) << log.all();
  // A helix of a million turns cannot be drawn in reason: a straight line, reported.
  PathOf helix({10, 0, 0}, {ArcTo(Plane::XY, {10, 0, -1}, {0, 0, 0}, 1000000, 6)});
  ASSERT_EQ(helix.items(), 1);
  EXPECT_EQ(helix.item(0)->kind, ObjKind::Poly);
  EXPECT_EQ(log.count("1 arc cannot be drawn as arcs (the first in line 7"), 1) << log.all();
}

} // namespace
