// What a frame shows, read back from the canvas: axes, stock, transparency, styles,
// culling and the tool.
#include "view_fixture.h"

#include "kernel/geom_object.h"
#include "view/lights.h"

#include <GL/gl.h>

using kerfo_gl_test::Pixels;
using kerfo_gl_test::Rgb;

namespace {

// The stock box used by most tests: 100 by 100 across and 20 high. It is also the region FitTo
// frames.
const double kLo[3] = {0, 0, 0}, kHi[3] = {100, 100, 20};

// A square polygon in the plane z = 0 over [0, 100]^2, facing +z (or -z when flipped).
GeomObject *Square(bool facingUp) {
  GeomObject *obj = SquareObject(0, 0, 100, 100, 0, facingUp);
  SetRGBAttr(&obj->attrs, 255, 255, 0);
  return obj;
}

// Any pixel of the (2r+1)^2 neighbourhood equals the colour.
bool Near(const Pixels &px, int x, int y, int r, Rgb want, int tolerance = 0) {
  // Each channel is compared on its own. With the default tolerance of 0, only an exact colour
  // match counts.
  return px.count(x - r, y - r, x + r, y + r, [&](Rgb c) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
  }) > 0;
}

TEST_F(ViewTest, AxesAlongTheirDirectionsInRedGreenBlue) {
  TestScenePage page;
  canvas()->setPage(&page);
  // With axes 0.8 long, the probe points at 0.5 along each axis lie well inside each drawn axis.
  canvas()->axesSize = 0.8;
  const Pixels px = win->paint(); // through a real paint event
  ASSERT_EQ(px.width, canvas()->clientWidth);
  ASSERT_GT(px.width, 300);
  const struct {
    const char *name;
    double p[3];
    Rgb colour;
  } rows[] = {
      {"x", {0.5, 0, 0}, {255, 0, 0}}, {"y", {0, 0.5, 0}, {0, 255, 0}}, {"z", {0, 0, 0.5}, {0, 0, 255}}};
  for (const auto &r : rows) {
    int x, y;
    // The line is thin, so the 2-pixel radius passed to Near lets a probe miss the projected point
    // by a pixel or two and still count.
    win->project(r.p, &x, &y);
    EXPECT_TRUE(Near(px, x, y, 2, r.colour)) << r.name << " axis at " << x << "," << y;
  }
  // Pixel (5,5), near the corner, is far from the three axes and should keep the background
  // colour.
  EXPECT_TRUE(IsBackground(px.at(5, 5)));
  EXPECT_GT(canvas()->polygonCount, -1);
}

TEST_F(ViewTest, StockColourOverTheStockBackgroundElsewhere) {
  TestScenePage page;
  // With resolution 100 over a square box, makeStock builds a 100 by 100 height grid.
  page.makeStock(kLo, kHi, 100, false);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  FitTo(kLo, kHi);
  const Pixels px = win->render();
  int x, y;
  const double top[3] = {50, 50, 20};
  win->project(top, &x, &y);
  const Rgb c = px.at(x, y);
  // The stock colour is (200, 175, 120), so a lit top face keeps red above green above blue.
  EXPECT_TRUE(c.r > c.g && c.g > c.b && c.r > 80) << c.r << "," << c.g << "," << c.b;
  // Lighting that scales all three channels by the same factor leaves (g − b)/(r − b) unchanged.
  // Here that is (175 − 120)/(200 − 120) = 55/80 ≈ 0.69, allowed to drift by 0.15.
  EXPECT_NEAR(double(c.g - c.b) / (c.r - c.b), (175.0 - 120) / (200 - 120), 0.15) << "the stock's hue";
  EXPECT_TRUE(IsBackground(px.at(2, 2)));
  // (317, 237) is near the far corner of the 320 by 240 frame, outside the fitted stock.
  EXPECT_TRUE(IsBackground(px.at(317, 237)));
  // A 100 by 100 sample grid has 99 × 99 = 9801 cells, each drawn as one strip quad.
  EXPECT_GT(canvas()->polygonCount, 99 * 99 - 1) << "every strip quad is counted";
}

