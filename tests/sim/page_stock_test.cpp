// The page's stock: grid sizes and placement, the fresh stock and its shapes, the tools
// and the shapes they cut with, tiles and walls for the viewer, and the exports.
#include "sim/simulation_page.h"

#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/log.h"
#include "kernel/npy_writer.h"
#include "kernel/stl_writer.h"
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
  static std::vector<std::string> asked;
  static std::vector<bool> answers;
  static bool Hook(const char *text, int level) {
    asked.push_back(text);
    if (answers.empty()) return true;
    bool a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  Questions(std::vector<bool> a) {
    asked.clear();
    answers = std::move(a);
    SetQuestionBoxHook(Hook);
  }
  ~Questions() { SetQuestionBoxHook(nullptr); }
};
std::vector<std::string> Questions::asked;
std::vector<bool> Questions::answers;

const char *kBelow = "Initial stock geometry is below stock bbox.\nCorrect stock bbox?";
const char *kPenetrates = "Initial stock geometry penetrates stock bbox.\nCorrect stock bbox?";

// The height of the node nearest to (x, y).
double HeightAt(const SimulationPageCore &s, double x, double y) {
  const kerfo::GridPlacement &p = s.engine.placement();
  int c = static_cast<int>(std::lround((x - p.xMin) * p.scaleX));
  int r = static_cast<int>(std::lround((y - p.yMin) * p.scaleY));
  return s.engine.grid()->cell(c, r);
}

// Cuts with tool `tool` standing at (x, y, z) (a dwell there).
kerfo::CutResult CutAt(SimulationPageCore &s, int tool, double x, double y, double z) {
  kerfo::Move m;
  m.kind = kerfo::MoveKind::Dwell;
  m.end = {x, y, z};
  m.tool = tool;
  return s.engine.cut(m, m.end, 0, 0);
}

void SetTool(SimulationPageCore &s, int index, int type, double diameter, double torus = 0) {
  ToolRecord &t = s.settings.tools[index];
  t.type = type;
  t.diameter = diameter;
  t.torusRadius = torus;
  ASSERT_TRUE(s.buildToolGeometry(index));
}

TEST(PageStock, GridSizes) {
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
    auto s = Stock({0, 0, -1, row.dx, row.dy, 0}, row.resolution);
    int width = 0, height = 0;
    ASSERT_TRUE(s->computeGridSize(&width, &height)) << row.name;
    EXPECT_EQ(width, row.width) << row.name;
    EXPECT_EQ(height, row.height) << row.name;
  }
}

TEST(PageStock, BoxWithoutExtentIsRefused) {
  auto s = Stock({0, 0, -5, 10, 0, 0}, 100);
  LogCapture log;
  EXPECT_FALSE(s->resetStock());
  EXPECT_FALSE(s->engine.grid());
  EXPECT_EQ(log.count("has no extent along X or Y"), 1) << log.all();
}

TEST(PageStock, ResolutionBeyondMemoryIsErrorSeventy) {
  auto s = Stock({0, 0, -5, 100, 100, 0}, 2000000000);
  LogCapture log;
  EXPECT_FALSE(s->resetStock());
  EXPECT_FALSE(s->engine.grid());
  EXPECT_EQ(log.count("NC Maximal Z buffer exceeded"), 1) << log.all();
}

TEST(PageStock, ResetPutsEveryNodeAtTheTop) {
  auto s = Stock({10, 20, -20, 110, 70, 5}, 200);
  ASSERT_TRUE(s->resetStock());
  const kerfo::StockEngine &e = s->engine;
  ASSERT_EQ(e.width(), 200);
  ASSERT_EQ(e.height(), 100);
  // The stock reaches its sides: the outermost nodes stand at the top too.
  for (int r = 0; r < e.height(); ++r)
    for (int c = 0; c < e.width(); ++c) ASSERT_EQ(e.grid()->cell(c, r), 5.0f) << c << "," << r;
  // One placement: column 0 at xmin, the last column at xmax.
  EXPECT_DOUBLE_EQ(e.nodeX(0), 10);
  EXPECT_NEAR(e.nodeX(e.width() - 1), 110, 1e-9);
  EXPECT_NEAR(e.nodeY(e.height() - 1), 70, 1e-9);
  // The whole box is stock, and nothing is removed yet.
  EXPECT_NEAR(s->gridVolume(), 100.0 * 50 * 25, 1e-6);
  EXPECT_EQ(s->removedVolume(), 0);
  EXPECT_FALSE(s->engine.takeChanges().anyChanged); // the reset's own writes are forgotten
}

