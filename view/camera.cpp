/*
 * Holds one process-wide camera (view, perspective and frame matrices plus the frame inverse) and
 * the matrix steps the viewer applies to it. Rotate, translate, scale, orbit, pan and zoom each
 * build a small matrix and compose it into ViewMatrix, on the model side, the screen side, or
 * about a screen pivot through ComposeAbout. In this file only MakeInitial and UpdateFrameMatrix
 * recompute FrameMatrix and its inverse, so after ViewMatrix changes, UpdateFrameMatrix must be
 * called before FrameMatrix is used. FitViewMatrix centres and scales a box, keeping either the
 * current rotation (found by polar decomposition) or a preset one. The viewport helpers map a
 * window onto a centred square and onto normalized coordinates.
 */
#include "view/camera.h"

#include <algorithm>
#include <cmath>

namespace {

CameraState MakeInitial() {
  CameraState c;
  InitialViewMatrix(c.ViewMatrix);
  InitialPerspectiveMatrix(c.PerspectiveMatrix);
  MatCopy(c.ViewMatrix, c.FrameMatrix);
  // inverseValid is false when the frame matrix cannot be inverted.
  c.inverseValid = MatInverse(c.FrameMatrix, c.InverseFrameMatrix) != 0;
  return c;
}

// 3x3 helpers on the upper block.
double Det3(const double a[3][3]) {
  // Cofactor expansion along the first row.
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The inverse transposed; false when singular.
bool InverseTranspose3(const double a[3][3], double out[3][3]) {
  const double d = Det3(a);
  if (std::fabs(d) < 1e-300) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // With cyclic indices, each 2x2 minor already carries its cofactor sign. Since A^-1 = C^T /
      // det, C / det is the inverse transposed.
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      out[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / d; // cofactor / det
    }
  return true;
}

// Rotation by `angle` (radians, right-handed) about the unit axis `a`, row-vector
// convention (p' = p M), as MatRotationX/Y/Z for the coordinate axes.
void AxisRotation(const double a[3], double angle, GeomMatrix m) {
  MatIdentity(m);
  const double c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double cross = 0; // sum over k of eps(i, j, k) a_k
      const int k = 3 - i - j;
      if (i != j) cross = ((j - i + 3) % 3 == 1 ? 1 : -1) * a[k];
      // The Rodrigues form c I + (1 - c) a a^T + s [a]. For a = (0, 0, 1), m[0][1] = s and m[1][0]
      // = -s, so p M turns +x towards +y.
      m[i][j] = (i == j ? c : 0) + (1 - c) * a[i] * a[j] + s * cross;
    }
}

// ViewMatrix := ViewMatrix · T(-pivot) · M · T(pivot): M acts about a point of the screen
// space.
void ComposeAbout(const GeomMatrix m, const double pivot[3]) {
  GeomMatrix to, from, tmp;
  // Moving the pivot to the origin, applying M and moving it back leaves the pivot point fixed.
  MatTranslation(-pivot[0], -pivot[1], -pivot[2], to);
  MatTranslation(pivot[0], pivot[1], pivot[2], from);
  CameraState &c = Camera();
  MatMultiply(c.ViewMatrix, to, tmp);
  MatMultiply(tmp, m, tmp);
  MatMultiply(tmp, from, c.ViewMatrix);
}

} // namespace

CameraState &Camera() {
  // Built from the initial matrices on the first call.
  static CameraState camera = MakeInitial();
  return camera;
}

void ResetCamera() { Camera() = MakeInitial(); }

void InitialViewMatrix(GeomMatrix m) {
  static const double v[4][4] = {{-0.707107, -0.408248, 0.57735, 0},
                                 {0.707107, -0.408248, 0.57735, 0},
                                 {0, 0.816496, 0.57735, 0},
                                 {0, 0, 0, 1}};
  MatCopy(v, m);
}

void InitialPerspectiveMatrix(GeomMatrix m) {
  MatIdentity(m);
  // With row vectors, w' = w - 0.35 z, so at z = 1 the divisor is 0.65. UpdateFrameMatrix uses
  // this only in view mode 1.
  m[2][3] = -0.35;
}

void UpdateFrameMatrix(int viewMode) {
  CameraState &c = Camera();
  if (viewMode == 1)
    MatMultiply(c.ViewMatrix, c.PerspectiveMatrix, c.FrameMatrix);
  else
    MatCopy(c.ViewMatrix, c.FrameMatrix);
  c.inverseValid = MatInverse(c.FrameMatrix, c.InverseFrameMatrix) != 0;
}

