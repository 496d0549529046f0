// The camera's arithmetic: viewport, screen mapping, drag increments, presets.
#include "view/camera.h"
#include "view_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Camera, SquareViewportIsCentredOnTheLongerSide) {
  struct Row {
    const char *name;
    // Each row gives the window size and the expected square: its side is the longer side, and
    // offset is half the difference, truncated; x or y is minus that offset.
    int w, h, offset, x, y, size;
  } rows[] = {
      {"wider", 400, 200, 100, 0, -100, 400},
      {"higher", 200, 400, 100, -100, 0, 400},
      {"square", 300, 300, 0, 0, 0, 300},
      {"odd difference", 301, 200, 50, 0, -50, 301},
  };
  // For example 400 x 200 gives size 400, offset (400 - 200) / 2 = 100, y = -100; 301 x 200 gives
  // offset 101 / 2 = 50.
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
  // In a 400 x 200 window the square is 400 wide and starts 100 px above the window, so the top
  // left pixel lies at x = -1 and at y = (200 - 100) / 200 = 0.5.
  ScreenToNormalized(200, 100, 400, 200, &nx, &ny);
  EXPECT_NEAR(nx, 0, 1e-12);
  EXPECT_NEAR(ny, 0, 1e-12);
  ScreenToNormalized(0, 0, 400, 200, &nx, &ny); // top left: the square reaches above the window
  EXPECT_NEAR(nx, -1, 1e-12);
  EXPECT_NEAR(ny, 0.5, 1e-12);
}

TEST(Camera, EqualScaleDragsUndoEachOther) {
  GeomMatrix up, down, both;
  // A horizontal drag of 0.3 scales by 1.6; the test requires the matrix for -0.3 to be its exact
  // inverse.
  ASSERT_TRUE(MouseTransformMatrix(0.3, 0, MouseTransform::Scale, up));
  ASSERT_TRUE(MouseTransformMatrix(-0.3, 0, MouseTransform::Scale, down));
  EXPECT_NEAR(up[0][0], 1.6, 1e-12);
  MatMultiply(up, down, both);
  EXPECT_EQ(MatIsIdentity(both, 1e-12), 1);
  GeomMatrix vertical;
  ASSERT_TRUE(MouseTransformMatrix(0, 0.5, MouseTransform::Scale, vertical));
  EXPECT_EQ(MatIsIdentity(vertical, 1e-15), 1) << "vertical motion alone does not scale";
  GeomMatrix none;
  // With no transform mode, no matrix is made and the call returns false.
  EXPECT_FALSE(MouseTransformMatrix(1, 1, MouseTransform::None, none));
}

TEST(Camera, RotationAboutTheViewCentreOrTheObjectOrigin) {
  ResetCamera();
  GeomMatrix start;
  // The view is a translation by 0.5 along x, so the object's origin shows at (0.5, 0, 0).
  MatTranslation(0.5, 0, 0, Camera().ViewMatrix); // the object sits right of the centre
  MatCopy(Camera().ViewMatrix, start);
  // Mode 1 composes the turn in screen space, after the translation: the origin at 0.5 swings
  // about the view centre to (0, 0, +-0.5).
  ASSERT_TRUE(ComposeViewIncrement(300, 0, MouseTransform::Rotate, 1)); // 90 degrees about Y in screen space
  const double origin[3] = {0, 0, 0};
  double p[3];
  MatTransformPoint(Camera().ViewMatrix, origin, p);
  EXPECT_NEAR(p[0], 0, 1e-9) << "screen space: the object's origin swings about the view centre";
  EXPECT_NEAR(std::fabs(p[2]), 0.5, 1e-9);
  // Both modes start from the same view so that their results can be compared.
  MatCopy(start, Camera().ViewMatrix);
  // Mode 2 composes the turn in object space, before the translation, so the origin stays at x =
  // 0.5.
  ASSERT_TRUE(ComposeViewIncrement(300, 0, MouseTransform::Rotate, 2));
  MatTransformPoint(Camera().ViewMatrix, origin, p);
  EXPECT_NEAR(p[0], 0.5, 1e-9) << "object space: the object turns about its own origin";
  // Camera() is shared state, so it is reset for the tests that follow.
  ResetCamera();
}

