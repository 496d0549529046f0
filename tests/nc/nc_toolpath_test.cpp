/*
 * Checks that building a tool path from an NC program turns its motions into a list of geometry:
 * runs of straight moves become polylines, arcs become rational curves, and each motion gets its
 * own path curve and length. PathOf reads a program from text and then builds its path; its
 * destructor frees only the returned list, while each motion's pathCurve stays reachable through
 * the program. Vertices, Rgb, Eval and ExpectOnCircle read back vertex coordinates, the colour
 * attribute and curve points, so each test can compare them with values worked out by hand.
 * Cutting runs are expected to be red ("255,0,0"); rapid runs are green and carry FreeMotion.
 */
#include "kernel/attributes.h"
#include "kernel/cnum.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "nc/nc_toolpath.h"
#include "nc_test_util.h"
#include "test_util.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::ReadProgram;
using kerfo_test::TempDir;
using kerfo_test::TestProgram;
using kerfo_test::WriteFile;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A program read from text with its tool path built.
struct PathOf {
  TestProgram program;
  GeomObject *path = nullptr;

  // The program has to be read before NCProgramToolPath runs, because the path is built from its
  // motions.
  explicit PathOf(const std::string &text, const kerfo_test::ProgramOptions &o = {}) {
    program = ReadProgram(text, o);
    path = NCProgramToolPath(program.program.get());
  }
  ~PathOf() { FreeObject(path); }
  // Copying is deleted because two copies would free the same path list twice.
  PathOf(const PathOf &) = delete;
  PathOf &operator=(const PathOf &) = delete;

  int items() const { return ListLength(path); }
  GeomObject *item(int n) const { return ListGetItem(path, n); }
  // Motions are indexed in line order, counting from 0, so motion(1) is the program's second line.
  const NCMotion &motion(int n) const { return program[n]; }
};

// Walks the linked vertex list of the object's polygon; because it returns plain doubles,
// EXPECT_EQ compares the coordinates exactly.
std::vector<std::vector<double>> Vertices(const GeomObject *polyline) {
  std::vector<std::vector<double>> out;
  for (const GeomVertex *v = polyline->u.polys->vertices; v; v = v->next)
    out.push_back({v->coord[0], v->coord[1], v->coord[2]});
  return out;
}

// Returns an empty string when the attribute is absent, so a missing colour fails the comparison
// instead of being read through a null pointer.
std::string Rgb(const GeomObject *obj) {
  const char *rgb = GetStrAttr(obj->attrs, "rgb");
  return rgb ? rgb : "";
}

std::vector<double> Eval(const FreeformCurve *crv, double t) {
  double p[3];
  EvalCurveE3(crv, t, p);
  return {p[0], p[1], p[2]};
}

// The ASSERT_EQ on size returns only from this helper; the caller's test goes on.
void ExpectNear(const std::vector<double> &got, const std::vector<double> &want, double tol = 1e-9) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "coordinate " << k;
}

// Every sample of the curve lies at `radius` from (cx, cy) in the XY plane.
void ExpectOnCircle(const FreeformCurve *crv, double cx, double cy, double radius) {
  // Samples 65 parameters from 0 to 1 inclusive, with a tolerance of 1e-9.
  for (int s = 0; s <= 64; ++s) {
    std::vector<double> p = Eval(crv, s / 64.0);
    EXPECT_NEAR(std::hypot(p[0] - cx, p[1] - cy), radius, 1e-9) << "t = " << s / 64.0;
  }
}

