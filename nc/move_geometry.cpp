#include "nc/move_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kerfo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kHalfPi = kPi / 2;
// An end angle at most this far past the start angle makes the first turn a full circle
// (as the interpreter takes it for inverse-time feeds).
constexpr double kSameAngle = 1e-12;

bool Finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// asinh(d) / d, 1 at 0.
double AsinhOverArg(double d) { return d == 0 ? 1.0 : std::asinh(d) / d; }

// Length of the path whose radius goes linearly from r0 to r0 + dr while it turns by phi
// radians and rises by phi * c: the integral of sqrt(u^2 + a2) du / k from r0 to r0 + dr
// with k = dr / phi and a2 = k^2 + c^2. The closed form
//   (u sqrt(u^2 + a2) + a2 asinh(u / sqrt(a2))) / (2 k)
// between the two radii is rewritten so that no difference of nearly equal terms is
// formed (the radii are not negative, so every sum below adds terms of one sign):
//   u1 s1 - u0 s0 = dr (s1 + u0 (u1 + u0) / (s1 + s0)),
//   asinh(x1) - asinh(x0) = asinh(D), D = dr (u1 + u0) / (u1 s0 + u0 s1),
// and it stays exact for dr -> 0 (a circle or a helix: phi sqrt(r^2 + c^2)).
double SpiralLength(double r0, double dr, double a2, double phi) {
  double u1 = r0 + dr;
  double s0 = std::sqrt(r0 * r0 + a2), s1 = std::sqrt(u1 * u1 + a2);
  double first = 0.5 * phi * (s1 + r0 * (u1 + r0) / (s1 + s0));
  double denominator = u1 * s0 + r0 * s1;
  if (!(denominator > 0)) return first; // both radii 0: a straight rise, first is its length
  double h = (u1 + r0) / denominator;
  double second = 0.5 * a2 * phi * h * AsinhOverArg(dr * h);
  return first + second;
}

// k and a2 of a valid arc (see SpiralLength), per radian of its sweep.
struct SpiralTerms {
  double theta, dr, a2;
};
SpiralTerms TermsOf(const ArcGeometry &g) {
  double theta = std::fabs(g.sweep);
  double dr = g.endRadius - g.startRadius;
  double k = dr / theta, c = g.rise / theta;
  return {theta, dr, k * k + c * c};
}

