/*
 * Exercises the tessellator, which turns freeform curves, surfaces and trimmed surfaces into
 * polylines and polygon chains, by checking the geometry, topology, attributes and log output of
 * what it returns. The helpers in the anonymous namespace read the returned GeomPolygon lists:
 * they walk each vertex ring, weld vertices by rounded position to pair up edges, and measure uv
 * area and grid sizes from the vertices' "uvvals". Each test builds its input, calls
 * SurfaceToPolygons, TrimmedSurfaceToPolygons, CurveToPolyline or SurfaceToIsolines, checks the
 * result and frees everything it allocated. Switches such as SetForceTriangles return their
 * previous value, and the tests restore it right after the call they affect.
 */
#include "freeform_test_util.h"
#include "kernel/errors.h"
#include "kernel/primitives.h"
#include "kernel/tessellate.h"
#include "kernel/text_reader.h"
#include "test_util.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

using kerfo_test::LogCapture;

namespace {

// Used for the expected areas of circular trim loops.
constexpr double kPi = 3.14159265358979323846;

struct Vec {
  double x, y, z;
};

// Copies the first three doubles behind p, so p must point at least three values long.
Vec V(const double *p) { return {p[0], p[1], p[2]}; }
double Norm(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Collects a polygon's vertex ring in order. The walk stops at a null link or when the ring wraps
// back to its first vertex, so open lists and circular rings both yield each vertex exactly once.
std::vector<const GeomVertex *> Vertices(const GeomPolygon *p) {
  std::vector<const GeomVertex *> vs;
  for (const GeomVertex *v = p->vertices; v; v = v->next) {
    vs.push_back(v);
    if (v->next == p->vertices) break;
  }
  return vs;
}

// Length of a polygon chain; a null chain counts as zero.
int Count(const GeomPolygon *polys) {
  int n = 0;
  for (const GeomPolygon *p = polys; p; p = p->next) ++n;
  return n;
}

// Calls f(polygon, vertex) for every vertex of every polygon, in chain and ring order.
template <class F> void ForEachVertex(const GeomPolygon *polys, F f) {
  for (const GeomPolygon *p = polys; p; p = p->next)
    for (const GeomVertex *v : Vertices(p)) f(p, v);
}

// A welded vertex: its position and the "uvvals" of the first vertex seen there.
struct Welded {
  // Position of the first vertex that rounded to this key; later vertices at the same key do not
  // change it.
  Vec p;
  // Stay NaN when that first vertex carried no "uvvals", so boundary checks on u and v then fail.
  double u = NAN, v = NAN;
};

// Edges of a polygon mesh with vertices welded at 1e-7. `closed` is true when every
// edge is used by exactly two polygons in opposite directions (a watertight, consistently
// oriented mesh); edges used once are listed for the caller's own boundary check, edges
// used otherwise are counted as bad. Without `oriented` edges are counted in either
// direction (folded surfaces flip triangles).
struct EdgeReport {
  bool closed = true;
  int badEdges = 0;
  std::vector<std::pair<Welded, Welded>> openEdges;
};

// Builds the EdgeReport in two passes: first each polygon's edges are counted per welded endpoint
// pair, then each counted edge is judged against its reverse.
EdgeReport Edges(const GeomPolygon *polys, bool oriented = true) {
  using Key = std::tuple<long long, long long, long long>;
  std::map<Key, int> ids;
  std::vector<Welded> pos;
  auto id = [&](const GeomVertex *v) {
    const double *c = v->coord;
    // Welding rounds each coordinate to a 1e-7 grid, e.g. x = 0.123456789 gives 1234568, so
    // vertices that round alike share one id.
    Key k{std::llround(c[0] * 1e7), std::llround(c[1] * 1e7), std::llround(c[2] * 1e7)};
    // try_emplace hands out the next id only the first time a key is seen and returns the existing
    // id otherwise.
    auto [it, added] = ids.try_emplace(k, static_cast<int>(pos.size()));
    if (added) {
      Welded w{V(c)};
      if (const float *uv = GetUVValues(v->attrs)) w.u = uv[0], w.v = uv[1];
      pos.push_back(w);
    }
    return it->second;
  };
  std::map<std::pair<int, int>, int> directed;
  for (const GeomPolygon *p = polys; p; p = p->next) {
    auto vs = Vertices(p);
    for (size_t i = 0; i < vs.size(); ++i) {
      // The modulo closes the ring with the edge from the last vertex back to the first.
      int a = id(vs[i]), b = id(vs[(i + 1) % vs.size()]);
      // Unoriented mode stores every edge with the smaller id first, so a->b and b->a land on the
      // same key.
      if (!oriented && a > b) std::swap(a, b);
      // Edges whose two corners weld to the same point, such as those at a collapsed apex, are
      // ignored.
      if (a != b) ++directed[{a, b}];
    }
  }
  EdgeReport r;
  for (auto [e, n] : directed) {
    if (!oriented) { // used twice in any direction
      if (n != 2) r.closed = false;
      if (n == 1) r.openEdges.push_back({pos[e.first], pos[e.second]});
      if (n > 2) ++r.badEdges;
      continue;
    }
    // In oriented mode an edge is sound when it is used once each way. A pair is visited from both
    // of its directions, so one faulty pair can add two to badEdges, e.g. once-forward and
    // twice-backward.
    auto back = directed.find({e.second, e.first});
    int nBack = back == directed.end() ? 0 : back->second;
    if (n == 1 && nBack == 1) continue;
    r.closed = false;
    // Only an edge used once with no reverse at all counts as open; any other count is bad.
    if (n == 1 && nBack == 0)
      r.openEdges.push_back({pos[e.first], pos[e.second]});
    else
      ++r.badEdges;
  }
  return r;
}

// Centre shared by the primitive shapes below.
const double kOrigin[3] = {0, 0, 0};

// Area in (u, v) of the polygons, from their "uvvals".
double UVArea(const GeomPolygon *polys) {
  // Shoelace sum over every polygon's uv ring: counter-clockwise rings add positive area. The
  // triangle (0,0), (1,0), (0,1) gives 0 + 0.5 + 0 = 0.5. A vertex without "uvvals" makes the
  // whole result -1.
  double area = 0;
  for (const GeomPolygon *p = polys; p; p = p->next) {
    auto vs = Vertices(p);
    for (size_t i = 0; i < vs.size(); ++i) {
      const float *a = GetUVValues(vs[i]->attrs), *b = GetUVValues(vs[(i + 1) % vs.size()]->attrs);
      if (!a || !b) return -1;
      area += 0.5 * (static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1]);
    }
  }
  return area;
}

// Distinct u and v values of the vertices' "uvvals".
std::pair<size_t, size_t> UVGrid(const GeomPolygon *polys) {
  // Float sets keep each exact u and v value once, so a uniform grid yields its sample counts per
  // direction.
  std::set<float> us, vs;
  ForEachVertex(polys, [&](const GeomPolygon *, const GeomVertex *v) {
    const float *uv = GetUVValues(const_cast<GeomVertex *>(v)->attrs);
    if (!uv) return;
    us.insert(uv[0]);
    vs.insert(uv[1]);
  });
  return {us.size(), vs.size()};
}

// A B-spline surface on [0, 1] x [0, 1] with open-ended uniform knots and the given
// control point heights z(i, j) over an evenly spaced grid in x and y.
FreeformSurface *GridSurface(int n, int order, const std::function<double(int, int)> &z) {
  // Control point i + j * n sits at x = i / (n - 1), y = j / (n - 1), so i runs along u. Rows 1 to
  // 3 of points hold x, y and z.
  FreeformSurface *s = NewBsplineSurface(n, n, order, order, PointType::E3);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      s->points[1][i + j * n] = static_cast<double>(i) / (n - 1);
      s->points[2][i + j * n] = static_cast<double>(j) / (n - 1);
      s->points[3][i + j * n] = z(i, j);
    }
  for (double *k : {s->uKnots, s->vKnots})
    for (int i = 0; i < n + order; ++i)
      k[i] = std::clamp(static_cast<double>(i - order + 1) / (n - order + 1), 0.0, 1.0);
  return s;
}