TEST(ToolPath, ThreeLineExampleIsOneRedPolyline) {
  PathOf p("G0 X0 Y0 Z5\nG1 Z-1 F100\nX10");
  ASSERT_EQ(p.path->kind, ObjKind::List);
  ASSERT_EQ(p.items(), 1);
  const GeomObject *line = p.item(0);
  ASSERT_EQ(line->kind, ObjKind::Poly);
  EXPECT_EQ(PolyObjectForm(line), PolyForm::Polyline);
  EXPECT_EQ(Rgb(line), "255,0,0");
  // A cutting run carries no FreeMotion attribute.
  EXPECT_EQ(GetIntAttr(line->attrs, "FreeMotion"), ATTR_INT_MISSING);
  std::vector<std::vector<double>> want = {{0, 0, 5}, {0, 0, -1}, {10, 0, -1}};
  EXPECT_EQ(Vertices(line), want);
  for (const GeomVertex *v = line->u.polys->vertices; v; v = v->next) {
    EXPECT_TRUE(v->tags & VRTX_TAG_NORMAL_VALID);
    // The text has no T or S word, yet every vertex still carries tool 1 and speed 5000.
    EXPECT_EQ(GetRealAttr(v->attrs, "ToolNum"), 1.0);
    EXPECT_EQ(GetRealAttr(v->attrs, "FeedRate"), 100.0);
    EXPECT_EQ(GetRealAttr(v->attrs, "SpindleSpeed"), 5000.0);
  }
  // The first motion has no earlier position to start from, so it gets no curve and a length of
  // zero.
  EXPECT_EQ(p.motion(0).pathCurve, nullptr);
  EXPECT_EQ(p.motion(0).length, 0.0);
  ASSERT_NE(p.motion(1).pathCurve, nullptr);
  // Motion 1 drops from Z5 to Z-1, a length of 6.
  EXPECT_EQ(p.motion(1).length, 6.0);
  EXPECT_EQ(p.motion(2).length, 10.0);
  const FreeformCurve *seg = p.motion(2).pathCurve;
  EXPECT_EQ(seg->form, GeomForm::BezierCurve);
  EXPECT_EQ(seg->length, 2);
  EXPECT_EQ(seg->pointType, PointType::E3);
  EXPECT_EQ(GetIntAttr(seg->attrs, "GeomType"), GeomType::Line);
  ExpectNear(Eval(seg, 0.5), {5, 0, -1});
}

TEST(ToolPath, VerticesCarryTheMotionsCentresAndFeedsAsRead) {
  PathOf p("T3 S900\nG0 X0 Y0 Z0\nG1 X5 F200\nG1 X8 I1 J2 K3");
  NCMotion *m = p.program.program->motions[3];
  // After the feed is lowered and the path is rebuilt, the vertices still show the programmed
  // F200.
  m->effectiveFeed = 50; // a lowered feed is not what the path shows
  GeomObject *again = NCProgramToolPath(p.program.program.get());
  const GeomObject *line = ListGetItem(again, 0);
  const GeomVertex *last = line->u.polys->vertices;
  while (last->next) last = last->next;
  // The vertex normal holds the motion's I, J and K words: 1, 2 and 3.
  EXPECT_EQ(last->normal[0], 1);
  EXPECT_EQ(last->normal[1], 2);
  EXPECT_EQ(last->normal[2], 3);
  EXPECT_EQ(GetRealAttr(last->attrs, "ToolNum"), 3.0);
  EXPECT_EQ(GetRealAttr(last->attrs, "FeedRate"), 200.0);
  EXPECT_EQ(GetRealAttr(last->attrs, "SpindleSpeed"), 900.0);
  FreeObject(again);
}

TEST(ToolPath, RunsShareTheirBoundaryVertexAndTakeTheirColours) {
  PathOf p("G0 X0 Y0 Z5\nG0 X10\nG1 Z0 F100\nG1 X20\nG0 Z5");
  ASSERT_EQ(p.items(), 3);
  std::vector<std::vector<double>> rapid1 = {{0, 0, 5}, {10, 0, 5}};
  std::vector<std::vector<double>> cut = {{10, 0, 5}, {10, 0, 0}, {20, 0, 0}};
  std::vector<std::vector<double>> rapid2 = {{20, 0, 0}, {20, 0, 5}};
  // The point (10, 0, 5) ends the rapid run and also starts the cut, so each run is a complete
  // polyline.
  EXPECT_EQ(Vertices(p.item(0)), rapid1);
  EXPECT_EQ(Vertices(p.item(1)), cut);
  EXPECT_EQ(Vertices(p.item(2)), rapid2);
  for (int n : {0, 2}) {
    EXPECT_EQ(GetIntAttr(p.item(n)->attrs, "FreeMotion"), 1);
    EXPECT_EQ(Rgb(p.item(n)), "0,255,0");
  }
  EXPECT_EQ(Rgb(p.item(1)), "255,0,0");
}

