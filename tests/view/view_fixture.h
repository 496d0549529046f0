// The fixture of the drawing tests: fresh display settings (start-up values), a fresh
// camera, and a shown 320 x 240 canvas.
#pragma once

#include "app/core/settings_instance.h"
#include "gl_test_util.h"
#include "test_page.h"
#include "view/camera.h"
#include "view/ogl_canvas.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

class ViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kerfo_gl_test::StartToolkit()) << "no X display: run the viewer tests under xvfb-run";
    kerfo_gl_test::ResetViewerSettings();
    win = std::make_unique<kerfo_gl_test::CanvasWindow>(320, 240);
  }
  void TearDown() override {
    if (win) win->canvas()->setPage(nullptr);
    win.reset();
  }
  KerfoOGLClass *canvas() { return win->canvas(); }
  // The view fitted to a box, keeping the current orientation.
  static void FitTo(const double lo[3], const double hi[3]) {
    GeomBBox box = EmptyBBox();
    BBoxAddPoint(box, lo);
    BBoxAddPoint(box, hi);
    CameraState &c = Camera();
    FitViewMatrix(box, Autoscale, c.ViewMatrix, c.ViewMatrix);
  }

  std::unique_ptr<kerfo_gl_test::CanvasWindow> win;
};

// The largest difference between two matrices' entries.
inline double MaxDiff(const GeomMatrix a, const GeomMatrix b) {
  double d = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
  return d;
}

// Colour tests on lit or blended pixels.
inline bool IsBackground(const kerfo_gl_test::Rgb &c) { return c.r == 0 && c.g == 0 && c.b == 0; }
inline bool Dominant(int main, int other1, int other2, int margin) {
  return main >= other1 + margin && main >= other2 + margin;
}