TEST_F(ViewTest, TransparentStockShowsWhatLiesBehindIt) {
  TestScenePage page;
  page.makeStock(kLo, kHi, 100, false);
  // The blue line crosses the middle of the stock at z = −30, below its bottom face at 0. An
  // opaque stock is therefore expected to cover it.
  const double below[2][3] = {{0, 50, -30}, {100, 50, -30}};
  page.part = PolylineObject(below, 2);
  SetRGBAttr(&page.part->attrs, 0, 0, 255);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  FitTo(kLo, kHi);
  const double onLine[3] = {50, 50, -30};
  int xl, yl;
  // The line is one pixel wide: take the bluest pixel around its projection.
  auto blueness = [&](const Pixels &px) {
    int best = -1000;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const Rgb c = px.at(xl + dx, yl + dy);
        // Blue minus red is high only on the blue line. Over the stock colour, where red exceeds
        // blue, it is negative.
        best = std::max(best, c.b - c.r);
      }
    return best;
  };
  Pixels opaque = win->render();
  win->project(onLine, &xl, &yl);
  EXPECT_LT(blueness(opaque), 0) << "an opaque stock hides the line";
  // Setting page.transparency to 0.5 makes the next render blend the stock.
  page.transparency = 0.5;
  Pixels seeThrough = win->render();
  EXPECT_GT(blueness(seeThrough), 50) << "the line shows through the blended stock";
  // Thirty pixels right of the line's projection is stock but off the line. Its red channel should
  // differ between the two renders once blending is on.
  const Rgb o = opaque.at(xl + 30, yl), t = seeThrough.at(xl + 30, yl);
  EXPECT_TRUE(o.r > 0 && t.r > 0 && t.r != o.r) << "the stock itself is blended";
  EXPECT_EQ(currentAlpha(), 1.0) << "the frame ends opaque";
}

TEST_F(ViewTest, WireframeLeavesTheCellsOpen) {
  TestScenePage page;
  // Resolution 10 gives a 10 by 10 grid, so each cell spans about 11 units and leaves wide open
  // gaps in wireframe.
  page.makeStock(kLo, kHi, 10, false);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  FitTo(kLo, kHi);
  const double centre[3] = {55, 55, 20};
  int x, y;
  Pixels solid = win->render();
  win->project(centre, &x, &y);
  // The 11 by 11 window holds 121 pixels. A solid stock covers them all.
  EXPECT_EQ(solid.count(x - 5, y - 5, x + 5, y + 5, IsBackground), 0);
  TheDisplaySettings().DrawStyle = false;
  // The style change is meant to show only once the lists are rebuilt.
  canvas()->rebuildLists = true;
  Pixels wire = win->render();
  // In wireframe, more than 40 of the same 121 pixels are expected to fall in the open cells.
  EXPECT_GT(wire.count(x - 5, y - 5, x + 5, y + 5, IsBackground), 40);
  EXPECT_GT(
      wire.count(x - 8, y - 8, x + 8, y + 8, [](Rgb c) { return c.r == 200 && c.g == 175 && c.b == 120; }), 5)
      << "grid lines in the stock colour, unlit";
}

TEST_F(ViewTest, BackFaceCullingHidesOnlyFacesTurnedAway) {
  TestScenePage page;
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  // An identity view matrix looks straight down z, so Square(true) faces the camera and
  // Square(false) faces away.
  MatIdentity(Camera().ViewMatrix); // looking down the z axis
  const double lo[3] = {0, 0, 0}, hi[3] = {100, 100, 0};
  FitTo(lo, hi);
  const double centre[3] = {50, 50, 0};
  // Each call frees the previous square, builds a new one and applies the three display settings
  // before rendering.
  auto visible = [&](bool up, bool cull, bool solid, bool flipNormals) {
    FreeObjectChain(page.part);
    page.part = Square(up);
    DisplaySettings &d = TheDisplaySettings();
    d.BFaceCull = cull;
    d.DrawStyle = solid;
    d.NrmlOrientation = flipNormals;
    canvas()->rebuildLists = true;
    Pixels px = win->render();
    int x, y;
    win->project(centre, &x, &y);
    // A solid square is judged at its centre. A wireframe square has only its outline, so the
    // centre would be empty either way and the edge y = 0 is probed instead.
    if (solid) return !IsBackground(px.at(x, y));
    int x0, y0; // the outline: look along the edge y = 0
    const double edge[3] = {50, 0, 0};
    win->project(edge, &x0, &y0);
    return px.count(x0 - 2, y0 - 2, x0 + 2, y0 + 2, [](Rgb c) { return !IsBackground(c); }) > 0;
  };
  const struct {
    const char *name;
    bool up, cull, solid, flip, seen;
  } rows[] = {
      {"solid, facing the viewer", true, false, true, false, true},
      {"solid, turned away, no culling", false, false, true, false, true},
      {"solid culled, facing the viewer", true, true, true, false, true},
      {"solid culled, turned away", false, true, true, false, false},
      {"wireframe culled, facing the viewer", true, true, false, false, true},
      {"wireframe culled, turned away", false, true, false, false, false},
      {"wireframe culled, turned away, normals flipped", false, true, false, true, true},
      {"wireframe, turned away, no culling", false, false, false, false, true},
  };
  // In wireframe, flipping the normal orientation swaps which squares count as turned away, so the
  // culled, turned-away square shows again.
  for (const auto &r : rows) EXPECT_EQ(visible(r.up, r.cull, r.solid, r.flip), r.seen) << r.name;
}

