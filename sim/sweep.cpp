// The exact sweep of a tool along a move over the height field (see sweep.h).
//
// Notation used throughout. The tool's tip moves along a path P(s); a node q of the grid
// is cut to F(s) = Pz(s) + h(d(s)) at the position s, d(s) = |q - Pxy(s)|, and to the
// minimum of F over the part of the path swept. Every method below returns F evaluated at
// positions of the path (so never less than the true minimum) and finds the position of
// the minimum exactly or within a proven tolerance.
#include "sim/sweep.h"

#include "nc/move_geometry.h"
#include "sim/worker_pool.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// The vector helpers pass vectors by value; they are always inlined into the code built
// for the instruction set in use.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kerfo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kFloatInf = std::numeric_limits<float>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
// Columns evaluated at once (one buffer of values on the stack; a multiple of 8).
constexpr int kChunk = 256;
// A straight move shorter than this horizontally (length units) is a plunge: the tool's
// axis moves less than this, so the cut it misses is below any tolerance we keep.
constexpr double kTinyLength = 1e-9;
// Nodes within this many columns (rows) of a region's edge are taken in: the method then
// decides, so that no node of the footprint is lost to rounding of the edge.
constexpr double kEdgeCells = 1e-7;
// Largest number of intervals the branch-and-bound examines for one node.
constexpr int kMaxBranchIntervals = 20000;

#define SWEEP_INLINE inline __attribute__((always_inline))

// ---------------------------------------------------------------------------------
// Small vectors of doubles: two lanes for the baseline instruction set, four for AVX2.
// The square root of two lanes is the SSE2 instruction. The four-lane one is AVX's: with
// GCC written as the instruction, since these helpers are only ever inlined into the
// functions built for AVX2 (RunRowsAvx2) and GCC refuses the AVX builtin inside a
// template that is not itself built for AVX (8% of a finishing program's time over two
// halves); other compilers take the two halves.

typedef double d2 __attribute__((vector_size(16)));
typedef double d4 __attribute__((vector_size(32)));

SWEEP_INLINE d2 VSqrt(d2 x) { return __builtin_ia32_sqrtpd(x); }
SWEEP_INLINE d4 VSqrt(const d4 &x) {
#if defined(__GNUC__) && !defined(__clang__)
  d4 r;
  __asm__("vsqrtpd %1, %0" : "=x"(r) : "x"(x));
  return r;
#else
  d2 lo = {x[0], x[1]}, hi = {x[2], x[3]};
  lo = VSqrt(lo);
  hi = VSqrt(hi);
  return d4{lo[0], lo[1], hi[0], hi[1]};
#endif
}
template <class V> SWEEP_INLINE V Splat(double x) { return V{} + x; }

// Float vectors for writing the grid: four lanes for the baseline, eight for AVX2, with
// the lanes' comparison results as bits (the SSE instruction on each half).
typedef float f2 __attribute__((vector_size(8)));
typedef float f4 __attribute__((vector_size(16)));
typedef float f8 __attribute__((vector_size(32)));
typedef int i4 __attribute__((vector_size(16)));
typedef int i8 __attribute__((vector_size(32)));
template <class D> struct FloatLanes;
template <> struct FloatLanes<d2> { using type = f4; };
template <> struct FloatLanes<d4> { using type = f8; };
// Floats as many as the double lanes (half of FloatLanes).
template <class V> struct NarrowLanes;
template <> struct NarrowLanes<d2> { using type = f2; };
template <> struct NarrowLanes<d4> { using type = f4; };
SWEEP_INLINE int MaskBits(const i4 &m) { return __builtin_ia32_movmskps(reinterpret_cast<f4>(m)); }
SWEEP_INLINE int MaskBits(const i8 &m) {
  const i4 lo = __builtin_shufflevector(m, m, 0, 1, 2, 3), hi = __builtin_shufflevector(m, m, 4, 5, 6, 7);
  return MaskBits(lo) | MaskBits(hi) << 4;
}
// Joins two halves into a whole float vector.
SWEEP_INLINE f4 Join(const f2 &a, const f2 &b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3); }
SWEEP_INLINE f8 Join(const f4 &a, const f4 &b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}
template <class V> SWEEP_INLINE V VMax(const V &a, const V &b) { return a > b ? a : b; }
template <class V> SWEEP_INLINE V VMin(const V &a, const V &b) { return a < b ? a : b; }
template <class V> SWEEP_INLINE V Lanes() {
  V v;
  for (size_t i = 0; i < sizeof(V) / sizeof(double); ++i) v[i] = static_cast<double>(i);
  return v;
}
// Writes the lanes of `value` that are not past `n` as floats; lanes whose `keep` is
// false become +infinity (the node is out of reach).
template <class V, class M> SWEEP_INLINE void Store(float *out, int n, const V &value, const M &keep) {
  constexpr int L = sizeof(V) / sizeof(double);
  const V v = keep ? value : Splat<V>(kInf);
  if (n >= L) {
    const auto f = __builtin_convertvector(v, typename NarrowLanes<V>::type);
    std::memcpy(out, &f, sizeof f);
    return;
  }
  for (int l = 0; l < n; ++l) out[l] = static_cast<float>(v[l]);
}

// ---------------------------------------------------------------------------------
// Intervals of a row.

struct Span {
  double lo = kInf, hi = -kInf; // world-relative x interval (empty when lo > hi)
  bool empty() const { return !(lo <= hi); }
  void take(double a, double b) {
    if (!(a <= b)) return;
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  void clip(double a, double b) {
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  }
};

// {X : a X + b in [lo, hi]}.
SWEEP_INLINE Span LinearSpan(double a, double b, double lo, double hi) {
  Span s;
  if (a > 0) {
    s.lo = (lo - b) / a;
    s.hi = (hi - b) / a;
  } else if (a < 0) {
    s.lo = (hi - b) / a;
    s.hi = (lo - b) / a;
  } else if (b >= lo && b <= hi) {
    s.lo = -kInf;
    s.hi = kInf;
  }
  if (std::isnan(s.lo) || std::isnan(s.hi)) s = Span();
  return s;
}

// The same with 1 / a given (a != 0), for spans computed on every row.
SWEEP_INLINE Span LinearSpanInv(double a, double inv, double b, double lo, double hi) {
  if (a == 0) return LinearSpan(a, b, lo, hi);
  Span s;
  if (a > 0) {
    s.lo = (lo - b) * inv;
    s.hi = (hi - b) * inv;
  } else {
    s.lo = (hi - b) * inv;
    s.hi = (lo - b) * inv;
  }
  if (std::isnan(s.lo) || std::isnan(s.hi)) s = Span();
  return s;
}

SWEEP_INLINE Span Intersect(Span a, Span b) {
  a.clip(b.lo, b.hi);
  return a;
}

// The chord of a disc of radius R about (cx, 0) on the line Y.
SWEEP_INLINE Span Chord(double cx, double Y, double R) {
  Span s;
  double w2 = R * R - Y * Y;
  if (w2 < 0) return s;
  double w = std::sqrt(w2);
  s.lo = cx - w;
  s.hi = cx + w;
  return s;
}

// ---------------------------------------------------------------------------------
// Paths for the general minimisation: a line A + t D (t in [ta, tb]) or an arc by the
// fraction of its sweep, with bounds on its derivatives in the parameter.

struct PathPoint {
  double x, y, z;    // position
  double dx, dy, dz; // derivative in the parameter
};

struct PathGeo {
  bool arc = false;
  Vec3 a, d;     // line
  ArcGeometry g; // arc
  double ta = 0, tb = 1;
  double xySpeed = 0; // bound on |d(x, y)/dt| over [ta, tb]
  double zSpeed = 0;  // bound on |dz/dt|
  double accel = 0;   // bound on the second derivatives |d2(x, y)/dt2| and |d2z/dt2|