FreeformSurface *BilinearPatch() {
  // A flat 2 by 1 rectangle in z = 0 with u along x and v along y, so u x v points to +z.
  FreeformSurface *s = NewBezierSurface(2, 2, PointType::E3);
  const double pts[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c) s->points[c + 1][k] = pts[k][c];
  return s;
}

// Distance from p to the curve: the best of a dense sampling, refined by golden section.
double DistanceToCurve(const FreeformCurve *c, Vec p) {
  // Samples 4001 evenly spaced parameters, then runs a golden-section search on the two intervals
  // around the best sample.
  double t0, t1;
  CurveDomain(c, &t0, &t1);
  // Clamping keeps the bracket, which reaches one step past the best sample, inside the domain
  // when the best sample is an end point.
  auto d = [&](double t) {
    double q[3];
    EvalCurveE3(c, std::clamp(t, t0, t1), q);
    return Norm(Sub(V(q), p));
  };
  const int n = 4000;
  int best = 0;
  for (int i = 1; i <= n; ++i)
    if (d(t0 + (t1 - t0) * i / n) < d(t0 + (t1 - t0) * best / n)) best = i;
  double a = t0 + (t1 - t0) * (best - 1) / n, b = t0 + (t1 - t0) * (best + 1) / n;
  const double g = (std::sqrt(5.0) - 1) / 2;
  // Each step keeps the sub-interval on the side of the smaller distance and shrinks the bracket
  // by the factor 0.618, so 80 steps reduce it far below double precision.
  for (int it = 0; it < 80; ++it) {
    double x1 = b - g * (b - a), x2 = a + g * (b - a);
    if (d(x1) < d(x2))
      b = x2;
    else
      a = x1;
  }
  return d(0.5 * (a + b));
}

// One point list per polygon, in ring order.
std::vector<std::vector<Vec>> Polylines(const GeomPolygon *polys) {
  std::vector<std::vector<Vec>> out;
  for (const GeomPolygon *p = polys; p; p = p->next) {
    out.emplace_back();
    for (const GeomVertex *v : Vertices(p)) out.back().push_back(V(v->coord));
  }
  return out;
}

// A trimmed unit-square plane whose loops are circles (centre, radius) in (u, v).
TrimSurface *PlaneWithCircles(const std::vector<std::array<double, 3>> &circles) {
  // A 2 by 2 order-2 grid surface is the unit square at z = 0 with x = u and y = v, so uv
  // positions and 3D positions agree.
  FreeformSurface *plane = GridSurface(2, 2, [](int, int) { return 0.0; });
  TrimCurve *loops = nullptr;
  // Walking the circles backwards while prepending leaves the loop list in the given order.
  for (auto it = circles.rbegin(); it != circles.rend(); ++it) {
    FreeformCurve *c = UnitCircle();
    // The offset is divided by the radius, so a unit circle moved and then scaled by r is centred
    // at (cu, cv). For (0.5, 0.5, 0.3) the offset is about 1.667 each way.
    const double move[3] = {(*it)[0] / (*it)[2], (*it)[1] / (*it)[2], 0};
    ScaleTranslateCurve(c, move, (*it)[2]);
    TrimCurve *loop = NewTrimCurve(NewTrimCurveSegment(c, nullptr));
    loop->next = loops;
    loops = loop;
  }
  return NewTrimSurface(plane, loops);
}

} // namespace

TEST(Tessellate, SphereAdaptiveIsClosedOnTheSphereAndOutward) {
  // The last three arguments of SurfaceToPolygons ask for "uvvals", vertex normals and the
  // adaptive method, where the value is a tolerance.
  FreeformSurface *s = Sphere(kOrigin, 1.0, true);
  ASSERT_NE(s, nullptr);
  const double tol = 0.01;
  GeomPolygon *polys = SurfaceToPolygons(s, false, tol, true, true, true);
  ASSERT_NE(polys, nullptr);
  EdgeReport edges = Edges(polys);
  EXPECT_TRUE(edges.closed) << edges.openEdges.size() << " open edges, " << edges.badEdges << " bad";
  double worstVertex = 0, worstCentroid = 0;
  int inward = 0;
  for (const GeomPolygon *p = polys; p; p = p->next) {
    auto vs = Vertices(p);
    ASSERT_EQ(vs.size(), 3u);
    ASSERT_TRUE(p->tags & POLY_TAG_PLANE_VALID);
    Vec c{0, 0, 0};
    for (const GeomVertex *v : vs) {
      Vec x = V(v->coord);
      // Vertices are evaluated on the sphere itself, so only triangle interiors deviate from
      // radius 1; the centroids measure that deviation against tol.
      worstVertex = std::max(worstVertex, std::fabs(Norm(x) - 1));
      c = {c.x + x.x / 3, c.y + x.y / 3, c.z + x.z / 3};
      ASSERT_TRUE(v->tags & VRTX_TAG_NORMAL_VALID);
      EXPECT_NEAR(Norm(V(v->normal)), 1.0, 1e-9);
      // On a unit sphere about the origin the outward normal at x is x itself, so a dot product
      // below 0.99 marks a normal that is off or inward.
      if (Dot(V(v->normal), x) < 0.99) ++inward;
    }
    worstCentroid = std::max(worstCentroid, std::fabs(Norm(c) - 1));
    // The first three plane entries form the face normal; a non-positive dot with the centroid
    // means the triangle faces the centre.
    if (Dot(V(p->plane), c) <= 0) ++inward;
  }
  EXPECT_LT(worstVertex, 1e-12);
  EXPECT_LE(worstCentroid, tol);
  EXPECT_EQ(inward, 0);
  int n1 = Count(polys);
  // Halving the tolerance must add triangles; this call asks for neither "uvvals" nor normals.
  GeomPolygon *finer = SurfaceToPolygons(s, false, tol / 2, false, false, true);
  int n2 = Count(finer);
  EXPECT_GT(n2, n1);
  FreePolygonChain(polys);
  FreePolygonChain(finer);
  FreeSurface(s);
}