TEST(ToolPath, MotionsWithoutCoordinatesAddNoVertexAndKeepTheRun) {
  PathOf p("G0 X0 Y0 Z5\nG1 Z-1 F100\nM3 S1000\n(comment)\nX10");
  ASSERT_EQ(p.items(), 1);
  // The M3 line and the comment line add no vertex, and X10 carries on the same cutting run.
  EXPECT_EQ(Vertices(p.item(0)).size(), 3u);
  EXPECT_EQ(p.motion(2).pathCurve, nullptr);
  EXPECT_EQ(p.motion(3).pathCurve, nullptr);
  EXPECT_EQ(p.motion(4).length, 10.0);
}

TEST(ToolPath, AFirstRunWithoutVerticesStartsTheNextRunEmpty) {
  // The first line moves nowhere, so the run begins at the G1's end point (10, 0, 0).
  PathOf p("G0 G90\nG1 X10 Y0 Z0 F100\nX20");
  ASSERT_EQ(p.items(), 1);
  std::vector<std::vector<double>> want = {{10, 0, 0}, {20, 0, 0}};
  EXPECT_EQ(Vertices(p.item(0)), want);
}

// A program whose first line has an arc code but no end point: the straight moves after
// it start their run with nothing before them.
TEST(ToolPath, AnArcCodeWithoutEndPointOnTheFirstLine) {
  PathOf p("G2 G90\nG1 X10 Y0 Z0 F100\nX20");
  ASSERT_EQ(p.items(), 1);
  std::vector<std::vector<double>> want = {{10, 0, 0}, {20, 0, 0}};
  EXPECT_EQ(Vertices(p.item(0)), want);
}

TEST(ToolPath, RunsOfOneDistinctVertexAreLeftOut) {
  // G1 X0 and G0 X0 stay at the origin, so the runs they form have one distinct point each and are
  // dropped.
  PathOf p("G0 X0 Y0 Z0\nG1 X0 F100\nG0 X0\nG1 X5");
  ASSERT_EQ(p.items(), 1);
  std::vector<std::vector<double>> want = {{0, 0, 0}, {5, 0, 0}};
  EXPECT_EQ(Vertices(p.item(0)), want);
  EXPECT_EQ(p.motion(1).pathCurve, nullptr); // no move, no path
}

// A quarter of a radius-10 circle is 2·π·10/4 = 5π long.
TEST(ToolPath, QuarterArcIsOneRationalQuadratic) {
  PathOf p("G0 X10 Y0 Z0\nG3 X0 Y10 I0 J0 F100");
  const NCMotion &arc = p.motion(1);
  EXPECT_NEAR(arc.length, 5 * kPi, 1e-12);
  const FreeformCurve *c = arc.pathCurve;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->form, GeomForm::BezierCurve);
  EXPECT_EQ(c->pointType, PointType::P3);
  ASSERT_EQ(c->length, 3);
  // points[k][i] is row k of control point i, and row 0 is the weight; the weights of a 90-degree
  // arc are 1, cos 45° and 1.
  EXPECT_NEAR(c->points[0][1], std::cos(kPi / 4), 1e-15);
  EXPECT_EQ(c->points[0][0], 1.0);
  EXPECT_EQ(c->points[0][2], 1.0);
  // Dividing row 1 (x) by the weight gives the middle control point's true x of 10.
  EXPECT_NEAR(c->points[1][1] / c->points[0][1], 10, 1e-12); // the middle point at (10, 10)
  EXPECT_NEAR(c->points[2][1] / c->points[0][1], 10, 1e-12);
  EXPECT_EQ(GetIntAttr(c->attrs, "GeomType"), GeomType::Circle);
  ExpectOnCircle(c, 0, 0, 10);
  ExpectNear(Eval(c, 0), {10, 0, 0});
  ExpectNear(Eval(c, 1), {0, 10, 0});
  // The tool path holds the arc as a red curve of its own.
  ASSERT_EQ(p.items(), 1);
  const GeomObject *obj = p.item(0);
  EXPECT_EQ(obj->kind, ObjKind::Curve);
  EXPECT_EQ(Rgb(obj), "255,0,0");
  EXPECT_EQ(GetIntAttr(obj->attrs, "GeomType"), GeomType::Circle);
}

