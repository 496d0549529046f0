/*
 * Checks the GeomMatrix helpers by pushing points, vectors and homogeneous points through them and
 * comparing against hand-worked results. The tests cover the row-vector convention of MatMultiply,
 * inversion, transpose, scaling and the identity check, the projective divide in
 * MatTransformPoint, and the orthonormal frame built by MatZToDirection. Apply is the shared
 * helper: it packs loose coordinates into an array so that table rows and literal calls use the
 * same transform path.
 */
#include "kernel/matrix.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {
constexpr double kPi = 3.14159265358979323846;

// Packs x, y, z into a point so table-driven rows and direct calls both reach MatTransformPoint
// the same way; the result goes to r.
void Apply(const GeomMatrix m, double x, double y, double z, double r[3]) {
  const double p[3] = {x, y, z};
  MatTransformPoint(m, p, r);
}
} // namespace

TEST(Matrices, RowVectorConvention) {
  GeomMatrix rot, move, both;
  MatRotationZ(kPi / 2, rot);
  MatTranslation(10, 0, 0, move);
  // Trace: (1,0,0) turned a quarter about Z becomes (0,1,0), and moving it 10 along x gives
  // (10,1,0). So the product applies its first argument first, as for row vectors multiplied on
  // the left.
  MatMultiply(rot, move, both); // first rotate, then move
  double r[3];
  Apply(both, 1, 0, 0, r);
  EXPECT_NEAR(r[0], 10, 1e-12);
  EXPECT_NEAR(r[1], 1, 1e-12);
  // Passing rot as both input and output checks that the product is still right when the output
  // overwrites an operand.
  MatMultiply(rot, move, rot); // the result may alias an input
  Apply(rot, 1, 0, 0, r);
  EXPECT_NEAR(r[1], 1, 1e-12);
  struct Row {
    const char *name;
    void (*make)(double, GeomMatrix);
    double in[3], out[3];
  };
  // Each row turns its input a positive quarter turn about one axis: Y to Z about X, Z to X about
  // Y, X to Y about Z. This is the right-handed sense.
  const Row rows[] = {
      {"X", MatRotationX, {0, 1, 0}, {0, 0, 1}},
      {"Y", MatRotationY, {0, 0, 1}, {1, 0, 0}},
      {"Z", MatRotationZ, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Row &row : rows) {
    GeomMatrix m;
    row.make(kPi / 2, m);
    Apply(m, row.in[0], row.in[1], row.in[2], r);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], row.out[k], 1e-12) << row.name;
  }
}

TEST(Matrices, InverseTransposeIdentityScale) {
  GeomMatrix a, b, m, inv, prod;
  MatRotationX(0.3, a);
  MatScale(2, 2, 2, b);
  MatMultiply(a, b, m);
  // Under the row-vector convention the translation sits in the last row, so this moves x by 5.
  // The transpose below moves that entry to t[0][3].
  m[3][0] = 5;
  ASSERT_EQ(MatInverse(m, inv), 1);
  MatMultiply(m, inv, prod);
  EXPECT_TRUE(MatIsIdentity(prod, 1e-12));
  // The scale factor is still 2 with both the rotation and the translation present.
  EXPECT_NEAR(MatScaleFactor(m), 2, 1e-12);
  // The second row is twice the first, so the matrix has no inverse and MatInverse must report 0.
  GeomMatrix singular = {{1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_EQ(MatInverse(singular, inv), 0);
  GeomMatrix t;
  MatTranspose(m, t);
  EXPECT_EQ(t[0][3], 5);
  MatScalarMultiply(m, 0.5, t);
  EXPECT_EQ(t[3][0], 2.5);
  EXPECT_FALSE(MatIsIdentity(m, 1e-12));
  double v[3] = {1, 0, 0}, r[3];
  // MatTransformVector drops the translation row, so (1,0,0) stays (1,0,0) under a pure move by
  // (7,7,7).
  MatTranslation(7, 7, 7, t);
  MatTransformVector(t, v, r);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 0);
  // In homogeneous form the translation is weighted by w: x = 1 + 7·2 = 15, and w stays 2.
  double h[4] = {1, 2, 3, 2}, hr[4];
  MatTransformHomog(t, h, hr);
  EXPECT_EQ(hr[0], 15);
  EXPECT_EQ(hr[3], 2);
}

TEST(Matrices, ProjectiveDivision) {
  GeomMatrix m;
  MatIdentity(m);
  // Identity plus this entry gives w = z + 1. For (2,4,1), w = 2, so the point divides to (1,2).
  m[2][3] = 1; // w = z + 1
  double r[3];
  Apply(m, 2, 4, 1, r);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 2);
  // Here w is exactly 0, and the test expects the large value 1e30 in x rather than a division
  // result.
  Apply(m, 1, 0, -1, r); // w = 0
  EXPECT_EQ(r[0], 1e30);
}

TEST(Matrices, ZToDirectionIsARightHandedFrame) {
  // The directions include one already along +Z, one along −Z with length 3, an axis-aligned one,
  // a general one, and one nearly in the XY plane.
  const double dirs[][3] = {{0, 0, 1}, {0, 0, -3}, {1, 2, 3}, {5, 0, 0}, {-1, -1, 0.1}};
  for (const auto &d : dirs) {
    GeomMatrix m;
    MatZToDirection(d, m);
    double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Row 2 of the frame must be the normalised direction, e.g. (0,0,−3) gives (0,0,−1).
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[2][k], d[k] / len, 1e-12);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double dot = m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2];
        EXPECT_NEAR(dot, i == j ? 1 : 0, 1e-12);
      }
    // x cross y = z
    EXPECT_NEAR(m[0][1] * m[1][2] - m[0][2] * m[1][1], m[2][0], 1e-12);
  }
  // A zero-length direction cannot be normalised. The exact warning text written to stderr is
  // compared.
  testing::internal::CaptureStderr();
  GeomMatrix m;
  const double zero[3] = {0, 0, 0};
  MatZToDirection(zero, m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Ovra Warning: Attempt to normalize a zero length vector\n");
}