TEST(Tessellate, ClosedShapesHaveNoCracks) {
  struct Row {
    const char *name;
    FreeformSurface *srf;
    double tol;
    // Where edges used by one triangle only may lie (the shape's own rims).
    std::function<bool(Vec)> onRim;
  };
  const double base[3] = {1, -2, 0.5};
  // Cylinder rims are at base z 0.5 and 0.5 + 2. The cone has a rim only at its base, since its
  // other end gives no open edges.
  Row rows[] = {
      {"torus", Torus(kOrigin, 2.0, 0.5, true), 0.005, [](Vec) { return false; }},
      {"polynomial sphere", Sphere(kOrigin, 3.0, false), 0.02, [](Vec) { return false; }},
      {"cylinder side", Cylinder(base, 1.0, 2.0, true), 0.001,
       [](Vec p) { return std::fabs(p.z - 0.5) < 1e-9 || std::fabs(p.z - 2.5) < 1e-9; }},
      {"cone side", Cone(base, 1.0, 0.0, 2.0, true), 0.002,
       [](Vec p) { return std::fabs(p.z - 0.5) < 1e-9; }},
  };
  for (Row &r : rows) {
    ASSERT_NE(r.srf, nullptr) << r.name;
    GeomPolygon *polys = SurfaceToPolygons(r.srf, false, r.tol, false, true, true);
    ASSERT_NE(polys, nullptr) << r.name;
    EdgeReport e = Edges(polys);
    EXPECT_EQ(e.badEdges, 0) << r.name;
    for (auto [a, b] : e.openEdges)
      EXPECT_TRUE(r.onRim(a.p) && r.onRim(b.p)) << r.name << ": open edge at z " << a.p.z;
    for (const GeomPolygon *p = polys; p; p = p->next) {
      ASSERT_TRUE(p->tags & POLY_TAG_PLANE_VALID) << r.name;
      // The plane agrees with the vertex normals (the surface normal).
      for (const GeomVertex *v : Vertices(p)) EXPECT_GT(Dot(V(v->normal), V(p->plane)), 0.5) << r.name;
    }
    FreePolygonChain(polys);
    FreeSurface(r.srf);
  }
}