TEST(ToolPath, ArcsSweepingMoreThan160DegreesAreSplitAtTheirMiddle) {
  // G3 from angle 0 to 200 degrees about the origin, radius 10.
  double ex = 10 * std::cos(200 * kPi / 180), ey = 10 * std::sin(200 * kPi / 180);
  PathOf p(CFormat("G0 X10 Y0 Z0\nG3 X%.17g Y%.17g I0 J0 F100", ex, ey));
  const FreeformCurve *c = p.motion(1).pathCurve;
  ASSERT_NE(c, nullptr);
  // The arc is split into two quadratic halves that share a point, giving 5 control points of
  // order 3 over [0, 1]; the middle parameter lands at 100 degrees.
  EXPECT_EQ(c->form, GeomForm::BsplineCurve);
  EXPECT_EQ(c->length, 5);
  EXPECT_EQ(c->order, 3);
  double t0, t1;
  CurveDomain(c, &t0, &t1);
  EXPECT_EQ(t0, 0.0);
  EXPECT_EQ(t1, 1.0);
  ExpectOnCircle(c, 0, 0, 10);
  ExpectNear(Eval(c, 0.5), {10 * std::cos(100 * kPi / 180), 10 * std::sin(100 * kPi / 180), 0});
  ExpectNear(Eval(c, 1), {ex, ey, 0});
  EXPECT_NEAR(p.motion(1).length, 10 * 200 * kPi / 180, 1e-9);
}

TEST(ToolPath, FullCircles) {
  struct Row {
    const char *name, *text;
    double quarter[2]; // the point a quarter of the way round
  };
  const Row rows[] = {
      {"G2 about the origin", "G0 X10 Y0 Z0\nG2 X10 Y0 I0 J0 F100", {0, -10}},
      {"G3 about the origin", "G0 X10 Y0 Z0\nG3 X10 Y0 I0 J0 F100", {0, 10}},
      {"G2 relative", "G0 X0 Y0 Z0\nG2 X0 Y0 I5 J0 F100", {5, 5}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kerfo_test::ProgramOptions o;
    // A row is read in relative mode only when its name contains "relative".
    o.relative = std::string(row.name).find("relative") != std::string::npos;
    PathOf p(row.text, o);
    const NCMotion &m = p.motion(1);
    double r = o.relative ? 5 : 10, cx = o.relative ? 5 : 0;
    EXPECT_NEAR(m.length, 2 * kPi * r, 1e-12);
    ASSERT_NE(m.pathCurve, nullptr);
    ExpectOnCircle(m.pathCurve, cx, 0, r);
    ExpectNear(Eval(m.pathCurve, 0.25), {row.quarter[0], row.quarter[1], 0});
    ExpectNear(Eval(m.pathCurve, 1), {m.x, m.y, 0});
  }
}

TEST(ToolPath, HelixRisesWithItsNodeValuesAndEndsExactlyAtItsEnd) {
  // A clockwise half circle of radius 10 about the origin that also drops 1 in Z.
  PathOf p("G0 X10 Y0 Z0\nG2 X-10 Y0 Z-1 I0 J0 F100");
  const NCMotion &m = p.motion(1);
  EXPECT_NEAR(m.length, 10 * kPi, 1e-12); // the rise does not count
  const FreeformCurve *c = m.pathCurve;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->form, GeomForm::BsplineCurve);
  EXPECT_EQ(c->length, 5 + 25); // two quadratic halves and 25 inserted knots
  std::vector<double> nodes = NodeValues(c);
  for (int i = 0; i < c->length; ++i)
    EXPECT_NEAR(c->points[3][i] / c->points[0][i], -nodes[i], 1e-12) << "control point " << i;
  int last = c->length - 1; // the last control point is the end point exactly
  EXPECT_EQ(c->points[0][last], 1.0);
  EXPECT_EQ(c->points[1][last], -10.0);
  EXPECT_EQ(c->points[2][last], 0.0);
  EXPECT_EQ(c->points[3][last], -1.0);
  ExpectNear(Eval(c, 1), {-10, 0, -1});
  // The tolerance is looser at the midpoint than at the exact end point.
  ExpectNear(Eval(c, 0.5), {0, -10, -0.5}, 1e-6); // clockwise through (0, -10), half way down
  ExpectOnCircle(c, 0, 0, 10);
}