TEST_F(ViewTest, IdleToolAboveTheFarCornerAndToolColoursByMotion) {
  TestScenePage page;
  page.makeStock(kLo, kHi, 50, false);
  // A tool of radius 6 and height 12.
  page.tool = TestScenePage::MakeTool(6, 12);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  // The fitted box reaches z = 52 so the waiting tool stays in the frame: its base at 40 plus its
  // height of 12.
  const double lo[3] = {0, 0, 0}, hi[3] = {100, 100, 52};
  FitTo(lo, hi);
  auto toolPixel = [&](const double at[3]) {
    Pixels px = win->render();
    int x, y;
    win->project(at, &x, &y);
    return px.at(x, y);
  };
  // 2 × 20 − 0 = 40 is where the test expects the idle tool's base. Adding 6, half the tool's
  // height of 12, gives its middle.
  const double idleMid[3] = {100, 100, 2 * 20 - 0 + 6}; // half way up the waiting tool
  Rgb c = toolPixel(idleMid);
  EXPECT_TRUE(Dominant(c.b, c.r, c.g, 30)) << "idle colour (0, 0, 128): " << c.r << "," << c.g << "," << c.b;
  const double tip[3] = {50, 50, 25}, tipMid[3] = {50, 50, 31};
  std::copy(tip, tip + 3, page.tip);
  // With state 1 the tool sits at page.tip, so the probe is 6 above the tip at z = 25. Motion
  // codes 2 and 3 select the rapid and cutting colours.
  page.state = 1;
  page.motionCode = 2;
  c = toolPixel(tipMid);
  EXPECT_TRUE(Dominant(c.g, c.r, c.b, 30)) << "rapid: " << c.r << "," << c.g << "," << c.b;
  page.motionCode = 3;
  c = toolPixel(tipMid);
  EXPECT_TRUE(Dominant(c.r, c.g, c.b, 30)) << "cutting: " << c.r << "," << c.g << "," << c.b;
  page.state = 3; // paused: still at the tip
  page.motionCode = 2;
  c = toolPixel(tipMid);
  EXPECT_TRUE(Dominant(c.g, c.r, c.b, 30)) << "paused on a rapid: " << c.r << "," << c.g << "," << c.b;
  page.state = 2;
  c = toolPixel(tipMid);
  EXPECT_FALSE(Dominant(c.g, c.r, c.b, 30)) << "stopped: the tool has left the tip";
}

TEST_F(ViewTest, NothingWithoutAPageOnlyAxesWithoutGeometry) {
  Pixels none = win->render();
  // Without a page, render returns a frame with no pixels at all.
  EXPECT_TRUE(none.rgb.empty()) << "no page: no frame";
  TestScenePage page;
  page.tool = TestScenePage::MakeTool(6, 12);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  Pixels px = win->render();
  EXPECT_EQ(px.count(0, 0, 319, 239, [](Rgb c) { return !IsBackground(c); }), 0)
      << "a page without its four object lists shows neither tool nor stock";
}

TEST_F(ViewTest, FrameRateIsAnAverageCappedAt100) {
  const struct {
    double previous, t0, t1, fps;
  } rows[] = {{20, 5.0, 5.0, 100}, {20, 5.0, 5.5, (2 + 60) / 4.0}, {90, 1.0, 1.001, 100}, {0, 2.0, 1.0, 100}};
  for (const auto &r : rows)
    EXPECT_DOUBLE_EQ(KerfoOGLClass::NextFramesPerSecond(r.previous, r.t0, r.t1), r.fps)
        << r.t0 << " " << r.t1;
}