TEST(PageStock, TilesFollowTheDisplayListSetting) {
  int c = 0, r = 0;
  SimulationPageCore::TileCounts(1000, 500, false, &c, &r);
  EXPECT_EQ(c * 10 + r, 11);
  SimulationPageCore::TileCounts(1000, 500, true, &c, &r);
  EXPECT_EQ(c, 10);
  EXPECT_EQ(r, 5);
  SimulationPageCore::TileCounts(50, 1000, true, &c, &r);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(r, 10);

  SimDisplay().useDisplayLists = [] { return true; };
  auto s = Stock({0, 0, -10, 100, 100, 0}, 101);
  ASSERT_TRUE(s->resetStock());
  SimDisplay().useDisplayLists = nullptr;
  EXPECT_EQ(s->engine.grid()->tileColumns(), 10);
  EXPECT_EQ(s->engine.grid()->tileRows(), 10);
  SetTool(*s, 1, TOOL_FLAT_END, 4);
  s->updateEngineTools();
  CutAt(*s, 1, 95, 95, -1);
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
  EXPECT_DOUBLE_EQ(strips.firstLower[0], 90);
  EXPECT_DOUBLE_EQ(strips.firstLower[1], 90);
  EXPECT_DOUBLE_EQ(strips.firstUpper[1], 91);
  EXPECT_FALSE(s->drawTileStrips(10, 0, nullptr, nullptr));

  // The walls of the corner tile: the back side (row 100) and the right side (column 100),
  // each from the top down to the bottom; an inner tile has none.
  struct Walls {
    int pairs = 0, strips = 0;
    bool vertical = true, down = true;
  } walls;
  auto wall = [](const double t[3], const double b[3], bool last, void *user) {
    auto *w = static_cast<Walls *>(user);
    ++w->pairs;
    w->strips += last;
    w->vertical = w->vertical && t[0] == b[0] && t[1] == b[1];
    w->down = w->down && b[2] == -10 && t[2] >= b[2];
  };
  ASSERT_TRUE(s->drawTileWalls(9, 9, wall, &walls));
  EXPECT_EQ(walls.strips, 2);
  EXPECT_EQ(walls.pairs, 2 * 11);
  EXPECT_TRUE(walls.vertical && walls.down);
  EXPECT_FALSE(s->drawTileWalls(4, 4, wall, &walls));
}

TEST(PageStock, PlaneQuestionsAndAnswers) {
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
    ASSERT_TRUE(s->resetStock()) << row.name;
    EXPECT_EQ(Questions::asked, row.asked) << row.name;
    EXPECT_NEAR(s->settings.bboxMin[2], row.zmin, 1e-4) << row.name;
    EXPECT_NEAR(s->settings.bboxMax[2], row.zmax, 1e-4) << row.name;
    EXPECT_NEAR(HeightAt(*s, 20, 50), row.atLeft, 1e-4) << row.name;
    // The box holds every node, and the volume counts from the box's bottom.
    const kerfo::StockEngine &e = s->engine;
    for (int r = 0; r < e.height(); ++r)
      for (int c = 0; c < e.width(); ++c) {
        double h = e.grid()->cell(c, r);
        ASSERT_GE(h, s->settings.bboxMin[2] - 1e-4) << row.name;
        ASSERT_LE(h, s->settings.bboxMax[2] + 1e-4) << row.name;
      }
    EXPECT_EQ(e.boxMin()[2], s->settings.bboxMin[2]) << row.name;
    EXPECT_EQ(e.boxMax()[2], s->settings.bboxMax[2]) << row.name;
    EXPECT_EQ(s->removedVolume(), 0) << row.name;
  }
}

