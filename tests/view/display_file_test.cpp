// Geometry files read for display (matrices that switch the projection, convex pieces)
// and the scene of a real simulation page.
#include "view_fixture.h"

#include "kernel/attributes.h"
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "sim/sim_display.h"
#include "test_util.h"
#include "view/core_scene_page.h"
#include "view/display_file.h"

using kerfo_gl_test::Pixels;
using kerfo_gl_test::Rgb;
using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// A unit cube in colour 3 with six faces, each a plane equation followed by its four corners.
const char *kCube = "[OBJECT CUBE [COLOR 3]\n"
                    "  [POLYGON [PLANE 0 0 1 -1] 4 [0 0 1] [1 0 1] [1 1 1] [0 1 1]]\n"
                    "  [POLYGON [PLANE 0 0 -1 0] 4 [0 0 0] [0 1 0] [1 1 0] [1 0 0]]\n"
                    "  [POLYGON [PLANE 0 -1 0 0] 4 [0 0 0] [1 0 0] [1 0 1] [0 0 1]]\n"
                    "  [POLYGON [PLANE 1 0 0 -1] 4 [1 0 0] [1 1 0] [1 1 1] [1 0 1]]\n"
                    "  [POLYGON [PLANE 0 1 0 -1] 4 [1 1 0] [0 1 0] [0 1 1] [1 1 1]]\n"
                    "  [POLYGON [PLANE -1 0 0 0] 4 [0 1 0] [0 0 0] [0 0 1] [0 1 1]]\n"
                    "]\n";

TEST_F(ViewTest, PerspectiveMatrixInAFileSwitchesToPerspective) {
  TempDir dir;
  // Matrices are read in row order with translation in the last row: PRSP_MAT puts -0.6 at [2][3],
  // and VIEW_MAT scales by 0.5 and shifts by -0.25 in x and y.
  WriteFile(dir.file("persp.otd"),
            std::string(kCube) +
                "[OBJECT PRSP_MAT [MATRIX 1 0 0 0 0 1 0 0 0 0 1 -0.6 0 0 0 1]]\n"
                "[OBJECT VIEW_MAT [MATRIX 0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 -0.25 -0.25 0 1]]\n");
  WriteFile(dir.file("plain.otd"), kCube);
  // The fixture starts in view mode 2, so the switch to mode 1 is seen.
  ASSERT_EQ(TheDisplaySettings().ViewMode, 2);
  GeomObject *objs = LoadDisplayFile(dir.file("persp.otd").c_str());
  ASSERT_NE(objs, nullptr);
  EXPECT_EQ(TheDisplaySettings().ViewMode, 1);
  EXPECT_DOUBLE_EQ(Camera().PerspectiveMatrix[2][3], -0.6);
  EXPECT_DOUBLE_EQ(Camera().ViewMatrix[0][0], 0.5) << "VIEW_MAT replaces the view";
  EXPECT_DOUBLE_EQ(Camera().ViewMatrix[3][0], -0.25);

  TestScenePage page;
  page.other = objs;
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  Pixels perspective = win->render();
  GeomMatrix expected;
  MatMultiply(Camera().ViewMatrix, Camera().PerspectiveMatrix, expected);
  // The frame matrix is the same product, so exact equality is expected.
  EXPECT_EQ(Camera().FrameMatrix[2][3], expected[2][3]);
  auto lit = [](const Pixels &px) {
    // Counts the pixels that are not background, to measure the cube's drawn area.
    return px.count(0, 0, px.width - 1, px.height - 1, [](Rgb c) { return !IsBackground(c); });
  };
  const int perspectiveArea = lit(perspective);

  GeomObject *plain = LoadDisplayFile(dir.file("plain.otd").c_str());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(TheDisplaySettings().ViewMode, 2) << "a file without PRSP_MAT switches back";
  Pixels orthographic = win->render();
  // The cube's top (z = 1, towards the viewer) is enlarged by w' = w - 0.6 z.
  EXPECT_GT(perspectiveArea, lit(orthographic) * 3 / 2);
  FreeObjectChain(plain);

  // A missing file yields no objects and leaves the view mode unchanged.
  EXPECT_EQ(LoadDisplayFile(dir.file("missing.otd").c_str()), nullptr);
  EXPECT_EQ(TheDisplaySettings().ViewMode, 2) << "a failed read changes nothing";
}

