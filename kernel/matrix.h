// 4x4 transforms. Matrices are doubles, row-major, in the row-vector convention: a
// point p maps to p M, so the translation sits in row 3 and MatMultiply(a, b) means
// "first a, then b". Angles are radians. Every result argument may alias an input.
#pragma once

typedef double GeomMatrix[4][4];

void MatIdentity(GeomMatrix m);
void MatTranslation(double dx, double dy, double dz, GeomMatrix m);
// Rotation about the X, Y or Z axis (right-handed, counter-clockwise seen from +axis).
void MatRotationX(double angle, GeomMatrix m);
void MatRotationY(double angle, GeomMatrix m);
void MatRotationZ(double angle, GeomMatrix m);
// Uniform scale about the origin.
void MatScale(double sx, double sy, double sz, GeomMatrix m);
void MatCopy(const GeomMatrix src, GeomMatrix dst);
// result = a b: transforming by result equals transforming by a, then by b.
void MatMultiply(const GeomMatrix a, const GeomMatrix b, GeomMatrix result);
void MatScalarMultiply(const GeomMatrix m, double s, GeomMatrix result);
// (x, y, z, 1) M divided by the resulting w when w is not 1; a zero w multiplies by a
// very large constant (1e30) instead.
void MatTransformPoint(const GeomMatrix m, const double p[3], double result[3]);
// (x, y, z) times the upper 3x3 block (no translation).
void MatTransformVector(const GeomMatrix m, const double v[3], double result[3]);
// Four-component product vec M.
void MatTransformHomog(const GeomMatrix m, const double vec[4], double result[4]);
// Gauss-Jordan elimination with partial pivoting; returns 0 (result unspecified) for a
// singular matrix, else 1.
int MatInverse(const GeomMatrix m, GeomMatrix result);
void MatTranspose(const GeomMatrix m, GeomMatrix result);
// 1 when every element differs from the unit matrix by less than eps.
int MatIsIdentity(const GeomMatrix m, double eps);
// Mean length of the images of the three unit axes (measured from the image of the
// origin): the mean scale of m.
double MatScaleFactor(const GeomMatrix m);
// A rotation whose third row (the image of Z) is the normalised direction; the other
// two rows complete a right-handed orthonormal frame built from the coordinate axis
// on which dir has its smallest absolute component. A zero direction (length below
// 1e-30) gives the kernel warning "Attempt to normalize a zero length vector\n".
void MatZToDirection(const double dir[3], GeomMatrix result);
