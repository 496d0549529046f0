// Mouse drags and picking through real toolkit mouse events posted to the canvas, and
// the preset views.
#include "view_fixture.h"

#include "kernel/geom_object.h"
#include "nc/nc_toolpath.h"
#include "test_util.h"

#include <cstdio>
#include <wx/event.h>

using kerfo_gl_test::Pixels;
using kerfo_gl_test::Rgb;
using kerfo_test::LogCapture;
using kerfo_test::TempDir;

namespace {

// A tool path from a small program: a line along x, a half circle (G3, centre at
// 100 50 with I and J relative to the arc's start) and a rapid.
GeomObject *ProgramPath(const TempDir &dir) {
  const std::string path = dir.file("pick.nc");
  kerfo_test::WriteFile(path, "G0 X0 Y0 Z0\n"
                              "G1 X100 F100\n"
                              "G91.1 G3 X100 Y100 I0 J50\n"
                              "G0 X0 Y100 Z10\n");
  return NCFileToToolPath(path.c_str());
}

// The point of the last "Picked toolpath location" message.
bool PickedPoint(const LogCapture &log, double p[3]) {
  for (auto it = log.messages().rbegin(); it != log.messages().rend(); ++it)
    if (std::sscanf(it->text.c_str(), "Picked toolpath location %lf %lf %lf.", &p[0], &p[1], &p[2]) == 3)
      return it->level == LOG_INFO;
  return false;
}

TEST_F(ViewTest, ShiftClickOnADrawnSegmentLogsItsPoint) {
  TempDir dir;
  TestScenePage page;
  page.toolPath = ProgramPath(dir);
  ASSERT_NE(page.toolPath, nullptr);
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  canvas()->RestorePageView(&page, false); // a new page: stored view is the unit matrix, so refit
  ASSERT_FALSE(TheDisplaySettings().DrawSurfaceWire) << "start-up value";
  const Pixels px = win->render();
  const struct {
    const char *name;
    double p[3];
    Rgb colour;
  } rows[] = {
      {"on the line", {30, 0, 0}, {255, 0, 0}},
      {"on the arc", {150, 50, 0}, {255, 0, 0}},
      {"on the rapid", {40, 100, 6}, {0, 255, 0}},
  };
  for (const auto &r : rows) {
    int x, y;
    win->project(r.p, &x, &y);
    const int drawn = px.count(x - 1, y - 1, x + 1, y + 1, [&](Rgb c) {
      return c.r == r.colour.r && c.g == r.colour.g && c.b == r.colour.b;
    });
    EXPECT_GT(drawn, 0) << r.name << ": drawn in the path's colour";
    LogCapture log;
    win->postMouse(wxEVT_LEFT_DOWN, x, y, true, false, false, true);
    double got[3];
    ASSERT_TRUE(PickedPoint(log, got)) << r.name << ": " << log.all();
    const double d = std::hypot(got[0] - r.p[0], got[1] - r.p[1], got[2] - r.p[2]);
    EXPECT_LT(d, 1.5) << r.name << ": picked " << got[0] << " " << got[1] << " " << got[2];
    EXPECT_EQ(canvas()->mouseButton, -1) << "a pick starts no drag";
  }
  // Far from the path the nearest point is still reported.
  LogCapture log;
  win->postMouse(wxEVT_LEFT_DOWN, 2, 2, true, false, false, true);
  double got[3];
  EXPECT_TRUE(PickedPoint(log, got));
}

TEST_F(ViewTest, PickWithoutToolPathOrWithSingularViewIsSilent) {
  TestScenePage page;
  canvas()->setPage(&page);
  LogCapture log;
  canvas()->PickToolPath(100, 100);
  GeomMatrix zero = {{0}};
  MatCopy(zero, Camera().ViewMatrix);
  TempDir dir;
  page.toolPath = ProgramPath(dir);
  canvas()->PickToolPath(100, 100);
  EXPECT_EQ(log.messages().size(), 0u) << log.all();
}

// The model point shown at window pixel (x, y), on the screen plane through the view centre.
void ModelPointAt(const KerfoOGLClass *canvas, int x, int y, double p[3]) {
  UpdateFrameMatrix(TheDisplaySettings().ViewMode);
  double nx, ny;
  canvas->ScreenToNormalized(x, y, &nx, &ny);
  const double screen[3] = {nx, ny, 0};
  MatTransformPoint(Camera().InverseFrameMatrix, screen, p);
}

// Where a model point shows now, in view-square coordinates.
void Shown(const double p[3], double *nx, double *ny) {
  UpdateFrameMatrix(TheDisplaySettings().ViewMode);
  double q[3];
  MatTransformPoint(Camera().FrameMatrix, p, q);
  *nx = q[0];
  *ny = q[1];
}

// Where the model point `p` shows is window pixel (x, y), to rounding.
void ExpectShownAt(const KerfoOGLClass *canvas, const double p[3], int x, int y, const char *name) {
  double nx, ny, wantX, wantY;
  Shown(p, &nx, &ny);
  canvas->ScreenToNormalized(x, y, &wantX, &wantY);
  EXPECT_NEAR(nx, wantX, 1e-9) << name;
  EXPECT_NEAR(ny, wantY, 1e-9) << name;
}

// The program's tool path on a page, the view fitted to it.
class PathViewTest : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    page.toolPath = ProgramPath(dir);
    canvas()->setPage(&page);
    canvas()->RestorePageView(&page, false);
  }
  TempDir dir;
  TestScenePage page;
};