TEST(Tessellate, CylinderNormalsPointOutwardSoCapsAndCavitiesSplitIt) {
  FreeformSurface *s = Cylinder(kOrigin, 2.0, 1.0, true);
  GeomPolygon *polys = SurfaceToPolygons(s, false, 0.01, false, true, true);
  int wrong = 0;
  for (const GeomPolygon *p = polys; p; p = p->next) {
    Vec c{0, 0, 0};
    // Only the direction matters, so the centroid is summed, not averaged, and its z is dropped to
    // get the radial direction from the axis.
    for (const GeomVertex *v : Vertices(p)) c = {c.x + v->coord[0], c.y + v->coord[1], 0};
    if (Dot(V(p->plane), c) <= 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  FreePolygonChain(polys);
  FreeSurface(s);
}

TEST(Tessellate, BilinearPlanarPatch) {
  FreeformSurface *s = BilinearPatch();
  GeomPolygon *adaptive = SurfaceToPolygons(s, true, 0.01, false, false, true);
  // Adaptive splitting of a flat patch gives two triangles whatever the second argument asks for.
  EXPECT_EQ(Count(adaptive), 2); // fourPerFlat is for the uniform grid only
  for (const GeomPolygon *p = adaptive; p; p = p->next) {
    EXPECT_EQ(Vertices(p).size(), 3u);
    EXPECT_NEAR(p->plane[2], 1.0, 1e-12); // counter-clockwise seen from +z, like u x v
  }
  // Uniform with fineness 10 on a flat patch yields a single quadrilateral.
  GeomPolygon *quad = SurfaceToPolygons(s, true, 10, false, false, false);
  ASSERT_EQ(Count(quad), 1);
  EXPECT_EQ(Vertices(quad).size(), 4u);
  EXPECT_NEAR(quad->plane[2], 1.0, 1e-12);
  // Forcing triangles splits that same quadrilateral into two.
  bool old = SetForceTriangles(true);
  GeomPolygon *forced = SurfaceToPolygons(s, true, 10, false, false, false);
  SetForceTriangles(old);
  EXPECT_EQ(Count(forced), 2);
  FreePolygonChain(adaptive);
  FreePolygonChain(quad);
  FreePolygonChain(forced);
  FreeSurface(s);
}

TEST(Tessellate, UniformGridSizes) {
  // Heights 0.1 * ((7i + 3j) mod 5) lie in 0 to 0.4 and vary from one control point to the next.
  auto bumpy = [](int i, int j) { return 0.1 * ((i * 7 + j * 3) % 5); };
  struct Row {
    const char *name;
    FreeformSurface *srf;
    double fineness;
    double uRes;
    size_t nu, nv;
  };
  FreeformSurface *bezier = NewBezierSurface(4, 4, PointType::E3);
  for (int k = 0; k < 16; ++k) {
    // Control point k sits at x = k mod 4, y = k / 4, so row k / 4 runs along u.
    bezier->points[1][k] = k % 4;
    bezier->points[2][k] = k / 4;
    bezier->points[3][k] = bumpy(k % 4, k / 4);
  }
  Row rows[] = {
      {"B-spline 4 x 4, fineness 20", GridSurface(4, 3, bumpy), 20, 0, 8, 8},
      {"bicubic Bezier, fineness 20", CopySurface(bezier), 20, 0, 8, 8},
      {"bicubic Bezier, fineness 20, u_resolution 2", CopySurface(bezier), 20, 2, 16, 8},
      {"B-spline 4 x 4, fineness 20, u_resolution 2", GridSurface(4, 3, bumpy), 20, 2, 16, 8},
      {"B-spline 10 x 10, fineness 10: at least the length, no more than 2 F", GridSurface(10, 3, bumpy), 10,
       0, 10, 10},
      {"B-spline 30 x 30, fineness 5: 30 scaled down to 2 F", GridSurface(30, 3, bumpy), 5, 0, 10, 10},
      {"Bezier, fineness 1: at least 2", CopySurface(bezier), 1, 0, 2, 2},
  };
  for (Row &r : rows) {
    // "u_resolution" is set only on rows that ask for it; in these rows it doubles the u sample
    // count, 8 becoming 16.
    if (r.uRes) SetRealAttr(&r.srf->attrs, "u_resolution", r.uRes);
    GeomPolygon *polys = SurfaceToPolygons(r.srf, false, r.fineness, true, false, false);
    auto [nu, nv] = UVGrid(polys);
    EXPECT_EQ(nu, r.nu) << r.name;
    EXPECT_EQ(nv, r.nv) << r.name;
    // A grid of nu by nv samples has (nu - 1)(nv - 1) cells of two triangles each; 8 by 8 gives
    // 98.
    EXPECT_EQ(static_cast<size_t>(Count(polys)), 2 * (r.nu - 1) * (r.nv - 1)) << r.name;
    FreePolygonChain(polys);
    FreeSurface(r.srf);
  }
  // The rows hold copies of bezier, so the original is freed on its own.
  FreeSurface(bezier);
}

TEST(Tessellate, UVValuesStayInTheDomain) {
  FreeformSurface *s = Torus(kOrigin, 3.0, 1.0, true);
  for (bool optimal : {false, true}) {
    // Uniform fineness 20 or adaptive tolerance 0.01; both ask for "uvvals".
    GeomPolygon *polys = SurfaceToPolygons(s, false, optimal ? 0.01 : 20, true, false, optimal);
    int outside = 0, missing = 0;
    ForEachVertex(polys, [&](const GeomPolygon *, const GeomVertex *v) {
      const float *uv = GetUVValues(const_cast<GeomVertex *>(v)->attrs);
      if (!uv) {
        ++missing;
        return;
      }
      // The torus domain is [0, 4] in u and v, with a small slack for float rounding.
      if (uv[0] < -1e-6 || uv[0] > 4 + 1e-6 || uv[1] < -1e-6 || uv[1] > 4 + 1e-6) ++outside;
      double p[3];
      // Evaluating at the stored uv must land on the vertex; 1e-5 leaves room for uv being floats.
      EvalSurfaceE3(s, uv[0], uv[1], p);
      EXPECT_LT(Norm(Sub(V(p), V(v->coord))), 1e-5);
    });
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(outside, 0);
    FreePolygonChain(polys);
  }
  FreeSurface(s);
}

TEST(Tessellate, ForceTrianglesGivesTrianglesWithPlanes) {
  FreeformSurface *cyl = Cylinder(kOrigin, 1.0, 1.0, true);
  // Set for both methods and restored before the quadrilateral check below.
  bool old = SetForceTriangles(true);
  for (bool optimal : {false, true}) {
    GeomPolygon *polys = SurfaceToPolygons(cyl, true, optimal ? 0.01 : 20, false, false, optimal);
    ASSERT_GT(Count(polys), 0);
    for (const GeomPolygon *p = polys; p; p = p->next) {
      EXPECT_EQ(Vertices(p).size(), 3u);
      EXPECT_TRUE(p->tags & POLY_TAG_PLANE_VALID);
    }
    FreePolygonChain(polys);
  }
  SetForceTriangles(old);
  // Without it, the cylinder's flat grid cells become quadrilaterals.
  GeomPolygon *quads = SurfaceToPolygons(cyl, true, 20, false, false, false);
  int fours = 0;
  for (const GeomPolygon *p = quads; p; p = p->next) fours += Vertices(p).size() == 4;
  EXPECT_GT(fours, 0);
  FreePolygonChain(quads);
  FreeSurface(cyl);
}

TEST(Tessellate, DegenerateTrianglesDroppedOrMarked) {
  FreeformSurface *s = Sphere(kOrigin, 1.0, true);
  auto marked = [](const GeomPolygon *polys) {
    int n = 0;
    // Polygons kept from degenerate corners carry the integer attribute "OvDegenPoly" with value
    // 1.
    for (const GeomPolygon *p = polys; p; p = p->next) n += GetIntAttr(p->attrs, "OvDegenPoly") == 1;
    return n;
  };
  // With the default setting nothing marked may appear.
  GeomPolygon *dropped = SurfaceToPolygons(s, false, 20, false, false, false);
  EXPECT_EQ(marked(dropped), 0);
  bool old = SetKeepDegeneratePolygons(true);
  GeomPolygon *kept = SurfaceToPolygons(s, false, 20, false, false, false);
  SetKeepDegeneratePolygons(old);
  // The poles' slivers are kept, marked, but the clean-up still removes those whose
  // corners fall together.
  EXPECT_GE(Count(kept), Count(dropped));
  // Every kept polygon still has at least three vertices.
  for (const GeomPolygon *p = kept; p; p = p->next) EXPECT_GE(Vertices(p).size(), 3u);
  FreePolygonChain(dropped);
  FreePolygonChain(kept);
  FreeSurface(s);
}

TEST(Tessellate, CircularSwitchClosesTheVertexRings) {
  FreeformSurface *s = BilinearPatch();
  // The switch is restored before the result is inspected.
  bool old = SetCircularPolygons(true);
  GeomPolygon *polys = SurfaceToPolygons(s, false, 0.1, false, false, true);
  SetCircularPolygons(old);
  ASSERT_NE(polys, nullptr);
  for (const GeomPolygon *p = polys; p; p = p->next) {
    const GeomVertex *v = p->vertices;
    // Each triangle's ring closes on itself: three steps return to the first vertex.
    EXPECT_EQ(v->next->next->next, v);
  }
  FreePolygonChain(polys);
  FreeSurface(s);
}

TEST(Tessellate, BadParametersAreRaisedToAFloorWithAWarning) {
  // Gently curved, so that even the floor gives few polygons.
  FreeformSurface *s = GridSurface(4, 3, [](int i, int j) { return 0.05 * ((i * j) % 3); });
  // size is the diagonal of the control points' bounding box: x and y span 1 and z spans 0.1 here,
  // about 1.418.
  double size = 0;
  {
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (int k = 0; k < 16; ++k)
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], s->points[c + 1][k]);
        hi[c] = std::max(hi[c], s->points[c + 1][k]);
      }
    size = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  }
  GeomPolygon *reference =
      SurfaceToPolygons(s, false, TESS_MIN_RELATIVE_TOLERANCE * size, false, false, true);
  int atFloor = Count(reference);
  FreePolygonChain(reference);
  struct Row {
    const char *name;
    double value;
    bool optimal;
  };
  const Row rows[] = {
      {"zero tolerance", 0, true},      {"negative tolerance", -1, true}, {"NaN tolerance", NAN, true},
      {"tiny tolerance", 1e-300, true}, {"zero fineness", 0, false},      {"negative fineness", -3, false},
      {"NaN fineness", NAN, false},
  };
  for (const Row &r : rows) {
    LogCapture log;
    GeomPolygon *polys = SurfaceToPolygons(s, false, r.value, false, false, r.optimal);
    // Each refused value warns exactly once and still produces polygons.
    EXPECT_EQ(log.count("too small"), 1) << r.name << ": " << log.all();
    EXPECT_GT(Count(polys), 0) << r.name;
    // Adaptive runs with a refused tolerance must match the floor run exactly; uniform rows only
    // need output.
    if (r.optimal) {
      EXPECT_EQ(Count(polys), atFloor) << r.name;
    }
    FreePolygonChain(polys);
  }
  FreeSurface(s);
  {
    LogCapture log;
    FreeformSurface *flat = BilinearPatch();
    // An oversized fineness warns "too large" and is capped, so the polygon count stays within
    // TESS_MAX_GRID_SAMPLES.
    GeomPolygon *polys = SurfaceToPolygons(flat, true, 1e12, false, false, false);
    EXPECT_EQ(log.count("too large"), 1) << log.all();
    EXPECT_LE(Count(polys), TESS_MAX_GRID_SAMPLES);
    FreePolygonChain(polys);
    FreeSurface(flat);
  }
  {
    LogCapture log;
    FreeformCurve *circle = UnitCircle();
    GeomPolygon *pl = CurveToPolyline(circle, false, 1e12);
    EXPECT_GT(log.count("too large"), 0) << log.all();
    for (const GeomPolygon *p = pl; p; p = p->next)
      EXPECT_LE(Vertices(p).size(), size_t(TESS_MAX_POLYLINE_POINTS));
    FreePolygonChain(pl);
    log.clear();
    // A negative adaptive tolerance warns once and still breaks the circle into its four pieces.
    pl = CurveToPolyline(circle, true, -1);
    EXPECT_EQ(log.count("too small"), 1) << log.all();
    EXPECT_EQ(Count(pl), 4);
    FreePolygonChain(pl);
    log.clear();
    FreeformSurface *sphere = Sphere(kOrigin, 1.0, true);
    // Zero tolerance for adaptive iso-curves is raised the same way.
    pl = SurfaceToIsolines(sphere, 3, 3, true, 0);
    EXPECT_EQ(log.count("too small"), 1) << log.all();
    EXPECT_GT(Count(pl), 0);
    FreePolygonChain(pl);
    FreeSurface(sphere);
    FreeCurve(circle);
  }
}