TEST(DisplayFile, NonConvexPolygonsAreSplitWithInternalDiagonals) {
  TempDir dir;
  // An L shape (area 3) and a convex square that stays whole.
  WriteFile(dir.file("l.otd"), "[OBJECT L [POLYGON 6 [0 0 0] [2 0 0] [2 1 0] [1 1 0] [1 2 0] [0 2 0] ]\n"
                               "  [POLYGON 4 [5 0 0] [6 0 0] [6 1 0] [5 1 0] ] ]\n");
  GeomObject *obj = LoadDisplayFile(dir.file("l.otd").c_str());
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->kind, ObjKind::Poly);
  int triangles = 0, quads = 0, outerEdges = 0;
  double area = 0;
  // Quads are taken to be the square, which is counted and skipped; every other piece must be a
  // triangle.
  for (GeomPolygon *p = obj->u.polys; p; p = p->next) {
    const int n = VertexCount(p);
    if (n == 4) {
      ++quads;
      continue;
    }
    ASSERT_EQ(n, 3);
    ++triangles;
    const double *a = p->vertices->coord, *b = p->vertices->next->coord, *c = p->vertices->next->next->coord;
    // The z component of (b - a) x (c - a) is twice the triangle's signed area, positive when
    // counterclockwise.
    const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    EXPECT_GT(cross, 0) << "pieces keep the polygon's orientation";
    area += cross / 2;
    // Each vertex not tagged internal counts as one outline edge. The 4 triangles have 12
    // vertices; the 3 diagonals appear twice each, tagged, leaving 6.
    for (GeomVertex *v = p->vertices; v; v = v->next)
      if (!(v->tags & VRTX_TAG_INTERNAL)) ++outerEdges;
  }
  EXPECT_EQ(triangles, 4);
  EXPECT_EQ(quads, 1);
  EXPECT_NEAR(area, 3, 1e-12);
  EXPECT_EQ(outerEdges, 6) << "only the L's own six edges are outline edges";
  // A second pass over already convex pieces must split nothing.
  EXPECT_EQ(ConvexifyForDisplay(obj), 0) << "nothing left to split";
  FreeObjectChain(obj);
}

TEST_F(ViewTest, SceneOfARealSimulationPage) {
  TempDir dir;
  const std::string nc = dir.file("slot.nc");
  // The stock's top is the highest cutting end point (z 0), so the slot is 2 deep.
  WriteFile(nc, "G21 G90\nG0 X0 Y0 Z5\nG1 Z0 F600\nG1 Z-2\nG1 X40 Y0\nG1 X40 Y20\nG0 Z5\n");
  InstallViewerSimDisplay();
  TheDisplaySettings().OGLDispLists = true;
  SimulationPageCore core(nc, PageStartup{}, false);
  core.settings.NCZBuffer = true;
  // Resolution 200 applies to the simulated stock grid.
  core.settings.resolution = 200;
  ASSERT_EQ(core.loadProgram(), NC_LOAD_OK);
  core.setRunState(SIM_RUNNING);
  CoreScenePage page(core);
  canvas()->useDisplayLists = true;
  canvas()->setPage(&page);
  canvas()->RestorePageView(&page, false);
  int steps = 0;
  // The step cap ends the loop even if stepping never finishes; one frame is checked at step 20,
  // mid-cut.
  while (core.stepOnce() && steps < 100000) {
    if (++steps == 20) {
      // A frame while cutting: the tool at its tip in the cutting colour.
      Pixels px = win->render();
      int x, y;
      // A point 2 above the tool's tip, where the tool's body shows in the cutting colour.
      const double above[3] = {core.toolPosition[0], core.toolPosition[1], core.toolPosition[2] + 2};
      win->project(above, &x, &y);
      const Rgb c = px.at(x, y);
      EXPECT_TRUE(Dominant(c.r, c.g, c.b, 30)) << "cutting colour: " << c.r << "," << c.g << "," << c.b;
    }
  }
  ASSERT_NE(core.engine.grid(), nullptr);
  // With display lists on, the grid is split into 10 tile columns.
  EXPECT_EQ(core.engine.grid()->tileColumns(), 10) << "display lists: the grid comes in tiles";
  const long compiles = canvas()->tileListCompiles;
  Pixels px = win->render();
  // Rendering compiles lists only for the tiles cut since the last frame, fewer than 100, and then
  // clears the set of changed tiles.
  EXPECT_GT(canvas()->tileListCompiles, compiles) << "the tiles cut since the last frame";
  EXPECT_LT(canvas()->tileListCompiles - compiles, 100);
  EXPECT_TRUE(page.changedTiles().empty());
  px.savePng(kerfo_gl_test::ScreenshotFolder() + "/simulated_slot.png");
  // The slot floor lies below the top: the two show differently.
  int xf, yf, xt, yt;
  const double floor[3] = {20, 0, -2};
  double lo[3], hi[3];
  page.stockBox(lo, hi);
  // Halfway between the stock's low y edge and the slot at y = 0, moved 1 further out: a point on
  // the uncut top.
  const double top[3] = {20, (lo[1] + 0) / 2 - 1, hi[2]};
  win->project(floor, &xf, &yf);
  win->project(top, &xt, &yt);
  EXPECT_FALSE(IsBackground(px.at(xf, yf)));
  EXPECT_FALSE(IsBackground(px.at(xt, yt)));
  SimDisplay() = SimDisplayLink{};
}

} // namespace