TEST_F(PathViewTest, DragsOrbitAndPanAndPresetsRefit) {
  win->render();
  GeomMatrix start;
  MatCopy(Camera().ViewMatrix, start);

  // A left drag orbits; Autoscale keeps that orientation, the Top view discards it.
  win->postMouse(wxEVT_LEFT_DOWN, 100, 100, true);
  EXPECT_EQ(canvas()->mouseButton, 1);
  EXPECT_EQ(canvas()->mouseTransform, MouseTransform::Rotate);
  win->postMouse(wxEVT_MOTION, 160, 80, true);
  win->postMouse(wxEVT_LEFT_UP, 160, 80);
  EXPECT_EQ(canvas()->mouseButton, 0);
  GeomMatrix turned, orientationBefore, orientationAfter;
  MatCopy(Camera().ViewMatrix, turned);
  EXPECT_GT(MaxDiff(turned, start), 0.01);
  EXPECT_NEAR(MatScaleFactor(turned), MatScaleFactor(start), 1e-12) << "orbiting does not zoom";
  ViewOrientation(turned, orientationBefore);
  win->postMouse(wxEVT_RIGHT_DOWN, 100, 100, false, false, true); // a pan on top
  win->postMouse(wxEVT_MOTION, 130, 90, false, false, true);
  win->postMouse(wxEVT_RIGHT_UP, 130, 90);
  canvas()->ResetView(&page, Autoscale);
  ViewOrientation(Camera().ViewMatrix, orientationAfter);
  EXPECT_LT(MaxDiff(orientationBefore, orientationAfter), 1e-9);
  GeomMatrix stored;
  page.storedView(stored);
  EXPECT_EQ(MaxDiff(stored, Camera().ViewMatrix), 0) << "the page keeps the refitted view";
  canvas()->ResetView(&page, TopView);
  GeomMatrix unit;
  MatIdentity(unit);
  ViewOrientation(Camera().ViewMatrix, orientationAfter);
  EXPECT_LT(MaxDiff(orientationAfter, unit), 1e-12);

  // A painted frame stores the view in the page.
  ComposeViewIncrement(10, 0, MouseTransform::Rotate, 1);
  win->render();
  page.storedView(stored);
  EXPECT_EQ(MaxDiff(stored, Camera().ViewMatrix), 0);
}

// A right drag, a middle drag and Ctrl with a left drag pan: the point under the pointer
// goes with it, the orientation and the scale stay.
TEST_F(PathViewTest, PanMovesThePointUnderThePointerWithIt) {
  const struct {
    const char *name;
    int down, up;
    bool left, middle, right, control;
  } rows[] = {
      {"right drag", wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, false, false, true, false},
      {"middle drag", wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, false, true, false, false},
      {"ctrl left drag", wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, true, false, false, true},
  };
  for (const auto &r : rows) {
    GeomMatrix before;
    MatCopy(Camera().ViewMatrix, before);
    double grabbed[3];
    ModelPointAt(canvas(), 120, 90, grabbed);
    win->postMouse(r.down, 120, 90, r.left, r.middle, r.right, false, r.control);
    EXPECT_EQ(canvas()->mouseTransform, MouseTransform::Translate) << r.name;
    win->postMouse(wxEVT_MOTION, 150, 100, r.left, r.middle, r.right, false, r.control);
    win->postMouse(wxEVT_MOTION, 200, 140, r.left, r.middle, r.right, false, r.control);
    win->postMouse(r.up, 200, 140);
    ExpectShownAt(canvas(), grabbed, 200, 140, r.name);
    GeomMatrix a, b;
    ViewOrientation(before, a);
    ViewOrientation(Camera().ViewMatrix, b);
    EXPECT_LT(MaxDiff(a, b), 1e-12) << r.name;
    EXPECT_NEAR(MatScaleFactor(Camera().ViewMatrix), MatScaleFactor(before), 1e-12) << r.name;
  }
}