// A rational surface with zero weights runs off to infinity: its patches near those
// points never become flat. The adaptive method stops at its patch budget with a
// warning, and what it emits is finite.
TEST(Tessellate, SurfaceThroughInfinityStopsAtThePatchBudget) {
  const char text[] = "[OBJECT s [SURFACE BEZIER 3 3 P3 [1 1 0 0] [0 7e306 0.71 0] [1 0 1 0]\n"
                      "[0 0.7 0 0] [0.5 0.5 0.5 0.5] [0.7071 0 0.7071 0.7071]\n"
                      "[1 0 0 1] [0.7071 0 0 0.7071] [0 0 0 1] ] ]\n";
  // The length excludes the terminating null of the literal.
  GeomObject *obj = ReadTextData(text, sizeof text - 1);
  ASSERT_TRUE(obj && obj->kind == ObjKind::Surface);
  LogCapture log;
  // Even the coarse tolerance 1e5 cannot flatten the patches, so the refinement budget ends the
  // run with one warning.
  GeomPolygon *polys = SurfaceToPolygons(obj->u.srfs, false, 1e5, false, false, true);
  EXPECT_EQ(log.count("stopped refining"), 1) << log.all();
  // Output is bounded by four times the patch budget.
  EXPECT_LE(Count(polys), 4 * TESS_MAX_PATCHES);
  for (const GeomPolygon *p = polys; p; p = p->next)
    for (const GeomVertex *v : Vertices(p))
      ASSERT_TRUE(std::isfinite(v->coord[0]) && std::isfinite(v->coord[1]) && std::isfinite(v->coord[2]));
  FreePolygonChain(polys);
  FreeObject(obj);
}

TEST(Tessellate, UnknownFormsAndBadDataAreRefused) {
  LogCapture log;
  FreeformSurface *s = BilinearPatch();
  // A form value the library does not know is refused, with CAGD_ERR_UNDEF_SRF as the last error.
  s->form = 4711;
  EXPECT_EQ(SurfaceToPolygons(s, false, 0.1, false, false, true), nullptr);
  EXPECT_EQ(CagdLastError(), CAGD_ERR_UNDEF_SRF);
  s->form = GeomForm::BezierSurface;
  // One NaN control point makes the adaptive, uniform and iso-curve calls all return null.
  s->points[3][2] = NAN;
  EXPECT_EQ(SurfaceToPolygons(s, false, 0.1, false, false, true), nullptr);
  EXPECT_EQ(SurfaceToPolygons(s, false, 10, false, false, false), nullptr);
  EXPECT_EQ(SurfaceToIsolines(s, 3, 3, false, 10), nullptr);
  FreeSurface(s);
  FreeformCurve *c = UnitCircle();
  c->form = 4712;
  EXPECT_EQ(CurveToPolyline(c, true, 0.01), nullptr);
  EXPECT_EQ(CagdLastError(), CAGD_ERR_UNDEF_CRV);
  c->form = GeomForm::BsplineCurve;
  // A knot lower than the one before it breaks the non-decreasing order, and the curve is refused.
  c->knots[5] = -1; // out of order
  EXPECT_EQ(CurveToPolyline(c, true, 0.01), nullptr);
  FreeCurve(c);
  // The refusals above log messages carrying the library's prefix; at least five must be seen.
  EXPECT_GE(log.count("Ovra CAGD Lib"), 5);
}

TEST(Tessellate, CurveAdaptiveStaysWithinTolerance) {
  FreeformCurve *cubic = NewBsplineCurve(7, 4, PointType::E3);
  const double pts[7][3] = {{0, 0, 0}, {1, 2, 0}, {2, -1, 1}, {3, 3, 0}, {4, 0, -1}, {5, 2, 2}, {6, 0, 0}};
  // Clamped cubic knots with interior knots 1, 2 and 3, so the curve has four polynomial pieces.
  const double knots[11] = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k < 3; ++k) cubic->points[k + 1][i] = pts[i][k];
  std::copy(knots, knots + 11, cubic->knots);
  FreeformCurve *circle = UnitCircle();
  struct Row {
    const char *name;
    FreeformCurve *crv;
    double tol;
  };
  const Row rows[] = {
      {"cubic", cubic, 0.01}, {"cubic, fine", cubic, 1e-4}, {"rational circle", circle, 1e-3}};
  for (const Row &r : rows) {
    GeomPolygon *pl = CurveToPolyline(r.crv, true, r.tol);
    auto lines = Polylines(pl);
    ASSERT_FALSE(lines.empty()) << r.name;
    double worst = 0;
    for (const auto &line : lines)
      for (size_t i = 0; i + 1 < line.size(); ++i) {
        Vec a = line[i], b = line[i + 1];
        // A chord strays farthest near its middle, so each segment's midpoint is measured against
        // the curve.
        worst = std::max(worst, DistanceToCurve(r.crv, {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}));
      }
    EXPECT_LE(worst, r.tol) << r.name;
    // The lower bound keeps the method from refining far beyond the tolerance it was given.
    EXPECT_GT(worst, r.tol / 20) << r.name << ": far finer than asked";
    // From the curve's start to its end, pieces meeting.
    double p0[3], p1[3], t0, t1;
    CurveDomain(r.crv, &t0, &t1);
    EvalCurveE3(r.crv, t0, p0);
    EvalCurveE3(r.crv, t1, p1);
    EXPECT_LT(Norm(Sub(lines.front().front(), V(p0))), 1e-9) << r.name;
    EXPECT_LT(Norm(Sub(lines.back().back(), V(p1))), 1e-9) << r.name;
    // Consecutive polylines must share their end points, so the pieces chain from start to end.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_LT(Norm(Sub(lines[i].back(), lines[i + 1].front())), 1e-12) << r.name;
    FreePolygonChain(pl);
  }
  // The circle breaks at its four double knots.
  GeomPolygon *pl = CurveToPolyline(circle, true, 1e-3);
  EXPECT_EQ(Count(pl), 4);
  FreePolygonChain(pl);
  FreeCurve(cubic);
  FreeCurve(circle);
}