Vec3 Lerp(Vec3 a, Vec3 b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

void TakeIn(int axis, double value, Vec3 *min, Vec3 *max) {
  if (!std::isfinite(value)) return;
  (*min)[axis] = std::min((*min)[axis], value);
  (*max)[axis] = std::max((*max)[axis], value);
}

void TakeIn(Vec3 p, Vec3 *min, Vec3 *max) {
  for (int k = 0; k < 3; ++k) TakeIn(k, p[k], min, max);
}

// The extremes of a valid arc in u and v. With the radius r(f) linear in the fraction f
// and the angle a(f) = startAngle + sigma f theta, d/df (r cos a) is proportional to
// A cos(a + psi) and d/df (r sin a) to A sin(a + psi), with A = hypot(k, r) and
// psi = atan2(sigma r, k) (k = dr / theta). h(f) = a(f) + psi(f) is strictly monotone
// (dh/df = sigma theta (1 + k^2 / A^2)), so the extremes are where h crosses a multiple
// m of pi / 2: u extremes at odd m, v extremes at even m, of size r^2 / A from the axis.
// That size grows with r, so on a spiral of many turns only the first and the last four
// crossings can hold the extremes; on a circle of a full turn or more, all four are
// reached.
void TakeInArcExtremes(const ArcGeometry &g, Vec3 *min, Vec3 *max) {
  const PlaneAxes ax = g.axes;
  const double cu = g.centre[ax.u], cv = g.centre[ax.v];
  const double sigma = g.sweep > 0 ? 1.0 : -1.0;
  const double theta = std::fabs(g.sweep), dr = g.endRadius - g.startRadius, k = dr / theta;
  if (dr == 0 && theta >= kTwoPi) {
    const double r = g.startRadius;
    TakeIn(ax.u, cu - r, min, max);
    TakeIn(ax.u, cu + r, min, max);
    TakeIn(ax.v, cv - r, min, max);
    TakeIn(ax.v, cv + r, min, max);
    return;
  }
  auto radius = [&](double f) { return g.startRadius + f * dr; };
  auto h = [&](double f) {
    double psi = dr == 0 ? sigma * kHalfPi : std::atan2(sigma * radius(f), k);
    return g.startAngle + sigma * f * theta + psi;
  };
  double h0 = h(0), h1 = h(1);
  double lo = std::min(h0, h1) / kHalfPi, hi = std::max(h0, h1) / kHalfPi;
  double mFirst = std::ceil(lo), mLast = std::floor(hi);
  for (double m = mFirst; m <= mLast; ++m) {
    if (m > mFirst + 3 && m < mLast - 3) m = mLast - 3; // only the first and the last four
    double target = m * kHalfPi;
    // Bracketed Newton on h(f) = target over [0, 1] (h runs from h0 to h1).
    double fLo = 0, fHi = 1, f = (target - h0) / (h1 - h0);
    if (!(f >= 0 && f <= 1)) f = 0.5;
    for (int it = 0; it < 100; ++it) {
      double value = h(f) - target;
      if ((value > 0) == (sigma > 0))
        fHi = f;
      else
        fLo = f;
      double r = radius(f);
      double slope = sigma * theta * (1 + k * k / (k * k + r * r));
      double next = f - value / slope;
      if (!(next > fLo && next < fHi)) next = 0.5 * (fLo + fHi);
      if (std::fabs(next - f) <= 1e-16) {
        f = next;
        break;
      }
      f = next;
    }
    double r = radius(f), a = g.startAngle + sigma * f * theta;
    double size = r * r / std::hypot(k, r);
    bool uExtreme = std::fmod(std::fabs(m), 2.0) == 1.0;
    if (uExtreme)
      TakeIn(ax.u, cu + std::copysign(size, std::cos(a)), min, max);
    else
      TakeIn(ax.v, cv + std::copysign(size, std::sin(a)), min, max);
  }
}

} // namespace

ArcGeometry ArcOf(Vec3 start, const Move &m) {
  ArcGeometry g;
  g.axes = AxesOf(m.plane);
  if (m.kind != MoveKind::Arc || m.turns == 0) return g;
  if (!Finite(start) || !Finite(m.end) || !Finite(m.centre)) return g;
  const PlaneAxes ax = g.axes;
  const double cu = m.centre[ax.u], cv = m.centre[ax.v];
  // + 0.0 turns a -0 into +0, so that an angle of 180 degrees is always pi.
  const double su = start[ax.u] - cu + 0.0, sv = start[ax.v] - cv + 0.0;
  const double eu = m.end[ax.u] - cu + 0.0, ev = m.end[ax.v] - cv + 0.0;
  const double r0 = std::hypot(su, sv), r1 = std::hypot(eu, ev);
  const double rise = m.end[ax.w] - start[ax.w];
  if (!(r0 > 0) || !(r1 > 0) || !std::isfinite(r0) || !std::isfinite(r1) || !std::isfinite(rise)) return g;

  const double a0 = std::atan2(sv, su), a1 = std::atan2(ev, eu);
  const double sigma = m.turns > 0 ? 1.0 : -1.0;
  double first = sigma * (a1 - a0); // in [-2 pi, 2 pi]
  if (first < 0) first += kTwoPi;
  if (first >= kTwoPi) first -= kTwoPi;
  if (first <= kSameAngle) first += kTwoPi; // the end at the start's angle: a full turn
  const double extraTurns = static_cast<double>(std::llabs(static_cast<long long>(m.turns))) - 1;

  g.startRadius = r0;
  g.endRadius = r1;
  g.startAngle = a0;
  g.sweep = sigma * (first + kTwoPi * extraTurns);
  g.rise = rise;
  g.centre = m.centre;
  g.centre[ax.w] = start[ax.w];
  g.valid = true;
  g.length = ArcLengthTo(g, 1.0);
  if (std::isfinite(g.length) && g.length > 0) return g;
  ArcGeometry invalid;
  invalid.axes = g.axes;
  return invalid;
}

