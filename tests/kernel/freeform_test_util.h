// Random curves and surfaces and evaluation comparisons for the freeform tests.
#pragma once

#include "kernel/freeform.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace fft {

inline double Uniform(std::mt19937 &rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Random control values: coordinates in [-5, 5], weights in [0.5, 2] (coordinates are
// stored multiplied by the weight).
inline void FillPoints(std::mt19937 &rng, int pointType, double *const points[], size_t count) {
  bool rational = PointTypeIsRational(pointType);
  for (size_t i = 0; i < count; ++i) {
    double w = rational ? Uniform(rng, 0.5, 2.0) : 1.0;
    if (rational) points[0][i] = w;
    for (int k = 1; k <= PointTypeCoords(pointType); ++k) points[k][i] = Uniform(rng, -5, 5) * w;
  }
}

// A non-decreasing knot vector: open-ended or not, with an interior double knot when
// asked, starting at `start` with steps of random length.
inline void FillKnots(std::mt19937 &rng, double *k, int count, int order, bool openEnd, bool doubleKnot,
                      double start) {
  double t = start;
  for (int i = 0; i < count; ++i) {
    bool repeat = (openEnd && (i < order || i > count - order)) || (doubleKnot && i == count / 2);
    if (i > 0 && !repeat) t += Uniform(rng, 0.3, 1.5);
    k[i] = t;
  }
}

inline FreeformCurve *RandomBspline(std::mt19937 &rng, int length, int order, int pointType, bool periodic,
                                    bool openEnd, bool doubleKnot = false) {
  FreeformCurve *c = periodic ? NewPeriodicBsplineCurve(length, order, pointType)
                              : NewBsplineCurve(length, order, pointType);
  FillPoints(rng, pointType, c->points, length);
  FillKnots(rng, c->knots, CurveKnotCount(c), order, openEnd && !periodic, doubleKnot, Uniform(rng, -2, 2));
  return c;
}

inline FreeformCurve *RandomBezier(std::mt19937 &rng, int length, int pointType) {
  FreeformCurve *c = NewBezierCurve(pointType, length);
  FillPoints(rng, pointType, c->points, length);
  return c;
}

inline FreeformSurface *RandomBsplineSurface(std::mt19937 &rng, int uLen, int vLen, int uOrder, int vOrder,
                                             int pointType, bool uPeriodic, bool vPeriodic, bool openEnd) {
  FreeformSurface *s = NewPeriodicBsplineSurface(uLen, vLen, uOrder, vOrder, uPeriodic, vPeriodic, pointType);
  FillPoints(rng, pointType, s->points, static_cast<size_t>(uLen) * vLen);
  FillKnots(rng, s->uKnots, SurfaceKnotCount(s, CONST_U_DIR), uOrder, openEnd && !uPeriodic, false, 0);
  FillKnots(rng, s->vKnots, SurfaceKnotCount(s, CONST_V_DIR), vOrder, openEnd && !vPeriodic, true, 1);
  return s;
}

inline FreeformSurface *RandomBezierSurface(std::mt19937 &rng, int uLen, int vLen, int pointType) {
  FreeformSurface *s = NewBezierSurface(uLen, vLen, pointType);
  FillPoints(rng, pointType, s->points, static_cast<size_t>(uLen) * vLen);
  return s;
}

// Largest distance between a(t) and b(map(t)) (Euclidean, first three coordinates) over
// n + 1 parameters spread over [t0, t1] of a, ends included.
inline double MaxDistance(const FreeformCurve *a, const FreeformCurve *b, double t0, double t1,
                          const std::function<double(double)> &map, int n = 200) {
  double worst = 0;
  for (int i = 0; i <= n; ++i) {
    double t = t0 + (t1 - t0) * i / n;
    double pa[3], pb[3];
    EvalCurveE3(a, t, pa);
    EvalCurveE3(b, map(t), pb);
    worst = std::max(worst, std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]));
  }
  return worst;
}

inline double MaxDistance(const FreeformCurve *a, const FreeformCurve *b, int n = 200) {
  double t0, t1;
  CurveDomain(a, &t0, &t1);
  return MaxDistance(
      a, b, t0, t1, [](double t) { return t; }, n);
}

// The same for surfaces over an n x n grid of a's domain (or the given rectangle).
inline double MaxDistance(const FreeformSurface *a, const FreeformSurface *b, double u0, double u1, double v0,
                          double v1, const std::function<void(double, double, double *, double *)> &map,
                          int n = 40) {
  double worst = 0;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      double u = u0 + (u1 - u0) * i / n, v = v0 + (v1 - v0) * j / n, ub = u, vb = v;
      map(u, v, &ub, &vb);
      double pa[3], pb[3];
      EvalSurfaceE3(a, u, v, pa);
      EvalSurfaceE3(b, ub, vb, pb);
      worst = std::max(worst, std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]));
    }
  return worst;
}

inline double MaxDistance(const FreeformSurface *a, const FreeformSurface *b, int n = 40) {
  double u0, u1, v0, v1;
  SurfaceDomain(a, &u0, &u1, &v0, &v1);
  return MaxDistance(
      a, b, u0, u1, v0, v1, [](double, double, double *, double *) {}, n);
}

} // namespace fft