TEST(Tessellate, CurvePiecesAndUniformCounts) {
  // Control points on a zigzag so that every piece is visible.
  auto curve = [](int order, std::vector<double> knots) {
    // The point count is the knot count minus the order, e.g. 8 knots of order 4 give 4 points.
    int n = static_cast<int>(knots.size()) - order;
    FreeformCurve *c = NewBsplineCurve(n, order, PointType::E2);
    for (int i = 0; i < n; ++i) {
      c->points[1][i] = i;
      // Heights alternate 0, 1, 0, 1, so each control point shows in the polyline.
      c->points[2][i] = i % 2;
    }
    std::copy(knots.begin(), knots.end(), c->knots);
    return c;
  };
  struct Row {
    const char *name;
    FreeformCurve *crv;
    bool optimal;
    double value;
    std::vector<size_t> points; // per polyline
  };
  // Used once as is and once as a copy, since every row frees its own curve.
  FreeformCurve *shortBezier = NewBezierCurve(PointType::E2, 3);
  // The counts per polyline match the refined control polygons; for example 4 points plus 6
  // inserted knots give 10.
  Row rows[] = {
      {"cubic, 4 points, fineness 10: 6 knots inserted", curve(4, {0, 0, 0, 0, 1, 1, 1, 1}), false, 10, {10}},
      {"cubic, 8 points, fineness 5: its control polygon",
       curve(4, {0, 0, 0, 0, 1, 2, 3, 4, 5, 5, 5, 5}),
       false,
       5,
       {8}},
      {"linear B-spline: every knot breaks it", curve(2, {0, 0, 1, 2, 3, 3}), false, 50, {2, 2, 2}},
      {"domain [0, 0.0005]: one segment", curve(3, {0, 0, 0, 0.0005, 0.0005, 0.0005}), true, 1e-6, {2}},
      {"cubic with a triple knot: two pieces", curve(4, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}), false, 3, {4, 4}},
      {"quadratic with a double knot: two pieces", curve(3, {0, 0, 0, 1, 1, 2, 2, 2}), false, 5, {5, 5}},
      {"cubic with a double knot: tangent-continuous, one piece",
       curve(4, {0, 0, 0, 0, 1, 1, 2, 2, 2, 2}),
       false,
       8,
       {8}},
      {"Bezier, fineness 7", shortBezier, false, 7, {7}},
      {"fineness below 2", CopyCurve(shortBezier), false, -4, {2}},
  };
  for (Row &r : rows) {
    GeomPolygon *pl = CurveToPolyline(r.crv, r.optimal, r.value);
    auto lines = Polylines(pl);
    ASSERT_EQ(lines.size(), r.points.size()) << r.name;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].size(), r.points[i]) << r.name << " piece " << i;
    for (size_t i = 0; i + 1 < lines.size(); ++i) // pieces meet
      EXPECT_LT(Norm(Sub(lines[i].back(), lines[i + 1].front())), 1e-12) << r.name;
    FreePolygonChain(pl);
    FreeCurve(r.crv);
  }
}

TEST(Tessellate, AdaptivePiecesMeetAtTheKnot) {
  FreeformCurve *c = NewBsplineCurve(7, 4, PointType::E3);
  // The triple knot at 1 makes a cubic only position-continuous there, so the polyline splits in
  // two.
  const double knots[11] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2};
  std::copy(knots, knots + 11, c->knots);
  for (int i = 0; i < 7; ++i) {
    c->points[1][i] = i;
    c->points[2][i] = (i * i) % 3;
  }
  GeomPolygon *pl = CurveToPolyline(c, true, 0.001);
  auto lines = Polylines(pl);
  ASSERT_EQ(lines.size(), 2u);
  double knot[3];
  // Both pieces must end exactly on the curve point at the knot.
  EvalCurveE3(c, 1.0, knot);
  EXPECT_LT(Norm(Sub(lines[0].back(), V(knot))), 1e-12);
  EXPECT_LT(Norm(Sub(lines[1].front(), V(knot))), 1e-12);
  FreePolygonChain(pl);
  FreeCurve(c);
}

TEST(Tessellate, Isolines) {
  // Control heights 0.1 * i * j equal 1.6 * x * y at the control points, since x = i / 4 and y = j
  // / 4.
  FreeformSurface *plane = GridSurface(5, 3, [](int i, int j) { return 0.1 * i * j; });
  FreeformSurface *torus = Torus(kOrigin, 2.0, 0.5, true);
  struct Row {
    const char *name;
    const FreeformSurface *srf;
    int cu, cv;
    int polylines;
  };
  const Row rows[] = {
      {"3 and 4", plane, 3, 4, 7},
      {"negative: (length + k) / 2 for order 3", plane, -5, -1, 5 + 3},
      {"none asked: the two boundaries each way", plane, 0, 0, 4},
      {"none asked on a torus: closed both ways, nothing", torus, 0, 0, 0},
      // The torus is split at its four u and four v tangent breaks, each piece gets 2 + 2.
      {"2 and 2 on a torus", torus, 2, 2, 16 * 4},
  };
  for (const Row &r : rows) {
    // Uniform iso-curves at fineness 10; cu and cv give the iso-curve counts asked for in u and v.
    GeomPolygon *pl = SurfaceToIsolines(r.srf, r.cu, r.cv, false, 10);
    EXPECT_EQ(Count(pl), r.polylines) << r.name;
    FreePolygonChain(pl);
  }
  // Adaptive iso-curves lie on the surface.
  GeomPolygon *pl = SurfaceToIsolines(plane, 3, 3, true, 1e-4);
  ForEachVertex(pl, [&](const GeomPolygon *, const GeomVertex *v) {
    // The surface's z is 1.6 times the product of its x and y sums, so every surface point obeys z
    // = 1.6xy.
    EXPECT_NEAR(v->coord[2], 0.1 * 16 * v->coord[0] * v->coord[1], 0.02);
  });
  FreePolygonChain(pl);
  FreeSurface(plane);
  FreeSurface(torus);
}