TEST(ToolPath, ArcRunsAreJoinedIntoCurvesOfAtMost100Points) {
  // 60 quarter circles round and round (each adds two control points to the run),
  // then a straight move that starts where the arcs end.
  std::string text = "G0 X10 Y0 Z0\nF100\n";
  // Each quarter is a 90-degree G3 turn about the origin; four of them make a full circle.
  const char *quarters[4] = {"G3 X0 Y10 I0 J0", "G3 X-10 Y0 I0 J0", "G3 X0 Y-10 I0 J0", "G3 X10 Y0 I0 J0"};
  for (int n = 0; n < 60; ++n) text += std::string(quarters[n % 4]) + "\n";
  text += "G1 X20 Y0\n";
  PathOf p(text);
  ASSERT_EQ(p.items(), 3);
  EXPECT_EQ(p.item(0)->kind, ObjKind::Curve);
  // A curve holds at most 101 control points: 1 + 2·50 = 101 for 50 arcs. The remaining 10 arcs
  // give 1 + 2·10 = 21.
  EXPECT_EQ(p.item(0)->u.crvs->length, 101); // 50 arcs
  EXPECT_EQ(p.item(1)->kind, ObjKind::Curve);
  EXPECT_EQ(p.item(1)->u.crvs->length, 21); // the other 10
  // 60 quarters make 15 full turns, ending back at (10, 0), where the straight move begins.
  std::vector<std::vector<double>> line = {{10, 0, 0}, {20, 0, 0}};
  EXPECT_EQ(Vertices(p.item(2)), line);
  // Motions 0 and 1 are the G0 and the F line, so motions 2 through 61 are the 60 arcs.
  for (int n = 2; n < 62; ++n) EXPECT_NEAR(p.motion(n).length, 5 * kPi, 1e-12);

  // Exactly one full curve of arcs: the straight move still starts where they end.
  std::string fifty = "G0 X10 Y0 Z0\nG1 X10 Y-5 F100\nG1 X10 Y0\n";
  for (int n = 0; n < 50; ++n) fifty += std::string(quarters[n % 4]) + "\n";
  fifty += "G1 X20 Y0\n";
  PathOf q(fifty);
  ASSERT_EQ(q.items(), 3);
  EXPECT_EQ(q.item(1)->u.crvs->length, 101);
  // 50 mod 4 is 2, so the arcs stop half way round, at (-10, 0).
  std::vector<std::vector<double>> after = {{-10, 0, 0}, {20, 0, 0}}; // 50 quarters end at (-10, 0)
  EXPECT_EQ(Vertices(q.item(2)), after);
}