Vec3 ArcPoint(const ArcGeometry &g, double f) {
  const double a = g.startAngle + f * g.sweep;
  const double r = g.startRadius + f * (g.endRadius - g.startRadius);
  Vec3 p;
  p[g.axes.u] = g.centre[g.axes.u] + r * std::cos(a);
  p[g.axes.v] = g.centre[g.axes.v] + r * std::sin(a);
  p[g.axes.w] = g.centre[g.axes.w] + f * g.rise;
  return p;
}

double ArcLengthTo(const ArcGeometry &g, double f) {
  if (!g.valid) return 0.0;
  SpiralTerms t = TermsOf(g);
  return SpiralLength(g.startRadius, f * t.dr, t.a2, f * t.theta);
}

double ArcFractionAtLength(const ArcGeometry &g, double s) {
  if (!g.valid || !(s > 0)) return 0.0;
  if (!(s < g.length)) return 1.0;
  if (g.startRadius == g.endRadius) return s / g.length; // constant speed in the angle
  // Newton on ArcLengthTo(f) = s, kept inside a shrinking bracket; the derivative is
  // theta sqrt(r(f)^2 + a2).
  SpiralTerms t = TermsOf(g);
  double lo = 0, hi = 1, f = s / g.length;
  for (int it = 0; it < 100; ++it) {
    double value = SpiralLength(g.startRadius, f * t.dr, t.a2, f * t.theta) - s;
    if (value == 0) break;
    if (value > 0)
      hi = f;
    else
      lo = f;
    double r = g.startRadius + f * t.dr;
    double next = f - value / (t.theta * std::sqrt(r * r + t.a2));
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    double step = std::fabs(next - f);
    f = next;
    if (step <= 1e-16 * f || hi - lo <= 1e-16 * hi) break;
  }
  return f;
}

double MoveLength(Vec3 start, const Move &m) {
  if (m.kind == MoveKind::Dwell) return 0.0;
  if (m.kind == MoveKind::Arc) {
    ArcGeometry g = ArcOf(start, m);
    if (g.valid) return g.length;
  }
  double d = std::hypot(m.end.x - start.x, m.end.y - start.y, m.end.z - start.z);
  return std::isfinite(d) ? d : 0.0;
}

Vec3 PointAtLength(Vec3 start, const Move &m, const ArcGeometry &arc, double length, double s) {
  if (std::isnan(s)) s = 0;
  if (!(s < length)) return m.end;
  if (!(s > 0)) return start;
  if (arc.valid) return ArcPoint(arc, ArcFractionAtLength(arc, s));
  return Lerp(start, m.end, s / length);
}

Vec3 PointAtLength(Vec3 start, const Move &m, double s) {
  if (m.kind == MoveKind::Dwell) return m.end;
  ArcGeometry arc = ArcOf(start, m);
  double length = arc.valid ? arc.length : MoveLength(start, m);
  return PointAtLength(start, m, arc, length, s);
}

void ExtendBox(Vec3 start, const Move &m, Vec3 *min, Vec3 *max) {
  if (!min || !max) return;
  if (m.kind != MoveKind::Dwell) TakeIn(start, min, max);
  TakeIn(m.end, min, max);
  if (m.kind != MoveKind::Arc) return;
  ArcGeometry g = ArcOf(start, m);
  if (g.valid) TakeInArcExtremes(g, min, max);
}

} // namespace kerfo
