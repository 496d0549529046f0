/*
 * Exercises the Z-buffer stock simulation end to end. It covers grid sizing from the stock box and
 * resolution, and resets that shape the initial stock from planes, spheres, cylinders or polygons,
 * asking questions when that shape leaves the box. It also covers tool stamps and cuts,
 * changed-tile tracking for display, removal-rate checks with feed lowering, reports of rapids
 * that cut, volume accounting, and height-field export. Each test builds a stock through Stock and
 * calls resetStock before cutting. Tools go through SetTool, which rebuilds their geometry. Global
 * hooks (the question box, SimDisplay callbacks) are installed and removed inside the test that
 * needs them. The last test drives TriangleZBuffer directly.
 */
#include "sim/kerfo_zbuffer.h"

#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/log.h"
#include "nc/interpreter.h"
#include "nc/program.h"
#include "sim/sim_display.h"
#include "stock_fixture.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::Stock;
using kerfo_test::TempDir;

namespace {

// Records the questions asked and answers from a list (Yes when it runs out).
struct Questions {
  // Every question text in the order it was asked. It is static because Hook is installed as a
  // plain function and has no other way to reach the recorder.
  static std::vector<std::string> asked;
  // Answers are consumed from the front, one per question.
  static std::vector<bool> answers;
  // The level argument is ignored. Once the list is empty every further question gets Yes, so a
  // row listing fewer answers than questions still accepts the rest.
  static bool Hook(const char *text, int level) {
    asked.push_back(text);
    if (answers.empty()) return true;
    bool a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  // Because the state is static, only one Questions may be alive at a time; a second one would
  // reset the first's record.
  Questions(std::vector<bool> a) {
    asked.clear();
    answers = std::move(a);
    SetQuestionBoxHook(Hook);
  }
  // Removes the hook so questions in later tests are not answered from a stale list.
  ~Questions() { SetQuestionBoxHook(nullptr); }
};
std::vector<std::string> Questions::asked;
std::vector<bool> Questions::answers;

// Compared by exact equality with Questions::asked, so any change to the wording in the stock code
// fails these tests.
const char *kBelow = "Initial stock geometry is below stock bbox.\nCorrect stock bbox?";
const char *kPenetrates = "Initial stock geometry penetrates stock bbox.\nCorrect stock bbox?";

// The height of the cell nearest to (x, y).
double HeightAt(const KerfoZBufferClass &s, double x, double y) {
  // Rounds to the nearest column. Column 0 sits at xmin and the last column at xmax, so a 0..100
  // box with 101 columns maps x = 20 to column 20. Callers pass points inside the box.
  int c = static_cast<int>(std::lround((x + s.offsetX) * s.scaleX));
  int r = static_cast<int>(std::lround((y + s.offsetY) * s.scaleY));
  return s.grid->cell(c, r);
}

// A failed ASSERT here returns only from SetTool, so the calling test goes on after the failure is
// recorded.
void SetTool(KerfoZBufferClass &s, int index, int type, double diameter, double torus = 0) {
  ToolRecord &t = s.settings.tools[index];
  t.type = type;
  t.diameter = diameter;
  t.torusRadius = torus;
  ASSERT_TRUE(s.buildToolGeometry(index));
}

// The longer side gets `resolution` cells and the other side scales with it, rounded up. For
// example, 100 x 99.95 at 1000 gives 999.5, which becomes 1000. A 1000 x 0.1 sliver would need
// 0.01 of a cell but keeps two.
TEST(KerfoZBuffer, GridSizes) {
  struct Row {
    const char *name;
    double dx, dy;
    int resolution, width, height;
  } rows[] = {
      {"100 x 50", 100, 50, 1000, 1000, 500},
      {"100 x 99.95 rounds up", 100, 99.95, 1000, 1000, 1000},
      {"square", 40, 40, 300, 300, 300},
      {"taller than wide", 10, 100, 1000, 100, 1000},
      {"a sliver keeps two cells", 1000, 0.1, 100, 100, 2},
  };
  for (const Row &row : rows) {
    // The box reads {xmin, ymin, zmin, xmax, ymax, zmax}; here it runs from z -1 to 0.
    auto s = Stock({0, 0, -1, row.dx, row.dy, 0}, row.resolution);
    ASSERT_TRUE(s->computeGridSize()) << row.name;
    EXPECT_EQ(s->width, row.width) << row.name;
    EXPECT_EQ(s->height, row.height) << row.name;
  }
}

// Zero extent along Y: the reset fails, builds no grid and logs exactly once.
TEST(KerfoZBuffer, BoxWithoutExtentIsRefused) {
  auto s = Stock({0, 0, -5, 10, 0, 0}, 100);
  LogCapture log;
  EXPECT_FALSE(s->resetStock());
  EXPECT_FALSE(s->grid);
  EXPECT_EQ(log.count("has no extent along X or Y"), 1) << log.all();
}

// Two billion cells along the 100-unit sides cannot be allocated, so the reset is refused with the
// error message instead of building a grid.
TEST(KerfoZBuffer, ResolutionBeyondMemoryIsErrorSeventy) {
  auto s = Stock({0, 0, -5, 100, 100, 0}, 2000000000);
  LogCapture log;
  EXPECT_FALSE(s->resetStock());
  EXPECT_FALSE(s->grid);
  EXPECT_EQ(log.count("NC Maximal Z buffer exceeded"), 1) << log.all();
}

// A 100 x 50 box at resolution 200 gives 200 x 100 cells. Every interior cell starts at the top, z
// 5, and the one-cell ring at the bottom, z -20.
TEST(KerfoZBuffer, ResetLeavesTopInsideAndBorderRingAtBottom) {
  auto s = Stock({10, 20, -20, 110, 70, 5}, 200);
  ASSERT_TRUE(s->resetStock());
  ASSERT_EQ(s->width, 200);
  ASSERT_EQ(s->height, 100);
  for (int r = 0; r < s->height; ++r)
    for (int c = 0; c < s->width; ++c) {
      bool border = r == 0 || c == 0 || r == s->height - 1 || c == s->width - 1;
      ASSERT_EQ(s->grid->cell(c, r), border ? -20.0f : 5.0f) << c << "," << r;
    }
  // One placement: column 0 at xmin, the last column at xmax.
  EXPECT_DOUBLE_EQ(s->cellX(0), 10);
  EXPECT_NEAR(s->cellX(s->width - 1), 110, 1e-9);
  EXPECT_NEAR(s->cellY(s->height - 1), 70, 1e-9);
  TileRange r;
  // Right after a reset there is nothing to redraw.
  EXPECT_FALSE(s->collectChangedTiles(&r)); // the reset's own writes are forgotten
}

TEST(KerfoZBuffer, TilesFollowTheDisplayListSetting) {
  int c = 0, r = 0;
  // Without display lists the grid is one tile: c * 10 + r == 11 means one column and one row.
  KerfoZBufferClass::TileCounts(1000, 500, false, &c, &r);
  EXPECT_EQ(c * 10 + r, 11);
  KerfoZBufferClass::TileCounts(1000, 500, true, &c, &r);
  EXPECT_EQ(c, 10);
  EXPECT_EQ(r, 5);
  KerfoZBufferClass::TileCounts(50, 1000, true, &c, &r);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(r, 10);

  // Set before resetStock so the grid built there is tiled, then cleared so later tests keep the
  // default.
  SimDisplay().useDisplayLists = [] { return true; };
  auto s = Stock({0, 0, -10, 100, 100, 0}, 101);
  ASSERT_TRUE(s->resetStock());
  SimDisplay().useDisplayLists = nullptr;
  // 101 cells per side split into 10 tiles each way; the last tile starts at cell 90 and holds 11
  // columns.
  EXPECT_EQ(s->grid->tileColumns(), 10);
  EXPECT_EQ(s->grid->tileRows(), 10);
  // A 4 mm flat at (95, 95) reaches 93..97, all inside tile 9 on both axes.
  SetTool(*s, 1, TOOL_FLAT_END, 4);
  const double p[3] = {95, 95, -1};
  s->cutAt(s->settings.tools[1], p);
  // After merging without clearing, the range is exactly tile 9; merging with true leaves it
  // empty.
  s->mergeChangedTiles(false);
  EXPECT_EQ(s->changedTiles.x0, 9);
  EXPECT_EQ(s->changedTiles.y0, 9);
  EXPECT_EQ(s->changedTiles.x1, 9);
  s->mergeChangedTiles(true);
  EXPECT_TRUE(s->changedTiles.empty());

  // Strips of the last tile: pairs of rows, upper point first, last column flagged.
  struct Strips {
    int pairs = 0, lasts = 0;
    double firstUpper[3], firstLower[3];
  } strips;
  // Tile 9 has 11 columns and 11 rows, so it gives 10 strips of 11 point pairs (110 calls), each
  // strip ending with one flagged point.
  ASSERT_TRUE(s->drawTileStrips(
      9, 9,
      [](const double u[3], const double l[3], bool last, void *user) {
        auto *st = static_cast<Strips *>(user);
        if (st->pairs++ == 0) {
          std::copy(u, u + 3, st->firstUpper);
          std::copy(l, l + 3, st->firstLower);
        }
        st->lasts += last;
      },
      &strips));
  EXPECT_EQ(strips.pairs, 11 * 10);
  EXPECT_EQ(strips.lasts, 10);
  // The first lower point is the tile's corner (90, 90). Its upper partner is one row up, at y 91.
  EXPECT_DOUBLE_EQ(strips.firstLower[0], 90);
  EXPECT_DOUBLE_EQ(strips.firstLower[1], 90);
  EXPECT_DOUBLE_EQ(strips.firstUpper[1], 91);
  // Tile column 10 does not exist, so nothing is drawn.
  EXPECT_FALSE(s->drawTileStrips(10, 0, nullptr, nullptr));
}

// Plane rows are {a, b, c, d} with a x + b y + c z + d = 0. A Yes to the bottom question puts zmin
// one unit under the plane's lowest point (-25 gives -26, -50 gives -51). A No keeps the box and
// clamps the surface to it.
TEST(KerfoZBuffer, PlaneQuestionsAndAnswers) {
  struct Row {
    const char *name;
    double plane[4];
    std::vector<bool> answers;
    std::vector<std::string> asked;
    double zmin, zmax; // the box afterwards
    double atLeft;     // the cell at x = 20, y = 50
  } rows[] = {
      // z = 0.1 x - 25: -25 at the left edge, -15 at the right.
      {"below the bottom, yes", {-0.1, 0, 1, 25}, {true}, {kBelow}, -26, 0, -23},
      {"below the bottom, no", {-0.1, 0, 1, 25}, {false}, {kBelow}, -20, 0, -20},
      // z = 5 everywhere: above the top.
      {"above the top, yes", {0, 0, 1, -5}, {true}, {kPenetrates}, -20, 5, 5},
      {"above the top, no", {0, 0, 1, -5}, {false}, {kPenetrates}, -20, 0, 0},
      {"inside the box", {0, 0, 1, 3}, {}, {}, -20, 0, -3},
      {"both faces, yes and yes", {-1, 0, 1, 50}, {true, true}, {kBelow, kPenetrates}, -51, 50, -30},
  };
  for (const Row &row : rows) {
    auto s = Stock({0, 0, -20, 100, 100, 0}, 101);
    s->settings.shapeType = STOCK_PLANE;
    std::copy(row.plane, row.plane + 4, s->settings.shapeParams);
    Questions q(row.answers);
    // Each row gets a fresh stock and a fresh answer list.
    ASSERT_TRUE(s->resetStock()) << row.name;
    EXPECT_EQ(Questions::asked, row.asked) << row.name;
    EXPECT_NEAR(s->settings.bboxMin[2], row.zmin, 1e-4) << row.name;
    EXPECT_NEAR(s->settings.bboxMax[2], row.zmax, 1e-4) << row.name;
    EXPECT_NEAR(HeightAt(*s, 20, 50), row.atLeft, 1e-4) << row.name;
    // The box holds every cell and the border ring sits on its bottom.
    for (int r = 0; r < s->height; ++r)
      for (int c = 0; c < s->width; ++c) {
        double h = s->grid->cell(c, r);
        ASSERT_GE(h, s->settings.bboxMin[2] - 1e-4) << row.name;
        ASSERT_LE(h, s->settings.bboxMax[2] + 1e-4) << row.name;
      }
    // Cells (0, 50) and (100, 100) lie on the border ring, which follows the corrected bottom.
    EXPECT_FLOAT_EQ(s->grid->cell(0, 50), static_cast<float>(s->settings.bboxMin[2])) << row.name;
    EXPECT_FLOAT_EQ(s->grid->cell(100, 100), static_cast<float>(s->settings.bboxMin[2])) << row.name;
  }
}

// Only a is set, so the plane has no z term. It is logged, no question is asked, and the top stays
// at 0.
TEST(KerfoZBuffer, VerticalPlaneOnlyLogs) {
  auto s = Stock({0, 0, -20, 100, 100, 0}, 101);
  s->settings.shapeType = STOCK_PLANE;
  s->settings.shapeParams[0] = 1;
  Questions q({});
  LogCapture log;
  ASSERT_TRUE(s->resetStock());
  EXPECT_EQ(log.count("Vertical plane to initialize stock geometry ignored\n"), 1);
  EXPECT_TRUE(Questions::asked.empty());
  EXPECT_EQ(HeightAt(*s, 50, 50), 0);
}

// Centre (50, 50, -10), radius 15: the cap peaks at 5, above the box top of 0, so only the
// penetrates question is asked.
TEST(KerfoZBuffer, SphereCapAndCavity) {
  // A cap rising above the top: the second question; Yes moves the top to the cap.
  auto cap = Stock({0, 0, -20, 100, 100, 0}, 201);
  cap->settings.shapeType = STOCK_SPHERE_CAP;
  cap->settings.geomApprox = 0.01;
  const double capParams[4] = {50, 50, -10, 15};
  std::copy(capParams, capParams + 4, cap->settings.shapeParams);
  {
    Questions q({true});
    ASSERT_TRUE(cap->resetStock());
    EXPECT_EQ(Questions::asked, std::vector<std::string>{kPenetrates});
  }
  EXPECT_NEAR(cap->settings.bboxMax[2], 5, 0.05);
  EXPECT_NEAR(HeightAt(*cap, 50, 50), 5, 0.05);
  // Within half a cell times the slope there (0.75).
  EXPECT_NEAR(HeightAt(*cap, 59, 50), -10 + std::sqrt(225 - 81.0), 0.2);
  EXPECT_EQ(HeightAt(*cap, 10, 10), 0); // outside the cap: the old top
  EXPECT_EQ(cap->grid->cell(0, 0), -20);

  // A cavity inside the box: no question, a bowl.
  auto cavity = Stock({0, 0, -20, 100, 100, 0}, 201);
  cavity->settings.shapeType = STOCK_SPHERE_CAVITY;
  cavity->settings.geomApprox = 0.01;
  const double cavityParams[4] = {50, 50, 0, 10};
  std::copy(cavityParams, cavityParams + 4, cavity->settings.shapeParams);
  {
    Questions q({});
    ASSERT_TRUE(cavity->resetStock());
    EXPECT_TRUE(Questions::asked.empty());
  }
  EXPECT_NEAR(HeightAt(*cavity, 50, 50), -10, 0.05);
  EXPECT_NEAR(HeightAt(*cavity, 55, 50), -std::sqrt(75.0), 0.1);
  EXPECT_EQ(HeightAt(*cavity, 80, 80), 0);
}

TEST(KerfoZBuffer, CylinderCapAlongX) {
  auto s = Stock({0, 0, -20, 100, 100, 0}, 201);
  s->settings.shapeType = STOCK_CYLINDER_CAVITY;
  s->settings.geomApprox = 0.01;
  // The axis runs from x -10 to 110 at y 50, z 0, past both box edges, radius 8. At y 54 the depth
  // is -sqrt(64 - 16).
  const double p[7] = {-10, 50, 0, 110, 50, 0, 8}; // a half pipe along X
  std::copy(p, p + 7, s->settings.shapeParams);
  Questions q({});
  ASSERT_TRUE(s->resetStock());
  EXPECT_NEAR(HeightAt(*s, 30, 50), -8, 0.05);
  EXPECT_NEAR(HeightAt(*s, 70, 54), -std::sqrt(48.0), 0.1);
  EXPECT_EQ(HeightAt(*s, 70, 70), 0);
}

// Both faces project onto the same square. The cell takes the higher one, -4, not the last one
// written.
TEST(KerfoZBuffer, GeneralStockKeepsTheHighestSurface) {
  // A closed block 20..80 x 20..80 x -12..-4: its top face decides, whatever the order.
  auto s = Stock({0, 0, -20, 100, 100, 0}, 101);
  GeomPolygon *polys = nullptr;
  for (double z : {-4.0, -12.0}) {
    GeomVertex *v = nullptr;
    const double xy[4][2] = {{80, 20}, {80, 80}, {20, 80}, {20, 20}};
    for (auto &p : xy) {
      v = NewVertex(v);
      v->coord[0] = p[0];
      v->coord[1] = p[1];
      v->coord[2] = z;
    }
    // Each face is prepended to the running polygon list.
    polys = NewPolygon(0, v, polys); // no plane: the stock computes it
  }
  s->stockGeometry = AdoptGeomObject(NewPolygonObject(polys));
  s->settings.shapeType = STOCK_GENERAL;
  Questions q({});
  ASSERT_TRUE(s->resetStock());
  EXPECT_TRUE(Questions::asked.empty());
  EXPECT_EQ(HeightAt(*s, 50, 50), -4);
  EXPECT_EQ(HeightAt(*s, 10, 50), 0);
  EXPECT_EQ(s->grid->cell(0, 50), -20);
}

// The ball of diameter 2.5 gives a tool named "Tool" and a bottom of triangles already marked
// transformed, each with a valid plane.
TEST(KerfoZBuffer, ToolTypesAreNormalisedAndBuilt) {
  auto s = Stock({0, 0, -10, 50, 50, 0}, 501);
  SetTool(*s, 1, TOOL_BALL_END, 2.5);
  GeomObject *tool = s->settings.tools[1].toolObject.get();
  ASSERT_TRUE(tool);
  EXPECT_STREQ(tool->name, "Tool");
  GeomBBox box;
  ASSERT_TRUE(ObjectBBox(tool, &box));
  EXPECT_NEAR(box.max[2], 25, 1e-9);
  // The loose bound allows for the bounding box of a rational circle's control points reaching
  // past the radius 1.25.
  EXPECT_NEAR(box.max[0], 1.25, 0.2); // control points of the rational circle reach beyond
  GeomObject *bottom = GetObjAttr(tool->attrs, "ToolBottom");
  ASSERT_TRUE(bottom);
  EXPECT_EQ(GetIntAttr(bottom->attrs, "_TRANSFORMED"), 1);
  for (GeomPolygon *p = bottom->u.polys; p; p = p->next) {
    ASSERT_EQ(VertexCount(p), 3);
    ASSERT_TRUE(p->tags & POLY_TAG_PLANE_VALID);
  }
  const std::vector<double> ball = s->settings.tools[1].stamp;
  // A torus whose corner radius equals the tool radius must stamp exactly like the ball, and a
  // near-zero corner exactly like the flat end.
  SetTool(*s, 2, TOOL_TORUS_END, 2.5, 1.25); // corner = radius: a ball
  EXPECT_EQ(s->settings.tools[2].stamp, ball);
  SetTool(*s, 3, TOOL_FLAT_END, 2.5);
  SetTool(*s, 4, TOOL_TORUS_END, 2.5, 1e-6); // no corner: flat
  EXPECT_EQ(s->settings.tools[4].stamp, s->settings.tools[3].stamp);
  // Out-of-range tool indices are refused.
  EXPECT_FALSE(s->buildToolGeometry(100));
  EXPECT_FALSE(s->buildToolGeometry(-2));
}

// With no uniform-tessellation hook the tolerance 0.05 is passed on once. When the hook answers
// true, the second build passes nothing.
TEST(KerfoZBuffer, ToolTolerancePassesToTheViewerUnlessItTessellatesUniformly) {
  std::vector<double> set;
  SimDisplay().setPolygonTolerance = [&](double t) { set.push_back(t); };
  auto s = Stock({0, 0, -10, 50, 50, 0}, 101);
  s->settings.geomApprox = 0.05;
  s->buildToolGeometry(-1);
  bool uniform = true;
  SimDisplay().uniformTessellation = [&] { return uniform; };
  s->buildToolGeometry(-1);
  // Restores every SimDisplay hook before the locals that the lambdas capture by reference go out
  // of scope.
  SimDisplay() = SimDisplayLink{};
  EXPECT_EQ(set, std::vector<double>{0.05});
}

// 101 cells over 10 units gives 0.1 cells. A radius of 2.5 spans 25 cells each side of the centre,
// hence 51 x 51.
TEST(KerfoZBuffer, BallStampIsTheWholeHemisphereInAThinBox) {
  // 0.1 cells, a box 2 high: the stamp still holds the whole 5-wide ball, so a tip
  // below the box bottom cuts as wide as the ball is there.
  auto s = Stock({0, 0, -2, 10, 10, 0}, 101);
  s->settings.geomApprox = 0.005;
  SetTool(*s, 1, TOOL_BALL_END, 5);
  const ToolRecord &t = s->settings.tools[1];
  ASSERT_TRUE(t.stampBuilt);
  EXPECT_EQ(t.stampWidth, 51);
  EXPECT_EQ(t.stampHeight, 51);
  const int half = 25;
  for (int r = 0; r < t.stampHeight; ++r)
    for (int c = 0; c < t.stampWidth; ++c) {
      double d = std::hypot((c - half) * 0.1, (r - half) * 0.1);
      double v = t.stamp[r * t.stampWidth + c];
      // The band between 2.4 and 2.6 straddles the rim and is left unchecked.
      if (d < 2.4) {
        ASSERT_LT(v, ZBUFFER_INFINITY) << c << "," << r;
        // Within a cell's slope plus the tolerance of the surface's height.
        double slope = d / std::sqrt(6.25 - std::min(d + 0.1, 2.49) * std::min(d + 0.1, 2.49));
        ASSERT_NEAR(v, 2.5 - std::sqrt(6.25 - d * d), 0.005 + 0.08 * slope + 0.01) << c << "," << r;
      } else if (d > 2.6) {
        ASSERT_EQ(v, ZBUFFER_INFINITY) << c << "," << r;
      }
    }
  // The tip cell is the reference height 0.
  EXPECT_EQ(t.stamp[half * t.stampWidth + half], 0);
}

// 0.1 cells over a 20 x 10 box. A 50 mm mill has radius 25, so a centre at x 40 reaches down to x
// 15. The point (18, 9) is about 22.4 from the centre and is cut.
TEST(KerfoZBuffer, FaceMillWiderThanTheStockCutsWithItsFarSide) {
  auto s = Stock({0, 0, -10, 20, 10, 0}, 201);
  ASSERT_TRUE(s->resetStock());
  SetTool(*s, 1, TOOL_FLAT_END, 50);
  // Centre 20 beyond the right edge: the left side of the mill still covers x >= 15.
  const double p[3] = {40, 5, -1};
  ASSERT_TRUE(s->cutAt(s->settings.tools[1], p));
  EXPECT_NEAR(HeightAt(*s, 16, 5), -1, 1e-6);
  EXPECT_NEAR(HeightAt(*s, 18, 9), -1, 1e-6);
  EXPECT_EQ(HeightAt(*s, 14, 5), 0);
}

// A general tool whose bottom is one triangle with corners `size` apart.
GeomObjectRef TriangleTool(double size, double z = 0) {
  GeomVertex *v = nullptr;
  const double corners[3][3] = {{-size, -size, z}, {size, -size, z}, {0, size, z}};
  for (auto &c : corners) {
    v = NewVertex(v);
    std::copy(c, c + 3, v->coord);
  }
  GeomObject *obj = NewPointObject(0, 0, 0);
  SetObjAttr(&obj->attrs, "ToolBottom", NewPolygonObject(NewPolygon(0, v, nullptr)));
  return AdoptGeomObject(obj);
}

// At 2e-6 the triangle is far below a 1-unit cell. The warning appears once across two resets, and
// the cut succeeds but leaves the surface at 0.
TEST(KerfoZBuffer, ToolThatReachesNoCellIsReportedOnce) {
  auto s = Stock({0, 0, -10, 100, 100, 0}, 101);
  LogCapture log;
  ASSERT_TRUE(s->setGeneralTool(1, TriangleTool(2e-6)));
  ASSERT_TRUE(s->resetStock());
  ASSERT_TRUE(s->resetStock());
  EXPECT_EQ(log.count("is smaller than a cell of the stock grid"), 1) << log.all();
  const double p[3] = {50, 50, -5};
  EXPECT_TRUE(s->cutAt(s->settings.tools[1], p));
  EXPECT_EQ(HeightAt(*s, 50, 50), 0);

  // A standard tool too small to be built at all: reported, nothing stale cuts.
  s->settings.tools[2].type = TOOL_FLAT_END;
  s->settings.tools[2].diameter = 1e-6;
  EXPECT_FALSE(s->buildToolGeometry(2));
  EXPECT_EQ(log.count("The geometry of tool 2 (Flat-end, diameter 1e-06) could not be built"), 1)
      << log.all();
  EXPECT_FALSE(s->settings.tools[2].toolObject);
  EXPECT_FALSE(s->cutAt(s->settings.tools[2], p));
}

// A bare point object has no bottom. It is reported, and the cut reports false and leaves the
// stock untouched.
TEST(KerfoZBuffer, GeneralToolWithoutBottomCutsNothing) {
  auto s = Stock({0, 0, -10, 100, 100, 0}, 101);
  ASSERT_TRUE(s->resetStock());
  LogCapture log;
  s->setGeneralTool(1, AdoptGeomObject(NewPointObject(0, 0, 0)));
  EXPECT_EQ(log.count("has no \"ToolBottom\" triangles"), 1) << log.all();
  const double p[3] = {50, 50, -5};
  EXPECT_FALSE(s->cutAt(s->settings.tools[1], p));
  EXPECT_EQ(HeightAt(*s, 50, 50), 0);

  // With a bottom of one triangle (no plane, no mark) it cuts.
  ASSERT_TRUE(s->setGeneralTool(1, TriangleTool(5)));
  EXPECT_TRUE(s->settings.tools[1].stampBuilt);
  EXPECT_TRUE(s->cutAt(s->settings.tools[1], p));
  EXPECT_EQ(HeightAt(*s, 50, 50), -5);
}

// 0.1 cells. A 6 mm flat swept over centres 15..35 clears about 12..38, with rows 0.5 apart
// overlapping. The check grid stays inside 14..36, and (25, 40) lies 5 beyond the last row,
// outside the 3 mm radius.
TEST(KerfoZBuffer, FlatEndPocketHasAFlatFloorAtTheDepth) {
  auto s = Stock({0, 0, -10, 50, 50, 0}, 501);
  ASSERT_TRUE(s->resetStock());
  SetTool(*s, 1, TOOL_FLAT_END, 6);
  for (double y = 15; y <= 35; y += 0.5)
    for (double x = 15; x <= 35; x += 0.1) {
      const double p[3] = {x, y, -3.25};
      s->cutAt(s->settings.tools[1], p);
    }
  for (double y = 14; y <= 36; y += 0.3)
    for (double x = 14; x <= 36; x += 0.3) EXPECT_NEAR(HeightAt(*s, x, y), -3.25, 1e-6) << x << "," << y;
  EXPECT_EQ(HeightAt(*s, 5, 5), 0);
  EXPECT_EQ(HeightAt(*s, 25, 40), 0);
}

// Each row is (max, effective, rate) to expected. The feed is scaled by max / rate, truncated to
// one decimal, floored at 0.1 and never raised. For example, 246.912 * 10/20 = 123.456, which
// becomes 123.4.
TEST(KerfoZBuffer, LoweredFeed) {
  struct Row {
    const char *name;
    double max, effective, rate, expected;
  } rows[] = {
      {"halved", 10, 300, 20, 150},
      {"an already lowered motion is lowered again", 10, 120, 20, 60},
      {"one decimal, truncated", 10, 246.912, 20, 123.4},
      {"never below 0.1", 1, 1, 1000, 0.1},
      {"never raised", 30, 300, 20, 300},
  };
  for (const Row &r : rows) EXPECT_NEAR(LoweredFeed(r.max, r.effective, r.rate), r.expected, 1e-9) << r.name;
}

// The program of the cutting context: its moves by index (lines 1-based).
//   move 0, line 2: a feed down into the stock     move 1, line 3: a rapid straight up
//   move 2, line 4: a rapid sideways (N40)         move 3, line 7; move 4, line 8: feeds
const char *const kRateProgram = "G21 G90\n"
                                 "G1 X10 Y50 Z-1 F300\n"
                                 "G0 Z5\n"
                                 "N40 G0 X20\n"
                                 "(nothing)\n"
                                 "(nothing)\n"
                                 "G1 X1 F300\n"
                                 "G1 X2\n";
// Indices into program.moves; the program's text lines are listed above kRateProgram.
enum RateMove : long { kPlunge = 0, kUp = 1, kSide = 2, kA = 3, kB = 4 };

// A stock with a 2 mm flat tool and the rate program's move A to cut in.
struct RateFixture {
  // 1001 cells over 100 units: cells are 0.1 apart, matching the 0.1 step of cut().
  std::unique_ptr<KerfoZBufferClass> s = Stock({0, 0, -10, 100, 100, 0}, 1001);
  kerfo::NCProgram program;
  RateFixture() {
    program.files.emplace_back("part.nc", kRateProgram);
    // The program must yield exactly the five moves that RateMove names.
    kerfo::Interpret(program, {});
    EXPECT_EQ(program.moves.size(), 5u);
    s->resetStock();
    SetTool(*s, 1, TOOL_FLAT_END, 2);
    s->fileName = "part.nc";
    s->ncProgram = &program;
    // The stock lowers its own copy of the feeds; the program's feeds stay as written.
    for (const kerfo::Move &m : program.moves) s->effectiveFeeds.push_back(m.feed);
    s->currentMove = kA;
    // Each cut counts as 0.01 minutes of machining.
    s->cutStepTime = 0.01;
  }
  // A cut one cell further along y = 50 at depth z.
  double x = 10;
  void cut(double z = -1) {
    const double p[3] = {x, 50, z};
    // Advancing before cutting moves the next cut one cell further along.
    x += 0.1;
    s->cutAt(s->settings.tools[1], p);
  }
};

TEST(KerfoZBuffer, RateIsMeasuredInBlocksOfFive) {
  RateFixture f;
  LogCapture log;
  // The rate is only computed on every fifth cut, so it stays 0 for the first four.
  for (int i = 0; i < 4; ++i) f.cut();
  EXPECT_EQ(f.s->currentMRR, 0);
  f.cut();
  // Each step after the first removes a 0.1 x 2 x 1 strip (about), in 0.01 minutes.
  EXPECT_GT(f.s->currentMRR, 20);
  // The block counter restarts after the fifth cut.
  EXPECT_EQ(f.s->cutCount, 0);
  // A repeated position removes nothing and does not count.
  f.x -= 0.1;
  // Cutting the same cell again removes nothing, so the counter does not advance.
  f.cut();
  EXPECT_EQ(f.s->cutCount, 0);
}

// Limit 5 against about 20: move A is reported once, however many blocks exceed, and only its feed
// is lowered. Switching to B reports B. Coming back to A reports A again, giving three events. The
// last event records A's lowered feed.
TEST(KerfoZBuffer, RateMessagesOncePerMotionAndFeedLowering) {
  RateFixture f;
  f.s->settings.MaxRemoveRate = 5;
  f.s->settings.UpdateFeedRate = true;
  LogCapture log;
  for (int i = 0; i < 50; ++i) f.cut();
  EXPECT_EQ(log.count("Material removal rate too high ("), 1) << log.all();
  EXPECT_EQ(log.count("in \"part.nc\", line 7, \"G1 X1 F300\", updating feedrate.\n"), 1) << log.all();
  const double lowered = f.s->effectiveFeeds[kA];
  EXPECT_LT(lowered, 300);
  EXPECT_GE(lowered, 0.1);
  EXPECT_EQ(f.program.moves[kA].feed, 300) << "the program keeps its feed";
  EXPECT_EQ(f.s->effectiveFeeds[kB], 300) << "only the offending move is lowered";
  f.s->currentMove = kB;
  for (int i = 0; i < 10; ++i) f.cut();
  f.s->currentMove = kA;
  for (int i = 0; i < 10; ++i) f.cut();
  EXPECT_EQ(log.count("Material removal rate too high"), 3) << log.all();
  ASSERT_EQ(f.s->mrrEvents.size(), 3u);
  EXPECT_EQ(f.s->mrrEvents[0].move, static_cast<size_t>(kA));
  EXPECT_EQ(f.s->mrrEvents[0].line, 7);
  EXPECT_EQ(f.s->mrrEvents[1].move, static_cast<size_t>(kB));
  EXPECT_EQ(f.s->mrrEvents[1].line, 8);
  EXPECT_EQ(f.s->mrrEvents[2].effectiveFeed, f.s->effectiveFeeds[kA]);
}

TEST(KerfoZBuffer, RateMessageEndings) {
  struct Row {
    bool pause, update;
    const char *ending;
  } rows[] = {{false, false, "\"G1 X1 F300\".\n"},
              {true, false, "\"G1 X1 F300\", paused.\n"},
              {true, true, "\"G1 X1 F300\", paused, updating feedrate.\n"}};
  // Pausing on error adds "paused" to the message and switches a running simulation to paused; a
  // feed update appends its own clause after it.
  for (const Row &r : rows) {
    RateFixture f;
    f.s->settings.MaxRemoveRate = 5;
    f.s->settings.PauseOnError = r.pause;
    f.s->settings.UpdateFeedRate = r.update;
    f.s->runState = SIM_RUNNING;
    LogCapture log;
    for (int i = 0; i < 5; ++i) f.cut();
    EXPECT_EQ(log.count(r.ending), 1) << r.ending << log.all();
    EXPECT_EQ(f.s->runState, r.pause ? SIM_PAUSED : SIM_RUNNING) << r.ending;
  }
}

// Cutting backwards gives a negative rate, which never exceeds the limit and is never reported.
// The stock is still lowered at the cut position.
TEST(KerfoZBuffer, BackwardCuttingLowersTheStockWithANegativeRate) {
  RateFixture f;
  f.s->settings.MaxRemoveRate = 5;
  f.s->speedFactor = -1;
  f.s->cutStepTime = -0.01;
  LogCapture log;
  for (int i = 0; i < 10; ++i) f.cut();
  EXPECT_LT(f.s->currentMRR, 0);
  EXPECT_EQ(log.count("Material removal rate"), 0);
  EXPECT_NEAR(HeightAt(*f.s, 10.5, 50), -1, 1e-6);
}

TEST(KerfoZBuffer, CuttingInG0) {
  RateFixture f;
  LogCapture log;
  TileRange r;
  // A rapid that only rises (it leaves the stock) is no cutting rapid.
  f.s->currentMove = kUp;
  f.cut();
  EXPECT_TRUE(f.s->collectChangedTiles(&r));
  EXPECT_EQ(log.count("Cutting material in G0"), 0);
  f.s->currentMove = kSide;
  for (int i = 0; i < 3; ++i) {
    f.cut();
    f.s->collectChangedTiles(&r);
  }
  EXPECT_EQ(log.count("Cutting material in G0, \"part.nc\" line 4 (N40), \"N40 G0 X20\".\n"), 1) << log.all();
  ASSERT_EQ(f.s->g0CutEvents.size(), 1u);
  EXPECT_EQ(f.s->g0CutEvents[0].move, static_cast<size_t>(kSide));
  EXPECT_EQ(f.s->g0CutEvents[0].line, 4);
  EXPECT_EQ(f.s->lastReportedMove, kSide);
  // Nothing removed: nothing reported, nothing changed.
  f.s->collectChangedTiles(&r);
  EXPECT_TRUE(r.empty());
}

TEST(KerfoZBuffer, RemovedVolumeMatchesTheGridsVolumeChange) {
  RateFixture f;
  const double before = f.s->gridVolume();
  // Each cut goes 0.01 deeper. The running total must equal the drop in grid volume to within one
  // part in a million.
  for (int i = 0; i < 300; ++i) f.cut(-1 - i * 0.01);
  TileRange r;
  f.s->collectChangedTiles(&r);
  EXPECT_NEAR(f.s->removedVolumeTotal, before - f.s->gridVolume(), 1e-6 * before);
  EXPECT_GT(f.s->removedVolumeTotal, 50);
}

TEST(KerfoZBuffer, ExportFormatsByName) {
  struct Row {
    const char *name;
    HeightFieldFormat format;
  } rows[] = {{"cut.OTD", HEIGHT_FIELD_TEXT},    {"a/b.otd", HEIGHT_FIELD_TEXT},
              {"cut.otd.bak", HEIGHT_FIELD_STL}, {"x", HEIGHT_FIELD_STL},
              {".otd", HEIGHT_FIELD_STL},        {"cut.stl", HEIGHT_FIELD_STL}};
  // Only a name ending in ".otd", in any case and with something before it, is written as text;
  // every other name is written as STL.
  for (const Row &r : rows) EXPECT_EQ(HeightFieldFormatOfName(r.name), r.format) << r.name;
}

TEST(KerfoZBuffer, ExportTrianglesAndText) {
  // A 2 x 0.5 box at resolution 3 gives 1-unit columns and 0.5-unit rows. Every cell of a 3 x 2
  // grid is on the border, so all start at -1. Its 2 x 1 quads give 4 triangles.
  auto s = Stock({0, 0, -1, 2, 0.5, 0}, 3); // 3 x 2 cells
  ASSERT_TRUE(s->resetStock());
  ASSERT_EQ(s->width, 3);
  ASSERT_EQ(s->height, 2);
  TempDir dir;
  ASSERT_TRUE(s->saveHeightField(dir.file("grid.otd")));
  std::string text = ReadFile(dir.file("grid.otd"));
  EXPECT_EQ(text.rfind("[OBJECT NCZBUF\n    [POLYGON 3\n\t[0.000000 0.500000 -1.000000]\n", 0), 0u) << text;
  int polygons = 0;
  for (size_t at = 0; (at = text.find("[POLYGON 3", at)) != std::string::npos; ++at) ++polygons;
  EXPECT_EQ(polygons, 4);
  EXPECT_EQ(text.substr(text.size() - 8), "    ]\n]\n");

  // A flat stock's facets point straight up.
  s->grid->clearDepth(0);
  ASSERT_TRUE(s->saveHeightField(dir.file("grid.stl")));
  std::string stl = ReadFile(dir.file("grid.stl"));
  EXPECT_EQ(stl.rfind("solid nczbuf\n  facet normal 0.000000 0.000000 1.000000\n    outer loop\n"
                      "      vertex 0.000000 0.500000 0.000000\n      vertex 0.000000 0.000000 0.000000\n"
                      "      vertex 1.000000 0.500000 0.000000\n    endloop\n  endfacet\n",
                      0),
            0u)
      << stl;
  EXPECT_EQ(stl.substr(stl.size() - 9), "endsolid\n");
}

TEST(KerfoZBuffer, ExportCoversTheWholeGridWithSeveralTiles) {
  SimDisplay().useDisplayLists = [] { return true; };
  auto s = Stock({0, 0, -1, 10, 10, 0}, 21);
  ASSERT_TRUE(s->resetStock());
  SimDisplay().useDisplayLists = nullptr;
  ASSERT_GT(s->grid->tileColumns(), 1);
  FILE *fp = tmpfile();
  // 21 x 21 cells give 20 x 20 quads of 2 triangles each, so the count is 800 however many tiles
  // the grid is split into.
  EXPECT_EQ(s->exportHeightField(fp, HEIGHT_FIELD_TEXT), 2L * 20 * 20);
  fclose(fp);
}

TEST(KerfoZBuffer, SavingWithoutASimulationOrToANonexistentFolderIsReported) {
  auto s = Stock({0, 0, -1, 10, 10, 0}, 21);
  TempDir dir;
  LogCapture log;
  kerfo_test::WriteFile(dir.file("kept.stl"), "user data");
  // Before any reset there is no grid. The save is refused and the existing file is left as it
  // was.
  EXPECT_FALSE(s->saveHeightField(dir.file("kept.stl")));
  EXPECT_EQ(ReadFile(dir.file("kept.stl")), "user data");
  EXPECT_EQ(log.count("No machined stock to save"), 1);
  ASSERT_TRUE(s->resetStock());
  EXPECT_FALSE(s->saveHeightField(dir.file("no/such/folder.stl")));
  EXPECT_EQ(log.count("Failed to write Z buffer file"), 1) << log.all();
}

} // namespace

namespace {

TEST(TriangleZBufferObjects, PolygonsOfThreeVerticesWithAPlaneOnly) {
  const double lo[3] = {0, 0, -10}, hi[3] = {0, 0, 0};
  // A 10 x 10 grid with one cell per unit, spanning z -10..0.
  auto g = TriangleZBuffer::create(10, 10, 1, 1, lo, hi);
  auto polygon = [](int corners, bool plane) {
    GeomVertex *v = nullptr;
    const double xy[4][2] = {{1, 1}, {8, 1}, {8, 8}, {1, 8}};
    // Vertices are added from the last corner down.
    for (int k = corners - 1; k >= 0; --k) {
      v = NewVertex(v);
      v->coord[0] = xy[k][0];
      v->coord[1] = xy[k][1];
      v->coord[2] = -3;
    }
    GeomPolygon *p = NewPolygon(0, v, nullptr);
    if (plane && UpdatePolygonPlane(p)) p->tags |= POLY_TAG_PLANE_VALID;
    return p;
  };
  GeomObject *obj = NewPolygonObject(polygon(4, true));
  SetIntAttr(&obj->attrs, "_TRANSFORMED", 1);
  g->beginObjectScan(obj);
  EXPECT_EQ(g->scanState(), 1);
  // A four-vertex polygon does not reach the buffer.
  g->putTriangle(obj->u.polys); // four vertices: ignored
  GeomPolygon *noPlane = polygon(3, false), *triangle = polygon(3, true);
  g->putTriangle(noPlane); // no plane: dropped
  EXPECT_EQ(g->cell(5, 3), 0);
  // The triangle (1, 1), (8, 1), (8, 8) covers cells below the diagonal. Cell (5, 3) takes -3,
  // while (3, 5) lies above the diagonal and stays 0.
  g->putTriangle(triangle);
  g->endObjectScan();
  EXPECT_EQ(g->cell(5, 3), -3);
  EXPECT_EQ(g->cell(3, 5), 0);
  // The polygons passed to putTriangle are freed here by the test.
  FreePolygon(noPlane);
  FreePolygon(triangle);
  FreeObject(obj);
}

} // namespace