TEST(Camera, AutoscaleKeepsOrientationThePresetsDiscardIt) {
  GeomBBox box = EmptyBBox();
  // The box is 100 x 50 x 20 with its centre at (60, 45, 5); its largest side, 100, gives the
  // fitted scale 1 / 100.
  const double a[3] = {10, 20, -5}, b[3] = {110, 70, 15};
  BBoxAddPoint(box, a);
  BBoxAddPoint(box, b);
  GeomMatrix turned, scale, current;
  MatRotationZ(0.7, turned);
  MatScale(3, 3, 3, scale);
  MatMultiply(turned, scale, current);
  GeomMatrix fitted, orientation, expected;
  // The current view is a rotation of 0.7 about Z times a scale of 3; Autoscale must keep the
  // rotation and replace the scale.
  ASSERT_TRUE(FitViewMatrix(box, Autoscale, current, fitted));
  ViewOrientation(fitted, orientation);
  EXPECT_LT(MaxDiff(orientation, turned), 1e-9);
  const double centre[3] = {60, 45, 5};
  double c[3];
  MatTransformPoint(fitted, centre, c);
  EXPECT_NEAR(c[0], 0, 1e-12);
  EXPECT_NEAR(c[1], 0, 1e-12);
  EXPECT_NEAR(MatScaleFactor(fitted), 0.01, 1e-12) << "the largest side (100) fills one unit";
  for (ViewPreset preset : {TopView, FrontView, RightView, IsometricView}) {
    ASSERT_TRUE(FitViewMatrix(box, preset, current, fitted));
    ViewOrientation(fitted, orientation);
    PresetOrientation(preset, expected);
    EXPECT_LT(MaxDiff(orientation, expected), 1e-12) << preset;
    MatTransformPoint(fitted, centre, c);
    EXPECT_NEAR(std::hypot(c[0], c[1], c[2]), 0, 1e-12) << preset << ": centred";
  }
  // An empty box cannot be fitted and leaves the call false.
  EXPECT_FALSE(FitViewMatrix(EmptyBBox(), Autoscale, current, fitted));

  // A wide canvas shows only the middle of the view square along y: the fit shrinks until
  // every corner of the box lies within 95 % of what is shown (and no further).
  struct Case {
    ViewPreset preset;
    double visibleX, visibleY;
  } cases[] = {{TopView, 1, 0.4}, {IsometricView, 1, 0.45}, {FrontView, 0.3, 1}, {TopView, 1, 1}};
  for (const Case &k : cases) {
    ASSERT_TRUE(FitViewMatrix(box, k.preset, current, fitted, k.visibleX, k.visibleY));
    double reach[2] = {0, 0};
    for (int corner = 0; corner < 8; ++corner) {
      // Bits 0, 1 and 2 of the corner number pick a or b for x, y and z, so the eight values cover
      // every corner of the box.
      const double p[3] = {(corner & 1) ? b[0] : a[0], (corner & 2) ? b[1] : a[1],
                           (corner & 4) ? b[2] : a[2]};
      MatTransformPoint(fitted, p, c);
      for (int i = 0; i < 2; ++i) reach[i] = std::max(reach[i], std::fabs(c[i]));
    }
    const double room[2] = {0.95 * k.visibleX, 0.95 * k.visibleY};
    EXPECT_LE(reach[0], room[0] + 1e-12) << k.preset;
    EXPECT_LE(reach[1], room[1] + 1e-12) << k.preset;
    // Shrunk only as far as needed: one side touches its room, or the scale is 1 / 100.
    const bool touches = std::fabs(reach[0] - room[0]) < 1e-9 || std::fabs(reach[1] - room[1]) < 1e-9;
    // Either a side reaches its room, or the scale is the plain fit of 1 / 100.
    EXPECT_TRUE(touches || std::fabs(MatScaleFactor(fitted) - 0.01) < 1e-12) << k.preset;
  }
}

