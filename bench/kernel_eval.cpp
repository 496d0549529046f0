// B-spline curve and surface evaluation speed (points per second).
//
// Cases: a polynomial cubic curve of 100 control points, the rational unit circle, a
// bicubic 20 x 20 surface and the rational sphere. Each case evaluates a fixed number of
// parameters spread over the domain, five times; the median run is printed.
#include "bench/bench_util.h"
#include "kernel/freeform.h"
#include "kernel/primitives.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using kerfo_bench::MedianSeconds;

FreeformCurve *CubicCurve(int length) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> coord(-10, 10);
  FreeformCurve *c = NewBsplineCurve(length, 4, PointType::E3);
  for (int i = 0; i < length; ++i)
    for (int k = 1; k <= 3; ++k) c->points[k][i] = coord(rng);
  for (int i = 0; i < length + 4; ++i) c->knots[i] = std::clamp(i - 3, 0, length - 3);
  return c;
}

FreeformSurface *BicubicSurface(int n) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> coord(-10, 10);
  FreeformSurface *s = NewBsplineSurface(n, n, 4, 4, PointType::E3);
  for (int i = 0; i < n * n; ++i)
    for (int k = 1; k <= 3; ++k) s->points[k][i] = coord(rng);
  for (int i = 0; i < n + 4; ++i) s->uKnots[i] = s->vKnots[i] = std::clamp(i - 3, 0, n - 3);
  return s;
}

double g_sink = 0; // keeps the evaluations from being optimised away

void BenchCurve(const char *name, const FreeformCurve *c, int count) {
  double t0, t1;
  CurveDomain(c, &t0, &t1);
  double secs = MedianSeconds([&] {
    double sum = 0;
    for (int i = 0; i < count; ++i) {
      double p[3];
      EvalCurveE3(c, t0 + (t1 - t0) * i / (count - 1), p);
      sum += p[0] + p[1] + p[2];
    }
    g_sink += sum;
  });
  printf("%-34s %9d points  %8.3f ms  %6.2f M points/s\n", name, count, secs * 1e3, count / secs / 1e6);
}

void BenchSurface(const char *name, const FreeformSurface *s, int grid) {
  double u0, u1, v0, v1;
  SurfaceDomain(s, &u0, &u1, &v0, &v1);
  double secs = MedianSeconds([&] {
    double sum = 0;
    for (int i = 0; i < grid; ++i)
      for (int j = 0; j < grid; ++j) {
        double p[3];
        EvalSurfaceE3(s, u0 + (u1 - u0) * i / (grid - 1), v0 + (v1 - v0) * j / (grid - 1), p);
        sum += p[0] + p[1] + p[2];
      }
    g_sink += sum;
  });
  long count = static_cast<long>(grid) * grid;
  printf("%-34s %9ld points  %8.3f ms  %6.2f M points/s\n", name, count, secs * 1e3, count / secs / 1e6);
}

} // namespace

int main() {
  FreeformCurve *cubic = CubicCurve(100);
  FreeformCurve *circle = UnitCircle();
  FreeformSurface *bicubic = BicubicSurface(20);
  const double center[3] = {0, 0, 0};
  FreeformSurface *sphere = Sphere(center, 1, true);
  printf("B-spline evaluation (EvalCurve / EvalSurface + CoerceToE3), median of 5 runs\n");
  BenchCurve("curve: cubic E3, 100 points", cubic, 2000000);
  BenchCurve("curve: unit circle (P3, order 3)", circle, 2000000);
  BenchSurface("surface: bicubic E3, 20 x 20", bicubic, 1000);
  BenchSurface("surface: sphere (P3, 3 x 3 order)", sphere, 1000);
  FreeCurve(cubic);
  FreeCurve(circle);
  FreeSurface(bicubic);
  FreeSurface(sphere);
  return g_sink == 12345.678 ? 1 : 0;
}