bool MouseTransformMatrix(double dx, double dy, MouseTransform kind, GeomMatrix m) {
  switch (kind) {
  case MouseTransform::Rotate: {
    GeomMatrix ry, rx;
    // 0.3 degrees per unit of movement, so dx = 100 turns 30 degrees.
    MatRotationY(0.3 * dx * M_PI / 180.0, ry);
    MatRotationX(-0.3 * dy * M_PI / 180.0, rx);
    MatMultiply(ry, rx, m);
    return true;
  }
  case MouseTransform::Translate:
    MatTranslation(dx / 300.0, dy / 300.0, 0, m);
    return true;
  case MouseTransform::Scale: {
    // Opposite moves undo each other: dx = 0.5 gives 2 and dx = -0.5 gives 1/2.
    const double f = dx >= 0 ? 1 + 2 * dx : 1 / (1 - 2 * dx);
    MatIdentity(m);
    m[0][0] = m[1][1] = m[2][2] = f;
    return true;
  }
  case MouseTransform::None:
    break;
  }
  return false;
}

bool ComposeViewIncrement(double dx, double dy, MouseTransform kind, int transMode) {
  GeomMatrix m;
  if (!MouseTransformMatrix(dx, dy, kind, m)) return false;
  CameraState &c = Camera();
  // Mode 2 multiplies on the left, so m acts in model coordinates before the view. Otherwise it
  // acts on screen coordinates after the view.
  if (transMode == 2)
    MatMultiply(m, c.ViewMatrix, c.ViewMatrix);
  else
    MatMultiply(c.ViewMatrix, m, c.ViewMatrix);
  return true;
}

bool OrbitView(double dx, double dy, int transMode) {
  if (dx == 0 && dy == 0) return false;
  CameraState &c = Camera();
  // The model's Z axis as the screen sees it (the row of Z in the view's 3x3 block).
  double axis[3] = {c.ViewMatrix[2][0], c.ViewMatrix[2][1], c.ViewMatrix[2][2]};
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  // This also catches a NaN or infinite length.
  if (!(length > 0) || !std::isfinite(length)) {
    axis[0] = 0, axis[1] = 1, axis[2] = 0; // a degenerate view: the screen's vertical
  } else {
    for (double &v : axis) v /= length;
  }
  GeomMatrix turn, tilt, m;
  AxisRotation(axis, 0.3 * dx * M_PI / 180.0, turn);
  MatRotationX(-0.3 * dy * M_PI / 180.0, tilt);
  MatMultiply(turn, tilt, m);
  const double centre[3] = {0, 0, 0};
  // Row 3 holds the screen position of the model origin. Mode 2 orbits about that point, other
  // modes about the screen centre.
  const double origin[3] = {c.ViewMatrix[3][0], c.ViewMatrix[3][1], c.ViewMatrix[3][2]};
  ComposeAbout(m, transMode == 2 ? origin : centre);
  return true;
}

bool PanView(double dx, double dy, int viewportSize) {
  if ((dx == 0 && dy == 0) || viewportSize <= 0) return false;
  GeomMatrix m;
  // Normalized coordinates span 2 across the viewport, so a drag of the full viewport size moves
  // the view by 2.
  MatTranslation(2 * dx / viewportSize, 2 * dy / viewportSize, 0, m);
  CameraState &c = Camera();
  MatMultiply(c.ViewMatrix, m, c.ViewMatrix);
  return true;
}

bool ZoomViewAt(double factor, double nx, double ny) {
  if (!(factor > 0) || !std::isfinite(factor) || factor == 1) return false;
  const double scale = MatScaleFactor(Camera().ViewMatrix) * factor;
  // Keeps the total scale within 1e-9 to 1e9. The negated test also rejects NaN.
  if (!(scale >= 1e-9 && scale <= 1e9)) return false;
  GeomMatrix m;
  MatScale(factor, factor, factor, m);
  const double pivot[3] = {nx, ny, 0};
  ComposeAbout(m, pivot);
  return true;
}

double WheelZoomFactor(int rotation, int delta, double sensitivity) {
  // A delta of 0 or less falls back to 120. Rotation 120 at sensitivity 1 gives 1.2, and -240
  // gives 1 / 1.44.
  if (delta <= 0) delta = 120;
  return std::pow(1.2, static_cast<double>(rotation) / delta * sensitivity);
}

void ViewOrientation(const GeomMatrix view, GeomMatrix orientation) {
  MatIdentity(orientation);
  const double s = MatScaleFactor(view);
  // The matrix is divided by its scale first, so the iteration starts close to orthonormal. If the
  // block is singular, orientation stays the identity.
  if (!(s > 0) || !std::isfinite(s)) return;
  // Polar decomposition of the 3x3 block (Newton iteration R := (R + R^-T) / 2), which
  // gives the rotation of a rotation times any scale.
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = view[i][j] / s;
  for (int iter = 0; iter < 60; ++iter) {
    double it[3][3];
    if (!InverseTranspose3(r, it)) return;
    double change = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double next = 0.5 * (r[i][j] + it[i][j]);
        change = std::max(change, std::fabs(next - r[i][j]));
        r[i][j] = next;
      }
    // Stops when no entry moves by 1e-15 or more, or after 60 rounds.
    if (change < 1e-15) break;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) orientation[i][j] = r[i][j];
}