  PathPoint at(double t) const {
    PathPoint p;
    if (!arc) {
      p.x = a.x + t * d.x;
      p.y = a.y + t * d.y;
      p.z = a.z + t * d.z;
      p.dx = d.x;
      p.dy = d.y;
      p.dz = d.z;
      return p;
    }
    const double ang = g.startAngle + t * g.sweep;
    const double dr = g.endRadius - g.startRadius;
    const double r = g.startRadius + t * dr;
    const double c = std::cos(ang), s = std::sin(ang);
    double w[3], dw[3];
    w[g.axes.u] = g.centre[g.axes.u] + r * c;
    w[g.axes.v] = g.centre[g.axes.v] + r * s;
    w[g.axes.w] = g.centre[g.axes.w] + t * g.rise;
    dw[g.axes.u] = dr * c - r * g.sweep * s;
    dw[g.axes.v] = dr * s + r * g.sweep * c;
    dw[g.axes.w] = g.rise;
    p.x = w[0];
    p.y = w[1];
    p.z = w[2];
    p.dx = dw[0];
    p.dy = dw[1];
    p.dz = dw[2];
    return p;
  }
};

PathGeo LinePath(Vec3 a, Vec3 b) {
  PathGeo p;
  p.a = a;
  p.d = b - a;
  p.xySpeed = std::hypot(p.d.x, p.d.y);
  p.zSpeed = std::fabs(p.d.z);
  return p;
}

PathGeo ArcPath(const ArcGeometry &g, double fa, double fb) {
  PathGeo p;
  p.arc = true;
  p.g = g;
  p.ta = fa;
  p.tb = fb;
  const double dr = g.endRadius - g.startRadius;
  const double rmax = std::max(g.startRadius + fa * dr, g.startRadius + fb * dr);
  const double sw = std::fabs(g.sweep);
  const double inPlane = std::hypot(dr, rmax * sw); // |d(u, v)/dt|
  if (g.axes.w == 2) {
    p.xySpeed = inPlane;
    p.zSpeed = std::fabs(g.rise);
  } else {
    p.xySpeed = std::hypot(inPlane, g.rise);
    p.zSpeed = inPlane;
  }
  p.accel = sw * std::hypot(2 * dr, rmax * sw);
  // Rounding of the bounds: a little room.
  p.xySpeed *= 1 + 1e-12;
  p.zSpeed *= 1 + 1e-12;
  p.accel *= 1 + 1e-12;
  return p;
}

// The product of [a0, a1] and [b0, b1], with 0 x infinity taken as 0 (a factor that is
// exactly 0 makes the product 0 whatever the other is).
void IntervalProduct(double a0, double a1, double b0, double b1, double *lo, double *hi) {
  auto m = [](double x, double y) { return (x == 0 || y == 0) ? 0.0 : x * y; };
  const double p[4] = {m(a0, b0), m(a0, b1), m(a1, b0), m(a1, b1)};
  *lo = std::min(std::min(p[0], p[1]), std::min(p[2], p[3]));
  *hi = std::max(std::max(p[0], p[1]), std::max(p[2], p[3]));
}

// The minimum of F(t) = z(t) + h(|q - xy(t)|) over the path, or `best` when F never gets
// below it (so a node that the move cannot lower costs little).
//
// A branch-and-bound over t, best first. For an interval I = [a, b] with midpoint m and
// half-width delta, with v = xySpeed, w = zSpeed, c = accel:
//   z on I   >= max(z(m) - w delta, z(m) - |z'(m)| delta - c delta^2 / 2),
//   d^2 on I within D2(m) +- (2 |N(m)| delta + K delta^2), and d within d(m) +- v delta,
// where N = (xy - q) . xy' = (d^2)' / 2 and K = v^2 + dmax c bounds |N'| = |xy'|^2 +
// (xy - q) . xy''. So on I
//   F >= zlo + min{ h(d) : d in [dlo, dhi] }                                      (1)
// with the profile's exact minimum over the distances I can reach. Where h is
// continuous over those distances and I stays within the tool's radius, F is Lipschitz
// on I with F' = z' + h'(d) N / d almost everywhere, enclosed by
//   z'(I) in z'(m) +- c delta,  N(I) in N(m) +- K delta,  h'(I) in the profile's slopes,
// so F'(I) lies in [lo, hi]: when lo > 0 the minimum on I is F(a), when hi < 0 it is
// F(b), and otherwise F >= F(m) - max(|lo|, |hi|) delta                           (2)
// by the mean value theorem. The interval of the lowest bound is split first; the search
// ends when every bound left reaches the best value found less 1e-10. Near a smooth
// minimum (2) is tight to O(delta^2); near a kink or the edge of the footprint the
// second-order enclosures of z and d keep (1) within O(delta) of F with only the
// neighbourhood of the minimiser left at each level, down to 1e-13 of the range. The
// result is the least F evaluated: within 1e-10 of the true minimum (beyond rounding)
// unless the limit of intervals examined is reached (not met on any tool and path we know
// of; then the result is still a value F takes, the best of the most promising
// intervals). `heap` is scratch space, reused from node to node.
struct BranchInterval {
  double a, b, fa, fb, fm, lower;
};

// The parts of the path's parameter range from which the tool can reach the node
// (supersets: outside them the node is out of reach). Lines: the positions within
// sqrt(R^2 - e^2) of the node's foot. Circles in XY: the angles within acos((Q^2 + r^2 -
// R^2) / (2 Q r)) of the node's, on a helix only in the last turn in the falling
// direction (F rises by the helix's pitch per turn the other way); spirals in XY the
// same with the least of that bound over the radii. Circles in XZ and YZ: the angles
// where the in-plane horizontal coordinate stays within R of the node's, and, on a helix,
// the part where the other horizontal coordinate does. Anything else: the whole range.
// Returns the number of windows (at most `max`), sorted and disjoint.
int ReachWindows(const PathGeo &p, double R, double qx, double qy, double *lo, double *hi, int max) {
  int n = 0;
  double t0 = p.ta, t1 = p.tb;
  auto add = [&](double a, double b) {
    a = std::max(a, t0);
    b = std::min(b, t1);
    if (!(a <= b) || n == max) return;
    lo[n] = a;
    hi[n] = b;
    ++n;
  };
  const double pad = 1e-12;
  if (!p.arc) {
    const double L2 = p.d.x * p.d.x + p.d.y * p.d.y;
    if (!(L2 > 0)) {
      add(t0, t1);
      return n;
    }
    const double ex = qx - p.a.x, ey = qy - p.a.y;
    const double tc = (ex * p.d.x + ey * p.d.y) / L2;
    const double e2 = (ex * p.d.y - ey * p.d.x) * (ex * p.d.y - ey * p.d.x) / L2;
    if (e2 > R * R) return 0;
    const double half = std::sqrt((R * R - e2) / L2);
    add(tc - half - pad, tc + half + pad);
    return n;
  }
  const ArcGeometry &g = p.g;
  const double dr = g.endRadius - g.startRadius;
  const bool circle = std::fabs(dr) <= 1e-12 * std::max(1.0, g.startRadius);
  // Angle windows [base - half, base + half] + 2 pi k, as parameter windows.
  auto angleWindows = [&](double base, double half, std::pair<double, double> *out, int *count) {
    const double a0 = g.startAngle + t0 * g.sweep, a1 = g.startAngle + t1 * g.sweep;
    const double alo = std::min(a0, a1), ahi = std::max(a0, a1);
    const double k0 = std::ceil((alo - base - half) / kTwoPi), k1 = std::floor((ahi - base + half) / kTwoPi);
    if (k1 - k0 > 30) return false;
    for (double k = k0; k <= k1; ++k) {
      const double c = base + k * kTwoPi;
      double f0 = (c - half - g.startAngle) / g.sweep, f1 = (c + half - g.startAngle) / g.sweep;
      if (f0 > f1) std::swap(f0, f1);
      out[(*count)++] = {f0 - pad, f1 + pad};
    }
    return true;
  };
  std::pair<double, double> wins[80];
  int count = 0;
  if (g.axes.w == 2) {
    if (circle && g.rise != 0) {
      // Only the last turn in the falling direction.
      const double turn = kTwoPi / std::fabs(g.sweep);
      if (g.rise < 0)
        t0 = std::max(t0, t1 - turn);
      else
        t1 = std::min(t1, t0 + turn);
    }
    const double X = qx - g.centre.x, Y = qy - g.centre.y;
    const double q = std::hypot(X, Y);
    const double ra = g.startRadius + t0 * dr, rb = g.startRadius + t1 * dr;
    const double rmin = std::min(ra, rb), rmax = std::max(ra, rb);
    if (q - rmax > R || rmin - q > R) return 0;
    if (!(q > 0)) {
      add(t0, t1);
      return n;
    }
    auto bound = [&](double r) { return (q * q + r * r - R * R) / (2 * q * r); };
    double c = std::min(bound(rmin), bound(rmax));
    const double rs = std::sqrt(std::max(0.0, q * q - R * R));
    if (rs > rmin && rs < rmax) c = std::min(c, bound(rs));
    if (!(c > -1)) {
      add(t0, t1);
      return n;
    }
    if (c > 1) return 0;
    if (!angleWindows(std::atan2(Y, X), std::acos(c), wins, &count)) {
      add(t0, t1);
      return n;
    }
  } else {
    // The horizontal in-plane axis (v for XZ, u for YZ) and the horizontal normal w.
    const bool alongU = g.axes.u != 2;
    const int h = alongU ? g.axes.u : g.axes.v;
    const double qh = h == 0 ? qx : qy, qw = g.axes.w == 0 ? qx : qy;
    if (g.rise != 0) {
      double f0 = (qw - R - g.centre[g.axes.w]) / g.rise, f1 = (qw + R - g.centre[g.axes.w]) / g.rise;
      if (f0 > f1) std::swap(f0, f1);
      t0 = std::max(t0, f0 - pad);
      t1 = std::min(t1, f1 + pad);
      if (t0 > t1) return 0;
    } else if (std::fabs(g.centre[g.axes.w] - qw) > R) {
      return 0;
    }
    if (!circle) {
      add(t0, t1);
      return n;
    }
    // cos (or sin) of the angle within [c1, c2].
    const double r = g.startRadius;
    const double c1 = (qh - g.centre[h] - R) / r, c2 = (qh - g.centre[h] + R) / r;
    if (c1 > 1 || c2 < -1) return 0;
    if (c1 <= -1 && c2 >= 1) {
      add(t0, t1);
      return n;
    }
    const double A1 = std::acos(std::min(c2, 1.0)), A2 = std::acos(std::max(c1, -1.0));
    const double shift = alongU ? 0 : kPi / 2; // sin a = cos(a - pi / 2)
    if (!angleWindows(shift + (A1 + A2) / 2, (A2 - A1) / 2, wins, &count) ||
        !angleWindows(shift - (A1 + A2) / 2, (A2 - A1) / 2, wins, &count)) {
      add(t0, t1);
      return n;
    }
  }
  std::sort(wins, wins + count);
  for (int i = 0; i < count; ++i) {
    double a = std::max(wins[i].first, t0), b = std::min(wins[i].second, t1);
    if (!(a <= b)) continue;
    if (n > 0 && a <= hi[n - 1]) {
      hi[n - 1] = std::max(hi[n - 1], b);
      continue;
    }
    add(a, b);
  }
  return n;
}

double MinOverPath(const PathGeo &p, const ToolProfile &prof, double qx, double qy, double best,
                   std::vector<BranchInterval> &heap) {
  using Interval = BranchInterval;
  const double radius = prof.radius();
  const double v = p.xySpeed, w = p.zSpeed, c = p.accel;
  const double tol = 1e-10;
  const double minWidth = (p.tb - p.ta) * 1e-13;
  int size = 0, made = 0;
  auto value = [&](const PathPoint &pt) {
    const double d = std::hypot(pt.x - qx, pt.y - qy);
    return d <= radius ? pt.z + prof.height(d) : kInf;
  };
  auto push = [&](const Interval &iv) {
    if (static_cast<size_t>(size) == heap.size()) heap.resize(2 * heap.size() + 64);
    int i = size++;
    while (i > 0) {
      const int parent = (i - 1) / 2;
      if (!(heap[parent].lower > iv.lower)) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = iv;
  };
  auto pop = [&] {
    const Interval top = heap[0];
    const Interval last = heap[--size];
    int i = 0;
    for (;;) {
      int child = 2 * i + 1;
      if (child >= size) break;
      if (child + 1 < size && heap[child + 1].lower < heap[child].lower) ++child;
      if (!(heap[child].lower < last.lower)) break;
      heap[i] = heap[child];
      i = child;
    }
    if (size > 0) heap[i] = last;
    return top;
  };
  // Evaluates the interval's midpoint and bounds; pushes it unless it is settled.
  auto examine = [&](double a, double b, double fa, double fb) {
    ++made;
    const double half = (b - a) / 2, mid = a + half;
    const PathPoint pm = p.at(mid);
    const double ex = pm.x - qx, ey = pm.y - qy;
    const double d2 = ex * ex + ey * ey, dm = std::sqrt(d2);
    const double fm = dm <= radius ? pm.z + prof.height(dm) : kInf;
    best = std::min(best, fm);
    const double n = ex * pm.dx + ey * pm.dy;
    const double dmax = dm + half * v;
    const double k = v * v + dmax * c;
    const double spread = 2 * std::fabs(n) * half + k * half * half;
    const double dlo = std::max({0.0, dm - half * v, std::sqrt(std::max(0.0, d2 - spread))});
    const double dhi = std::min(dmax, std::sqrt(d2 + spread));
    if (dlo > radius) return;
    const double zlo = std::max(pm.z - w * half, pm.z - std::fabs(pm.dz) * half - 0.5 * c * half * half);
    double lower = zlo + prof.minHeight(dlo, std::min(dhi, radius));
    if (!(lower < best - tol)) return;
    if (dhi <= radius) {
      const SlopeRange sr = prof.slopeRange(dlo, dhi);
      if (sr.continuous) {
        double dplo = -v, dphi = v;
        if (dlo > 0) {
          const double nlo = n - k * half, nhi = n + k * half;
          dplo = std::max(dplo, nlo / (nlo >= 0 ? dhi : dlo));
          dphi = std::min(dphi, nhi / (nhi >= 0 ? dlo : dhi));
        }
        double plo, phi;
        IntervalProduct(sr.lo, sr.hi, dplo, dphi, &plo, &phi);
        const double flo = pm.dz - half * c + plo, fhi = pm.dz + half * c + phi;
        if (flo > 0) {
          best = std::min(best, fa);
          return;
        }
        if (fhi < 0) {
          best = std::min(best, fb);
          return;
        }
        const double slope = std::max(std::fabs(flo), std::fabs(fhi));
        if (std::isfinite(slope)) lower = std::max(lower, fm - slope * half);
        if (!(lower < best - tol)) return;
      }
    }
    if (b - a <= minWidth) return;
    push({a, b, fa, fb, fm, lower});
  };
  double wlo[32], whi[32];
  const int windows = ReachWindows(p, radius, qx, qy, wlo, whi, 32);
  for (int i = 0; i < windows; ++i) {
    const double fa = value(p.at(wlo[i])), fb = value(p.at(whi[i]));
    best = std::min(best, std::min(fa, fb));
    examine(wlo[i], whi[i], fa, fb);
  }
  while (size > 0 && made < kMaxBranchIntervals) {
    const Interval iv = pop();
    if (!(iv.lower < best - tol)) break;
    const double mid = 0.5 * (iv.a + iv.b);
    examine(iv.a, mid, iv.fa, iv.fm);
    examine(mid, iv.b, iv.fm, iv.fb);
  }
  return best;
}

// ---------------------------------------------------------------------------------
// What one piece of work cuts and how.

enum class Eval : uint8_t {
  Fill,       // a constant height over exactly the region (flat tool at a constant height)
  LineFlat,   // flat tool on a straight move that climbs or descends
  LineBall,   // ball on a straight move
  LineCone,   // V-bit on a straight move
  LineConvex, // other convex profiles on a straight move
  DiscBall,   // the profile's stamp at a point
  DiscCone,
  DiscProfile,
  ArcLevel,  // profiles other than flat on a circle in XY at a constant height
  ArcCircle, // circles and helices in XY, profiles of axis-centred pieces
  Generic,   // the branch-and-bound
};

enum class Region : uint8_t {
  Capsule, // nodes within R of a segment (line items cut whole)
  Band,    // a segment's band: |e| <= R and the position along it in [ta, tb]
  Disc,    // nodes within R of a point, optionally beyond up to two half-planes
  Annulus, // a ring about a centre, clipped to a box
  Sector,  // nodes within R of a circular arc in XY: the ring's part in the arc's sector and
           // the discs about its ends
  Box,     // a box
};

struct Item {
  Eval eval = Eval::Generic;
  Region region = Region::Box;
  int rowLo = 0, rowHi = -1;                         // node rows the region reaches, clipped to the grid
  double boxX0 = 0, boxX1 = 0, boxY0 = 0, boxY1 = 0; // region's box (world)
  double pathY0 = 0, pathY1 = 0;                     // y range of the path itself
  double pathX0 = 0, pathX1 = 0;                     // x range of the path (lines and discs)
  int colLo = 0, colHi = -1;                         // node columns the region reaches
  // Cut column by column: the item's geometry is mirrored about x = y (see Transpose).
  bool transposed = false;
  double zMin = 0;  // lowest tip height along the path
  double nodes = 0; // estimated nodes in the region

  // Lines: start A (x, y, z), the end B relative to A, the unit horizontal direction,
  // the horizontal length, the slope k = dz per horizontal length.
  double ax = 0, ay = 0, az = 0, bx = 0, by = 0, bz = 0;
  double ux = 1, uy = 0, len = 0, k = 0;
  double iux = 1, iuy = 0;     // 1 / ux and 1 / uy (0 where the component is 0)
  double ta = 0, tb = 0;       // region along the line (Capsule: 0..len; Band: the band)
  double kappa = 0;            // ball: k / sqrt(1 + k^2)
  int coneMode = 0;            // cone: 0 |k| >= slope, 1 k == 0, 2 otherwise
  double coneA = 0, coneB = 0; // cone: k / sqrt(m^2 - k^2), m / sqrt(m^2 - k^2)

  // Discs: centre (ax, ay), height az; half-planes px X + py Y >= pc about the centre.
  int planes = 0;
  double px[2] = {0, 0}, py[2] = {0, 0}, pc[2] = {0, 0};

  // Circles in XY: centre, radius, angle range [th0, th1] (increasing), z = z0 + gamma
  // (theta - th0); the range reduced to the turn that holds the minimum (helices)
  // [rth0, rth1] with its ends' cosines and sines; the end points relative to the centre.
  double cx = 0, cy = 0, r = 0, th0 = 0, th1 = 0, z0 = 0, gamma = 0;
  double rth0 = 0, rth1 = 0, rc0 = 1, rs0 = 0, rc1 = 1, rs1 = 0;
  double pax = 0, pay = 0, pbx = 0, pby = 0;
  double ringIn = 0, ringOut = 0;        // annulus radii
  int sectorMode = 0;                    // 0 full turn, 1 up to a half turn, 2 more
  double sx = 1, sy = 0, ex = 1, ey = 0; // start and end directions

  // Generic: the path, held apart (items are copied in batches of thousands; few are
  // Generic).
  std::shared_ptr<const PathGeo> path;
};

// The grid and the tool, shared by every piece of work of one call.
struct Context {
  TriangleZBuffer *grid = nullptr;
  GridPlacement place;
  const ToolProfile *prof = nullptr;
  int width = 0, height = 0;
  double radius = 0;
  double dx = 1, dy = 1; // node spacing
};

// Per row of the work: the removed depth x cells and the lowered columns.
struct RowAcc {
  double sum = 0;
  int c0 = INT_MAX, c1 = -1;
};

// The rows a y range reaches (clipped to the grid; empty when r0 > r1).
void RowsOf(const Context &ctx, double y0, double y1, int *r0, int *r1) {
  const double a = (y0 - ctx.place.yMin) * ctx.place.scaleY - kEdgeCells;
  const double b = (y1 - ctx.place.yMin) * ctx.place.scaleY + kEdgeCells;
  const double lo = std::ceil(std::clamp(a, -1.0, static_cast<double>(ctx.height)));
  const double hi = std::floor(std::clamp(b, -1.0, static_cast<double>(ctx.height)));
  *r0 = std::max(0, static_cast<int>(lo));
  *r1 = std::min(ctx.height - 1, static_cast<int>(hi));
}

// The columns of a world x interval.
SWEEP_INLINE void ColumnsOf(const Context &ctx, double x0, double x1, int *c0, int *c1) {
  const double a = (x0 - ctx.place.xMin) * ctx.place.scaleX - kEdgeCells;
  const double b = (x1 - ctx.place.xMin) * ctx.place.scaleX + kEdgeCells;
  const double lo = std::ceil(std::clamp(a, -1.0, static_cast<double>(ctx.width)));
  const double hi = std::floor(std::clamp(b, -1.0, static_cast<double>(ctx.width)));
  *c0 = std::max(0, static_cast<int>(lo));
  *c1 = std::min(ctx.width - 1, static_cast<int>(hi));
}

void FinishBox(const Context &ctx, Item &it) {
  RowsOf(ctx, it.boxY0, it.boxY1, &it.rowLo, &it.rowHi);
  ColumnsOf(ctx, it.boxX0, it.boxX1, &it.colLo, &it.colHi);
  it.nodes = it.rowHi >= it.rowLo && it.colHi >= it.colLo
                 ? static_cast<double>(it.rowHi - it.rowLo + 1) * (it.colHi - it.colLo + 1)
                 : 0;
}

// ---------------------------------------------------------------------------------
// Column by column.
//
// Each row an item reaches costs a fixed amount (its span, its bound, a pass over the
// nodes) before any node is cut, so an item much taller than wide (a short move along
// x, such as the 0.1 mm segments of a finishing path, and the joints between them) is
// cheaper cut column by column. The sweep's formulas are symmetric in x and y: mirrored
// about x = y (x and y of every point, direction and box swapped; the distance e from
// the line changes sign, and only its square or magnitude counts), a line or disc item
// cuts the mirrored grid as it cut the real one, so a column of the grid is cut as a row
// of the mirror: the same formulas at the same nodes give the same heights.

// The mirror of the grid's placement (rows become columns).
Context TransposedContext(const Context &ctx) {
  Context t = ctx;
  std::swap(t.place.xMin, t.place.yMin);
  std::swap(t.place.scaleX, t.place.scaleY);
  std::swap(t.width, t.height);
  std::swap(t.dx, t.dy);
  return t;
}

// Whether an item is cut column by column: lines and discs with the closed-form kernels
// whose box is at most 8 nodes wide and at least twice as tall as wide.
bool CutByColumns(const Item &it) {
  if (it.transposed || it.rowLo > it.rowHi) return false;
  if (it.region != Region::Capsule && it.region != Region::Band && it.region != Region::Disc) return false;
  switch (it.eval) {
  case Eval::Fill:
  case Eval::LineFlat:
  case Eval::LineBall:
  case Eval::LineCone:
  case Eval::DiscBall:
  case Eval::DiscCone:
    break;
  default:
    return false;
  }
  const long long cols = static_cast<long long>(it.colHi) - it.colLo + 1,
                  rows = static_cast<long long>(it.rowHi) - it.rowLo + 1;
  return cols <= 8 && 2 * cols <= rows;
}

// Mirrors the item's geometry about x = y; its rows and columns stay the grid's.
void Transpose(Item &it) {
  std::swap(it.ax, it.ay);
  std::swap(it.bx, it.by);
  std::swap(it.ux, it.uy);
  std::swap(it.iux, it.iuy);
  std::swap(it.boxX0, it.boxY0);
  std::swap(it.boxX1, it.boxY1);
  std::swap(it.pathX0, it.pathY0);
  std::swap(it.pathX1, it.pathY1);
  for (int p = 0; p < 2; ++p) std::swap(it.px[p], it.py[p]);
  it.transposed = true;
}

// ---------------------------------------------------------------------------------
// Profiles at a distance: the exact shapes inline, the rest through the profile.

double SlopeAt(const ToolProfile &prof, double d) { return prof.slopeRange(d, d).hi; }

// The lowest the profile gets at distances d..R (the cut a row at distance d from the
// whole path can get at best, above the path's lowest tip).
SWEEP_INLINE double LowestFrom(const ToolProfile &prof, double d) {
  const double R = prof.radius();
  if (d > R) return kInf;
  switch (prof.exact()) {
  case ToolProfile::Exact::Flat:
    return 0;
  case ToolProfile::Exact::Ball:
    return d * d / (R + std::sqrt(std::max(0.0, R * R - d * d)));
  case ToolProfile::Exact::Cone:
    return std::max(0.0, prof.coneSlope() * (d - prof.tipRadius()));
  default:
    return prof.minHeight(d, R);
  }
}

// ---------------------------------------------------------------------------------
// Straight moves.
//
// Take the move's horizontal direction u (unit), its horizontal length L and its slope
// k = dz / L; the tip is at A + sigma (u, k) for sigma in [0, L]. For a node q let
// tq = (q - A) . u be its position along the move and e its distance from the move's
// line. With the offset tau = tq - sigma of the node ahead of the tip,
//   d^2 = tau^2 + e^2,   F = Az + k tq - k tau + h(sqrt(tau^2 + e^2)),
// and the tool reaches the node where |tau| <= rho = sqrt(R^2 - e^2). So the cut is
//   F* = Az + k tq + min over tau in [lo, hi] of g(tau),  g(tau) = -k tau + h(sqrt(tau^2 + e^2)),
//   lo = max(tq - L, -rho),  hi = min(tq, rho)   (empty interval: not reached).
// d(tau) = sqrt(tau^2 + e^2) is convex; for a convex non-decreasing h the composition is
// convex, so g is convex and its minimum over [lo, hi] is g at its global minimiser tau*
// (over [-rho, rho]) clamped into [lo, hi]. The minimisers:
//   flat  (h = 0):              g = -k tau: tau* = +rho for k > 0, -rho for k < 0, any for k = 0;
//   ball  (h = R - sqrt(R^2 - d^2)): g = -k tau - sqrt(rho^2 - tau^2),
//         g' = -k + tau / sqrt(rho^2 - tau^2) = 0  =>  tau* = k rho / sqrt(1 + k^2);
//   cone  (h = m max(0, d - t)): on the cone (d > t) g' = -k + m tau / d = 0 gives
//         tau / d = k / m, possible when |k| < m: tau_s = k |e| / sqrt(m^2 - k^2) at
//         d_s = m |e| / sqrt(m^2 - k^2); when d_s <= t that point lies on the flat tip,
//         where g = -k tau falls toward the tip's edge, so tau* = sign(k) sqrt(t^2 - e^2);
//         k = 0: tau* = 0; |k| >= m: g is monotone (g' has the sign of -k), tau* = +-rho;
//   other convex profiles: g' = -k + h'(d) tau / d is non-decreasing; its root is found by
//         a safeguarded Newton iteration inside a bracket where g' changes sign.

void MakeLineConstants(const ToolProfile &prof, Item &it) {
  const double k = it.k;
  if (prof.exact() == ToolProfile::Exact::Ball) {
    it.kappa = k / std::sqrt(1 + k * k);
    if (!std::isfinite(it.kappa)) it.kappa = k > 0 ? 1 : -1;
  } else if (prof.exact() == ToolProfile::Exact::Cone) {
    const double m = prof.coneSlope();
    if (std::fabs(k) >= m) {
      it.coneMode = 0;
    } else if (k == 0) {
      it.coneMode = 1;
    } else {
      const double q = std::sqrt(m * m - k * k);
      it.coneMode = 2;
      it.coneA = k / q;
      it.coneB = m / q;
    }
  }
}

// The item's path ranges and box for a path from (x0, y0) to (x1, y1) in the plane: the
// box reaches the tool's radius beyond the path.
void SetPathBox(const Context &ctx, Item &it, double x0, double y0, double x1, double y1) {
  const double R = ctx.radius;
  it.pathX0 = std::min(x0, x1);
  it.pathX1 = std::max(x0, x1);
  it.pathY0 = std::min(y0, y1);
  it.pathY1 = std::max(y0, y1);
  it.boxX0 = it.pathX0 - R;
  it.boxX1 = it.pathX1 + R;
  it.boxY0 = it.pathY0 - R;
  it.boxY1 = it.pathY1 + R;
}

// The direction of a line item from its vector (bx, by) of horizontal length len > 0.
void SetDirection(Item &it, double len) {
  it.len = len;
  it.ux = it.bx / len;
  it.uy = it.by / len;
  it.iux = it.ux != 0 ? 1 / it.ux : 0;
  it.iuy = it.uy != 0 ? 1 / it.uy : 0;
}

Item DiscItem(const Context &ctx, double x, double y, double z) {
  Item it;
  it.region = Region::Disc;
  it.ax = x;
  it.ay = y;
  it.az = z;
  it.zMin = z;
  switch (ctx.prof->exact()) {
  case ToolProfile::Exact::Flat:
    it.eval = Eval::Fill;
    break;
  case ToolProfile::Exact::Ball:
    it.eval = Eval::DiscBall;
    break;
  case ToolProfile::Exact::Cone:
    it.eval = Eval::DiscCone;
    break;
  default:
    it.eval = Eval::DiscProfile;
  }
  SetPathBox(ctx, it, x, y, x, y);
  FinishBox(ctx, it);
  return it;
}

// boxed: computes the item's rows and columns (FinishBox); a caller that changes the
// region first (MakeBand) passes false.
Item LineItem(const Context &ctx, Vec3 a, Vec3 b, bool boxed = true) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  double len = std::sqrt(dx * dx + dy * dy);
  if (!std::isfinite(len) || (len < 1e-150 && (dx != 0 || dy != 0)))
    len = std::hypot(dx, dy); // the squares overflowed or underflowed
  if (!(len > kTinyLength)) return DiscItem(ctx, a.x, a.y, std::min(a.z, b.z));
  const ToolProfile &prof = *ctx.prof;
  Item it;
  it.region = Region::Capsule;
  it.ax = a.x;
  it.ay = a.y;
  it.az = a.z;
  it.bx = dx;
  it.by = dy;
  it.bz = b.z;
  SetDirection(it, len);
  it.k = dz / len;
  it.ta = 0;
  it.tb = len;
  it.zMin = std::min(a.z, b.z);
  switch (prof.exact()) {
  case ToolProfile::Exact::Flat:
    it.eval = it.k == 0 ? Eval::Fill : Eval::LineFlat;
    break;
  case ToolProfile::Exact::Ball:
    it.eval = Eval::LineBall;
    break;
  case ToolProfile::Exact::Cone:
    it.eval = Eval::LineCone;
    break;
  default:
    it.eval = prof.convex() ? Eval::LineConvex : Eval::Generic;
  }
  MakeLineConstants(prof, it);
  if (it.eval == Eval::Generic) it.path = std::make_shared<const PathGeo>(LinePath(a, b));
  SetPathBox(ctx, it, a.x, a.y, b.x, b.y);
  if (boxed) FinishBox(ctx, it);
  return it;
}

double LineFormula(const Item &it, double tq, double tc, double e, const ToolProfile &prof) {
  const double d = std::min(std::hypot(tc, e), prof.radius());
  return it.az + it.k * (tq - tc) + prof.height(d);
}

// Convex profiles other than the exact shapes (see above): the minimiser of
// g(tau) = -k tau + h(sqrt(tau^2 + e^2)) over [lo, hi]. g' is non-decreasing, so the
// minimum is at lo when g'(lo) >= 0, at hi when g'(hi) <= 0, and otherwise at the root of
// g' inside the bracket, found by Newton steps (g'' = h''(d) tau^2 / d^2 + h'(d) e^2 / d^3,
// the profile's second derivative from its pieces) that fall back to bisection whenever
// they leave the bracket or do not halve it. The result is the lower of F at the two
// ends of the final bracket, whose width is below 1e-13 of the move's scale, so F is
// within |g'| x width of its minimum.
double MinConvexLine(const Item &it, const ToolProfile &prof, double X, double Y) {
  const double R = prof.radius();
  const double tq = X * it.ux + Y * it.uy, e = Y * it.ux - X * it.uy;
  const double rho2 = R * R - e * e;
  if (rho2 < 0) return kInf;
  const double rho = std::sqrt(rho2);
  double lo = std::max(tq - it.len, -rho), hi = std::min(tq, rho);
  if (lo > hi) return kInf;
  if (it.k == 0) {
    // g = h(sqrt(tau^2 + e^2)) is smallest at tau = 0 (h non-decreasing).
    return LineFormula(it, tq, std::clamp(0.0, lo, hi), e, prof);
  }
  auto slope = [&](double t, double *second) {
    const double d = std::hypot(t, e);
    if (!(d > 0)) {
      *second = 0;
      return -it.k;
    }
    const double h1 = SlopeAt(prof, std::min(d, R));
    // h'' from the piece at d: arcs rho^2 / S^3 (lower), segments 0.
    double h2 = 0;
    for (const ProfilePiece &p : prof.pieces()) {
      if (d >= p.r0 && d <= p.r1) {
        if (p.arc) {
          const double x = d - p.centreRadius;
          const double s2 = p.arcRadius * p.arcRadius - x * x;
          h2 = s2 > 0 ? p.arcRadius * p.arcRadius / (s2 * std::sqrt(s2)) : kInf;
          if (!p.lowerArc) h2 = -h2;
        }
        break;
      }
    }
    *second = h2 * (t * t) / (d * d) + h1 * (e * e) / (d * d * d);
    return -it.k + h1 * t / d;
  };
  double s2;
  if (slope(lo, &s2) >= 0) return LineFormula(it, tq, lo, e, prof);
  if (slope(hi, &s2) <= 0) return LineFormula(it, tq, hi, e, prof);
  const double stop = 1e-13 * (R + it.len);
  double t = 0.5 * (lo + hi);
  for (int iter = 0; iter < 200 && hi - lo > stop; ++iter) {
    const double width = hi - lo;
    const double g1 = slope(t, &s2);
    if (g1 < 0)
      lo = t;
    else if (g1 > 0)
      hi = t;
    else {
      lo = hi = t;
      break;
    }
    double next = std::isfinite(s2) && s2 > 0 ? t - g1 / s2 : 0.5 * (lo + hi);
    if (!(next > lo && next < hi) || hi - lo > 0.5 * width) next = 0.5 * (lo + hi);
    t = next;
  }
  return std::min(LineFormula(it, tq, lo, e, prof), LineFormula(it, tq, hi, e, prof));
}

// The largest offset tau of a minimiser of g for a convex profile and slope k (see
// "Chains" below). For tau > 0 and k > 0, g'(tau) >= -k + h'(tau) tau / R (h' rises with
// d >= tau, and tau / d >= tau / R); h'(T) T is non-decreasing, so from the first T with
// h'(T) T > k R on g' > 0 and every minimiser lies below T. With k = 0 the minimisers
// are the points whose distance stays on the profile's flat centre.
double ConvexOffsetBound(const ToolProfile &prof, double k) {
  const double R = prof.radius();
  if (k == 0) return prof.flatRadius();
  const double target = std::fabs(k) * R;
  if (!(SlopeAt(prof, R) * R > target)) return R;
  double lo = 0, hi = R;
  for (int i = 0; i < 100 && hi - lo > 1e-15 * R; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (SlopeAt(prof, mid) * mid > target)
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

// ---------------------------------------------------------------------------------
// Circles and helices in the XY plane.
//
// Centre c, radius r, the tip at angle theta at c + r (cos theta, sin theta) and height
// z0 + gamma (theta - th0). For a node q at distance Q from c and angle theta_q, with
// phi = theta - theta_q,
//   d^2 = A - B cos phi,   A = Q^2 + r^2,  B = 2 Q r,   d d' = (B / 2) sin phi.
// F(theta + 2 pi) = F(theta) + 2 pi gamma, so on a helix the minimum lies in the last
// turn in the falling direction (the range is cut to it once per move).
//
// At a constant height F = z0 + h(d), and d runs continuously from the node's least to
// its greatest distance from the arc: the cut is z0 plus the profile's minimum over
// those distances. The least is |Q - r| when theta_q lies in the arc's sector, else the
// distance to the nearer end; the greatest Q + r when the opposite angle does, else the
// farther end's.
//
// On a helix (gamma != 0) the minimum lies at an end of the range, where d crosses a
// boundary radius rho_i of the profile (cos phi = (A - rho_i^2) / B, taking the profile's
// height there), where d is extreme (phi = 0, pi), or at a stationary point inside a
// piece. For a segment h = a + b d: gamma + b (B / 2) sin phi / d = 0; squared, with
// x = cos phi and c = 4 gamma^2 / b^2,
//   B^2 x^2 - c B x + c A - B^2 = 0,   x = (c +- sqrt(c^2 - 4 c A + 4 B^2)) / (2 B),
// with sin phi of the sign of -gamma b. For an arc centred on the axis,
// h = hc + sigma sqrt(rho^2 - d^2) (sigma = -1 for the lower half): gamma - sigma B sin phi
// / (2 S) = 0 with S = sqrt(rho^2 - d^2); squared,
//   B^2 x^2 + 4 gamma^2 B x + 4 gamma^2 (rho^2 - A) - B^2 = 0,
//   x = (-2 gamma^2 +- sqrt(4 gamma^4 - 4 gamma^2 (rho^2 - A) + B^2)) / B,
// with sin phi of the sign of sigma gamma. Squaring only adds candidates, and F is
// evaluated at every candidate, so the least of them is the minimum.

// Whether the point (X, Y) about the centre lies in the arc's sector (mode 0: a full
// turn; 1: up to half a turn, between the start direction s and the end direction e
// counter-clockwise; 2: more than half a turn, outside the sector from e to s).
inline bool InSector(const Item &it, double X, double Y) {
  const double cs = it.sx * Y - it.sy * X; // s x q
  const double ce = X * it.ey - Y * it.ex; // q x e
  if (it.sectorMode == 0) return true;
  if (it.sectorMode == 1) return cs >= 0 && ce >= 0;
  return !(cs < 0 && ce < 0);
}

double MinLevelArc(const Item &it, const ToolProfile &prof, double X, double Y) {
  const double q = std::hypot(X, Y);
  const double da = std::hypot(X - it.pax, Y - it.pay), db = std::hypot(X - it.pbx, Y - it.pby);
  const double dmin = InSector(it, X, Y) ? std::fabs(q - it.r) : std::min(da, db);
  if (dmin > prof.radius()) return kInf;
  if (prof.nondecreasing()) return it.z0 + prof.height(dmin);
  const double dmax = InSector(it, -X, -Y) ? q + it.r : std::max(da, db);
  return it.z0 + prof.minHeight(dmin, dmax);
}

double MinOverCircle(const Item &it, const ToolProfile &prof, double X, double Y, double best) {
  const double R = prof.radius();
  const double q2 = X * X + Y * Y, q = std::sqrt(q2), r = it.r;
  const double t0 = it.rth0, t1 = it.rth1;
  auto zAt = [&](double th) { return it.z0 + it.gamma * (th - it.th0); };
  const double zlo = std::min(zAt(t0), zAt(t1));
  const double dleast = std::fabs(q - r);
  if (dleast > R) return best;
  if (!(zlo + prof.minHeight(dleast, R) < best)) return best;
  const double A = q2 + r * r, B = 2 * q * r;
  if (!(B > 1e-15 * A)) {
    // The node on the axis: every point of the circle lies at distance r.
    return std::min(best, zlo + prof.height(r));
  }
  const double cq = X / q, sq = Y / q, thq = std::atan2(Y, X);
  auto at = [&](double th, double cosphi) {
    const double d = std::sqrt(std::max(0.0, A - B * cosphi));
    if (d <= R) best = std::min(best, zAt(th) + prof.height(d));
  };
  auto each = [&](double base, auto &&fn) {
    const double k0 = std::ceil((t0 - base) / kTwoPi), k1 = std::floor((t1 - base) / kTwoPi);
    for (double kk = k0; kk <= k1; ++kk) fn(base + kk * kTwoPi);
  };
  at(t0, it.rc0 * cq + it.rs0 * sq);
  at(t1, it.rc1 * cq + it.rs1 * sq);
  each(thq, [&](double th) { at(th, 1); });
  each(thq + kPi, [&](double th) { at(th, -1); });
  const std::vector<ProfilePiece> &pieces = prof.pieces();
  const double g = it.gamma, g2 = g * g;
  for (size_t i = 0; i <= pieces.size(); ++i) {
    const double rho = i < pieces.size() ? pieces[i].r0 : R;
    if (!(rho > 0)) continue;
    const double x = (A - rho * rho) / B;
    if (!(x >= -1 && x <= 1)) continue;
    const double phi = std::acos(x), hb = prof.breakHeight(i);
    for (double sgn : {-1.0, 1.0})
      each(thq + sgn * phi, [&](double th) { best = std::min(best, zAt(th) + hb); });
  }
  for (const ProfilePiece &p : pieces) {
    double roots[2];
    int n = 0;
    double sign;
    if (!p.arc) {
      if (p.slope == 0) continue;
      const double c = 4 * g2 / (p.slope * p.slope);
      const double disc = c * c - 4 * c * A + 4 * B * B;
      if (disc < 0) continue;
      const double s = std::sqrt(disc);
      roots[n++] = (c + s) / (2 * B);
      roots[n++] = (c - s) / (2 * B);
      sign = g * p.slope > 0 ? -1.0 : 1.0;
    } else {
      const double rho = p.arcRadius, sigma = p.lowerArc ? -1.0 : 1.0;
      const double disc = 4 * g2 * g2 - 4 * g2 * (rho * rho - A) + B * B;
      if (disc < 0) continue;
      const double s = std::sqrt(disc);
      roots[n++] = (-2 * g2 + s) / B;
      roots[n++] = (-2 * g2 - s) / B;
      sign = sigma * g > 0 ? 1.0 : -1.0;
    }
    for (int j = 0; j < n; ++j) {
      const double x = roots[j];
      if (!(x >= -1 && x <= 1)) continue;
      each(thq + sign * std::acos(x), [&](double th) { at(th, x); });
    }
  }
  return best;
}

// The box of the part fa..fb of an arc: its ends, and cu +- rmax (cv +- rmax) where the
// part reaches an extreme of u (v) inside. On a circle those lie where the direction from
// the centre is an axis; on a spiral u = r cos a is stationary where tan a = r' / r, within
// atan(|r'| / rmin) of such a direction, so the test is widened by that angle.
void ArcBox(const ArcGeometry &g, double fa, double fb, Vec3 *lo, Vec3 *hi) {
  const Vec3 pa = ArcPoint(g, fa), pb = ArcPoint(g, fb);
  for (int k = 0; k < 3; ++k) {
    (*lo)[k] = std::min(pa[k], pb[k]);
    (*hi)[k] = std::max(pa[k], pb[k]);
  }
  const double a0 = g.startAngle + fa * g.sweep, a1 = g.startAngle + fb * g.sweep;
  const double alo = std::min(a0, a1), ahi = std::max(a0, a1);
  const double dr = g.endRadius - g.startRadius;
  const double ra = g.startRadius + fa * dr, rb = g.startRadius + fb * dr;
  const double rmax = std::max(ra, rb), rmin = std::min(ra, rb);
  const double widen = dr == 0 ? 0.0 : std::atan2(std::fabs(dr / g.sweep), rmin);
  auto reaches = [&](double base) {
    return std::ceil((alo - base - widen) / kTwoPi) <= std::floor((ahi - base + widen) / kTwoPi);
  };
  const int u = g.axes.u, v = g.axes.v;
  if (reaches(0)) (*hi)[u] = std::max((*hi)[u], g.centre[u] + rmax);
  if (reaches(kPi)) (*lo)[u] = std::min((*lo)[u], g.centre[u] - rmax);
  if (reaches(kPi / 2)) (*hi)[v] = std::max((*hi)[v], g.centre[v] + rmax);
  if (reaches(-kPi / 2)) (*lo)[v] = std::min((*lo)[v], g.centre[v] - rmax);
}

Item ArcItem(const Context &ctx, const ArcGeometry &g, double fa, double fb) {
  if (fa > fb) std::swap(fa, fb);
  const ToolProfile &prof = *ctx.prof;
  const double R = ctx.radius;
  Item it;
  Vec3 lo, hi;
  ArcBox(g, fa, fb, &lo, &hi);
  it.zMin = lo.z;
  it.boxX0 = lo.x - R;
  it.boxX1 = hi.x + R;
  it.boxY0 = lo.y - R;
  it.boxY1 = hi.y + R;
  it.pathY0 = lo.y;
  it.pathY1 = hi.y;
  it.eval = Eval::Generic;
  it.region = Region::Box;
  const double dr = g.endRadius - g.startRadius;
  if (g.axes.w == 2) {
    it.region = Region::Annulus;
    it.cx = g.centre.x;
    it.cy = g.centre.y;
    const double ra = g.startRadius + fa * dr, rb = g.startRadius + fb * dr;
    it.ringIn = std::max(0.0, std::min(ra, rb) - R);
    it.ringOut = std::max(ra, rb) + R;
    const bool circle = std::fabs(dr) <= 1e-12 * std::max(1.0, g.startRadius);
    if (circle) {
      it.r = 0.5 * (ra + rb);
      const double a0 = g.startAngle + fa * g.sweep, a1 = g.startAngle + fb * g.sweep;
      const double za = g.centre.z + fa * g.rise, zb = g.centre.z + fb * g.rise;
      it.th0 = std::min(a0, a1);
      it.th1 = std::max(a0, a1);
      it.z0 = a0 <= a1 ? za : zb;
      it.gamma = g.rise / g.sweep;
      it.sx = std::cos(it.th0);
      it.sy = std::sin(it.th0);
      it.ex = std::cos(it.th1);
      it.ey = std::sin(it.th1);
      it.pax = it.r * it.sx;
      it.pay = it.r * it.sy;
      it.pbx = it.r * it.ex;
      it.pby = it.r * it.ey;
      const double span = it.th1 - it.th0;
      it.sectorMode = span >= kTwoPi ? 0 : span <= kPi ? 1 : 2;
      it.region = Region::Sector;
      if (g.rise == 0 || it.gamma == 0) {
        it.gamma = 0;
        it.eval = prof.exact() == ToolProfile::Exact::Flat ? Eval::Fill : Eval::ArcLevel;
        it.az = it.z0;
      } else if (prof.axisCentredPieces()) {
        it.eval = Eval::ArcCircle;
        it.rth0 = it.th0;
        it.rth1 = it.th1;
        if (it.gamma < 0)
          it.rth0 = std::max(it.th0, it.th1 - kTwoPi);
        else
          it.rth1 = std::min(it.th1, it.th0 + kTwoPi);
        it.rc0 = std::cos(it.rth0);
        it.rs0 = std::sin(it.rth0);
        it.rc1 = std::cos(it.rth1);
        it.rs1 = std::sin(it.rth1);
      }
    }
  }
  if (it.eval == Eval::Generic) it.path = std::make_shared<const PathGeo>(ArcPath(g, fa, fb));
  FinishBox(ctx, it);
  return it;
}

// ---------------------------------------------------------------------------------
// The rows of one piece of work.

// The most column spans of one row (a level arc: its ring's two parts, each in up to two
// parts of its sector, and the discs about its two ends).
constexpr int kMaxSpans = 6;

// The column spans of the row at y that the item's region reaches, disjoint and in
// order.
SWEEP_INLINE int RowSpans(const Context &ctx, const Item &it, double y, int *c0, int *c1) {
  const double R = ctx.radius;
  Span spans[kMaxSpans];
  int n = 0;
  double origin = 0; // world x of X = 0
  switch (it.region) {
  case Region::Capsule:
  case Region::Band: {
    origin = it.ax;
    const double Y = y - it.ay;
    Span s = Intersect(LinearSpanInv(it.ux, it.iux, Y * it.uy, it.ta, it.tb),
                       LinearSpanInv(-it.uy, -it.iuy, Y * it.ux, -R, R));
    if (it.region == Region::Capsule) {
      const Span a = Chord(0, Y, R), b = Chord(it.bx, Y - it.by, R);
      if (s.empty()) s = Span();
      s.take(a.lo, a.hi);
      s.take(b.lo, b.hi);
    }
    spans[n++] = s;
    break;
  }
  case Region::Disc: {
    origin = it.ax;
    const double Y = y - it.ay;
    Span s = Chord(0, Y, R);
    for (int p = 0; p < it.planes; ++p) s = Intersect(s, LinearSpan(it.px[p], it.py[p] * Y, it.pc[p], kInf));
    spans[n++] = s;
    break;
  }
  case Region::Annulus:
  case Region::Sector: {
    origin = it.cx;
    const double Y = y - it.cy;
    Span ring[2];
    int rings = 0;
    const Span outer = Chord(0, Y, it.ringOut);
    if (!outer.empty()) {
      if (!(it.ringIn > std::fabs(Y))) {
        ring[rings++] = outer;
      } else {
        const double w = std::sqrt(it.ringIn * it.ringIn - Y * Y);
        ring[rings++] = Span{outer.lo, -w};
        ring[rings++] = Span{w, outer.hi};
      }
    }
    if (it.region == Region::Annulus || it.sectorMode == 0) {
      for (int i = 0; i < rings; ++i) spans[n++] = ring[i];
    } else {
      // s x q >= 0 and q x e >= 0 (see InSector), as spans of X on this row.
      const Span hs = LinearSpan(-it.sy, it.sx * Y, 0, kInf), he = LinearSpan(it.ey, -it.ex * Y, 0, kInf);
      for (int i = 0; i < rings; ++i) {
        if (it.sectorMode == 1) {
          spans[n++] = Intersect(Intersect(ring[i], hs), he);
        } else {
          spans[n++] = Intersect(ring[i], hs);
          spans[n++] = Intersect(ring[i], he);
        }
      }
      spans[n++] = Chord(it.pax, Y - it.pay, R);
      spans[n++] = Chord(it.pbx, Y - it.pby, R);
    }
    break;
  }
  case Region::Box:
    spans[n++] = Span{it.boxX0, it.boxX1};
    break;
  }
  if (n == 1) {
    Span sp = spans[0];
    sp.lo += origin;
    sp.hi += origin;
    sp.clip(it.boxX0, it.boxX1);
    if (sp.empty()) return 0;
    ColumnsOf(ctx, sp.lo, sp.hi, c0, c1);
    return *c0 <= *c1 ? 1 : 0;
  }
  // To columns, in order, joined where they touch.
  int out = 0;
  for (int i = 0; i < n; ++i) {
    Span s = spans[i];
    s.lo += origin;
    s.hi += origin;
    s.clip(it.boxX0, it.boxX1);
    if (s.empty()) continue;
    int a, b;
    ColumnsOf(ctx, s.lo, s.hi, &a, &b);
    if (a > b) continue;
    int k = out++;
    while (k > 0 && c0[k - 1] > a) {
      c0[k] = c0[k - 1];
      c1[k] = c1[k - 1];
      --k;
    }
    c0[k] = a;
    c1[k] = b;
  }
  int merged = 0;
  for (int i = 0; i < out; ++i) {
    if (merged > 0 && c0[i] <= c1[merged - 1] + 1) {
      c1[merged - 1] = std::max(c1[merged - 1], c1[i]);
      continue;
    }
    c0[merged] = c0[i];
    c1[merged] = c1[i];
    ++merged;
  }
  return merged;
}

// The least cut the item can give a node of the row at y.
SWEEP_INLINE double RowBound(const Context &ctx, const Item &it, double y) {
  const double dy = y < it.pathY0 ? it.pathY0 - y : y > it.pathY1 ? y - it.pathY1 : 0.0;
  return it.zMin + LowestFrom(*ctx.prof, dy);
}

// Whether any of g[0..n) lies above `bound`, reading whole vectors past n when `room`
// allows (a node there above the bound only makes the answer more cautious).
template <class F> SWEEP_INLINE bool AnyAbove(const float *g, int n, int room, float bound) {
  constexpr int L = sizeof(F) / sizeof(float);
  const F b = F{} + bound;
  const int whole = (n + L - 1) / L * L <= room ? (n + L - 1) / L * L : n / L * L;
  for (int i = 0; i < whole; i += L) {
    F x;
    std::memcpy(&x, g + i, sizeof x);
    if (MaskBits(x > b)) return true;
  }
  for (int i = whole; i < n; ++i)
    if (g[i] > bound) return true;
  return false;
}

// Lowers cells [c, c + n) to the values (a constant with Constant) where they are lower
// and accounts for it. Lanes that change nothing are only read. The removed depth is
// summed in double lanes (old - new, exactly 0 where nothing changed), the same way in
// every run of a build.
template <class V, bool Constant>
SWEEP_INLINE void ApplyT(float *cells, const float *vals, float constant, int c, int n, RowAcc &acc) {
  using F = typename FloatLanes<V>::type;
  using H = typename NarrowLanes<V>::type; // half of F
  constexpr int L = sizeof(F) / sizeof(float), HL = L / 2;
  V s0 = V{}, s1 = V{};
  double tail = 0;
  int first = -1, last = -1;
  float *g = cells + c;
  const F cv = F{} + constant;
  int i = 0;
  for (; i + L <= n; i += L) {
    F o, v;
    std::memcpy(&o, g + i, sizeof o);
    if (Constant) {
      v = cv;
    } else {
      // In halves, as the kernels stored them (a whole load would wait for both stores).
      H vlo, vhi;
      std::memcpy(&vlo, vals + i, sizeof vlo);
      std::memcpy(&vhi, vals + i + HL, sizeof vhi);
      v = Join(vlo, vhi);
    }
    const auto lower = v < o;
    const int bits = MaskBits(lower);
    if (!bits) continue;
    const F nv = lower ? v : o;
    std::memcpy(g + i, &nv, sizeof nv);
    H olo, ohi, nlo, nhi;
    std::memcpy(&olo, &o, sizeof olo);
    std::memcpy(&ohi, reinterpret_cast<const float *>(&o) + HL, sizeof ohi);
    std::memcpy(&nlo, &nv, sizeof nlo);
    std::memcpy(&nhi, reinterpret_cast<const float *>(&nv) + HL, sizeof nhi);
    s0 += __builtin_convertvector(olo, V) - __builtin_convertvector(nlo, V);
    s1 += __builtin_convertvector(ohi, V) - __builtin_convertvector(nhi, V);
    if (first < 0) first = i + __builtin_ctz(static_cast<unsigned>(bits));
    last = i + 31 - __builtin_clz(static_cast<unsigned>(bits));
  }
  for (; i < n; ++i) {
    const float o = g[i], v = Constant ? constant : vals[i];
    if (v < o) {
      g[i] = v;
      tail += static_cast<double>(o) - static_cast<double>(v);
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first >= 0) {
    const V s = s0 + s1;
    double sum = 0;
    for (int l = 0; l < HL; ++l) sum += s[l];
    acc.sum += sum + tail;
    acc.c0 = std::min(acc.c0, c + first);
    acc.c1 = std::max(acc.c1, c + last);
  }
}

// Vector kernels: the cut at n nodes of a row, X = X0 + i dX and Y about the item's
// origin (the line's start, the disc's centre, the circle's centre).

template <class V>
SWEEP_INLINE void KernelLine(const Item &it, const Context &ctx, double X0, double dX, double Y, int n,
                             float *out) {
  constexpr int L = sizeof(V) / sizeof(double);
  const double R = ctx.radius, R2 = R * R;
  const V lanes = Lanes<V>() * dX;
  const V ux = Splat<V>(it.ux), uy = Splat<V>(it.uy), len = Splat<V>(it.len), k = Splat<V>(it.k);
  const V zero = Splat<V>(0), az = Splat<V>(it.az), r2 = Splat<V>(R2);
  const V yux = Splat<V>(Y * it.ux), yuy = Splat<V>(Y * it.uy);
  for (int i = 0; i < n; i += L) {
    const V X = Splat<V>(X0 + i * dX) + lanes;
    const V tq = X * ux + yuy;
    const V e = yux - X * uy;
    const V rho2 = r2 - e * e;
    const V rho = VSqrt(VMax(rho2, zero));
    const V lo = VMax(tq - len, -rho), hi = VMin(tq, rho);
    V f;
    if (it.eval == Eval::LineFlat) {
      const V tc = it.k > 0 ? hi : lo;
      f = az + k * (tq - tc);
    } else if (it.eval == Eval::LineBall) {
      const V tc = VMin(VMax(rho * it.kappa, lo), hi);
      f = az + k * (tq - tc) + R - VSqrt(VMax(rho2 - tc * tc, zero));
    } else { // LineCone
      const double m = ctx.prof->coneSlope(), t = ctx.prof->tipRadius();
      V star;
      if (it.coneMode == 0) {
        star = Splat<V>(it.k > 0 ? kInf : -kInf);
      } else if (it.coneMode == 1) {
        star = zero;
      } else {
        const V ae = VMax(e, -e);
        const V ts = ae * it.coneA, ds = ae * it.coneB;
        V tf = VSqrt(VMax(t * t - e * e, zero));
        if (it.k < 0) tf = -tf;
        star = ds > t ? ts : tf;
      }
      const V tc = VMin(VMax(star, lo), hi);
      const V d = VSqrt(tc * tc + e * e);
      f = az + k * (tq - tc) + VMax(m * (d - t), zero);
    }
    Store(out + i, n - i, f, (rho2 >= zero) & (lo <= hi));
  }
}

template <class V>
SWEEP_INLINE void KernelDisc(const Item &it, const Context &ctx, double X0, double dX, double Y, int n,
                             float *out) {
  constexpr int L = sizeof(V) / sizeof(double);
  const double R = ctx.radius, R2 = R * R;
  const V lanes = Lanes<V>() * dX, zero = Splat<V>(0), z = Splat<V>(it.az), r2 = Splat<V>(R2);
  const double y2 = Y * Y;
  for (int i = 0; i < n; i += L) {
    const V X = Splat<V>(X0 + i * dX) + lanes;
    const V d2 = X * X + y2;
    V f;
    if (it.eval == Eval::DiscBall) {
      f = z + R - VSqrt(VMax(r2 - d2, zero));
    } else { // DiscCone
      const double m = ctx.prof->coneSlope(), t = ctx.prof->tipRadius();
      f = z + VMax(m * (VSqrt(d2) - t), zero);
    }
    Store(out + i, n - i, f, d2 <= r2);
  }
}

// One chunk of values for nodes c .. c + n - 1 of the row at y.
template <class V>
SWEEP_INLINE void EvaluateChunk(const Context &ctx, const Item &it, double y, int c, int n,
                                const float *cells, float *out, std::vector<BranchInterval> &heap) {
  const double x = ctx.place.xMin + c * ctx.dx;
  switch (it.eval) {
  case Eval::LineFlat:
  case Eval::LineBall:
  case Eval::LineCone:
    KernelLine<V>(it, ctx, x - it.ax, ctx.dx, y - it.ay, n, out);
    return;
  case Eval::DiscBall:
  case Eval::DiscCone:
    KernelDisc<V>(it, ctx, x - it.ax, ctx.dx, y - it.ay, n, out);
    return;
  default:
    break;
  }
  const ToolProfile &prof = *ctx.prof;
  for (int i = 0; i < n; ++i) {
    const double qx = ctx.place.xMin + (c + i) * ctx.dx;
    double f = kInf;
    switch (it.eval) {
    case Eval::LineConvex:
      f = MinConvexLine(it, prof, qx - it.ax, y - it.ay);
      break;
    case Eval::DiscProfile:
      f = it.az + prof.height(std::hypot(qx - it.ax, y - it.ay));
      break;
    case Eval::ArcLevel:
      f = MinLevelArc(it, prof, qx - it.cx, y - it.cy);
      break;
    case Eval::ArcCircle:
      f = MinOverCircle(it, prof, qx - it.cx, y - it.cy, cells[c + i]);
      break;
    case Eval::Generic:
      f = MinOverPath(*it.path, prof, qx, y, cells[c + i], heap);
      break;
    default:
      break;
    }
    out[i] = static_cast<float>(f);
  }
}

// Cuts rows r0..r1 of the item (clipped to its own rows) and adds to acc[row - accBase].
template <class V>
SWEEP_INLINE void RunRowsT(const Context &ctx, const Item &it, int r0, int r1, RowAcc *acc, int accBase) {
  using F = typename FloatLanes<V>::type;
  constexpr int L = sizeof(F) / sizeof(float);
  r0 = std::max(r0, it.rowLo);
  r1 = std::min(r1, it.rowHi);
  const bool fill = it.eval == Eval::Fill;
  const float fillValue = static_cast<float>(it.az);
  float vals[kChunk];
  std::vector<BranchInterval> heap; // the branch-and-bound's scratch (Generic only)
  for (int r = r0; r <= r1; ++r) {
    const double y = ctx.place.yMin + r * ctx.dy;
    int c0[kMaxSpans], c1[kMaxSpans];
    const int spans = RowSpans(ctx, it, y, c0, c1);
    if (spans == 0) continue;
    float *cells = ctx.grid->mutableRow(r);
    RowAcc &a = acc[r - accBase];
    if (fill) {
      for (int s = 0; s < spans; ++s) ApplyT<V, true>(cells, nullptr, fillValue, c0[s], c1[s] - c0[s] + 1, a);
      continue;
    }
    // Each span is first read: when no node of it lies above the least cut the item can
    // give this row, it is passed over (measured: this pays even on short spans, 10-20%
    // of a finishing program's time).
    const float bound = static_cast<float>(RowBound(ctx, it, y));
    for (int s = 0; s < spans; ++s) {
      const int n = c1[s] - c0[s] + 1;
      if (!AnyAbove<F>(cells + c0[s], n, ctx.width - c0[s], bound)) continue;
      for (int c = c0[s]; c <= c1[s]; c += kChunk) {
        const int m = std::min(kChunk, c1[s] - c + 1);
        // Whole vectors where the row leaves room: the lanes past the span get +infinity.
        const int padded = std::min(kChunk, (m + L - 1) / L * L);
        const int count = c + padded <= ctx.width ? padded : m;
        EvaluateChunk<V>(ctx, it, y, c, count, cells, vals, heap);
        for (int i = m; i < count; ++i) vals[i] = kFloatInf;
        ApplyT<V, false>(cells, vals, 0, c, count, a);
      }
    }
  }
}

// Cuts a transposed item (see "Column by column") on grid rows r0..r1, column by
// column: each column is a row of the mirror (tctx), read into a buffer, evaluated by
// the row kernels and written back where lowered; the lowering is added to the rows'
// accumulators node by node.
template <class V>
SWEEP_INLINE void RunColsT(const Context &tctx, const Item &it, int r0, int r1, RowAcc *acc, int accBase) {
  using F = typename FloatLanes<V>::type;
  constexpr int L = sizeof(F) / sizeof(float);
  r0 = std::max(r0, it.rowLo);
  r1 = std::min(r1, it.rowHi);
  if (r0 > r1) return;
  TriangleZBuffer &grid = *tctx.grid;
  const bool fill = it.eval == Eval::Fill;
  const float fillValue = static_cast<float>(it.az);
  float vals[kChunk], column[kChunk + L];
  std::vector<BranchInterval> heap; // unused by the closed-form kernels
  for (int c = it.colLo; c <= it.colHi; ++c) {
    const double x = tctx.place.yMin + c * tctx.dy; // the mirror's row coordinate
    int s0[kMaxSpans], s1[kMaxSpans];
    const int spans = RowSpans(tctx, it, x, s0, s1);
    const float bound = fill ? fillValue : static_cast<float>(RowBound(tctx, it, x));
    for (int s = 0; s < spans; ++s) {
      const int a = std::max(s0[s], r0), b = std::min(s1[s], r1);
      for (int r = a; r <= b; r += kChunk) {
        const int m = std::min(kChunk, b - r + 1);
        bool above = false;
        for (int i = 0; i < m; ++i) {
          column[i] = grid.mutableRow(r + i)[c];
          above |= column[i] > bound;
        }
        if (!above) continue;
        if (!fill) EvaluateChunk<V>(tctx, it, x, r, m, column, vals, heap);
        for (int i = 0; i < m; ++i) {
          const float o = column[i], v = fill ? fillValue : vals[i];
          if (!(v < o)) continue;
          grid.mutableRow(r + i)[c] = v;
          RowAcc &ra = acc[r + i - accBase];
          ra.sum += static_cast<double>(o) - static_cast<double>(v);
          ra.c0 = std::min(ra.c0, c);
          ra.c1 = std::max(ra.c1, c);
        }
      }
    }
  }
}

void RunRowsBaseline(const Context &ctx, const Item &it, int r0, int r1, RowAcc *acc, int accBase) {
  RunRowsT<d2>(ctx, it, r0, r1, acc, accBase);
}
__attribute__((target("avx2"))) void RunRowsAvx2(const Context &ctx, const Item &it, int r0, int r1,
                                                 RowAcc *acc, int accBase) {
  RunRowsT<d4>(ctx, it, r0, r1, acc, accBase);
}
void RunColsBaseline(const Context &tctx, const Item &it, int r0, int r1, RowAcc *acc, int accBase) {
  RunColsT<d2>(tctx, it, r0, r1, acc, accBase);
}
__attribute__((target("avx2"))) void RunColsAvx2(const Context &tctx, const Item &it, int r0, int r1,
                                                 RowAcc *acc, int accBase) {
  RunColsT<d4>(tctx, it, r0, r1, acc, accBase);
}

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool g_sweep_avx2 = CpuHasAvx2();

// Cuts rows r0..r1 of the item, row by row or (transposed) column by column with the
// mirrored context tctx.
void RunRows(const Context &ctx, const Context &tctx, const Item &it, int r0, int r1, RowAcc *acc,
             int accBase) {
  if (it.transposed) {
    if (g_sweep_avx2)
      RunColsAvx2(tctx, it, r0, r1, acc, accBase);
    else
      RunColsBaseline(tctx, it, r0, r1, acc, accBase);
  } else if (g_sweep_avx2) {
    RunRowsAvx2(ctx, it, r0, r1, acc, accBase);
  } else {
    RunRowsBaseline(ctx, it, r0, r1, acc, accBase);
  }
}

// ---------------------------------------------------------------------------------
// Calls.

bool FinitePoint(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool MakeContext(TriangleZBuffer &grid, const GridPlacement &place, const ToolProfile &profile,
                 Context *ctx) {
  if (!profile.valid() || grid.width() < 1 || grid.height() < 1) return false;
  if (!(std::isfinite(place.xMin) && std::isfinite(place.yMin) && place.scaleX > 0 && place.scaleY > 0 &&
        std::isfinite(place.scaleX) && std::isfinite(place.scaleY)))
    return false;
  ctx->grid = &grid;
  ctx->place = place;
  ctx->prof = &profile;
  ctx->width = grid.width();
  ctx->height = grid.height();
  ctx->radius = profile.radius();
  ctx->dx = 1 / place.scaleX;
  ctx->dy = 1 / place.scaleY;
  return true;
}

// The item that cuts s0..s1 of a move (false when the move cannot be cut).
bool MoveItem(const Context &ctx, Vec3 start, const Move &m, double s0, double s1, Item *out,
              bool boxed = true) {
  if (m.kind == MoveKind::Dwell) {
    if (!FinitePoint(m.end)) return false;
    *out = DiscItem(ctx, m.end.x, m.end.y, m.end.z);
    return true;
  }
  if (!FinitePoint(start) || !FinitePoint(m.end)) return false;
  // A whole straight move (what chains are made of): its ends, without its length.
  if (m.kind != MoveKind::Arc && !(s0 > 0) && !(s1 < kInf) && !std::isnan(s0) && !std::isnan(s1)) {
    *out = LineItem(ctx, start, m.end, boxed);
    return true;
  }
  if (m.kind == MoveKind::Arc && !FinitePoint(m.centre)) return false;
  const ArcGeometry g = ArcOf(start, m);
  const double length = g.valid ? g.length : MoveLength(start, m);
  if (std::isnan(s0)) s0 = 0;
  if (std::isnan(s1)) s1 = 0;
  s0 = std::clamp(s0, 0.0, length);
  s1 = std::clamp(s1, 0.0, length);
  if (s0 > s1) std::swap(s0, s1);
  if (g.valid) {
    const double fa = ArcFractionAtLength(g, s0), fb = ArcFractionAtLength(g, s1);
    if (fa == fb) {
      const Vec3 p = ArcPoint(g, fa);
      *out = DiscItem(ctx, p.x, p.y, p.z);
    } else {
      *out = ArcItem(ctx, g, fa, fb);
    }
    return true;
  }
  const Vec3 a = PointAtLength(start, m, g, length, s0), b = PointAtLength(start, m, g, length, s1);
  if (!FinitePoint(a) || !FinitePoint(b)) return false;
  *out = LineItem(ctx, a, b, boxed);
  return true;
}

// Runs `count` bands of rows [r0, r1] through `work(band r0, band r1)` on the pool.
template <class Work> void RunBands(WorkerPool *pool, int r0, int r1, int count, const Work &work) {
  const int rows = r1 - r0 + 1;
  count = std::max(1, std::min(count, rows));
  if (!pool || count == 1) {
    work(r0, r1);
    return;
  }
  pool->run(count, [&](int b) {
    const int a = r0 + static_cast<int>(static_cast<long long>(rows) * b / count);
    const int e = r0 + static_cast<int>(static_cast<long long>(rows) * (b + 1) / count) - 1;
    if (a <= e) work(a, e);
  });
}

// ---------------------------------------------------------------------------------
// Chains (SweepMoves).
//
// Cutting a run of moves is the minimum, per node, over every move of the minimum over
// that move. For a straight move j with a convex profile, F_j is convex in the position
// along the move, and the offset tau = tq - sigma of any minimiser over the reachable
// part of the move's infinite line lies in [offLo_j, offHi_j] (offLo <= 0 <= offHi; the
// bounds of MakeBand). Call B_j the band of nodes with |e| <= R and tq in
// [offLo_j, L_j + offHi_j]: every node whose minimum over move j lies strictly inside the
// move is in B_j. Each move cuts only its band, with the whole move's formula (which
// includes both ends). Take a node q and a position where the run reaches its minimum
// m*:
//   - strictly inside a band move j: q is in B_j, which was cut;
//   - at a joint V between moves j and j+1, where V is not the position of some other
//     minimiser of move j or j+1 (else follow that one: it lies further along the run,
//     so this ends): then V is a minimiser of both. For move j that needs a minimiser of
//     the line at or past V, so tq >= L_j + offLo_j; if q is not in B_j, then
//     (q - V) . u_j > offHi_j. For move j+1 likewise (q - V) . u_{j+1} < offLo_{j+1}
//     when q is not in B_{j+1}. So q is in a band, or in the wedge of the disc about V
//     beyond both half-planes, which is stamped exactly at V;
//   - at the first (last) point of a run of band moves: the half-disc behind the first
//     band ((q - V) . u < offLo) and ahead of the last ((q - V) . u > offHi) are stamped;
//   - on a move cut whole (arcs, plunges, dwells, other profiles): it was cut whole, and
//     a whole cut also covers the disc about its ends, so a band next to it needs no
//     stamp at that joint.
// Every node therefore gets min over the evaluated values = m* (the stamp at V computes
// z(V) + h(|q - V|) directly, equal to the band formula's value at V within rounding).
// The half-planes and bands overlap by a margin of 1e-9 (R + length) so that rounding
// leaves no gap. For collinear moves (a raster) the wedges are empty, and a move of
// length L cuts about 2R (L + |offHi - offLo|) instead of 2R L + pi R^2.

bool CanBand(const Item &it) {
  return it.region == Region::Capsule &&
         (it.eval == Eval::LineBall || it.eval == Eval::LineCone || it.eval == Eval::LineConvex);
}

double BandMargin(const Context &ctx, double len) { return 1e-9 * (ctx.radius + len + 1); }

void MakeBand(const Context &ctx, Item &it, double *offLo, double *offHi) {
  const ToolProfile &prof = *ctx.prof;
  const double R = ctx.radius;
  double lo = 0, hi = 0, T = 0;
  bool bothSides = it.k == 0;
  switch (it.eval) {
  case Eval::LineBall:
    T = std::fabs(it.kappa) * R;
    break;
  case Eval::LineCone: {
    const double t = prof.tipRadius();
    if (it.coneMode == 0)
      T = R;
    else if (it.coneMode == 1)
      T = t;
    else
      T = std::max(t, std::min(R, std::fabs(it.coneA) * R));
    break;
  }
  default:
    T = std::min(R, ConvexOffsetBound(prof, it.k));
    break;
  }
  if (bothSides) {
    lo = -T;
    hi = T;
  } else if (it.k > 0) {
    hi = T;
  } else {
    lo = -T;
  }
  const double margin = BandMargin(ctx, it.len);
  it.region = Region::Band;
  it.ta = lo - margin;
  it.tb = it.len + hi + margin;
  *offLo = lo;
  *offHi = hi;
  // The band's own box (the capsule's may be far wider): the rectangle's corners
  // A + t u +- R n for t = ta, tb, padded as the joints' boxes are.
  const double pad = 1e-9 * (R + it.len + 1);
  const double along[2] = {it.ta, it.tb}, across[2] = {-R, R};
  double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
  for (double t : along)
    for (double e : across) {
      const double x = it.ax + t * it.ux - e * it.uy, y = it.ay + t * it.uy + e * it.ux;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  it.boxX0 = std::max(it.boxX0, x0 - pad);
  it.boxX1 = std::min(it.boxX1, x1 + pad);
  it.boxY0 = std::max(it.boxY0, y0 - pad);
  it.boxY1 = std::min(it.boxY1, y1 + pad);
  FinishBox(ctx, it);
}

// The exact stamp at V beyond up to two half-planes n . (q - V) >= c (n of unit length),
// with the box of that convex piece of the disc: its extreme points are the disc's own
// (where the half-planes keep them), the ends of the half-planes' chords, and the
// corner where the two lines cross inside the disc. None of them: nothing to cut.
Item JointStamp(const Context &ctx, Vec3 v, int planes, const double *nx, const double *ny, const double *c) {
  Item it = DiscItem(ctx, v.x, v.y, v.z);
  it.planes = planes;
  for (int p = 0; p < planes; ++p) {
    it.px[p] = nx[p];
    it.py[p] = ny[p];
    it.pc[p] = c[p];
  }
  const double R = ctx.radius;
  double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
  auto take = [&](double x, double y, int skip) {
    for (int p = 0; p < planes; ++p)
      if (p != skip && nx[p] * x + ny[p] * y < c[p] - 1e-12 * (R + 1)) return;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  };
  take(R, 0, -1);
  take(-R, 0, -1);
  take(0, R, -1);
  take(0, -R, -1);
  for (int p = 0; p < planes; ++p) {
    if (std::fabs(c[p]) > R) continue;
    const double w = std::sqrt(R * R - c[p] * c[p]);
    take(c[p] * nx[p] - w * ny[p], c[p] * ny[p] + w * nx[p], p);
    take(c[p] * nx[p] + w * ny[p], c[p] * ny[p] - w * nx[p], p);
  }
  if (planes == 2) {
    const double det = nx[0] * ny[1] - ny[0] * nx[1];
    if (det != 0) {
      const double x = (c[0] * ny[1] - ny[0] * c[1]) / det, y = (nx[0] * c[1] - c[0] * nx[1]) / det;
      if (x * x + y * y <= R * R) take(x, y, 2);
    }
  }
  if (x0 > x1) {
    it.rowLo = 0;
    it.rowHi = -1;
    it.nodes = 0;
    return it;
  }
  const double pad = 1e-9 * (R + 1);
  it.boxX0 = v.x + x0 - pad;
  it.boxX1 = v.x + x1 + pad;
  it.boxY0 = v.y + y0 - pad;
  it.boxY1 = v.y + y1 + pad;
  FinishBox(ctx, it);
  return it;
}

// A level flat cut (Fill) along `next` that continues `prev` on its line at the same
// height: the two capsules' union is the capsule of the joined segment (the ends lie
// within 1e-9 of the joined line), so the pair is cut as one segment.
bool JoinLevelLines(const Context &ctx, Item &prev, const Item &next) {
  if (prev.eval != Eval::Fill || next.eval != Eval::Fill || prev.region != Region::Capsule ||
      next.region != Region::Capsule || prev.az != next.az)
    return false;
  const double ex = next.ax + next.bx, ey = next.ay + next.by; // next's end
  auto off = [&](double x, double y) { return std::fabs((x - prev.ax) * prev.uy - (y - prev.ay) * prev.ux); };
  if (prev.ux * next.ux + prev.uy * next.uy <= 0) return false;
  if (std::fabs(next.ax - (prev.ax + prev.bx)) > 1e-9 || std::fabs(next.ay - (prev.ay + prev.by)) > 1e-9)
    return false;
  if (off(next.ax, next.ay) > 1e-9 || off(ex, ey) > 1e-9) return false;
  prev.bx = ex - prev.ax;
  prev.by = ey - prev.ay;
  SetDirection(prev, std::hypot(prev.bx, prev.by));
  prev.tb = prev.len;
  SetPathBox(ctx, prev, prev.ax, prev.ay, ex, ey);
  FinishBox(ctx, prev);
  return true;
}

// Adds the rows of acc to the result (in row order, so that the sum is the same however
// the rows were shared out) without recording them in the grid.
void MergeRows(const std::vector<RowAcc> &acc, int accBase, SweepResult *res, double *total) {
  double sum = 0;
  for (size_t i = 0; i < acc.size(); ++i) {
    const RowAcc &a = acc[i];
    if (a.c0 > a.c1) continue;
    sum += a.sum;
    const int row = accBase + static_cast<int>(i);
    res->changed.c0 = std::min(res->changed.c0, a.c0);
    res->changed.c1 = std::max(res->changed.c1, a.c1);
    res->changed.r0 = std::min(res->changed.r0, row);
    res->changed.r1 = std::max(res->changed.r1, row);
  }
  *total += sum;
}

} // namespace

SweepResult SweepMove(TriangleZBuffer &grid, const GridPlacement &placement, const ToolProfile &profile,
                      Vec3 start, const Move &move, double s0, double s1, const SweepOptions &options) {
  Context ctx;
  if (!MakeContext(grid, placement, profile, &ctx)) return {};
  Item it;
  if (!MoveItem(ctx, start, move, s0, s1, &it)) return {};
  if (it.rowLo > it.rowHi) return {};
  const Context tctx = TransposedContext(ctx);
  if (CutByColumns(it)) Transpose(it);
  std::vector<RowAcc> acc(static_cast<size_t>(it.rowHi - it.rowLo + 1));
  const bool parallel = options.pool && options.pool->size() > 1 && it.nodes >= options.parallelNodes;
  const int bands = parallel ? options.pool->size() * 4 : 1;
  RunBands(parallel ? options.pool : nullptr, it.rowLo, it.rowHi, bands,
           [&](int a, int b) { RunRows(ctx, tctx, it, a, b, acc.data(), it.rowLo); });
  SweepResult res;
  double total = 0;
  MergeRows(acc, it.rowLo, &res, &total);
  grid.recordCut(res.changed, total);
  res.removedVolume = total * ctx.dx * ctx.dy;
  return res;
}

SweepResult SweepMoves(TriangleZBuffer &grid, const GridPlacement &placement, const ToolProfile &profile,
                       Vec3 start, std::span<const Move> moves, const SweepOptions &options, double from,
                       double to) {
  Context ctx;
  if (!MakeContext(grid, placement, profile, &ctx)) return {};
  const bool bands = profile.convex() && profile.exact() != ToolProfile::Exact::Flat;
  constexpr size_t kBatch = 4096;
  std::vector<Item> items;
  items.reserve(std::min(kBatch, moves.size() * 2 + 2));
  std::vector<RowAcc> acc;
  SweepResult res;
  double total = 0;
  const Context tctx = TransposedContext(ctx);
  auto runBatch = [&] {
    int r0 = INT_MAX, r1 = -1;
    double nodes = 0;
    for (Item &it : items) {
      if (it.rowLo > it.rowHi) continue;
      if (CutByColumns(it)) Transpose(it);
      r0 = std::min(r0, it.rowLo);
      r1 = std::max(r1, it.rowHi);
      nodes += it.nodes;
    }
    if (r0 <= r1) {
      acc.assign(static_cast<size_t>(r1 - r0 + 1), RowAcc{});
      const bool parallel = options.pool && options.pool->size() > 1 && nodes >= options.parallelNodes;
      RunBands(parallel ? options.pool : nullptr, r0, r1, parallel ? options.pool->size() : 1,
               [&](int a, int b) {
                 for (const Item &it : items)
                   if (it.rowHi >= a && it.rowLo <= b) RunRows(ctx, tctx, it, a, b, acc.data(), r0);
               });
      MergeRows(acc, r0, &res, &total);
    }
    items.clear();
  };

  // The previous move's item: whether it was a band, its direction, offsets and end.
  bool haveLast = false, lastBand = false;
  double lastUx = 0, lastUy = 0, lastOffHi = 0;
  Vec3 lastEnd;
  auto endCap = [&] {
    const double nx = lastUx, ny = lastUy, c = lastOffHi - BandMargin(ctx, 0);
    items.push_back(JointStamp(ctx, lastEnd, 1, &nx, &ny, &c));
  };
  Vec3 pos = start;
  for (size_t i = 0; i < moves.size(); ++i) {
    const Move &m = moves[i];
    const double s0 = i == 0 ? from : 0, s1 = i + 1 == moves.size() ? to : kInf;
    Item it;
    if (!MoveItem(ctx, pos, m, s0, s1, &it, !bands)) {
      if (haveLast && lastBand) endCap();
      haveLast = false;
      pos = m.end;
      continue;
    }
    const bool band = bands && CanBand(it);
    if (bands && !band) FinishBox(ctx, it); // not boxed above; MakeBand boxes a band
    double offLo = 0, offHi = 0;
    if (band) {
      MakeBand(ctx, it, &offLo, &offHi);
      const Vec3 v{it.ax, it.ay, it.az};
      const double margin = BandMargin(ctx, 0);
      if (haveLast && lastBand) {
        const double nx[2] = {lastUx, -it.ux}, ny[2] = {lastUy, -it.uy};
        const double c[2] = {lastOffHi - margin, -(offLo + margin)};
        Item joint = JointStamp(ctx, v, 2, nx, ny, c);
        if (joint.rowLo <= joint.rowHi) items.push_back(joint);
      } else if (!haveLast) {
        const double nx = -it.ux, ny = -it.uy, c = -(offLo + margin);
        items.push_back(JointStamp(ctx, v, 1, &nx, &ny, &c));
      }
    }
    if (!(haveLast && !lastBand && !items.empty() && JoinLevelLines(ctx, items.back(), it)))
      items.push_back(it);
    haveLast = true;
    lastBand = band;
    lastUx = it.ux;
    lastUy = it.uy;
    lastOffHi = offHi;
    lastEnd = band ? Vec3{it.ax + it.bx, it.ay + it.by, it.bz} : m.end;
    pos = m.end;
    if (items.size() >= kBatch) runBatch();
  }
  if (haveLast && lastBand) endCap();
  runBatch();
  grid.recordCut(res.changed, total);
  res.removedVolume = total * ctx.dx * ctx.dy;
  return res;
}

} // namespace kerfo
