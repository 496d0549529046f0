/*
 * Finds the centre of a circular arc in its plane from the start point, the end point and either
 * centre offsets or a radius. It checks the result against the given tolerances and returns the
 * signed turn count. ArcTolerancesFor supplies both finders' tolerances in millimetres. On failure
 * a finder leaves a message in error and returns false.
 */
#include "nc/arc_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kerfo {

namespace {
constexpr double kMmPerInch = 25.4;
constexpr double kHalfPi = 1.57079632679489661923;
} // namespace

// The radius tolerance is 0.00005 in (0.00127 mm) in both unit systems. The absolute spiral
// tolerance is 0.002·√2 in (about 0.0718 mm) for inch programs and 0.02·√2 mm (about 0.0283 mm)
// for metric ones.
ArcTolerances ArcTolerancesFor(bool inch) {
  const double radiusInch = 0.00005;
  if (inch) return {radiusInch * kMmPerInch, 2 * 0.001 * std::sqrt(2.0) * kMmPerInch, 0.001};
  return {radiusInch * kMmPerInch, 2 * 0.01 * std::sqrt(2.0), 0.001};
}

bool ArcCentreFromOffsets(bool clockwise, double s1, double s2, double e1, double e2, bool absolute, double i,
                          double j, int p, const ArcTolerances &tol, ArcPlaneNames names, double show,
                          double *c1, double *c2, int *turns, std::string *error) {
  *c1 = absolute ? i : s1 + i;
  *c2 = absolute ? j : s2 + j;
  double r1 = std::hypot(*c1 - s1, *c2 - s2);
  double r2 = std::hypot(*c1 - e1, *c2 - e2);
  char a = names.first, b = names.second;
  auto describe = [&](const char *what, bool withErrors, double absErr, double relErr) {
    char buf[512];
    int n = snprintf(buf, sizeof buf,
                     "%s: start=(%c%.4f,%c%.4f) center=(%c%.4f,%c%.4f) end=(%c%.4f,%c%.4f) r1=%.4f r2=%.4f",
                     what, a, s1 * show, b, s2 * show, a, *c1 * show, b, *c2 * show, a, e1 * show, b,
                     e2 * show, r1 * show, r2 * show);
    if (withErrors && n > 0 && n < static_cast<int>(sizeof buf))
      snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " abs_err=%.4g rel_err=%.4f%%", absErr * show,
               relErr * 100);
    *error = buf;
  };
  if (!(r1 >= tol.radius) || !(r2 >= tol.radius)) {
    describe("Zero-radius arc", false, 0, 0);
    return false;
  }
  double absErr = std::fabs(r1 - r2);
  double relErr = absErr / std::max(r1, r2);
  // Example in mm: radii 10 and 10.05 differ by 0.05, which is over 0.0283 and over 0.1% of 10.05,
  // so the arc is refused. Radii 100 and 100.05 pass, because 0.05% is within 0.1% and 0.05 is
  // below a hundred times the absolute tolerance.
  if (absErr > tol.spiralAbsolute * 100.0 || (relErr > tol.spiralRelative && absErr > tol.spiralAbsolute)) {
    describe("Radius to end of arc differs from radius to start", true, absErr, relErr);
    return false;
  }
  *turns = clockwise ? -p : p;
  return true;
}

bool ArcCentreFromRadius(bool clockwise, double s1, double s2, double e1, double e2, double r, int p,
                         const ArcTolerances &tol, double *c1, double *c2, int *turns, std::string *error) {
  if (e1 == s1 && e2 == s2) {
    *error = "Current point same as end point of arc";
    return false;
  }
  double absR = std::fabs(r);
  double m1 = (e1 + s1) / 2.0, m2 = (e2 + s2) / 2.0;
  double half = std::hypot(m1 - e1, m2 - e2);
  if (!(half - absR <= tol.radius)) {
    *error = "Arc radius too small to reach end point";
    return false;
  }
  if (half / absR > 1 - 1e-12) half = absR; // a half circle written with rounded numbers
  // The centre lies off the chord's midpoint, square to the chord, by √(r² − half²); a positive r
  // with G2 puts it to the right of the chord. Example: start (0,0), end (24,0), r = 13 gives half
  // 12 and offset 5, so the centre is (12,5) for G3 and (12,-5) for G2.
  double theta = std::atan2(e2 - s2, e1 - s1) + ((clockwise == (r > 0)) ? -kHalfPi : kHalfPi);
  double offset = absR * std::cos(std::asin(half / absR));
  *c1 = m1 + offset * std::cos(theta);
  *c2 = m2 + offset * std::sin(theta);
  *turns = clockwise ? -p : p;
  return true;
}

} // namespace kerfo
