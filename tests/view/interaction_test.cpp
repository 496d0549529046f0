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

TEST_F(ViewTest, DragsThroughMouseEvents) {
  TempDir dir;
  TestScenePage page;
  page.toolPath = ProgramPath(dir);
  canvas()->setPage(&page);
  canvas()->RestorePageView(&page, false);
  win->render();
  GeomMatrix start;
  MatCopy(Camera().ViewMatrix, start);

  // Equal scale drags right and left undo each other.
  win->postMouse(wxEVT_MIDDLE_DOWN, 100, 100, false, true);
  EXPECT_EQ(canvas()->mouseButton, 2);
  win->postMouse(wxEVT_MOTION, 140, 100, false, true);
  EXPECT_NEAR(MatScaleFactor(Camera().ViewMatrix), MatScaleFactor(start) * 1.8, 1e-9);
  win->postMouse(wxEVT_MOTION, 140, 60, false, true); // vertical motion does not scale
  EXPECT_NEAR(MatScaleFactor(Camera().ViewMatrix), MatScaleFactor(start) * 1.8, 1e-9);
  win->postMouse(wxEVT_MOTION, 100, 60, false, true);
  win->postMouse(wxEVT_MIDDLE_UP, 100, 60);
  EXPECT_EQ(canvas()->mouseButton, 0);
  EXPECT_LT(MaxDiff(Camera().ViewMatrix, start), 1e-12);

  // A left drag rotates; Autoscale keeps that orientation, Front View discards it.
  win->postMouse(wxEVT_LEFT_DOWN, 100, 100, true);
  win->postMouse(wxEVT_MOTION, 160, 80, true);
  win->postMouse(wxEVT_LEFT_UP, 160, 80);
  GeomMatrix turned, orientationBefore, orientationAfter;
  MatCopy(Camera().ViewMatrix, turned);
  EXPECT_GT(MaxDiff(turned, start), 0.01);
  ViewOrientation(turned, orientationBefore);
  win->postMouse(wxEVT_RIGHT_DOWN, 100, 100, false, false, true); // a translation on top
  win->postMouse(wxEVT_MOTION, 130, 90, false, false, true);
  win->postMouse(wxEVT_RIGHT_UP, 130, 90);
  canvas()->ResetView(&page, Autoscale);
  ViewOrientation(Camera().ViewMatrix, orientationAfter);
  EXPECT_LT(MaxDiff(orientationBefore, orientationAfter), 1e-9);
  GeomMatrix stored;
  page.storedView(stored);
  EXPECT_EQ(MaxDiff(stored, Camera().ViewMatrix), 0) << "the page keeps the refitted view";
  canvas()->ResetView(&page, FrontView);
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
