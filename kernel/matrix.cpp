/*
 * Builds and applies 4x4 matrices in a row-vector convention: a point p maps to p times M, and
 * translation sits in the bottom row m[3][0..2]. Products and transforms compute into temporaries
 * before writing, so outputs may alias inputs. MatInverse uses Gauss-Jordan elimination, and
 * MatZToDirection builds an orthonormal frame whose z row is a given direction.
 */
#include "kernel/matrix.h"

#include "kernel/errors.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {
// Factor used in place of 1/w when the transformed w is exactly zero, so the point is pushed far
// out instead of dividing by zero.
constexpr double kZeroWScale = 1e30;

void NormalizeWithWarning(double v[3]) {
  double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Vectors shorter than 1e-30 raise a warning and are left unchanged.
  if (len < 1e-30) {
    KernelWarning("Attempt to normalize a zero length vector\n");
    return;
  }
  for (int i = 0; i < 3; ++i) v[i] /= len;
}

void Cross(const double a[3], const double b[3], double r[3]) {
  // Computed into locals so r may alias a or b.
  double x = a[1] * b[2] - a[2] * b[1];
  double y = a[2] * b[0] - a[0] * b[2];
  double z = a[0] * b[1] - a[1] * b[0];
  r[0] = x;
  r[1] = y;
  r[2] = z;
}
} // namespace

void MatIdentity(GeomMatrix m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0 : 0.0;
}

void MatCopy(const GeomMatrix src, GeomMatrix dst) {
  if (src != dst) memmove(dst, src, sizeof(GeomMatrix));
}

void MatTranslation(double dx, double dy, double dz, GeomMatrix m) {
  MatIdentity(m);
  m[3][0] = dx;
  m[3][1] = dy;
  m[3][2] = dz;
}

void MatScale(double sx, double sy, double sz, GeomMatrix m) {
  MatIdentity(m);
  m[0][0] = sx;
  m[1][1] = sy;
  m[2][2] = sz;
}

void MatRotationX(double angle, GeomMatrix m) {
  MatIdentity(m);
  double c = std::cos(angle), s = std::sin(angle);
  m[1][1] = m[2][2] = c;
  m[1][2] = s;
  // With row vectors, (0,1,0) maps to (0, c, s), turning y toward +z by the angle.
  m[2][1] = -s;
}

void MatRotationY(double angle, GeomMatrix m) {
  MatIdentity(m);
  double c = std::cos(angle), s = std::sin(angle);
  m[0][0] = m[2][2] = c;
  m[0][2] = -s;
  m[2][0] = s;
}

void MatRotationZ(double angle, GeomMatrix m) {
  MatIdentity(m);
  double c = std::cos(angle), s = std::sin(angle);
  m[0][0] = m[1][1] = c;
  m[0][1] = s;
  m[1][0] = -s;
}

// The product a times b applies a first and then b to a row vector; r is a temporary, so result
// may be a or b.
void MatMultiply(const GeomMatrix a, const GeomMatrix b, GeomMatrix result) {
  GeomMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      r[i][j] = s;
    }
  memcpy(result, r, sizeof r);
}

void MatScalarMultiply(const GeomMatrix m, double s, GeomMatrix result) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) result[i][j] = m[i][j] * s;
}

void MatTransformPoint(const GeomMatrix m, const double p[3], double result[3]) {
  double r[4];
  for (int j = 0; j < 4; ++j) r[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
  // w is divided out only when it differs from 1, so affine matrices skip the division.
  if (r[3] != 1.0) {
    double f = r[3] == 0.0 ? kZeroWScale : 1.0 / r[3];
    for (int j = 0; j < 3; ++j) r[j] *= f;
  }
  for (int j = 0; j < 3; ++j) result[j] = r[j];
}

void MatTransformVector(const GeomMatrix m, const double v[3], double result[3]) {
  double r[3];
  // Vectors ignore the translation row and are never divided by w.
  for (int j = 0; j < 3; ++j) r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
  for (int j = 0; j < 3; ++j) result[j] = r[j];
}

void MatTransformHomog(const GeomMatrix m, const double vec[4], double result[4]) {
  double r[4];
  for (int j = 0; j < 4; ++j)
    r[j] = vec[0] * m[0][j] + vec[1] * m[1][j] + vec[2] * m[2][j] + vec[3] * m[3][j];
  for (int j = 0; j < 4; ++j) result[j] = r[j];
}

// Reduces [m | I] by Gauss-Jordan elimination with partial pivoting until the right half holds the
// inverse. It returns 0 only when a pivot is exactly zero, leaving result untouched; near-singular
// matrices are still inverted.
int MatInverse(const GeomMatrix m, GeomMatrix result) {
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = m[i][j];
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (a[pivot][col] == 0.0) return 0;
    if (pivot != col)
      for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[col][j]);
    double inv = 1.0 / a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col || a[r][col] == 0.0) continue;
      double f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) result[i][j] = a[i][j + 4];
  return 1;
}

void MatTranspose(const GeomMatrix m, GeomMatrix result) {
  GeomMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m[j][i];
  memcpy(result, r, sizeof r);
}

int MatIsIdentity(const GeomMatrix m, double eps) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!(std::fabs(m[i][j] - (i == j ? 1.0 : 0.0)) < eps)) return 0;
  return 1;
}

// Averages the lengths of the images of the three unit axes measured from the image of the origin.
// MatScale(1,2,3) gives 2.
double MatScaleFactor(const GeomMatrix m) {
  static const double kAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double origin[3] = {0, 0, 0};
  double o[3];
  MatTransformPoint(m, origin, o);
  double sum = 0;
  for (const auto &axis : kAxes) {
    double p[3];
    MatTransformPoint(m, axis, p);
    sum += std::sqrt((p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) +
                     (p[2] - o[2]) * (p[2] - o[2]));
  }
  return sum / 3.0;
}

// The helper axis is the coordinate axis least aligned with z, so its cross product with z is far
// from zero. Example: dir (0,0,1) picks (1,0,0), giving the rows x = (0,-1,0), y = (1,0,0) and z =
// (0,0,1).
void MatZToDirection(const double dir[3], GeomMatrix result) {
  double z[3] = {dir[0], dir[1], dir[2]};
  NormalizeWithWarning(z);
  int smallest = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(z[i]) < std::fabs(z[smallest])) smallest = i;
  double axis[3] = {0, 0, 0};
  axis[smallest] = 1.0;
  double x[3], y[3];
  Cross(axis, z, x);
  double xlen = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (xlen > 0)
    for (double &c : x) c /= xlen;
  Cross(z, x, y);
  MatIdentity(result);
  for (int j = 0; j < 3; ++j) {
    result[0][j] = x[j];
    result[1][j] = y[j];
    result[2][j] = z[j];
  }
}