TEST(Tessellate, PolylinesToPolysCarriesParameters) {
  FfPolyline *a = NewFfPolyline(3), *b = NewFfPolyline(1);
  a->next = b;
  double params[3] = {0.0, 0.5, 1.0};
  for (int i = 0; i < 3; ++i) a->points[i][0] = i;
  // The attribute holds a pointer to params, which must stay alive until the conversion.
  SetPtrAttr(&a->attrs, "SaveParamVals", params);
  SetIntAttr(&a->attrs, "color", 4);
  GeomPolygon *polys = PolylinesToPolys(a);
  // A polyline of one point yields no polygon, so b is skipped.
  ASSERT_EQ(Count(polys), 1); // b has one point only
  EXPECT_EQ(GetColorAttr(polys->attrs), 4);
  // "SaveParamVals" is removed from the source and not copied; its values reappear as each
  // vertex's "Param".
  EXPECT_EQ(FindAttr(polys->attrs, "SaveParamVals"), nullptr);
  EXPECT_EQ(FindAttr(a->attrs, "SaveParamVals"), nullptr);
  auto vs = Vertices(polys);
  ASSERT_EQ(vs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vs[i]->coord[0], i);
    EXPECT_EQ(GetRealAttr(vs[i]->attrs, "Param"), params[i]);
  }
  FreePolygonChain(polys);
  FreeFfPolylineChain(a);
}

TEST(Tessellate, TrimmedSurfaceKeepsTheInsideOfItsLoops) {
  struct Row {
    const char *name;
    std::vector<std::array<double, 3>> circles;
    double area;
    std::function<bool(double, double, double)> allowed; // where a point may lie, with a slack
    std::function<bool(double, double, double)> onLoop;
  };
  // True when (u, v) lies within e of the circle of centre (cu, cv) and radius r.
  auto near = [](double u, double v, double cu, double cv, double r, double e) {
    return std::fabs(std::hypot(u - cu, v - cv) - r) <= e;
  };
  const Row rows[] = {
      {"one circle",
       {{0.5, 0.5, 0.3}},
       kPi * 0.09,
       [](double u, double v, double e) { return std::hypot(u - 0.5, v - 0.5) <= 0.3 + e; },
       [&](double u, double v, double e) { return near(u, v, 0.5, 0.5, 0.3, e); }},
      {"circle with a hole",
       {{0.5, 0.5, 0.4}, {0.45, 0.55, 0.1}},
       kPi * (0.16 - 0.01),
       [](double u, double v, double e) {
         return std::hypot(u - 0.5, v - 0.5) <= 0.4 + e && std::hypot(u - 0.45, v - 0.55) >= 0.1 - e;
       },
       [&](double u, double v, double e) {
         return near(u, v, 0.5, 0.5, 0.4, e) || near(u, v, 0.45, 0.55, 0.1, e);
       }},
      {"small circle inside one triangle",
       {{0.51, 0.52, 0.02}},
       kPi * 0.0004,
       [](double u, double v, double e) { return std::hypot(u - 0.51, v - 0.52) <= 0.02 + e; },
       [&](double u, double v, double e) { return near(u, v, 0.51, 0.52, 0.02, e); }},
  };
  for (const Row &r : rows) {
    TrimSurface *t = PlaneWithCircles(r.circles);
    for (bool optimal : {true, false}) {
      // Adaptive tolerance 1e-4 or uniform fineness 30; the flags ask for "uvvals" and normals.
      GeomPolygon *polys = TrimmedSurfaceToPolygons(t, optimal ? 1e-4 : 30, true, true, optimal);
      ASSERT_NE(polys, nullptr) << r.name;
      int outside = 0;
      ForEachVertex(polys, [&](const GeomPolygon *, const GeomVertex *v) {
        const float *uv = GetUVValues(const_cast<GeomVertex *>(v)->attrs);
        // "uvvals" are floats; the uniform loops are refined control polygons, a little
        // outside their circles.
        if (!r.allowed(uv[0], uv[1], optimal ? 1e-6 : 2e-3)) ++outside;
        // The plane maps uv to x and y directly, so each vertex sits at its own uv.
        EXPECT_NEAR(v->coord[0], uv[0], 1e-6);
        EXPECT_NEAR(v->coord[1], uv[1], 1e-6);
        EXPECT_TRUE(v->tags & VRTX_TAG_NORMAL_VALID);
      });
      EXPECT_EQ(outside, 0) << r.name << (optimal ? " adaptive" : " uniform");
      // Area is measured in uv through the shoelace sum; 1 percent adaptive, 5 percent uniform.
      EXPECT_NEAR(UVArea(polys), r.area, r.area * (optimal ? 0.01 : 0.05))
          << r.name << (optimal ? " adaptive" : " uniform");
      // No cracks: edges used once lie on the loops (on their chords, within the
      // tolerance, 1e-4 in parameters here).
      double slack = optimal ? 2e-4 : 2e-3;
      // Edges used once must all lie on a trim loop, within the slack, or they are cracks.
      EdgeReport e = Edges(polys);
      EXPECT_EQ(e.badEdges, 0) << r.name;
      for (auto [a, b] : e.openEdges)
        EXPECT_TRUE(r.onLoop(a.u, a.v, slack) && r.onLoop(b.u, b.v, slack))
            << r.name << (optimal ? " adaptive" : " uniform") << ": open edge at " << a.u << " " << a.v;
      FreePolygonChain(polys);
    }
    FreeTrimSurface(t);
  }
}

TEST(Tessellate, TrimmedByItsOwnBoundaryIsTheWholeSurface) {
  FreeformSurface *s = GridSurface(4, 3, [](int i, int j) { return 0.2 * ((i + j) % 2); });
  GeomPolygon *plain = SurfaceToPolygons(s, false, 0.002, true, false, true);
  // Trimming by the surface's own boundary must give the same polygons as the untrimmed surface.
  TrimSurface *t = TrimSurfaceFromSurface(CopySurface(s));
  GeomPolygon *trimmed = TrimmedSurfaceToPolygons(t, 0.002, true, false, true);
  EXPECT_EQ(Count(trimmed), Count(plain));
  // The full unit-square domain has uv area 1.
  EXPECT_NEAR(UVArea(trimmed), 1.0, 1e-9);
  EXPECT_TRUE(Edges(trimmed).badEdges == 0);
  // Without loops the surface is tessellated whole.
  TrimSurface *bare = NewTrimSurface(CopySurface(s), nullptr);
  GeomPolygon *whole = TrimmedSurfaceToPolygons(bare, 0.002, true, false, true);
  EXPECT_EQ(Count(whole), Count(plain));
  FreePolygonChain(plain);
  FreePolygonChain(trimmed);
  FreePolygonChain(whole);
  FreeTrimSurface(t);
  FreeTrimSurface(bare);
  FreeSurface(s);
}

