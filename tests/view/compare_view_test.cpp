// The machined stock coloured by its comparison with the final part: pixels over a gouge,
// over excess and where the part is met, the legend in the corner, tiles recoloured only
// when the colouring changes, and a frame with the comparison off drawn exactly as a
// page that knows nothing of it draws it.
#include "view_fixture.h"

#include "../sim/stock_fixture.h"
#include "kernel/geom_object.h"
#include "view/core_scene_page.h"

#include <string>
#include <vector>

using kerfo_gl_test::CanvasWindow;
using kerfo_gl_test::Pixels;
using kerfo_gl_test::Rgb;
using kerfo_test::PocketPage;
using kerfo_test::PocketPart;

namespace {

// The page as a viewer without the comparison sees it: every call forwarded, the
// colouring left at the interface's defaults.
class PlainPage : public ScenePage {
public:
  explicit PlainPage(ScenePage &p) : p_(p) {}
  GeomObject *otherGeometry() override { return p_.otherGeometry(); }
  GeomObject *toolPathDisplay() override { return p_.toolPathDisplay(); }
  GeomObject *bboxFrame() override { return p_.bboxFrame(); }
  GeomObject *partGeometry() override { return p_.partGeometry(); }
  GeomObject *toolObject() override { return p_.toolObject(); }
  void toolPosition(double tip[3]) const override { p_.toolPosition(tip); }
  int runState() const override { return p_.runState(); }
  int currentMotionCode() const override { return p_.currentMotionCode(); }
  void toolColors(int i[3], int f[3], int c[3]) const override { p_.toolColors(i, f, c); }
  void stockColor(int rgb[3]) const override { p_.stockColor(rgb); }
  double stockTransparency() const override { return p_.stockTransparency(); }
  void stockBox(double lo[3], double hi[3]) const override { p_.stockBox(lo, hi); }
  bool stockSimulated() const override { return p_.stockSimulated(); }
  bool stockTiles(int *c, int *r) const override { return p_.stockTiles(c, r); }
  bool drawTileStrips(int x, int y, SceneStripFn fn, void *user) const override {
    return p_.drawTileStrips(x, y, fn, user);
  }
  SceneTileRange changedTiles() const override { return p_.changedTiles(); }
  void resetChangedTiles() override { p_.resetChangedTiles(); }
  void storedView(GeomMatrix m) const override { p_.storedView(m); }
  void setStoredView(const GeomMatrix m) override { p_.setStoredView(m); }

private:
  ScenePage &p_;
};

bool SamePixels(const Pixels &a, const Pixels &b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

bool Near(const Rgb &a, const Rgb &b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string Text(const Rgb &c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// The simulated pocket with its scene, seen from above, fitted to the stock; the tool,
// the tool path and the axes hidden so that the stock shows everywhere.
class CompareViewTest : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    InstallViewerSimDisplay();
    TheDisplaySettings().OGLDispLists = true; // the grid comes in 10 x 10 tiles
    pocket = std::make_unique<PocketPage>();
    ASSERT_TRUE(core().engine.grid());
    scene = std::make_unique<CoreScenePage>(core());
    show(canvas());
  }
  void TearDown() override {
    canvas()->setPage(nullptr);
    ViewTest::TearDown();
  }
  SimulationPageCore &core() { return *pocket->page; }
  void show(KerfoOGLClass *c) {
    c->drawTool = c->drawToolPath = c->drawAxes = false;
    c->useDisplayLists = true;
    c->setPage(scene.get());
    c->ResetView(scene.get(), TopView); // looking down on the x-y plane
    FitTo(core().settings.bboxMin, core().settings.bboxMax);
  }
  // The pixel where the stock's surface point (x, y, z) shows.
  Rgb at(const Pixels &px, double x, double y, double z) {
    const double p[3] = {x, y, z};
    int wx, wy;
    win->project(p, &wx, &wy);
    return px.at(wx, wy);
  }

  std::unique_ptr<PocketPage> pocket;
  std::unique_ptr<CoreScenePage> scene;
};

TEST_F(CompareViewTest, GougesShowRedExcessBlueAndWhereThePartIsMetTheStockColour) {
  const Pixels plain = win->render();
  core().comparisonShown = true;
  struct Row {
    const char *name;
    double floor; // the part's pocket floor; the program cut to -2
    bool gouge;
  } rows[] = {{"pocket floor 0.5 above the cut: gouge", -1.5, true},
              {"pocket floor 0.5 below the cut: excess", -2.5, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    core().setPartGeometry(PocketPart(row.floor));
    const Pixels px = win->render();
    const Rgb floor = at(px, 25, 15, -2), plainFloor = at(plain, 25, 15, -2);
    if (row.gouge) {
      EXPECT_TRUE(Dominant(floor.r, floor.g, floor.b, 60)) << "red over the gouge: " << Text(floor);
    } else {
      EXPECT_TRUE(Dominant(floor.b, floor.r, floor.g, 40)) << "blue over the excess: " << Text(floor);
    }
    EXPECT_FALSE(Near(floor, plainFloor, 30)) << Text(floor) << " against " << Text(plainFloor);
    // The top around the pocket lies on the part, and beyond the part there is none to
    // compare with: both in the stock colour, as the plain frame shows them.
    // (Away from the legend in the top right corner.)
    const double tops[4][2] = {{10, 26}, {12, 5}, {4, 15}, {46, 4}};
    for (const auto &p : tops) {
      const Rgb c = at(px, p[0], p[1], 0), was = at(plain, p[0], p[1], 0);
      EXPECT_TRUE(Near(c, was, 2)) << p[0] << ", " << p[1] << ": " << Text(c) << " against " << Text(was);
      EXPECT_FALSE(IsBackground(c));
    }
  }
}

TEST_F(CompareViewTest, WithTheComparisonOffTheFrameIsExactlyTheFrameBefore) {
  core().setPartGeometry(PocketPart(-1.5));
  PlainPage plainPage(*scene);
  struct Row {
    const char *name;
    bool lists, solid, antiAlias;
  } rows[] = {{"display lists", true, true, false},
              {"whole field every frame", false, true, false},
              {"wireframe", true, false, false},
              {"jittered accumulation", true, true, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    canvas()->useDisplayLists = row.lists;
    TheDisplaySettings().DrawStyle = row.solid;
    TheDisplaySettings().AntiAlias = row.antiAlias;
    canvas()->drawPart = true; // the part is drawn as before while the comparison is off
    canvas()->setPage(&plainPage);
    const Pixels before = win->render();
    canvas()->setPage(scene.get());
    core().comparisonShown = false;
    EXPECT_TRUE(SamePixels(win->render(), before)) << "a page with a part, comparison off";
    core().comparisonShown = true;
    EXPECT_FALSE(SamePixels(win->render(), before)) << "compared";
    core().comparisonShown = false;
    EXPECT_TRUE(SamePixels(win->render(), before)) << "compared, then off again";
    // The same stock replayed from its lists.
    EXPECT_TRUE(SamePixels(win->render(), before)) << "replayed";
  }
}

TEST_F(CompareViewTest, TilesAreRecolouredWhenTheColouringChanges) {
  core().setPartGeometry(PocketPart(-1.5));
  int columns = 0, rows = 0;
  ASSERT_TRUE(scene->stockTiles(&columns, &rows));
  const long tiles = long(columns) * rows;
  ASSERT_GT(tiles, 40);
  win->render();
  long compiles = canvas()->tileListCompiles;
  auto compiled = [&] {
    win->render();
    const long n = canvas()->tileListCompiles - compiles;
    compiles = canvas()->tileListCompiles;
    return n;
  };
  EXPECT_EQ(compiled(), 0) << "an unchanged plain stock replays its lists";
  core().comparisonShown = true;
  EXPECT_EQ(compiled(), tiles) << "turned on: every tile in colour";
  EXPECT_EQ(compiled(), 0) << "an unchanged coloured stock replays its lists";

  // Cutting recolours the changed tiles only (their cells' deviations changed).
  kerfo::Move plunge;
  plunge.kind = kerfo::MoveKind::Dwell;
  plunge.tool = core().settings.ToolIdx;
  plunge.end = {45, 5, -1};
  ASSERT_TRUE(core().engine.cut(plunge, plunge.end, 0, 0).anyChanged());
  core().mergeChangedTiles(false);
  const long cut = compiled();
  EXPECT_GE(cut, 1);
  EXPECT_LE(cut, 6); // the tiles under the tool's 6 mm footprint

  // A new part, another tolerance or stock colour: every tile again.
  core().setPartGeometry(PocketPart(-2.5));
  EXPECT_EQ(compiled(), tiles) << "new part";
  core().settings.CompareTol = 0.05;
  EXPECT_EQ(compiled(), tiles) << "tolerance";
  core().settings.stockColor[0] = 180;
  EXPECT_EQ(compiled(), tiles) << "stock colour";
  EXPECT_EQ(compiled(), 0);
  core().comparisonShown = false;
  EXPECT_EQ(compiled(), tiles) << "turned off: the plain colour again";
  EXPECT_EQ(compiled(), 0);
}

TEST_F(CompareViewTest, TheLegendOfTheColoursIsDrawnInTheTopRightCorner) {
  core().setPartGeometry(PocketPart(-1.5));
  std::string title;
  std::vector<SceneLegendEntry> entries;
  EXPECT_FALSE(scene->stockLegend(&title, &entries)) << "no legend while off";
  const Pixels plain = win->render();
  core().comparisonShown = true;
  ASSERT_TRUE(scene->stockLegend(&title, &entries));
  EXPECT_EQ(title, "Deviation (MM)");
  ASSERT_EQ(entries.size(), 7u) << "no row for a part above the stock: it lies in the stock";
  EXPECT_EQ(entries.front().text, ">= +1.000");
  EXPECT_EQ(entries[3].text, "within 0.010");
  EXPECT_EQ(entries.back().text, "<= -1.000");

  const Pixels px = win->render();
  const int w = px.width, h = px.height;
  // The corner: the swatches of the nearest gouge and the thickest excess, and white text.
  const CompareRamp ramp = CompareRampOf(core().settings);
  auto has = [&](const int rgb[3]) {
    const Rgb want{rgb[0], rgb[1], rgb[2]};
    return px.count(w / 2, 0, w - 1, h / 2, [&](const Rgb &c) { return Near(c, want, 2); });
  };
  EXPECT_GT(has(ramp.gougeNear), 50);
  EXPECT_GT(has(ramp.excessFar), 50);
  const int white[3] = {255, 255, 255};
  EXPECT_GT(has(white), 50);
  EXPECT_EQ(plain.count(w / 2, 0, w - 1, h / 2,
                        [&](const Rgb &c) {
                          return Near(c, {255, 255, 255}, 2);
                        }),
            0);
  // The bottom left is the stock's, drawn as without the legend.
  EXPECT_TRUE(Near(px.at(8, h - 8), plain.at(8, h - 8), 0));

  // With a part that stands above the stock's top, the legend names it.
  core().setPartGeometry(kerfo_test::HeightFieldPart([](double, double) { return 5.0; }, 1, 1, 49, 29, 2, 2));
  ASSERT_TRUE(scene->stockLegend(&title, &entries));
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries.back().text, "part above stock");
}

TEST_F(CompareViewTest, ScreenshotOfAComparedStockWithItsLegend) {
  // A larger canvas seen at an angle, against a part whose pocket floor tilts from 0.6
  // below the cut floor (excess, blue) at x = 10 to 0.6 above it (gouge, red) at x = 40.
  canvas()->setPage(nullptr);
  CanvasWindow big(720, 540);
  show(big.canvas());
  big.canvas()->drawAxes = true;
  core().setPartGeometry(kerfo_test::HeightFieldPart(
      [](double x, double y) {
        return kerfo_test::RectDistance(x, y, 15, 10, 35, 20) <= 3 + 1e-9 ? -2 + 0.04 * (x - 25) : 0.0;
      },
      8, 3, 42, 27, 340, 240));
  core().comparisonShown = true;
  GeomMatrix turn, tilt, view;
  MatRotationZ(0.5, turn);
  MatRotationX(-0.9, tilt);
  MatMultiply(turn, tilt, view);
  MatCopy(view, Camera().ViewMatrix);
  FitTo(core().settings.bboxMin, core().settings.bboxMax);
  const Pixels px = big.render();
  EXPECT_TRUE(px.savePng(kerfo_gl_test::ScreenshotFolder() + "/compared_stock_legend.png"));
  auto count = [&](auto f) { return px.count(0, 0, px.width - 1, px.height - 1, f); };
  EXPECT_GT(count([](const Rgb &c) { return Dominant(c.r, c.g, c.b, 80); }), 500) << "the gouge shows";
  EXPECT_GT(count([](const Rgb &c) { return Dominant(c.b, c.r, c.g, 60); }), 500) << "the excess shows";
  big.canvas()->setPage(nullptr);
}

} // namespace
