// A final part made of a height field, for the tests and the benchmarks (free of the test
// framework, so both can use it).
#pragma once

#include "kernel/geom_object.h"
#include "sim/tool_record.h"

#include <functional>

namespace kerfo_test {

// A final part whose top is z(x, y) sampled on a lattice of (nx + 1) x (ny + 1) points
// over [x0, x1] x [y0, y1], two triangles per square (counter-clockwise from above).
inline GeomObjectRef HeightFieldPart(const std::function<double(double x, double y)> &z, double x0, double y0,
                                     double x1, double y1, int nx, int ny) {
  GeomPolygon *polys = nullptr;
  auto triangle = [&polys](const double a[3], const double b[3], const double c[3]) {
    GeomVertex *first = nullptr;
    for (const double *p : {c, b, a}) {
      first = NewVertex(first);
      for (int k = 0; k < 3; ++k) first->coord[k] = p[k];
    }
    polys = NewPolygon(0, first, polys);
    if (UpdatePolygonPlane(polys)) polys->tags |= POLY_TAG_PLANE_VALID;
  };
  auto point = [&](int i, int j, double p[3]) {
    p[0] = x0 + (x1 - x0) * i / nx;
    p[1] = y0 + (y1 - y0) * j / ny;
    p[2] = z(p[0], p[1]);
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      double a[3], b[3], c[3], d[3];
      point(i, j, a);
      point(i + 1, j, b);
      point(i + 1, j + 1, c);
      point(i, j + 1, d);
      triangle(a, b, c);
      triangle(a, c, d);
    }
  return AdoptGeomObject(NewPolygonObject(polys));
}

} // namespace kerfo_test