// The wheel zooms about the pointer: the model point under it stays under it, forward
// enlarges by 1.2 a notch, back shrinks as much; the window is wider than high, so the
// square viewport's offset counts.
TEST_F(PathViewTest, WheelZoomKeepsThePointUnderThePointer) {
  const struct {
    const char *name;
    int x, y, rotation;
    double factor;
  } rows[] = {
      {"centre, one notch in", 160, 120, 120, 1.2},
      {"top left, one notch in", 20, 15, 120, 1.2},
      {"bottom right, two notches out", 300, 230, -240, 1 / 1.44},
      {"off centre, half a notch in (a touchpad)", 250, 60, 60, std::sqrt(1.2)},
  };
  for (const auto &r : rows) {
    double under[3];
    ModelPointAt(canvas(), r.x, r.y, under);
    const double scale = MatScaleFactor(Camera().ViewMatrix);
    win->postWheel(r.x, r.y, r.rotation);
    EXPECT_NEAR(MatScaleFactor(Camera().ViewMatrix) / scale, r.factor, 1e-9) << r.name;
    ExpectShownAt(canvas(), under, r.x, r.y, r.name);
  }
  // A picture of the tool path zoomed in about its arc.
  const double arc[3] = {150, 50, 0};
  int x, y;
  win->project(arc, &x, &y);
  win->postWheel(x, y, 360);
  int after, afterY;
  win->project(arc, &after, &afterY);
  EXPECT_NEAR(after, x, 1);
  EXPECT_NEAR(afterY, y, 1);
  const Pixels px = win->render();
  EXPECT_TRUE(px.savePng(kerfo_gl_test::ScreenshotFolder() + "/wheel_zoom_about_arc.png"));
}

// A left drag orbits like a turntable: the machine's Z axis stays upright on the screen
// whatever the drag; 300 pixels sideways turn the scene a quarter turn about it.
TEST_F(PathViewTest, OrbitKeepsTheMachineZAxisUpright) {
  canvas()->ResetView(&page, FrontView);
  auto axis = [](int k, double out[3]) {
    GeomMatrix r;
    ViewOrientation(Camera().ViewMatrix, r);
    for (int j = 0; j < 3; ++j) out[j] = r[k][j];
  };
  const struct {
    const char *name;
    int dx, dy;
  } drags[] = {{"sideways", 120, 0}, {"up", 0, -70}, {"diagonal", -90, 45}, {"down and back", 40, 60}};
  for (const auto &d : drags) {
    win->postMouse(wxEVT_LEFT_DOWN, 160, 120, true);
    win->postMouse(wxEVT_MOTION, 160 + d.dx / 2, 120 + d.dy / 2, true);
    win->postMouse(wxEVT_MOTION, 160 + d.dx, 120 + d.dy, true);
    win->postMouse(wxEVT_LEFT_UP, 160 + d.dx, 120 + d.dy);
    double z[3];
    axis(2, z);
    EXPECT_NEAR(z[0], 0, 1e-9) << d.name << ": machine Z does not lean sideways";
    EXPECT_GT(z[1], 0) << d.name << ": machine Z points up";
  }
  canvas()->ResetView(&page, FrontView);
  win->postMouse(wxEVT_LEFT_DOWN, 10, 120, true);
  win->postMouse(wxEVT_MOTION, 310, 120, true);
  win->postMouse(wxEVT_LEFT_UP, 310, 120);
  double x[3], z[3];
  axis(0, x);
  axis(2, z);
  EXPECT_NEAR(std::fabs(x[2]), 1, 1e-9) << "machine X turned a quarter turn, towards or away from the viewer";
  EXPECT_NEAR(z[1], 1, 1e-9) << "the front view's Z stays straight up";
}

