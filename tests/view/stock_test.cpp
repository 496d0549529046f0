// The machined stock: per-tile display lists recompiled only where the cut changed the
// height field, normals that point up, and pictures of a cut stock with tool and path.
#include "view_fixture.h"

#include "kernel/geom_object.h"
#include "view/stock_strips.h"

#include <vector>

using kerfo_gl_test::Pixels;
using kerfo_gl_test::Rgb;

namespace {

const double kLo[3] = {0, 0, 0}, kHi[3] = {100, 100, 20};

std::vector<int> TileIds(const KerfoOGLClass *c) {
  return std::vector<int>(c->tileLists, c->tileLists + 100);
}

TEST_F(ViewTest, CuttingASmallPocketRecompilesOnlyTheChangedTiles) {
  TestScenePage page;
  page.makeStock(kLo, kHi, 200, true);
  ASSERT_EQ(page.grid->tileColumns(), 10);
  ASSERT_EQ(page.grid->tileRows(), 10);
  canvas()->useDisplayLists = true;
  canvas()->setPage(&page);
  FitTo(kLo, kHi);
  win->render();
  EXPECT_EQ(canvas()->tileListCompiles, 100) << "the first frame compiles every tile";
  const std::vector<int> first = TileIds(canvas());
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) EXPECT_EQ(first[10 * i + j], canvas()->listBase + 10 + i + 10 * j);

  win->render();
  EXPECT_EQ(canvas()->tileListCompiles, 100) << "an unchanged stock replays its lists";
  EXPECT_EQ(TileIds(canvas()), first);

  // A small pocket inside tile (3, 3): cells 59..79 of 200 in both directions.
  const long stripsBefore = page.stripCalls;
  EXPECT_GT(page.cutAt(35, 35, 15, 4), 0);
  ASSERT_FALSE(page.changed.empty());
  Pixels px = win->render();
  EXPECT_EQ(canvas()->tileListCompiles, 101);
  EXPECT_EQ(page.stripCalls - stripsBefore, 1) << "only the changed tile is re-emitted";
  EXPECT_TRUE(page.changedTiles().empty()) << "a drawn frame resets the changed tiles";
  EXPECT_EQ(TileIds(canvas()), first) << "the other tiles keep their lists";

  // A pocket on the corner of four tiles recompiles those four.
  page.cutAt(40, 40, 15, 4);
  win->render();
  EXPECT_EQ(canvas()->tileListCompiles, 105);

  // Four accumulation passes: the changed tiles compile in the first pass only.
  TheDisplaySettings().AntiAlias = true;
  page.cutAt(75, 75, 15, 3);
  win->render();
  if (canvas()->hasAccumBuffer) {
    EXPECT_EQ(canvas()->tileListCompiles, 106);
  }

  // A stock reset forgets the lists; a page switch recompiles everything.
  canvas()->ResetTileLists();
  win->render();
  EXPECT_EQ(canvas()->tileListCompiles, 206);
  canvas()->InvalidatePageDisplay(&page);
  win->render();
  EXPECT_EQ(canvas()->tileListCompiles, 306);
  canvas()->DeleteTileLists();
  EXPECT_EQ(canvas()->tileLists[0], -1);
}

TEST_F(ViewTest, WithoutDisplayListsTheWholeFieldIsEmittedEveryFrame) {
  TestScenePage page;
  page.makeStock(kLo, kHi, 40, false);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  FitTo(kLo, kHi);
  win->render();
  EXPECT_EQ(canvas()->polygonCount, 39 * 39 + 6) << "strip quads and the frame's six polylines, compiled";
  win->render();
  EXPECT_EQ(canvas()->polygonCount, 39 * 39)
      << "the frame replays its list (not counted); the stock is emitted";
  EXPECT_EQ(canvas()->tileListCompiles, 0);
}

TEST_F(ViewTest, StockNormalsPointUpAlsoOnDownSlopeWalls) {
  // Columns run along x; the upper row lies at larger y. Rows and columns in both
  // directions, walls falling towards each side.
  const struct {
    const char *name;
    double upper[3], lower[3], prevUpper[3];
  } rows[] = {
      {"flat", {1, 1, 0}, {1, 0, 0}, {0, 1, 0}},
      {"wall falling along x", {1, 1, -5}, {1, 0, -5}, {0, 1, 0}},
      {"wall rising along x", {1, 1, 5}, {1, 0, 5}, {0, 1, 0}},
      {"wall falling along y", {1, 1, -5}, {1, 0, 0}, {0, 1, -5}},
      {"vertical step", {1, 1, 0}, {1, 1, -5}, {0, 1, 0}},
  };
  for (const auto &r : rows) {
    double n[3];
    StockStripNormal(r.upper, r.lower, r.prevUpper, n);
    EXPECT_GE(n[2], 0) << r.name;
    EXPECT_NEAR(std::hypot(n[0], n[1], n[2]), 1, 1e-12) << r.name;
  }
}

TEST_F(ViewTest, CutStockPictures) {
  win.reset();
  win = std::make_unique<kerfo_gl_test::CanvasWindow>(640, 480);
  const std::string dir = kerfo_gl_test::ScreenshotFolder();
  // The wireframe picture uses a coarser grid: at 300 cells its lines would fill the stock.
  const struct {
    const char *name;
    bool solid;
    double transparency;
    int resolution;
  } rows[] = {{"cut_stock_solid", true, 0, 300},
              {"cut_stock_wireframe", false, 0, 60},
              {"cut_stock_transparent", true, 0.5, 300}};
  for (const auto &r : rows) {
    TestScenePage page;
    page.makeStock(kLo, kHi, r.resolution, true);
    page.toolPath = page.cutZigZag(20, 20, 80, 80, {16, 12}, 3, 6);
    page.tool = TestScenePage::MakeTool(3, 12);
    page.state = 1;
    page.motionCode = 3;
    page.transparency = r.transparency;
    TheDisplaySettings().DrawStyle = r.solid;
    canvas()->useDisplayLists = true;
    canvas()->setPage(&page);
    canvas()->axesSize = 30;
    ResetCamera();
    FitTo(kLo, kHi);
    Pixels px = win->render();
    canvas()->setPage(nullptr);
    ASSERT_TRUE(px.savePng(dir + "/" + r.name + ".png")) << r.name;
    int xp, yp, xt, yt;
    const double floor[3] = {50, 50, 12}, top[3] = {10, 50, 20};
    win->project(floor, &xp, &yp);
    win->project(top, &xt, &yt);
    EXPECT_FALSE(IsBackground(px.at(xt, yt))) << r.name << ": the uncut top";
    if (r.solid) {
      const Rgb a = px.at(xp, yp);
      EXPECT_FALSE(IsBackground(a)) << r.name << ": the pocket floor";
    }
  }
}

} // namespace