void PresetOrientation(ViewPreset preset, GeomMatrix r) {
  MatIdentity(r);
  // Row k is where the model's axis k points on the screen (x right, y up, z towards the
  // viewer).
  auto rows = [r](const double x[3], const double y[3], const double z[3]) {
    for (int j = 0; j < 3; ++j) r[0][j] = x[j], r[1][j] = y[j], r[2][j] = z[j];
  };
  switch (preset) {
  case Autoscale:
  case TopView:
    return;
  case FrontView: { // from -Y: X right, Z up, Y away from the viewer
    const double x[3] = {1, 0, 0}, y[3] = {0, 0, -1}, z[3] = {0, 1, 0};
    rows(x, y, z);
    return;
  }
  case RightView: { // from +X: Y right, Z up, X towards the viewer
    const double x[3] = {0, 0, 1}, y[3] = {1, 0, 0}, z[3] = {0, 1, 0};
    rows(x, y, z);
    return;
  }
  case IsometricView: { // from (1, -1, 1): the front, right and top faces alike
    const double a = 1 / std::sqrt(2.0), b = 1 / std::sqrt(6.0), t = 1 / std::sqrt(3.0);
    const double x[3] = {a, -b, t}, y[3] = {a, b, -t}, z[3] = {0, 2 * b, t};
    rows(x, y, z);
    return;
  }
  }
}

bool FitViewMatrix(const GeomBBox &box, ViewPreset preset, const GeomMatrix current, GeomMatrix result,
                   double visibleX, double visibleY) {
  if (BBoxIsEmpty(box)) return false;
  // e is the box's longest side. Its floor of 1e-5 keeps flat or single-point boxes from dividing
  // by zero.
  double c[3], e = 1e-5;
  for (int k = 0; k < 3; ++k) {
    c[k] = (box.min[k] + box.max[k]) / 2;
    e = std::max(e, box.max[k] - box.min[k]);
  }
  GeomMatrix r;
  if (preset == Autoscale)
    ViewOrientation(current, r);
  else
    PresetOrientation(preset, r);
  // The turned box's half extents on the screen at the scale 1 / e.
  double half[2] = {0, 0};
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {((corner & 1) ? box.max[0] : box.min[0]) - c[0],
                         ((corner & 2) ? box.max[1] : box.min[1]) - c[1],
                         ((corner & 4) ? box.max[2] : box.min[2]) - c[2]};
    for (int k = 0; k < 2; ++k)
      half[k] = std::max(half[k], std::fabs(p[0] * r[0][k] + p[1] * r[1][k] + p[2] * r[2][k]) / e);
  }
  double scale = 1 / e;
  const double visible[2] = {std::clamp(visibleX, 1e-3, 1.0), std::clamp(visibleY, 1e-3, 1.0)};
  for (int k = 0; k < 2; ++k)
    if (half[k] > 0.95 * visible[k]) scale = std::min(scale, 0.95 * visible[k] / half[k] / e);
  GeomMatrix t, s, ts;
  MatTranslation(-c[0], -c[1], -c[2], t);
  MatScale(scale, scale, scale, s);
  MatMultiply(t, s, ts);
  // The result moves the box centre to the origin, scales it, then rotates it.
  MatMultiply(ts, r, result);
  return true;
}

SquareViewport ViewportFor(int width, int height) {
  SquareViewport v;
  // The square takes the larger side and is centred by a negative offset on the shorter axis. A
  // 320 x 240 window gives size 320, offset 40, x 0 and y -40.
  if (width > height) {
    v.offset = (width - height) / 2;
    v.x = 0;
    v.y = -v.offset;
    v.size = width;
  } else {
    v.offset = (height - width) / 2;
    v.x = -v.offset;
    v.y = 0;
    v.size = height;
  }
  return v;
}

void ScreenToNormalized(int x, int y, int width, int height, double *nx, double *ny) {
  const SquareViewport v = ViewportFor(width, height);
  double fx = x, fy = y;
  if (height < width)
    fy += v.offset;
  else
    fx += v.offset;
  // The offset makes coordinates measure within the square, and y is flipped because window rows
  // grow downward. In 320 x 240, pixel (160, 120) maps to (0, 0), and (0, 0) maps to (-1, 0.75).
  const double m = std::max(std::max(width, height), 1);
  *nx = fx / m * 2 - 1;
  *ny = (1 - fy / m) * 2 - 1;
}