TEST(PageStock, VerticalPlaneOnlyLogs) {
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

TEST(PageStock, SphereCapAndCavity) {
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
  EXPECT_EQ(HeightAt(*cap, 10, 10), 0);         // outside the cap: the old top
  EXPECT_EQ(cap->engine.grid()->cell(0, 0), 0); // outside the cap, on the box's side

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

TEST(PageStock, CylinderCapAlongX) {
  auto s = Stock({0, 0, -20, 100, 100, 0}, 201);
  s->settings.shapeType = STOCK_CYLINDER_CAVITY;
  s->settings.geomApprox = 0.01;
  const double p[7] = {-10, 50, 0, 110, 50, 0, 8}; // a half pipe along X
  std::copy(p, p + 7, s->settings.shapeParams);
  Questions q({});
  ASSERT_TRUE(s->resetStock());
  EXPECT_NEAR(HeightAt(*s, 30, 50), -8, 0.05);
  EXPECT_NEAR(HeightAt(*s, 70, 54), -std::sqrt(48.0), 0.1);
  EXPECT_EQ(HeightAt(*s, 70, 70), 0);
}

TEST(PageStock, GeneralStockKeepsTheHighestSurface) {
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
    polys = NewPolygon(0, v, polys); // no plane: the stock computes it
  }
  s->stockGeometry = AdoptGeomObject(NewPolygonObject(polys));
  s->settings.shapeType = STOCK_GENERAL;
  Questions q({});
  ASSERT_TRUE(s->resetStock());
  EXPECT_TRUE(Questions::asked.empty());
  EXPECT_EQ(HeightAt(*s, 50, 50), -4);
  EXPECT_EQ(HeightAt(*s, 10, 50), 0);
  EXPECT_EQ(s->engine.grid()->cell(0, 50), 0);
}

TEST(PageStock, ToolTypesAreNormalisedAndBuilt) {
  auto s = Stock({0, 0, -10, 50, 50, 0}, 501);
  SetTool(*s, 1, TOOL_BALL_END, 2.5);
  GeomObject *tool = s->settings.tools[1].toolObject.get();
  ASSERT_TRUE(tool);
  EXPECT_STREQ(tool->name, "Tool");
  GeomBBox box;
  ASSERT_TRUE(ObjectBBox(tool, &box));
  EXPECT_NEAR(box.max[2], 25, 1e-9);
  EXPECT_NEAR(box.max[0], 1.25, 0.2); // control points of the rational circle reach beyond
  GeomObject *bottom = GetObjAttr(tool->attrs, "ToolBottom");
  ASSERT_TRUE(bottom);
  EXPECT_EQ(GetIntAttr(bottom->attrs, "_TRANSFORMED"), 1);
  for (GeomPolygon *p = bottom->u.polys; p; p = p->next) {
    ASSERT_EQ(VertexCount(p), 3);
    ASSERT_TRUE(p->tags & POLY_TAG_PLANE_VALID);
  }
  // The engine's shapes: a torus whose corner is its radius cuts as a ball, one without
  // a corner as a flat end mill; a V-bit is a cone of its angle with its flat tip.
  SetTool(*s, 2, TOOL_TORUS_END, 2.5, 1.25);
  SetTool(*s, 3, TOOL_FLAT_END, 2.5);
  SetTool(*s, 4, TOOL_TORUS_END, 2.5, 0);
  s->settings.tools[5].angle = 60;
  s->settings.tools[5].tipDiameter = 0.5;
  SetTool(*s, 5, TOOL_VBIT, 2.5);
  ASSERT_TRUE(s->engine.tool(1) && s->engine.tool(2) && s->engine.tool(4) && s->engine.tool(5));
  for (double d : {0.0, 0.3, 0.9, 1.2}) {
    EXPECT_NEAR(s->engine.tool(2)->height(d), s->engine.tool(1)->height(d), 1e-12) << d;
    EXPECT_NEAR(s->engine.tool(4)->height(d), 0, 1e-12) << d;
    EXPECT_NEAR(s->engine.tool(5)->height(d), std::max(0.0, d - 0.25) / std::tan(M_PI / 6), 1e-12) << d;
  }
  GeomBBox cone;
  ASSERT_TRUE(ObjectBBox(GetObjAttr(s->settings.tools[5].toolObject->attrs, "ToolBottom"), &cone));
  EXPECT_NEAR(cone.max[2], 1.0 / std::tan(M_PI / 6), 1e-6) << "the cone's height at its rim";
  EXPECT_FALSE(s->buildToolGeometry(100));
  EXPECT_FALSE(s->buildToolGeometry(-2));
}

TEST(PageStock, ToolTolerancePassesToTheViewerUnlessItTessellatesUniformly) {
  auto s = Stock({0, 0, -10, 50, 50, 0}, 101);
  std::vector<double> set;
  SimDisplay().setPolygonTolerance = [&](double t) { set.push_back(t); };
  s->settings.geomApprox = 0.05;
  s->buildToolGeometry(-1);
  bool uniform = true;
  SimDisplay().uniformTessellation = [&] { return uniform; };
  s->buildToolGeometry(-1);
  SimDisplay() = SimDisplayLink{};
  EXPECT_EQ(set, std::vector<double>{0.05});
}

TEST(PageStock, BallCutIsTheWholeHemisphereInAThinBox) {
  // 0.1 cells, a box 2 high: a tip below the box bottom cuts as wide as the ball is
  // there, to the exact height of the ball at every node.
  auto s = Stock({0, 0, -2, 10, 10, 0}, 101);
  ASSERT_TRUE(s->resetStock());
  SetTool(*s, 1, TOOL_BALL_END, 5);
  s->updateEngineTools();
  CutAt(*s, 1, 5, 5, -3);
  for (int r = 0; r < 101; ++r)
    for (int c = 0; c < 101; ++c) {
      const double d = std::hypot(s->engine.nodeX(c) - 5, s->engine.nodeY(r) - 5);
      if (std::fabs(d - 2.5) < 1e-9) continue; // on the rim: rounding decides
      const double ball = d <= 2.5 ? -3 + 2.5 - std::sqrt(std::max(0.0, 6.25 - d * d)) : 0;
      ASSERT_NEAR(s->engine.grid()->cell(c, r), std::min(0.0, ball), 1e-6) << c << "," << r;
    }
}

TEST(PageStock, FaceMillWiderThanTheStockCutsWithItsFarSide) {
  auto s = Stock({0, 0, -10, 20, 10, 0}, 201);
  ASSERT_TRUE(s->resetStock());
  SetTool(*s, 1, TOOL_FLAT_END, 50);
  s->updateEngineTools();
  // Centre 20 beyond the right edge: the left side of the mill still covers x >= 15.
  EXPECT_TRUE(CutAt(*s, 1, 40, 5, -1).anyChanged());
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

TEST(PageStock, ToolsSmallerThanACellAndToolsThatCannotBeBuilt) {
  // A tool far smaller than a cell cuts the nodes it passes over, exactly, and no other.
  auto s = Stock({0, 0, -10, 100, 100, 0}, 101);
  ASSERT_TRUE(s->resetStock());
  SetTool(*s, 1, TOOL_FLAT_END, 0.01);
  s->updateEngineTools();
  CutAt(*s, 1, 50.004, 50, -5);
  EXPECT_EQ(HeightAt(*s, 50, 50), -5);
  EXPECT_EQ(HeightAt(*s, 51, 50), 0);

  // A standard tool too small to be built at all: reported, nothing stale cuts.
  LogCapture log;
  s->settings.tools[2].type = TOOL_FLAT_END;
  s->settings.tools[2].diameter = 1e-320;
  EXPECT_FALSE(s->buildToolGeometry(2));
  EXPECT_EQ(log.count("The geometry of tool 2 (Flat-end, diameter 9.99989e-321 MM) could not be built"), 1)
      << log.all();
  EXPECT_FALSE(s->settings.tools[2].toolObject);
  EXPECT_FALSE(s->engine.tool(2));
}

TEST(PageStock, GeneralToolsCutWithTheirBottomTurnedAboutTheAxis) {
  auto s = Stock({0, 0, -10, 100, 100, 0}, 101);
  ASSERT_TRUE(s->resetStock());
  LogCapture log;
  s->setGeneralTool(1, AdoptGeomObject(NewPointObject(0, 0, 0)));
  EXPECT_EQ(log.count("has no \"ToolBottom\" triangles"), 1) << log.all();
  EXPECT_FALSE(s->engine.tool(1));

  // A bottom of one flat triangle (no plane, no mark) 5 across its inscribed circle:
  // spinning, it cuts the disc its corners reach.
  ASSERT_TRUE(s->setGeneralTool(1, TriangleTool(5)));
  const kerfo::ToolProfile *shape = s->engine.tool(1);
  ASSERT_TRUE(shape);
  EXPECT_NEAR(shape->radius(), std::hypot(5.0, 5.0), 1e-9);
  EXPECT_EQ(shape->height(0), 0);
  CutAt(*s, 1, 50, 50, -5);
  EXPECT_EQ(HeightAt(*s, 50, 50), -5);
  EXPECT_EQ(HeightAt(*s, 56, 50), -5);
  EXPECT_EQ(HeightAt(*s, 58, 50), 0);
}

TEST(PageStock, FlatEndPocketHasAFlatFloorAtTheDepth) {
  // The pocket of the fixture program: every node inside the tool's reach of the
  // tool-centre rectangle at the depth, every other at the top.
  kerfo_test::PocketPage pocket;
  const SimulationPageCore &p = *pocket.page;
  ASSERT_TRUE(p.engine.grid());
  for (int r = 0; r < p.engine.height(); ++r)
    for (int c = 0; c < p.engine.width(); ++c) {
      const double d = kerfo_test::RectDistance(p.engine.nodeX(c), p.engine.nodeY(r), 15, 10, 35, 20);
      if (std::fabs(d - 3) < 1e-6) continue; // on the footprint's edge: rounding decides
      ASSERT_EQ(p.engine.grid()->cell(c, r), d < 3 ? -2 : 0) << c << "," << r;
    }
}

TEST(PageStock, LoweredFeed) {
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

TEST(PageStock, ExportFormatsByName) {
  struct Row {
    const char *name;
    HeightFieldFormat format;
  } rows[] = {{"cut.OTD", HEIGHT_FIELD_TEXT},    {"a/b.otd", HEIGHT_FIELD_TEXT},
              {"cut.otd.bak", HEIGHT_FIELD_STL}, {"x", HEIGHT_FIELD_STL},
              {".otd", HEIGHT_FIELD_STL},        {"cut.stl", HEIGHT_FIELD_STL}};
  for (const Row &r : rows) EXPECT_EQ(HeightFieldFormatOfName(r.name), r.format) << r.name;
}

TEST(PageStock, ExportsAreClosedSolids) {
  // 3 x 2 nodes: 4 top triangles, the walls along x 3 triangles each (3 top nodes and 2
  // bottom corners), along y 2 each, 2 bottom.
  auto s = Stock({0, 0, -1, 2, 0.5, 0}, 3);
  ASSERT_TRUE(s->resetStock());
  ASSERT_EQ(s->engine.width(), 3);
  ASSERT_EQ(s->engine.height(), 2);
  TempDir dir;
  ASSERT_TRUE(s->saveHeightField(dir.file("grid.otd")));
  std::string text = ReadFile(dir.file("grid.otd"));
  EXPECT_EQ(text.rfind("[OBJECT NCZBUF\n    [POLYGON 3\n\t[", 0), 0u) << text;
  int polygons = 0;
  for (size_t at = 0; (at = text.find("[POLYGON 3", at)) != std::string::npos; ++at) ++polygons;
  EXPECT_EQ(polygons, 4 + 2 * 3 + 2 * 2 + 2);
  EXPECT_EQ(text.substr(text.size() - 8), "    ]\n]\n");

  // Binary STL by default: the size of its triangles; ASCII on request, its normals
  // pointing out (up on the top, down under the bottom).
  ASSERT_TRUE(s->saveHeightField(dir.file("grid.stl")));
  EXPECT_EQ(ReadFile(dir.file("grid.stl")).size(), kerfo::BinaryStlSize(polygons));
  ASSERT_TRUE(s->saveHeightField(dir.file("text.stl"), HEIGHT_FIELD_STL_ASCII));
  const std::string stl = ReadFile(dir.file("text.stl"));
  EXPECT_EQ(stl.rfind("solid nczbuf\n  facet normal 0.000000 0.000000 1.000000\n", 0), 0u) << stl;
  EXPECT_NE(stl.find("facet normal 0.000000 0.000000 -1.000000"), std::string::npos);
  EXPECT_NE(stl.find("facet normal 0.000000 -1.000000 0.000000"), std::string::npos);
  EXPECT_EQ(stl.substr(stl.size() - 16), "endsolid nczbuf\n");

  // A decimated solid of a flat stock: a few long triangles, where the exact one has
  // two per grid square.
  StockExportOptions decimated;
  decimated.decimated = true;
  decimated.tolerance = 0.01;
  auto big = Stock({0, 0, -1, 10, 10, 0}, 201);
  ASSERT_TRUE(big->resetStock());
  ASSERT_TRUE(big->saveHeightField(dir.file("flat.stl"), decimated));
  EXPECT_LE(ReadFile(dir.file("flat.stl")).size(), kerfo::BinaryStlSize(40));
}

TEST(PageStock, HeightsAsANumpyArray) {
  auto s = Stock({0, 0, -1, 2, 0.5, 0}, 3);
  TempDir dir;
  LogCapture log;
  EXPECT_FALSE(s->saveHeights(dir.file("h.npy")));
  EXPECT_EQ(log.count("No machined stock to save"), 1);
  ASSERT_TRUE(s->resetStock());
  s->engine.grid()->setDepthTest(DepthTest::Always);
  s->engine.grid()->putCell(2, 1, -0.5);
  ASSERT_TRUE(s->saveHeights(dir.file("h.npy")));
  const std::string npy = ReadFile(dir.file("h.npy"));
  ASSERT_EQ(npy.size(), kerfo::NpyFloatFileSize(2, 3));
  EXPECT_NE(npy.find("'shape': (2, 3)"), std::string::npos);
  float last;
  memcpy(&last, npy.data() + npy.size() - 4, 4); // row 1 (y = ymax), column 2 (x = xmax)
  EXPECT_EQ(last, -0.5f);
}

TEST(PageStock, ExportCoversTheWholeGridWithSeveralTiles) {
  SimDisplay().useDisplayLists = [] { return true; };
  auto s = Stock({0, 0, -1, 10, 10, 0}, 21);
  ASSERT_TRUE(s->resetStock());
  SimDisplay().useDisplayLists = nullptr;
  ASSERT_GT(s->engine.grid()->tileColumns(), 1);
  FILE *fp = tmpfile();
  // The top's two triangles per grid square; each wall a fan over its side's 21 top
  // nodes and two bottom corners (21 triangles); the bottom's two.
  EXPECT_EQ(s->exportHeightField(fp, HEIGHT_FIELD_TEXT), 2L * 20 * 20 + 4 * 21 + 2);
  fclose(fp);
}

TEST(PageStock, SavingWithoutASimulationOrToANonexistentFolderIsReported) {
  auto s = Stock({0, 0, -1, 10, 10, 0}, 21);
  TempDir dir;
  LogCapture log;
  kerfo_test::WriteFile(dir.file("kept.stl"), "user data");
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
  auto g = TriangleZBuffer::create(10, 10, 1, 1, lo, hi);
  auto polygon = [](int corners, bool plane) {
    GeomVertex *v = nullptr;
    const double xy[4][2] = {{1, 1}, {8, 1}, {8, 8}, {1, 8}};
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
  g->putTriangle(obj->u.polys); // four vertices: ignored
  GeomPolygon *noPlane = polygon(3, false), *triangle = polygon(3, true);
  g->putTriangle(noPlane); // no plane: dropped
  EXPECT_EQ(g->cell(5, 3), 0);
  g->putTriangle(triangle);
  g->endObjectScan();
  EXPECT_EQ(g->cell(5, 3), -3);
  EXPECT_EQ(g->cell(3, 5), 0);
  FreePolygon(noPlane);
  FreePolygon(triangle);
  FreeObject(obj);
}

} // namespace
