// Adaptive tessellation speed (polygons per second).
//
// Cases: the rational unit sphere (as the stock shaping uses it) and a bicubic B-spline
// height field of 20 x 20 control points on a unit grid with heights in [-1, 1], at
// tolerances 0.01 and 0.001, with vertex normals (as the viewer asks) and without (as the
// stock and the tools ask). Each case runs five times; the median run is printed. A
// trimmed variant clips the height field to a circle.
#include "kernel/tessellate.h"
#include "bench/bench_util.h"
#include "kernel/primitives.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using kerfo_bench::MedianSeconds;

FreeformSurface *HeightField(int n) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> height(-1, 1);
  FreeformSurface *s = NewBsplineSurface(n, n, 4, 4, PointType::E3);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      s->points[1][i + j * n] = i;
      s->points[2][i + j * n] = j;
      s->points[3][i + j * n] = height(rng);
    }
  for (int i = 0; i < n + 4; ++i) s->uKnots[i] = s->vKnots[i] = std::clamp(i - 3, 0, n - 3);
  return s;
}

int Count(const GeomPolygon *p) {
  int n = 0;
  for (; p; p = p->next) ++n;
  return n;
}

template <class F> void Bench(const char *name, F tessellate) {
  int polygons = 0;
  double secs = MedianSeconds([&] {
    GeomPolygon *polys = tessellate();
    polygons = Count(polys);
    FreePolygonChain(polys);
  });
  printf("%-44s %9d polygons  %9.3f ms  %7.3f M polygons/s\n", name, polygons, secs * 1e3,
         polygons / secs / 1e6);
}

} // namespace

int main() {
  const double center[3] = {0, 0, 0};
  FreeformSurface *sphere = Sphere(center, 1, true);
  FreeformSurface *field = HeightField(20);
  FreeformCurve *circle = UnitCircle();
  const double move[3] = {8.5 / 7, 8.5 / 7, 0}; // a circle of radius 7 around the domain's middle
  ScaleTranslateCurve(circle, move, 7);
  TrimSurface *trimmed =
      NewTrimSurface(CopySurface(field), NewTrimCurve(NewTrimCurveSegment(circle, nullptr)));
  printf("Adaptive SurfaceToPolygons, median of 5 runs\n");
  for (double tol : {0.01, 0.001}) {
    for (bool normals : {true, false}) {
      char name[96];
      snprintf(name, sizeof name, "sphere r 1, tol %g%s", tol, normals ? ", normals" : "");
      Bench(name, [&] { return SurfaceToPolygons(sphere, false, tol, false, normals, true); });
      snprintf(name, sizeof name, "bicubic 20 x 20, tol %g%s", tol, normals ? ", normals" : "");
      Bench(name, [&] { return SurfaceToPolygons(field, false, tol, false, normals, true); });
    }
    char name[96];
    snprintf(name, sizeof name, "bicubic 20 x 20 trimmed, tol %g, normals", tol);
    Bench(name, [&] { return TrimmedSurfaceToPolygons(trimmed, tol, false, true, true); });
  }
  FreeSurface(sphere);
  FreeSurface(field);
  FreeTrimSurface(trimmed);
  return 0;
}