TEST_F(ViewTest, AntiAliasingSmoothsEdges) {
  TestScenePage page;
  page.makeStock(kLo, kHi, 20, false);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  FitTo(kLo, kHi);
  const Pixels plain = win->render();
  TheDisplaySettings().AntiAlias = true;
  const Pixels smooth = win->render();
  // The jittered comparison runs only when an accumulation buffer exists. The line-smoothing
  // checks below run either way.
  if (canvas()->hasAccumBuffer) {
    // The four jittered passes change the pixels along the silhouette only.
    int changed = 0;
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < plain.width; ++x) {
        const Rgb a = plain.at(x, y), b = smooth.at(x, y);
        // A pixel counts as changed when its three channel differences sum to more than 12.
        changed += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 12;
      }
    EXPECT_GT(changed, 100);
    // Fewer than a twentieth of all pixels may change, since only the silhouette is smoothed.
    EXPECT_LT(changed, plain.width * plain.height / 20);
    int x, y;
    const double top[3] = {50, 50, 20};
    win->project(top, &x, &y);
    EXPECT_NEAR(plain.at(x, y).r, smooth.at(x, y).r, 3) << "the inside keeps its colour";
  }
  TheDisplaySettings().DrawStyle = false;
  win->render();
  // With anti-aliasing on, a wireframe render leaves line smoothing and blending enabled. Turning
  // anti-aliasing off disables both again.
  EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  TheDisplaySettings().AntiAlias = false;
  win->render();
  EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(ViewTest, SetLightsAndDrawColors) {
  TestScenePage page;
  canvas()->setPage(&page);
  // The first render runs InitGL, which is expected to enable two lights, with slot 0 at z = 5.
  win->render(); // InitGL: the two configured lights
  LightSlot *slots = LightSlots();
  EXPECT_TRUE(slots[0].enabled);
  EXPECT_TRUE(slots[1].enabled);
  EXPECT_FLOAT_EQ(slots[0].position[2], 5.0f);
  // A position a hair from the origin is expected to switch slot 1 off, both in its slot and in
  // GL.
  const float off[4] = {1e-6f, -1e-6f, 0, 1};
  setLights(1, off, nullptr);
  EXPECT_FALSE(slots[1].enabled);
  EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
  const float pos[4] = {0, 0, 1, 0};
  const double red[3] = {1, 0, 0};
  // Index −1 is expected to take a free slot, so kLightSlots calls fill every slot.
  for (int i = 0; i < kLightSlots; ++i) setLights(-1, pos, red);
  for (int i = 0; i < kLightSlots; ++i) EXPECT_TRUE(slots[i].enabled) << i;
  const LightSlot before = slots[9];
  const float other[4] = {5, 5, 5, 1};
  setLights(-1, other, red); // all ten in use: nothing changes
  EXPECT_EQ(slots[9].position[0], before.position[0]);
  // Index 12 lies outside 0..9. The test only requires that the call returns.
  setLights(12, other, red); // outside 0..9
  float colour[4];
  // A transparency of 0.75 gives alpha 1 − 0.75 = 0.25. Colours then carry that alpha, blending
  // turns on and depth writes turn off.
  SetTransparency(0.75);
  EXPECT_DOUBLE_EQ(currentAlpha(), 0.25);
  SetDrawColor(255, 0, 0);
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_FLOAT_EQ(colour[0], 1.0f);
  EXPECT_FLOAT_EQ(colour[3], 0.25f);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  GLboolean depthWrites;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_FALSE(depthWrites);
  // A transparency above 1 yields alpha 0, not a negative value.
  SetTransparency(1.5);
  EXPECT_DOUBLE_EQ(currentAlpha(), 0.0);
  // A transparency of 0 restores alpha 1 and depth writes, and later colours are drawn opaque
  // again.
  SetTransparency(0);
  EXPECT_DOUBLE_EQ(currentAlpha(), 1.0);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_TRUE(depthWrites);
  SetDrawColor(255, 0, 0);
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_FLOAT_EQ(colour[3], 1.0f);
}

} // namespace