// Keys on the view: F and Home fit the scene again (Autoscale), + and - zoom about the
// centre.
TEST_F(PathViewTest, KeysFitAndZoom) {
  GeomMatrix fitted;
  MatCopy(Camera().ViewMatrix, fitted);
  for (int key : {int('F'), int(WXK_HOME)}) {
    win->postMouse(wxEVT_RIGHT_DOWN, 100, 100, false, false, true);
    win->postMouse(wxEVT_MOTION, 180, 40, false, false, true);
    win->postMouse(wxEVT_RIGHT_UP, 180, 40);
    win->postWheel(30, 30, 240);
    ASSERT_GT(MaxDiff(Camera().ViewMatrix, fitted), 0.01);
    win->postKey(key);
    EXPECT_LT(MaxDiff(Camera().ViewMatrix, fitted), 1e-12) << key;
  }
  const double scale = MatScaleFactor(Camera().ViewMatrix);
  win->postKey('+');
  EXPECT_NEAR(MatScaleFactor(Camera().ViewMatrix), scale * 1.2, 1e-12);
  win->postKey('-');
  EXPECT_NEAR(MatScaleFactor(Camera().ViewMatrix), scale, 1e-12);
  EXPECT_LT(MaxDiff(Camera().ViewMatrix, fitted), 1e-12) << "about the centre: back where it was";
}

// Pictures of the four presets of a small part program (a pocket with a drilled hole and
// a helix), in <build>/view_screenshots.
TEST_F(ViewTest, ScreenshotsOfThePresets) {
  TempDir dir;
  const std::string path = dir.file("presets.nc");
  kerfo_test::WriteFile(path, "G21 G90 G17\nG0 X0 Y0 Z5\nG1 Z-2 F100\nG1 X60 F300\nG1 Y40\nG1 X0\n"
                              "G1 Y0\nG0 Z5\nG0 X30 Y20\nG2 X30 Y20 Z-6 I10 J0 P3\nG0 Z5\n"
                              "G81 X50 Y30 Z-10 R2\nG80\nG0 Z20\nM2\n");
  TestScenePage page;
  page.toolPath = NCFileToToolPath(path.c_str());
  ASSERT_NE(page.toolPath, nullptr);
  canvas()->setPage(&page);
  const struct {
    const char *name;
    ViewPreset preset;
  } rows[] = {{"view_top", TopView},
              {"view_front", FrontView},
              {"view_right", RightView},
              {"view_isometric", IsometricView}};
  for (const auto &r : rows) {
    canvas()->ResetView(&page, r.preset);
    const Pixels px = win->render();
    EXPECT_GT(px.count(0, 0, px.width - 1, px.height - 1, [](Rgb c) { return !IsBackground(c); }), 200)
        << r.name;
    EXPECT_TRUE(px.savePng(kerfo_gl_test::ScreenshotFolder() + "/" + r.name + ".png")) << r.name;
  }
}

TEST_F(ViewTest, PageActivationRestoresOrRefitsTheView) {
  TempDir dir;
  TestScenePage page;
  page.toolPath = ProgramPath(dir);
  canvas()->setPage(&page);
  GeomMatrix before;
  MatCopy(Camera().ViewMatrix, before);
  canvas()->RestorePageView(&page, false);
  EXPECT_GT(MaxDiff(Camera().ViewMatrix, before), 1e-3) << "unit stored view: refitted";
  GeomMatrix own;
  MatScale(0.002, 0.002, 0.002, own);
  page.setStoredView(own);
  canvas()->RestorePageView(&page, false);
  EXPECT_EQ(MaxDiff(Camera().ViewMatrix, own), 0);
  canvas()->RestorePageView(&page, true);
  EXPECT_GT(MaxDiff(Camera().ViewMatrix, own), 1e-3) << "forced: refitted";
  TestScenePage empty;
  MatCopy(Camera().ViewMatrix, before);
  canvas()->ResetView(&empty, Autoscale);
  EXPECT_EQ(MaxDiff(Camera().ViewMatrix, before), 0) << "nothing to fit: no change";
}

TEST_F(ViewTest, StatusTextAndFrameRate) {
  TestScenePage page;
  canvas()->setPage(&page);
  wxString status;
  canvas()->statusHook = [&](const wxString &s) { status = s; };
  win->render();
  double fps;
  int polys;
  ASSERT_EQ(std::sscanf(status.utf8_str(), "%lf FPS, %d Polys", &fps, &polys), 2) << status;
  EXPECT_GT(fps, 0);
  EXPECT_LE(fps, 100);
  EXPECT_EQ(polys, canvas()->polygonCount);
}

} // namespace