TEST(ToolPath, ArcsThatCannotBeFollowedMoveStraightWithOneWarning) {
  struct Row {
    const char *name, *text;
    double length;
  };
  const Row rows[] = {
      {"start on the centre", "G0 X0 Y0 Z0\nG1 X5 F100\nG2 X10 Y0 I5 J0", 5},
      {"end on the centre", "G0 X0 Y0 Z0\nG1 X5 F100\nG3 X10 Y0 I10 J0", 5},
      {"radius without centre", "G0 X0 Y0 Z0\nG1 X10 F100\nG2 X50 Y0 R5", 40},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    PathOf p(row.text);
    EXPECT_EQ(log.count("Arc in line 3 cannot be followed"), 1) << log.all();
    EXPECT_EQ(log.count("the tool moves straight to its end point"), 1);
    const NCMotion &m = p.motion(2);
    ASSERT_NE(m.pathCurve, nullptr);
    EXPECT_EQ(GetIntAttr(m.pathCurve->attrs, "GeomType"), GeomType::Line);
    // The expected length is the straight distance: 5, 5 and 40.
    EXPECT_EQ(m.length, row.length);
    ExpectNear(Eval(m.pathCurve, 1), {m.x, m.y, m.z});
    // It continues the run of straight moves.
    ASSERT_EQ(p.items(), 1);
    EXPECT_EQ(Vertices(p.item(0)).back(), (std::vector<double>{m.x, m.y, m.z}));
  }
}

TEST(ToolPath, MotionsTooLongForADoubleHaveNoPath) {
  LogCapture log;
  // The distance from -1e308 to 1e308 overflows a double, and so does the circle about the origin
  // through those points.
  PathOf p("G0 X-1e308 Y0 Z0\nG1 X1e308 F100\nG2 X-1e308 Y0 I0 J0\nG1 Y1");
  for (int n : {1, 2}) {
    EXPECT_EQ(p.motion(n).pathCurve, nullptr) << n;
    EXPECT_EQ(p.motion(n).length, 0.0) << n;
  }
  // The last move, G1 Y1, still gets its length of 1, so the failures do not carry over.
  EXPECT_EQ(p.motion(3).length, 1.0);
  EXPECT_EQ(log.count("is too long to follow"), 2) << log.all();
}

TEST(ToolPath, ARebuildReplacesThePathCurves) {
  PathOf p("G0 X0 Y0 Z0\nG1 X10 F100\nG2 X20 Y0 I15 J0");
  // The old curves are released (a leak or a double release shows under the sanitizers);
  // comparing addresses would not do, since the allocator may hand the same block back.
  GeomObject *again = NCProgramToolPath(p.program.program.get());
  ASSERT_NE(p.motion(2).pathCurve, nullptr);
  EXPECT_NEAR(p.motion(2).length, 5 * kPi, 1e-12);
  FreeObject(again);
  // A null program gives a null path instead of a crash.
  EXPECT_EQ(NCProgramToolPath(nullptr), nullptr);
}

TEST(ToolPath, FromAFile) {
  TempDir dir;
  WriteFile(dir.file("part.nc"), "G0 X0 Y0 Z5\nG1 Z-1 F100\nX10\n");
  LogCapture log;
  GeomObject *path = NCFileToToolPath(dir.file("part.nc").c_str());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(ListLength(path), 1);
  FreeObject(path);
  EXPECT_TRUE(log.messages().empty()) << log.all(); // no message callback

  std::string missing = dir.file("missing.nc");
  // A missing file returns null and logs exactly one not-found message that names the path.
  EXPECT_EQ(NCFileToToolPath(missing.c_str()), nullptr);
  EXPECT_EQ(log.count("Ovra PRSR Lib: File not found (" + missing + ")\n"), 1) << log.all();

  // A file with only a comment and M30 has no motion that makes a path, so it returns null
  // silently.
  WriteFile(dir.file("words.nc"), "(only a comment)\nM30\n");
  log.clear();
  EXPECT_EQ(NCFileToToolPath(dir.file("words.nc").c_str()), nullptr);
  EXPECT_TRUE(log.messages().empty()) << log.all();
}

} // namespace