// Each preset is a rotation that looks from its side of a machine whose Z axis points
// up: the model direction that comes towards the viewer (the rotation's third column)
// is where the eye is, and but for the top view the machine's Z axis shows straight up.
TEST(Camera, PresetsLookFromWhereTheyAreNamedWithZUp) {
  // The isometric eye is the unit vector (1, -1, 1) / sqrt(3).
  const double s3 = 1 / std::sqrt(3.0);
  const struct {
    const char *name;
    ViewPreset preset;
    double eye[3];
  } rows[] = {
      {"top", TopView, {0, 0, 1}},
      {"front", FrontView, {0, -1, 0}},
      {"right", RightView, {1, 0, 0}},
      {"isometric", IsometricView, {s3, -s3, s3}},
  };
  for (const auto &r : rows) {
    GeomMatrix m, product;
    PresetOrientation(r.preset, m);
    double transposed[4][4];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) transposed[i][j] = m[j][i];
    // A matrix times its transpose gives the unit matrix only when its rows are orthonormal.
    MatMultiply(m, transposed, product);
    EXPECT_EQ(MatIsIdentity(product, 1e-12), 1) << r.name << ": orthonormal";
    // Cofactor expansion of the upper 3 x 3 along its first row: +1 for a rotation, -1 for a
    // mirror.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    EXPECT_NEAR(det, 1, 1e-12) << r.name << ": no mirror";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k][2], r.eye[k], 1e-12) << r.name << ": eye " << k;
    if (r.preset != TopView) {
      // Row 2 is where the model's Z axis goes: no screen x component, and a positive screen y.
      EXPECT_NEAR(m[2][0], 0, 1e-12) << r.name << ": Z does not lean";
      EXPECT_GT(m[2][1], 0) << r.name << ": Z points up";
    }
  }
  // Isometric: the three axes show equally long.
  GeomMatrix iso;
  PresetOrientation(IsometricView, iso);
  // Each axis's screen projection has length sqrt(2 / 3), about 0.816, so the three appear equally
  // long.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::hypot(iso[k][0], iso[k][1]), std::sqrt(2.0 / 3), 1e-12) << k;
}

// Zoom about a point keeps that point; the wheel's factor is 1.2 a notch.
TEST(Camera, ZoomAboutAPointKeepsIt) {
  ResetCamera();
  const double model[3] = {0.25, 0.5, -0.125};
  double before[3], after[3];
  MatTransformPoint(Camera().ViewMatrix, model, before);
  const double scale = MatScaleFactor(Camera().ViewMatrix);
  // Zooming by 2.5 about the screen position of `model` must leave that point where it was.
  ASSERT_TRUE(ZoomViewAt(2.5, before[0], before[1]));
  MatTransformPoint(Camera().ViewMatrix, model, after);
  EXPECT_NEAR(after[0], before[0], 1e-12);
  EXPECT_NEAR(after[1], before[1], 1e-12);
  EXPECT_NEAR(MatScaleFactor(Camera().ViewMatrix) / scale, 2.5, 1e-12);
  EXPECT_FALSE(ZoomViewAt(1, 0, 0)) << "no change";
  EXPECT_FALSE(ZoomViewAt(1e12, 0, 0)) << "beyond the scale limit";
  // One notch (120 of 120) gives 1.2, and -240 gives two notches out, 1.2^-2 = 1 / 1.44. The third
  // argument weights the exponent, so 0.5 gives sqrt(1.2).
  EXPECT_NEAR(WheelZoomFactor(120, 120, 1), 1.2, 1e-15);
  EXPECT_NEAR(WheelZoomFactor(-240, 120, 1), 1 / 1.44, 1e-15);
  EXPECT_NEAR(WheelZoomFactor(120, 120, 0.5), std::sqrt(1.2), 1e-15);
  ResetCamera();
}

TEST(Camera, OrientationOfADegenerateMatrixIsTheUnitMatrix) {
  GeomMatrix zero = {{0}}, r, unit;
  // Only [3][3] is set, so the rotation part is all zero; the orientation falls back exactly to
  // the unit matrix.
  zero[3][3] = 1;
  ViewOrientation(zero, r);
  MatIdentity(unit);
  EXPECT_EQ(MaxDiff(r, unit), 0);
}

TEST(Camera, PerspectiveFrameMatrix) {
  ResetCamera();
  // In mode 1 the frame matrix is the view times the perspective; in mode 2 it is the view alone.
  UpdateFrameMatrix(1);
  GeomMatrix expected;
  MatMultiply(Camera().ViewMatrix, Camera().PerspectiveMatrix, expected);
  EXPECT_EQ(MaxDiff(Camera().FrameMatrix, expected), 0);
  EXPECT_TRUE(Camera().inverseValid);
  UpdateFrameMatrix(2);
  EXPECT_EQ(MaxDiff(Camera().FrameMatrix, Camera().ViewMatrix), 0);
}

} // namespace
