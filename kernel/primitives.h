// Constructed curves and surfaces: lines, arcs, circles, surfaces of revolution and the
// analytic stock shapes. Points are Euclidean x, y, z in model units; angles follow the
// right-hand rule about +Z. Results are new records owned by the caller and carry the
// Int attribute "GeomType" (freeform.h). Failures report "Ovra CAGD Lib: %s\n" and
// return null.
#pragma once

#include "kernel/freeform.h"

// Bezier of order 2 from p1 to p2; point type E3 when a z differs from 0, else E2 when
// a y differs from 0, else E1.
FreeformCurve *Line(const double p1[3], const double p2[3]);
// Rational quadratic Bezier (P3) from start to end around center, the shorter way
// (less than 180 degrees). A 180-degree arc reports 1000 and gives null.
FreeformCurve *Arc(const double start[3], const double center[3], const double end[3]);
// Counter-clockwise arc in the XY plane of any sweep: start angle to end angle (360
// added when the end is not above the start). Sweeps of 160 degrees or more are built
// from halves merged into one B-spline. Null when start or end lies on the center in x
// and y.
FreeformCurve *ArcXY(const double start[3], const double center[3], const double end[3]);
// Exact rational unit circle in the XY plane: P3 B-spline, order 3, 9 points, domain
// [0, 4], the parameters 0..4 at angles 0, 90, 180, 270, 360 degrees.
FreeformCurve *UnitCircle();
// Integral cubic approximation (E3, order 4, 10 points, domain [0, 4]).
FreeformCurve *UnitCirclePolynomial();
// The profile (coerced to E3 or P3) revolved about the Z axis: u runs around the axis
// (the circle's knots, domain [0, 4]), v along the profile. The rational variant is
// exact (P3); the polynomial variant uses UnitCirclePolynomial (E3).
FreeformSurface *SurfaceOfRevolution(const FreeformCurve *profile);
FreeformSurface *SurfaceOfRevolutionPolynomial(const FreeformCurve *profile);
// Analytic shapes, exact when rational is set, else with the polynomial circle.
FreeformSurface *Sphere(const double center[3], double radius, bool rational);
FreeformSurface *Torus(const double center[3], double majorRadius, double minorRadius, bool rational);
// The side of a cylinder or cone standing on the base center along +Z.
FreeformSurface *Cylinder(const double baseCenter[3], double radius, double height, bool rational);
FreeformSurface *Cone(const double baseCenter[3], double bottomRadius, double topRadius, double height,
                      bool rational);