TEST(Tessellate, UniformRefinementIsKnotInsertion) {
  FreeformCurve *c = NewBsplineCurve(5, 4, PointType::P3);
  const double knots[9] = {0, 0, 0, 0, 0.3, 1, 1, 1, 1};
  std::copy(knots, knots + 9, c->knots);
  for (int i = 0; i < 5; ++i) {
    double w = 1 + 0.25 * i;
    c->points[0][i] = w;
    c->points[1][i] = i * w;
    c->points[2][i] = (i % 2) * w;
    c->points[3][i] = 0.5 * i * i * w;
  }
  GeomPolygon *pl = CurveToPolyline(c, false, 12);
  auto lines = Polylines(pl);
  std::vector<double> inserted;
  for (int i = 0; i < 7; ++i) inserted.push_back((i + 1) / 8.0);
  FreeformCurve *refined = RefineCurve(c, inserted.data(), 7);
  FfPolyline *expected = ControlPolygon(refined);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 12u);
  ASSERT_EQ(expected->length, 12);
  for (int i = 0; i < 12; ++i) EXPECT_LT(Norm(Sub(lines[0][i], V(expected->points[i]))), 1e-12) << i;
  FreeFfPolyline(expected);
  FreeCurve(refined);
  FreePolygonChain(pl);
  FreeCurve(c);
}

TEST(Tessellate, TrimmedCurvedSurfaceHasNoCracks) {
  FreeformSurface *cyl = Cylinder(kOrigin, 1.0, 2.0, true); // u in [0, 4] around, v in [0, 1] up
  FreeformCurve *circle = UnitCircle();
  // As in PlaneWithCircles, the offset is divided by the radius; the loop is centred at u = 2, v =
  // 0.5 with radius 0.3.
  const double move[3] = {2.0 / 0.3, 0.5 / 0.3, 0};
  ScaleTranslateCurve(circle, move, 0.3);
  // A second loop inside the first, a hole. (Where a loop's vertex falls exactly on an
  // edge of the tessellation, the triangle on the loop's side gains that vertex and the
  // other one does not; the hole stays clear of the knot line u = 2 for that reason.)
  FreeformCurve *hole = UnitCircle();
  const double holeMove[3] = {2.13 / 0.1, 0.45 / 0.1, 0};
  ScaleTranslateCurve(hole, holeMove, 0.1);
  TrimCurve *loops = NewTrimCurve(NewTrimCurveSegment(circle, nullptr));
  loops->next = NewTrimCurve(NewTrimCurveSegment(hole, nullptr));
  TrimSurface *t = NewTrimSurface(cyl, loops);
  GeomPolygon *polys = TrimmedSurfaceToPolygons(t, 0.001, true, true, true);
  ASSERT_NE(polys, nullptr);
  // The ring between the two loops has uv area pi (0.3 squared minus 0.1 squared).
  EXPECT_NEAR(UVArea(polys), kPi * (0.09 - 0.01), 0.005);
  EdgeReport e = Edges(polys);
  EXPECT_EQ(e.badEdges, 0);
  int stray = 0;
  for (auto [a, b] : e.openEdges)
    for (const Welded &w : {a, b}) {
      // An open edge end counts as stray unless it lies within 1e-3 of one of the two loop
      // circles.
      double r1 = std::hypot(w.u - 2, w.v - 0.5), r2 = std::hypot(w.u - 2.13, w.v - 0.45);
      if (std::fabs(r1 - 0.3) > 1e-3 && std::fabs(r2 - 0.1) > 1e-3) ++stray;
    }
  EXPECT_EQ(stray, 0);
  ForEachVertex(polys, [&](const GeomPolygon *p, const GeomVertex *v) {
    // The cylinder has radius 1 around the z axis, so each vertex sits at distance 1 from it.
    EXPECT_NEAR(std::hypot(v->coord[0], v->coord[1]), 1.0, 1e-9);
    Vec radial{v->coord[0], v->coord[1], 0};
    // Vertex normals follow the surface and point straight out along the radius.
    EXPECT_GT(Dot(V(v->normal), radial), 0.99);
    EXPECT_GT(Dot(V(p->plane), radial), 0); // slivers along the loops tilt, but face out
  });
  FreePolygonChain(polys);
  FreeTrimSurface(t);
}

TEST(Tessellate, RandomSurfacesAreCrackFreeInside) {
  // A fixed seed keeps every trial's surface the same from run to run.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 24; ++trial) {
    // Lengths cycle through 3 to 7 in u and v; orders cycle through 2 to 4 but never exceed the
    // length.
    int uLen = 3 + trial % 5, vLen = 3 + (trial / 2) % 5;
    int uOrder = std::min(uLen, 2 + trial % 3), vOrder = std::min(vLen, 2 + (trial / 3) % 3);
    int pt = trial % 2 ? PointType::P3 : PointType::E3;
    // Only trials 3, 10 and 17 are periodic in u.
    bool uPeriodic = trial % 7 == 3;
    FreeformSurface *s =
        fft::RandomBsplineSurface(rng, uLen, vLen, uOrder, vOrder, pt, uPeriodic, false, trial % 3 != 0);
    double u0, u1, v0, v1;
    SurfaceDomain(s, &u0, &u1, &v0, &v1);
    // An empty or nearly empty domain is refused with a null result; the log capture swallows the
    // message.
    if (u1 - u0 < 1e-9 || v1 - v0 < 1e-9) { // nothing to approximate: refused
      LogCapture log;
      EXPECT_EQ(SurfaceToPolygons(s, false, 0.05, false, false, true), nullptr) << "trial " << trial;
      FreeSurface(s);
      continue;
    }
    for (bool optimal : {true, false}) {
      GeomPolygon *polys = SurfaceToPolygons(s, false, optimal ? 0.05 : 15, true, true, optimal);
      ASSERT_NE(polys, nullptr) << "trial " << trial;
      // Random control points fold the surface, so the orientation may flip; the edges
      // still pair up.
      EdgeReport e = Edges(polys, false);
      EXPECT_EQ(e.badEdges, 0) << "trial " << trial;
      if (!optimal) continue; // uniform grids of pieces need not match at tangent breaks
      auto onBoundary = [&](const Welded &w) {
        // The boundary slack scales with the larger domain span.
        const double eps = 1e-5 * std::max(u1 - u0, v1 - v0);
        return std::fabs(w.u - u0) < eps || std::fabs(w.u - u1) < eps || std::fabs(w.v - v0) < eps ||
               std::fabs(w.v - v1) < eps;
      };
      int inner = 0;
      // An open edge counts as inner unless both of its ends lie on the domain boundary.
      for (auto [a, b] : e.openEdges) inner += !(onBoundary(a) && onBoundary(b));
      EXPECT_EQ(inner, 0) << "trial " << trial << ": open edges inside the domain";
      FreePolygonChain(polys);
    }
    FreeSurface(s);
  }
}
