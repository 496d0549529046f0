// The camera's arithmetic: viewport, screen mapping, drag increments, presets.
#include "view/camera.h"
#include "view_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Camera, SquareViewportIsCentredOnTheLongerSide) {
  struct Row {
    const char *name;
    int w, h, offset, x, y, size;
  } rows[] = {
      {"wider", 400, 200, 100, 0, -100, 400},
      {"higher", 200, 400, 100, -100, 0, 400},
      {"square", 300, 300, 0, 0, 0, 300},
      {"odd difference", 301, 200, 50, 0, -50, 301},
  };
  for (const Row &r : rows) {
    const SquareViewport v = ViewportFor(r.w, r.h);
    EXPECT_EQ(v.offset, r.offset) << r.name;
    EXPECT_EQ(v.x, r.x) << r.name;
    EXPECT_EQ(v.y, r.y) << r.name;
    EXPECT_EQ(v.size, r.size) << r.name;
  }
}

TEST(Camera, WindowCentreMapsToTheViewCentre) {
  double nx, ny;
  ScreenToNormalized(200, 100, 400, 200, &nx, &ny);
  EXPECT_NEAR(nx, 0, 1e-12);
  EXPECT_NEAR(ny, 0, 1e-12);
  ScreenToNormalized(0, 0, 400, 200, &nx, &ny); // top left: the square reaches above the window
  EXPECT_NEAR(nx, -1, 1e-12);
  EXPECT_NEAR(ny, 0.5, 1e-12);
}

TEST(Camera, EqualScaleDragsUndoEachOther) {
  GeomMatrix up, down, both;
  ASSERT_TRUE(MouseTransformMatrix(0.3, 0, MouseTransform::Scale, up));
  ASSERT_TRUE(MouseTransformMatrix(-0.3, 0, MouseTransform::Scale, down));
  EXPECT_NEAR(up[0][0], 1.6, 1e-12);
  MatMultiply(up, down, both);
  EXPECT_EQ(MatIsIdentity(both, 1e-12), 1);
  GeomMatrix vertical;
  ASSERT_TRUE(MouseTransformMatrix(0, 0.5, MouseTransform::Scale, vertical));
  EXPECT_EQ(MatIsIdentity(vertical, 1e-15), 1) << "vertical motion alone does not scale";
  GeomMatrix none;
  EXPECT_FALSE(MouseTransformMatrix(1, 1, MouseTransform::None, none));
}

TEST(Camera, RotationAboutTheViewCentreOrTheObjectOrigin) {
  ResetCamera();
  GeomMatrix start;
  MatTranslation(0.5, 0, 0, Camera().ViewMatrix); // the object sits right of the centre
  MatCopy(Camera().ViewMatrix, start);
  ASSERT_TRUE(ComposeViewIncrement(300, 0, MouseTransform::Rotate, 1)); // 90 degrees about Y in screen space
  const double origin[3] = {0, 0, 0};
  double p[3];
  MatTransformPoint(Camera().ViewMatrix, origin, p);
  EXPECT_NEAR(p[0], 0, 1e-9) << "screen space: the object's origin swings about the view centre";
  EXPECT_NEAR(std::fabs(p[2]), 0.5, 1e-9);
  MatCopy(start, Camera().ViewMatrix);
  ASSERT_TRUE(ComposeViewIncrement(300, 0, MouseTransform::Rotate, 2));
  MatTransformPoint(Camera().ViewMatrix, origin, p);
  EXPECT_NEAR(p[0], 0.5, 1e-9) << "object space: the object turns about its own origin";
  ResetCamera();
}

TEST(Camera, AutoscaleKeepsOrientationFrontViewDiscardsIt) {
  GeomBBox box = EmptyBBox();
  const double a[3] = {10, 20, -5}, b[3] = {110, 70, 15};
  BBoxAddPoint(box, a);
  BBoxAddPoint(box, b);
  GeomMatrix turned, scale, current;
  MatRotationZ(0.7, turned);
  MatScale(3, 3, 3, scale);
  MatMultiply(turned, scale, current);
  GeomMatrix fitted, orientation, expected;
  ASSERT_TRUE(FitViewMatrix(box, Autoscale, current, fitted));
  ViewOrientation(fitted, orientation);
  EXPECT_LT(MaxDiff(orientation, turned), 1e-9);
  const double centre[3] = {60, 45, 5};
  double c[3];
  MatTransformPoint(fitted, centre, c);
  EXPECT_NEAR(c[0], 0, 1e-12);
  EXPECT_NEAR(c[1], 0, 1e-12);
  EXPECT_NEAR(MatScaleFactor(fitted), 0.01, 1e-12) << "the largest side (100) fills one unit";
  ASSERT_TRUE(FitViewMatrix(box, FrontView, current, fitted));
  ViewOrientation(fitted, orientation);
  MatIdentity(expected);
  EXPECT_LT(MaxDiff(orientation, expected), 1e-12);
  EXPECT_FALSE(FitViewMatrix(EmptyBBox(), Autoscale, current, fitted));
}

TEST(Camera, OrientationOfADegenerateMatrixIsTheUnitMatrix) {
  GeomMatrix zero = {{0}}, r, unit;
  zero[3][3] = 1;
  ViewOrientation(zero, r);
  MatIdentity(unit);
  EXPECT_EQ(MaxDiff(r, unit), 0);
}

TEST(Camera, PerspectiveFrameMatrix) {
  ResetCamera();
  UpdateFrameMatrix(1);
  GeomMatrix expected;
  MatMultiply(Camera().ViewMatrix, Camera().PerspectiveMatrix, expected);
  EXPECT_EQ(MaxDiff(Camera().FrameMatrix, expected), 0);
  EXPECT_TRUE(Camera().inverseValid);
  UpdateFrameMatrix(2);
  EXPECT_EQ(MaxDiff(Camera().FrameMatrix, Camera().ViewMatrix), 0);
}

} // namespace
