// The machined stock as a closed mesh: closedness (every edge twice, once each way),
// outward orientation, triangles with area, the exact top against the page's export,
// the volume against the height field's, the decimated surface against every node and
// against the exact surface, tiles against their neighbours, and the STL files read
// back by the kernel's reader.
#include "kernel/geom_object.h"
#include "kernel/log.h"
#include "kernel/stl_reader.h"
#include "sim/simulation_page.h"
#include "sim/stock_mesh.h"
#include "tests/forked_write.h"
#include "tests/kernel/geom_io_test_util.h"
#include "tests/sim/stock_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace kerfo;
using kerfo_test::Chain;
using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;

namespace {

constexpr float kLimit = static_cast<float>(ZBUFFER_HEIGHT_LIMIT);

// A height field held in a plain array, rows along y.
struct Field {
  int width = 0, height = 0;
  double originX = -3, originY = 7, stepX = 0.5, stepY = 0.25, bottom = -4;
  std::vector<float> z;

  float &at(int c, int r) { return z[static_cast<size_t>(r) * width + c]; }
  float at(int c, int r) const { return z[static_cast<size_t>(r) * width + c]; }
  // The height the solid has at a node: at least the bottom, at most the limit.
  double solidHeight(int c, int r) const {
    const float v = at(c, r);
    const float b = static_cast<float>(bottom);
    return v > b ? std::min(v, kLimit) : b;
  }
  HeightFieldView view() const {
    HeightFieldView v;
    v.width = width;
    v.height = height;
    v.originX = originX;
    v.originY = originY;
    v.stepX = stepX;
    v.stepY = stepY;
    v.bottomZ = bottom;
    const Field *self = this;
    v.row = [self](int r) { return self->z.data() + static_cast<size_t>(r) * self->width; };
    return v;
  }
};

Field MakeField(int width, int height, const std::function<double(int c, int r)> &f) {
  Field field;
  field.width = width;
  field.height = height;
  field.z.resize(static_cast<size_t>(width) * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) field.at(c, r) = static_cast<float>(f(c, r));
  return field;
}

// A small deterministic generator for noisy fields.
struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

// A roughed part: the top at 0, a pocket at -2.5 with a deeper one at -3.75 inside, a
// row of terraces, a ramp, a ball-end groove, a hole through the bottom (-4), and the
// border ring at the bottom (a stock cut down all round its edge).
Field RoughedPart(int width, int height) {
  return MakeField(width, height, [=](int c, int r) -> double {
    if (c == 0 || r == 0 || c == width - 1 || r == height - 1) return -4;
    const double x = static_cast<double>(c) / (width - 1), y = static_cast<double>(r) / (height - 1);
    if (std::hypot(x - 0.8, y - 0.8) < 0.06) return -6; // through the bottom
    if (x > 0.1 && x < 0.45 && y > 0.1 && y < 0.5)
      return x > 0.2 && x < 0.35 && y > 0.2 && y < 0.4 ? -3.75 : -2.5;
    if (y > 0.6 && x < 0.5) return -0.5 * std::floor(x * 10); // terraces
    if (x > 0.55 && y < 0.45) return -3 * (x - 0.55);         // ramp
    const double g = std::fabs(y - 0.55) * 20;                // groove
    if (x > 0.55 && g < 1) return -1 + (1 - std::sqrt(1 - g * g));
    return 0;
  });
}

struct FieldCase {
  const char *name;
  Field field;
};

std::vector<FieldCase> Fields() {
  Lcg rng{42};
  std::vector<FieldCase> rows = {
      {"flat", MakeField(23, 17, [](int, int) { return 1.5; })},
      {"flat at the bottom", MakeField(9, 6, [](int, int) { return -4; })},
      {"pockets with the border ring at the bottom", RoughedPart(61, 47)},
      {"steps", MakeField(40, 21, [](int c, int) { return -0.6 * (c / 7); })},
      {"slope", MakeField(33, 29, [](int c, int r) { return 0.05 * c - 0.03 * r; })},
      {"bowl",
       MakeField(31, 31, [](int c, int r) { return -0.01 * ((c - 15) * (c - 15) + (r - 15) * (r - 15)); })},
      {"single-cell spike", MakeField(20, 16, [](int c, int r) { return c == 9 && r == 7 ? 5.0 : -1.0; })},
      {"spike on the border", MakeField(12, 12, [](int c, int r) { return c == 0 && r == 5 ? 5.0 : -1.0; })},
      {"hole through the bottom",
       MakeField(25, 19, [](int c, int r) { return std::abs(c - 12) + std::abs(r - 9) < 4 ? -9 : 0; })},
      {"walls touching the bottom in places",
       MakeField(30, 12,
                 [](int c, int r) { return (c % 5 == 0 || r % 4 == 0) ? -4.0 : 0.3 * ((c + r) % 3); })},
      {"below the bottom everywhere but one node",
       MakeField(8, 8, [](int c, int r) { return c == 3 && r == 4 ? 1 : -100; })},
      {"extremes", MakeField(9, 7,
                             [](int c, int r) -> double {
                               if (c == 4 && r == 3) return ZBUFFER_HEIGHT_LIMIT;
                               if (c == 2 && r == 2) return -ZBUFFER_HEIGHT_LIMIT;
                               if (c == 6 && r == 5) return std::numeric_limits<double>::infinity();
                               if (c == 1 && r == 5) return -std::numeric_limits<double>::infinity();
                               return (c + r) % 2 ? 3e30 : -2;
                             })},
      {"noise", MakeField(27, 22, [&rng](int, int) { return rng.next() * 3 - 1.5; })},
      {"2 x 2 nodes", MakeField(2, 2, [](int c, int r) { return 1 + c + 2 * r; })},
      {"2 x 9 nodes", MakeField(2, 9, [](int, int r) { return r % 3 == 0 ? -4.0 : r * 0.5; })},
      {"13 x 2 nodes", MakeField(13, 2, [](int c, int) { return std::sin(c); })},
      {"3 x 3 nodes", MakeField(3, 3, [](int c, int r) { return c == 1 && r == 1 ? 2 : 0; })},
  };
  return rows;
}

// ---- Checks of a mesh

struct Point {
  double x, y, z;
};

Point At(const StockMesh &m, uint32_t v) {
  double p[3];
  m.position(v, p);
  return {p[0], p[1], p[2]};
}

// The divergence-theorem volume of all triangles, about the placement's origin.
double SignedVolume(const StockMesh &m) {
  long double sum = 0;
  for (const StockTriangle &t : m.triangles) {
    Point p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = At(m, t.v[k]);
      p[k].x -= m.originX, p[k].y -= m.originY, p[k].z -= m.bottomZ;
    }
    sum += static_cast<long double>(p[0].x) * (p[1].y * p[2].z - p[1].z * p[2].y) -
           static_cast<long double>(p[0].y) * (p[1].x * p[2].z - p[1].z * p[2].x) +
           static_cast<long double>(p[0].z) * (p[1].x * p[2].y - p[1].y * p[2].x);
  }
  return static_cast<double>(sum / 6);
}

// The height field's volume over [c0, c1] x [r0, r1], by the trapezoid rule of the
// exact triangulation: dx dy / 6 x sum over squares (2 h(c, r) + 2 h(c+1, r+1) +
// h(c+1, r) + h(c, r+1)), heights above the bottom.
double FieldVolume(const Field &f, int c0, int r0, int c1, int r1) {
  long double sum = 0;
  auto h = [&](int c, int r) {
    return static_cast<long double>(f.solidHeight(c, r)) - static_cast<float>(f.bottom);
  };
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) sum += 2 * h(c, r) + 2 * h(c + 1, r + 1) + h(c + 1, r) + h(c, r + 1);
  return static_cast<double>(sum * f.stepX * f.stepY / 6);
}

// The exact top at grid position (u, v): the two triangles of a square split by the
// diagonal from (c, r) to (c + 1, r + 1).
double ExactSurface(const Field &f, double u, double v) {
  int c = std::min(static_cast<int>(std::floor(u)), f.width - 2),
      r = std::min(static_cast<int>(std::floor(v)), f.height - 2);
  const double fu = u - c, fv = v - r;
  const double h00 = f.solidHeight(c, r), h10 = f.solidHeight(c + 1, r), h01 = f.solidHeight(c, r + 1),
               h11 = f.solidHeight(c + 1, r + 1);
  return fu >= fv ? h00 + fu * (h10 - h00) + fv * (h11 - h10) : h00 + fv * (h01 - h00) + fu * (h11 - h01);
}

struct EdgeKey {
  uint32_t a, b;
  bool operator<(const EdgeKey &o) const { return a != o.a ? a < o.a : b < o.b; }
};

// Every directed edge once; in a closed mesh its reverse once too. With `pinches`, an
// edge on the bottom plane may be used twice each way (where the top touches the bottom
// along it). Returns the directed edges without a reverse (the open border).
std::vector<EdgeKey> CheckEdges(const StockMesh &m, bool closed, const std::string &what,
                                bool pinches = false) {
  std::map<EdgeKey, int> directed;
  for (const StockTriangle &t : m.triangles)
    for (int k = 0; k < 3; ++k) ++directed[{t.v[k], t.v[(k + 1) % 3]}];
  std::vector<EdgeKey> open;
  int reported = 0;
  for (const auto &[e, n] : directed) {
    const bool pinch = pinches && n == 2 && m.vertices[e.a].z == m.bottomZ &&
                       m.vertices[e.b].z == m.bottomZ && directed.count({e.b, e.a}) &&
                       directed.at({e.b, e.a}) == 2;
    if (n != 1 && !pinch && reported++ < 5) {
      const StockVertex &a = m.vertices[e.a], &b = m.vertices[e.b];
      ADD_FAILURE() << what << ": directed edge " << a.column << "," << a.row << "," << a.z << " - "
                    << b.column << "," << b.row << "," << b.z << " used " << n << " times";
    }
    if (!directed.count({e.b, e.a})) open.push_back(e);
  }
  if (closed) {
    EXPECT_TRUE(open.empty()) << what << ": " << open.size() << " edges used once only, first " << open[0].a
                              << "-" << open[0].b;
  }
  return open;
}

// Triangles with area after rounding to floats; in meshes of ordinary heights with
// corners at angles the STL reader keeps (heights near the float range make walls too
// slender for that).
void CheckAreas(const StockMesh &m, const std::string &what) {
  int bad = 0;
  float zmax = 0;
  for (const StockVertex &v : m.vertices) zmax = std::max(zmax, std::fabs(v.z));
  const double relative = zmax < 1e6 ? 1e-14 : 0;
  for (const StockTriangle &t : m.triangles) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      m.position(t.v[k], p[k]);
      for (double &c : p[k]) c = static_cast<float>(c);
    }
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) e1[k] = p[1][k] - p[0][k], e2[k] = p[2][k] - p[0][k];
    // Scaled, as the coordinates reach 1e38.
    const double s = std::max({std::fabs(e1[0]), std::fabs(e1[1]), std::fabs(e1[2]), std::fabs(e2[0]),
                               std::fabs(e2[1]), std::fabs(e2[2])});
    for (int k = 0; k < 3; ++k) e1[k] /= s, e2[k] /= s;
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double cross2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    const double ref =
        (e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) * (e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    if (!(cross2 > relative * ref) && bad++ < 5)
      ADD_FAILURE() << what << ": a triangle without area: " << p[0][0] << "," << p[0][1] << "," << p[0][2]
                    << " " << p[1][0] << "," << p[1][1] << "," << p[1][2] << " " << p[2][0] << "," << p[2][1]
                    << "," << p[2][2] << " sine^2 " << cross2 / ref;
  }
}

// Every node of [c0, c1] x [r0, r1] under a top triangle, within `tolerance` of it;
// inside every top triangle the surface within `between` of the exact top (checked at
// points spread over it). Returns the largest node error.
double CheckTop(const StockMesh &m, const Field &f, const CellRect &range, double tolerance, double between,
                const std::string &what) {
  const int w = range.c1 - range.c0 + 1, h = range.r1 - range.r0 + 1;
  std::vector<char> covered(static_cast<size_t>(w) * h, 0);
  double worst = 0;
  int reported = 0;
  const double scale = 1e-12; // relative to the largest height of the triangle
  for (size_t i = 0; i < m.topTriangles; ++i) {
    const StockTriangle &t = m.triangles[i];
    const StockVertex *v[3] = {&m.vertices[t.v[0]], &m.vertices[t.v[1]], &m.vertices[t.v[2]]};
    const long area2 = static_cast<long>(v[1]->column - v[0]->column) * (v[2]->row - v[0]->row) -
                       static_cast<long>(v[1]->row - v[0]->row) * (v[2]->column - v[0]->column);
    EXPECT_GT(area2, 0) << what << ": a top triangle not counter-clockwise from above";
    if (area2 <= 0) return worst;
    const double zmax = std::max({std::fabs(v[0]->z), std::fabs(v[1]->z), std::fabs(v[2]->z), 1.0f});
    const double slack = scale * zmax;
    const int cmin = std::min({v[0]->column, v[1]->column, v[2]->column}),
              cmax = std::max({v[0]->column, v[1]->column, v[2]->column});
    const int rmin = std::min({v[0]->row, v[1]->row, v[2]->row}),
              rmax = std::max({v[0]->row, v[1]->row, v[2]->row});
    auto surface = [&](double l0, double l1, double l2) {
      return l0 * static_cast<double>(v[0]->z) + l1 * static_cast<double>(v[1]->z) +
             l2 * static_cast<double>(v[2]->z);
    };
    for (int r = rmin; r <= rmax; ++r)
      for (int c = cmin; c <= cmax; ++c) {
        // Barycentric weights in whole numbers (exact).
        long b[3];
        for (int k = 0; k < 3; ++k) {
          const StockVertex *p = v[(k + 1) % 3], *q = v[(k + 2) % 3];
          b[k] = static_cast<long>(q->column - p->column) * (r - p->row) -
                 static_cast<long>(q->row - p->row) * (c - p->column);
        }
        if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
        const double z = surface(static_cast<double>(b[0]) / area2, static_cast<double>(b[1]) / area2,
                                 static_cast<double>(b[2]) / area2);
        const double err = std::fabs(z - f.solidHeight(c, r));
        worst = std::max(worst, err);
        if (err > tolerance + slack && reported++ < 5)
          ADD_FAILURE() << what << ": node " << c << ", " << r << " is " << err << " from the surface";
        covered[static_cast<size_t>(r - range.r0) * w + (c - range.c0)] = 1;
      }
    // Points inside the triangle against the exact top.
    static const double kSamples[][3] = {
        {1. / 3, 1. / 3, 1. / 3}, {0.5, 0.5, 0},   {0, 0.5, 0.5},   {0.5, 0, 0.5},
        {0.7, 0.2, 0.1},          {0.1, 0.7, 0.2}, {0.2, 0.1, 0.7}, {0.05, 0.05, 0.9}};
    for (const auto &s : kSamples) {
      const double u = s[0] * v[0]->column + s[1] * v[1]->column + s[2] * v[2]->column;
      const double vv = s[0] * v[0]->row + s[1] * v[1]->row + s[2] * v[2]->row;
      const double err = std::fabs(surface(s[0], s[1], s[2]) - ExactSurface(f, u, vv));
      if (err > between + slack && reported++ < 5)
        ADD_FAILURE() << what << ": at " << u << ", " << vv << " the surface is " << err
                      << " from the exact one";
    }
  }
  // Every node is under the top, but where the top's triangles on the bottom plane were
  // left out: the surface is the bottom there, within the tolerance of the nodes.
  int missing = 0;
  for (int r = range.r0; r <= range.r1; ++r)
    for (int c = range.c0; c <= range.c1; ++c)
      missing += !covered[static_cast<size_t>(r - range.r0) * w + (c - range.c0)] &&
                 f.solidHeight(c, r) - static_cast<float>(f.bottom) > tolerance;
  EXPECT_EQ(missing, 0) << what << ": nodes not under the top";
  return worst;
}

// The checks every mesh passes. Returns the largest node error.
double CheckMesh(const StockMesh &m, const Field &f, const StockMeshOptions &o, const std::string &what) {
  const CellRect range = o.range.c1 < 0 ? CellRect{0, 0, f.width - 1, f.height - 1} : o.range;
  const double t = o.detail == StockMeshDetail::Exact ? 0 : o.tolerance;
  EXPECT_EQ(m.topTriangles + m.wallTriangles + m.bottomTriangles, m.triangles.size()) << what;
  for (const StockVertex &v : m.vertices) {
    EXPECT_TRUE(v.column >= range.c0 && v.column <= range.c1 && v.row >= range.r0 && v.row <= range.r1)
        << what;
    EXPECT_TRUE(v.z == static_cast<float>(f.bottom) ||
                v.z == static_cast<float>(f.solidHeight(v.column, v.row)))
        << what << ": vertex at " << v.column << ", " << v.row << " has z " << v.z;
  }
  CheckEdges(m, o.skin == StockMeshSkin::Solid, what);
  CheckAreas(m, what);
  const double reference = FieldVolume(f, range.c0, range.r0, range.c1, range.r1);
  const double area = (range.c1 - range.c0) * f.stepX * (range.r1 - range.r0) * f.stepY;
  const double slack = 1e-9 * std::max(std::fabs(reference), area * 1e-3);
  if (o.skin == StockMeshSkin::Solid) {
    const double signedVolume = SignedVolume(m);
    EXPECT_NEAR(signedVolume, m.volume, 1e-9 * std::max(1.0, std::fabs(m.volume))) << what;
    if (reference > 0) {
      EXPECT_GT(signedVolume, 0) << what << ": the triangles face inwards";
    }
  }
  EXPECT_NEAR(m.volume, reference, t * area + slack) << what;
  return CheckTop(m, f, range, t, t, what);
}

StockMesh Build(const Field &f, const StockMeshOptions &o, const std::string &what) {
  StockMeshResult r = BuildStockMesh(f.view(), o);
  EXPECT_TRUE(r.ok) << what << ": " << r.error;
  return std::move(r.mesh);
}

StockMeshOptions Decimated(double tolerance, StockMeshSkin skin = StockMeshSkin::Solid,
                           CellRect range = {0, 0, -1, -1}) {
  StockMeshOptions o;
  o.detail = StockMeshDetail::Decimated;
  o.tolerance = tolerance;
  o.skin = skin;
  o.range = range;
  return o;
}

// ---- Whole fields

TEST(StockMesh, ExactMeshesAreClosedSolidsWithTheFieldsVolume) {
  for (const FieldCase &row : Fields()) {
    const StockMesh m = Build(row.field, {}, row.name);
    CheckMesh(m, row.field, {}, row.name);
    // The exact volume to 1e-9.
    const Field &f = row.field;
    const double reference = FieldVolume(f, 0, 0, f.width - 1, f.height - 1);
    EXPECT_NEAR(m.volume, reference, 1e-9 * std::fabs(reference)) << row.name;
    EXPECT_EQ(m.topTriangles, 2u * (f.width - 1) * (f.height - 1)) << row.name;
  }
}

TEST(StockMesh, TheExactTopIsTheGridSquaresWithTheirDiagonal) {
  const Field f = RoughedPart(14, 11);
  const StockMesh m = Build(f, {}, "part");
  // Each top triangle as its nodes, rotated to start at the smallest vertex number.
  std::set<std::array<uint32_t, 3>> got, expected;
  auto rotated = [](std::array<uint32_t, 3> t) {
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    return t;
  };
  auto id = [&](int c, int r) { return static_cast<uint32_t>(r * f.width + c); };
  for (size_t i = 0; i < m.topTriangles; ++i) {
    std::array<uint32_t, 3> t;
    for (int k = 0; k < 3; ++k) {
      const StockVertex &v = m.vertices[m.triangles[i].v[k]];
      t[k] = id(v.column, v.row);
    }
    got.insert(rotated(t));
  }
  for (int r = 0; r + 1 < f.height; ++r)
    for (int c = 0; c + 1 < f.width; ++c) {
      expected.insert(rotated({id(c, r + 1), id(c, r), id(c + 1, r + 1)}));
      expected.insert(rotated({id(c + 1, r + 1), id(c, r), id(c + 1, r)}));
    }
  EXPECT_EQ(got, expected);
}

// The page's export of the same grid (ASCII STL, read back by the kernel's reader)
// holds the triangles of the exact solid.
TEST(StockMesh, TheExactSolidIsThePagesExport) {
  auto stock = kerfo_test::Stock({-2, 1, -3, 4, 5, 1}, 25);
  ASSERT_TRUE(stock->resetStock());
  TriangleZBuffer &g = *stock->engine.grid();
  g.setDepthTest(DepthTest::Always);
  for (int r = 0; r < g.height(); ++r)
    for (int c = 0; c < g.width(); ++c)
      if (r > 0 && c > 0 && r + 1 < g.height() && c + 1 < g.width())
        g.putCell(c, r, (c * 7 + r * 3) % 5 == 0 ? -2.5 : (c > 12 ? 0.25 * (c - 12) - 1 : 1.0));
  TempDir dir;
  ASSERT_TRUE(stock->saveHeightField(dir.file("export.stl"), HEIGHT_FIELD_STL_ASCII));
  Chain exported(ReadStlFile(dir.file("export.stl").c_str(), false));
  ASSERT_TRUE(exported);

  const HeightFieldView view = HeightFieldViewOf(g, stock->settings.bboxMin, stock->settings.bboxMax);
  const StockMeshResult r = BuildStockMesh(view);
  ASSERT_TRUE(r.ok) << r.error;
  const StockMesh &m = r.mesh;
  // Triangles as sorted corner triples: node positions and z in micrometres (the export
  // prints six decimals).
  using Corner = std::array<long, 3>;
  using Key = std::array<Corner, 3>;
  auto corner = [&](double x, double y, double z) {
    return Corner{std::lround((x - view.originX) / view.stepX), std::lround((y - view.originY) / view.stepY),
                  std::lround(z * 1e6)};
  };
  std::multiset<Key> fromExport, fromMesh;
  for (const GeomPolygon *p = exported->u.polys; p; p = p->next) {
    Key k;
    int i = 0;
    for (const GeomVertex *v = p->vertices; v && i < 3; v = v->next, ++i) {
      k[i] = corner(v->coord[0], v->coord[1], v->coord[2]);
      if (v->next == p->vertices) break;
    }
    std::sort(k.begin(), k.end());
    fromExport.insert(k);
  }
  for (const StockTriangle &t : m.triangles) {
    Key k;
    for (int j = 0; j < 3; ++j) {
      double p[3];
      m.position(t.v[j], p);
      k[j] = corner(p[0], p[1], p[2]);
    }
    std::sort(k.begin(), k.end());
    fromMesh.insert(k);
  }
  EXPECT_EQ(fromMesh, fromExport);
  EXPECT_EQ(m.triangles.size(), fromExport.size());
}

TEST(StockMesh, DecimatedMeshesHoldEveryNodeWithinTheTolerance) {
  for (const FieldCase &row : Fields())
    for (double t : {0.0, 0.001, 0.05, 0.4, 3.0}) {
      const std::string what = std::string(row.name) + " within " + std::to_string(t);
      const StockMeshOptions o = Decimated(t);
      const StockMesh m = Build(row.field, o, what);
      const double worst = CheckMesh(m, row.field, o, what);
      EXPECT_LE(worst, t + 1e-12 * kLimit) << what;
      const StockMesh exact = Build(row.field, {}, what);
      EXPECT_LE(m.triangles.size(), exact.triangles.size()) << what;
    }
}

TEST(StockMesh, FlatRegionsMergeAndStepsStay) {
  struct Row {
    const char *name;
    Field field;
    double tolerance;
    size_t maxTop, maxAll; // at most this many triangles on the top, in all
  };
  const Row rows[] = {
      // Two in the middle, two on each band along the border, two per wall, two on the
      // bottom.
      {"flat", MakeField(301, 157, [](int, int) { return 2.0; }), 0, 10, 20},
      {"slope", MakeField(129, 65, [](int c, int r) { return 0.0625 * c - 0.03125 * r; }), 1e-9, 10, 20},
      // A flat field on a ring at the bottom (a stock cut down round its edge): a chamfer of one
      // square around the top, every wall of no height.
      {"fresh stock", MakeField(200, 100, [](int c, int r) { return c % 199 == 0 || r % 99 == 0 ? -4 : 0; }),
       0, 400, 400},
      {"pockets", RoughedPart(257, 257), 0.01, 30000, 30000},
  };
  for (const Row &row : rows) {
    const StockMeshOptions o = Decimated(row.tolerance);
    const StockMesh m = Build(row.field, o, row.name);
    CheckMesh(m, row.field, o, row.name);
    EXPECT_LE(m.topTriangles, row.maxTop) << row.name;
    EXPECT_LE(m.triangles.size(), row.maxAll) << row.name;
    const StockMesh exact = Build(row.field, {}, row.name);
    EXPECT_LT(m.triangles.size() * 8, exact.triangles.size()) << row.name;
  }
  // A step of 0.5 survives every tolerance below it: the nodes at its top and foot stay
  // where they are (to the tolerance).
  const Field step = MakeField(64, 40, [](int c, int) { return c < 37 ? 1.0 : 0.5; });
  for (double t : {0.0, 0.1, 0.49}) {
    const StockMesh m = Build(step, Decimated(t), "step");
    EXPECT_LE(CheckMesh(m, step, Decimated(t), "step"), t + 1e-12);
    EXPECT_LE(m.topTriangles * 10, 2u * 63 * 39);
  }
}

// ---- Tiles

// The field cut at the given columns and rows into tiles.
std::vector<CellRect> Tiles(const std::vector<int> &columns, const std::vector<int> &rows) {
  std::vector<CellRect> out;
  for (size_t j = 0; j + 1 < rows.size(); ++j)
    for (size_t i = 0; i + 1 < columns.size(); ++i)
      out.push_back({columns[i], rows[j], columns[i + 1], rows[j + 1]});
  return out;
}

// The tiles' tops as one, vertices merged by position.
StockMesh Union(const std::vector<StockMesh> &parts) {
  StockMesh all = parts[0];
  all.vertices.clear();
  all.triangles.clear();
  all.topTriangles = all.wallTriangles = all.bottomTriangles = 0;
  all.volume = 0;
  std::map<std::tuple<int, int, float>, uint32_t> index;
  std::vector<StockTriangle> walls, bottoms;
  for (const StockMesh &m : parts) {
    std::vector<uint32_t> map(m.vertices.size());
    for (size_t v = 0; v < m.vertices.size(); ++v) {
      const StockVertex &s = m.vertices[v];
      auto [it, added] =
          index.try_emplace({s.column, s.row, s.z}, static_cast<uint32_t>(all.vertices.size()));
      if (added) all.vertices.push_back(s);
      map[v] = it->second;
    }
    for (size_t i = 0; i < m.triangles.size(); ++i) {
      StockTriangle t;
      for (int k = 0; k < 3; ++k) t.v[k] = map[m.triangles[i].v[k]];
      (i < m.topTriangles                     ? all.triangles
       : i < m.topTriangles + m.wallTriangles ? walls
                                              : bottoms)
          .push_back(t);
    }
    all.volume += m.volume;
  }
  all.topTriangles = all.triangles.size();
  all.wallTriangles = walls.size();
  all.bottomTriangles = bottoms.size();
  all.triangles.insert(all.triangles.end(), walls.begin(), walls.end());
  all.triangles.insert(all.triangles.end(), bottoms.begin(), bottoms.end());
  return all;
}

TEST(StockMesh, TilesMatchTheirNeighbours) {
  struct Row {
    const char *name;
    Field field;
    std::vector<int> columns, rows; // the cuts, ends included
  };
  const Field part = RoughedPart(61, 47);
  const Row rows[] = {
      {"pockets in six tiles", part, {0, 17, 40, 60}, {0, 23, 46}},
      {"pockets in tiles of two squares", part, {0, 2, 4, 30, 32, 60}, {0, 2, 44, 46}},
      {"bowl in four", Fields()[5].field, {0, 15, 30}, {0, 16, 30}},
      {"noise in four", Fields()[12].field, {0, 9, 26}, {0, 12, 21}},
      {"slope in three", Fields()[4].field, {0, 10, 20, 32}, {0, 28}},
  };
  for (const Row &row : rows)
    for (double t : {0.0, 0.02, 0.3}) {
      const std::string what = std::string(row.name) + " within " + std::to_string(t);
      std::vector<StockMesh> tops;
      for (const CellRect &tile : Tiles(row.columns, row.rows)) {
        const std::string where = what + ", tile " + std::to_string(tile.c0) + ".." +
                                  std::to_string(tile.c1) + " x " + std::to_string(tile.r0) + ".." +
                                  std::to_string(tile.r1);
        tops.push_back(Build(row.field, Decimated(t, StockMeshSkin::Top, tile), where));
        CheckMesh(tops.back(), row.field, Decimated(t, StockMeshSkin::Top, tile), where);
        // A tile on its own is a closed solid with the same top.
        const StockMesh solid = Build(row.field, Decimated(t, StockMeshSkin::Solid, tile), where);
        CheckMesh(solid, row.field, Decimated(t, StockMeshSkin::Solid, tile), where);
        EXPECT_EQ(tops.back().topTriangles, solid.topTriangles) << where;
      }
      // Together the tops are the whole field's top (within the tolerance everywhere,
      // its volume to the tolerance) and leave open only the field's border.
      const StockMesh top = Union(tops);
      CheckMesh(top, row.field, Decimated(t, StockMeshSkin::Top), what + ", all tops");
      for (const EdgeKey &e : CheckEdges(top, false, what + ", all tops")) {
        const StockVertex &a = top.vertices[e.a], &b = top.vertices[e.b];
        const bool border = (a.column == b.column && (a.column == 0 || a.column == row.field.width - 1)) ||
                            (a.row == b.row && (a.row == 0 || a.row == row.field.height - 1));
        EXPECT_TRUE(border) << what << ": open edge " << a.column << "," << a.row << " - " << b.column << ","
                            << b.row;
      }
    }
}

TEST(StockMesh, TilesOneSquareWideBetweenSeamsStillMatch) {
  const Field f = Fields()[5].field; // bowl, 31 x 31
  for (double t : {0.0, 0.05}) {
    std::vector<StockMesh> tops;
    for (const CellRect &tile : Tiles({0, 10, 11, 12, 30}, {0, 14, 15, 30})) {
      tops.push_back(Build(f, Decimated(t, StockMeshSkin::Top, tile), "tile"));
      // Only the nodes are held here (not the points between them).
      CheckTop(tops.back(), f, tile, t, 1e30, "narrow tile");
      const StockMesh solid = Build(f, Decimated(t, StockMeshSkin::Solid, tile), "tile");
      CheckEdges(solid, true, "narrow tile");
      EXPECT_GT(SignedVolume(solid), 0);
    }
    const StockMesh all = Union(tops);
    for (const EdgeKey &e : CheckEdges(all, false, "narrow tiles")) {
      const StockVertex &a = all.vertices[e.a], &b = all.vertices[e.b];
      EXPECT_TRUE((a.column == b.column && a.column % 30 == 0) || (a.row == b.row && a.row % 30 == 0));
    }
    CheckTop(all, f, {0, 0, 30, 30}, t, 1e30, "narrow tiles");
  }
}

// Small random fields (plateaus, slopes, noise, nodes on and below the bottom), random
// tolerances and random cuts into tiles: every mesh and every union of tiles passes the
// checks.
TEST(StockMesh, RandomFieldsAndTiles) {
  Lcg rng{7};
  auto pick = [&](int n) { return static_cast<int>(rng.next() * n); };
  for (int round = 0; round < 400; ++round) {
    const int w = 2 + pick(round % 3 == 0 ? 3 : 14), h = 2 + pick(round % 5 == 0 ? 3 : 14);
    const int kind = pick(4);
    const double groundShare = rng.next() * 0.6;
    const double a = rng.next() - 0.5, b = rng.next() - 0.5;
    Field f = MakeField(w, h, [&](int c, int r) -> double {
      if (rng.next() < groundShare) return rng.next() < 0.5 ? -4 : -5;
      switch (kind) {
      case 0:
        return ((c / 3 + r / 2) % 3) * 0.5; // plateaus
      case 1:
        return a * c + b * r; // slope
      case 2:
        return rng.next() * 2 - 1; // noise
      default:
        return std::floor(rng.next() * 3) * 0.25;
      }
    });
    const std::string what =
        "round " + std::to_string(round) + " (" + std::to_string(w) + " x " + std::to_string(h) + ")";
    const double t = round % 4 == 0 ? 0 : rng.next() * 0.6;
    const StockMeshOptions whole = Decimated(t);
    CheckMesh(Build(f, whole, what), f, whole, what + ", whole");
    CheckMesh(Build(f, {}, what), f, {}, what + ", exact");
    // Random cuts.
    std::vector<int> columns = {0}, rows = {0};
    while (columns.back() < w - 1) columns.push_back(std::min(w - 1, columns.back() + 1 + pick(6)));
    while (rows.back() < h - 1) rows.push_back(std::min(h - 1, rows.back() + 1 + pick(6)));
    std::vector<StockMesh> tops;
    for (const CellRect &tile : Tiles(columns, rows)) {
      tops.push_back(Build(f, Decimated(t, StockMeshSkin::Top, tile), what));
      const StockMeshOptions solid = Decimated(t, StockMeshSkin::Solid, tile);
      const StockMesh m = Build(f, solid, what);
      const std::string where = what + ", tile " + std::to_string(tile.c0) + ".." + std::to_string(tile.c1) +
                                " x " + std::to_string(tile.r0) + ".." + std::to_string(tile.r1);
      // Pinches only in ranges at most two grid squares across.
      CheckEdges(m, true, where, std::min(tile.c1 - tile.c0, tile.r1 - tile.r0) <= 2);
      CheckAreas(m, where);
      CheckTop(m, f, tile, t, 1e30, where);
      if (m.volume > 0) {
        EXPECT_GT(SignedVolume(m), 0) << where;
      }
      StockMeshOptions exact;
      exact.range = tile;
      const StockMesh e = Build(f, exact, where);
      CheckEdges(e, true, where + ", exact", std::min(tile.c1 - tile.c0, tile.r1 - tile.r0) <= 1);
      CheckAreas(e, where + ", exact");
      CheckTop(e, f, tile, 0, 0, where + ", exact");
    }
    // Together the tops leave open only the field's border.
    const StockMesh all = Union(tops);
    for (const EdgeKey &e : CheckEdges(all, false, what + ", all tiles")) {
      const StockVertex &p = all.vertices[e.a], &q = all.vertices[e.b];
      EXPECT_TRUE((p.column == q.column && p.column % (w - 1) == 0) ||
                  (p.row == q.row && p.row % (h - 1) == 0))
          << what << ": open edge " << p.column << "," << p.row << " - " << q.column << "," << q.row;
    }
    CheckTop(all, f, {0, 0, w - 1, h - 1}, t, 1e30, what + ", all tiles");
    if (::testing::Test::HasFailure()) break;
  }
}

// A tile's mesh depends on its own nodes and the node lines next to its seams only.
TEST(StockMesh, ATileIgnoresItsNeighboursInterior) {
  Field f = RoughedPart(61, 47);
  const CellRect left = {0, 0, 30, 46};
  const StockMesh before = Build(f, Decimated(0.02, StockMeshSkin::Top, left), "left");
  for (int r = 5; r < 40; ++r)
    for (int c = 32; c < 55; ++c) f.at(c, r) = -1.75f + 0.01f * ((c * r) % 7);
  const StockMesh after = Build(f, Decimated(0.02, StockMeshSkin::Top, left), "left");
  ASSERT_EQ(before.vertices.size(), after.vertices.size());
  ASSERT_EQ(before.triangles.size(), after.triangles.size());
  for (size_t i = 0; i < before.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(before.triangles[i].v[k], after.triangles[i].v[k]);
  // The node line next to the seam does count.
  f.at(31, 20) = 7;
  const StockMesh touched = Build(f, Decimated(0.02, StockMeshSkin::Top, left), "left");
  EXPECT_NE(touched.vertices.size(), before.vertices.size());
}

// ---- Exact sizes and counts

TEST(StockMesh, CountsOfSmallFields) {
  struct Row {
    const char *name;
    Field field;
    size_t top, walls, bottom, vertices;
  };
  const Row rows[] = {
      // One square: two on the top, two per wall, two on the bottom; four bottom corners.
      {"2 x 2", MakeField(2, 2, [](int c, int r) { return c + r; }), 2, 8, 2, 8},
      // Every node on the bottom: no wall, the bottom through the border's nodes.
      {"on the bottom", MakeField(4, 3, [](int, int) { return -4; }), 12, 0, 8, 12},
      // A wall of n nodes above the bottom is n triangles.
      {"3 x 2 above", MakeField(3, 2, [](int, int) { return 1; }), 4, 2 * 3 + 2 * 2, 2, 10},
  };
  for (const Row &row : rows) {
    const StockMesh m = Build(row.field, {}, row.name);
    CheckMesh(m, row.field, {}, row.name);
    EXPECT_EQ(m.topTriangles, row.top) << row.name;
    EXPECT_EQ(m.wallTriangles, row.walls) << row.name;
    EXPECT_EQ(m.bottomTriangles, row.bottom) << row.name;
    EXPECT_EQ(m.vertices.size(), row.vertices) << row.name;
  }
}

TEST(StockMesh, BadInputIsRefusedWithAReason) {
  const Field f = MakeField(5, 4, [](int c, int r) { return c * r; });
  struct Row {
    const char *name;
    std::function<void(HeightFieldView &, StockMeshOptions &)> change;
    const char *message;
  };
  const Row rows[] = {
      {"one node wide", [](HeightFieldView &v, StockMeshOptions &) { v.width = 1; }, "at least 2 x 2"},
      {"one node high", [](HeightFieldView &v, StockMeshOptions &) { v.height = 1; }, "at least 2 x 2"},
      {"no rows", [](HeightFieldView &v, StockMeshOptions &) { v.row = nullptr; }, "no rows"},
      {"a row that cannot be read",
       [](HeightFieldView &v, StockMeshOptions &) {
         auto inner = v.row;
         v.row = [inner](int r) { return r == 2 ? nullptr : inner(r); };
       },
       "row 2"},
      {"zero step", [](HeightFieldView &v, StockMeshOptions &) { v.stepX = 0; }, "not positive"},
      {"infinite step", [](HeightFieldView &v, StockMeshOptions &) { v.stepY = INFINITY; }, "not positive"},
      {"origin not a number", [](HeightFieldView &v, StockMeshOptions &) { v.originX = NAN; },
       "not a finite"},
      {"bottom beyond floats", [](HeightFieldView &v, StockMeshOptions &) { v.bottomZ = 1e300; },
       "not a finite"},
      {"range outside",
       [](HeightFieldView &, StockMeshOptions &o) {
         o.range = {0, 0, 5, 3};
       },
       "inside the field"},
      {"range without area",
       [](HeightFieldView &, StockMeshOptions &o) {
         o.range = {2, 0, 2, 3};
       },
       "inside the field"},
      {"range reversed",
       [](HeightFieldView &, StockMeshOptions &o) {
         o.range = {3, 0, 1, 3};
       },
       "inside the field"},
      {"negative tolerance",
       [](HeightFieldView &, StockMeshOptions &o) {
         o.detail = StockMeshDetail::Decimated;
         o.tolerance = -0.1;
       },
       "tolerance"},
      {"tolerance not a number",
       [](HeightFieldView &, StockMeshOptions &o) {
         o.detail = StockMeshDetail::Decimated;
         o.tolerance = NAN;
       },
       "tolerance"},
  };
  for (const Row &row : rows) {
    HeightFieldView v = f.view();
    StockMeshOptions o;
    row.change(v, o);
    const StockMeshResult r = BuildStockMesh(v, o);
    EXPECT_FALSE(r.ok) << row.name;
    EXPECT_NE(r.error.find(row.message), std::string::npos) << row.name << ": " << r.error;
    EXPECT_TRUE(r.mesh.vertices.empty() && r.mesh.triangles.empty()) << row.name;
  }
}

// ---- A simulated stock

TEST(StockMesh, TheSimulatedPocket) {
  kerfo_test::PocketPage pocket;
  const SimulationPageCore &page = *pocket.page;
  ASSERT_TRUE(page.engine.grid());
  const HeightFieldView view = page.engine.view();
  Field f; // a copy, for the checks
  f.width = view.width, f.height = view.height;
  f.originX = view.originX, f.originY = view.originY, f.stepX = view.stepX, f.stepY = view.stepY;
  f.bottom = view.bottomZ;
  for (int r = 0; r < f.height; ++r) f.z.insert(f.z.end(), view.row(r), view.row(r) + f.width);
  const StockMeshResult exact = BuildStockMesh(view);
  ASSERT_TRUE(exact.ok) << exact.error;
  CheckMesh(exact.mesh, f, {}, "exact");
  EXPECT_NEAR(exact.mesh.volume, FieldVolume(f, 0, 0, f.width - 1, f.height - 1), 1e-9 * exact.mesh.volume);
  const StockMeshResult fine = BuildStockMesh(view, Decimated(0.001));
  ASSERT_TRUE(fine.ok) << fine.error;
  CheckMesh(fine.mesh, f, Decimated(0.001), "within 0.001");
  EXPECT_LT(fine.mesh.triangles.size() * 5, exact.mesh.triangles.size());
}

// ---- Files

TEST(StockMesh, BinaryAndAsciiFilesReadBackAsTheSameTriangles) {
  const Field f = RoughedPart(40, 30);
  const StockMesh m = Build(f, Decimated(0.01), "part");
  TempDir dir;
  for (StlFormat format : {StlFormat::Binary, StlFormat::Ascii}) {
    const std::string path = dir.file(format == StlFormat::Binary ? "stock.stl" : "stock-text.stl");
    std::string error;
    ASSERT_TRUE(SaveStockMeshStl(path, m, format, &error)) << error;
    if (format == StlFormat::Binary) {
      EXPECT_EQ(std::filesystem::file_size(path), BinaryStlSize(m.triangles.size()));
      EXPECT_EQ(ReadFile(path).substr(0, 41), "Kerfo machined stock, closed solid, decim");
    }
    LogCapture log;
    Chain read(ReadStlFile(path.c_str(), false));
    ASSERT_TRUE(read);
    EXPECT_EQ(log.count("dropped"), 0) << log.all();
    // The reader puts the facets in reverse order with corners first, third, second.
    std::vector<const GeomPolygon *> polys;
    for (const GeomPolygon *p = read->u.polys; p; p = p->next) polys.push_back(p);
    ASSERT_EQ(polys.size(), m.triangles.size());
    std::reverse(polys.begin(), polys.end());
    for (size_t i = 0; i < polys.size(); ++i) {
      const GeomVertex *v = polys[i]->vertices;
      for (int k : {0, 2, 1}) {
        double p[3];
        m.position(m.triangles[i].v[k], p);
        for (int j = 0; j < 3; ++j) ASSERT_EQ(v->coord[j], static_cast<float>(p[j])) << "triangle " << i;
        v = v->next;
      }
    }
  }
}

TEST(StockMesh, AFailedSaveKeepsTheOldFileAndIsLogged) {
  const Field f = RoughedPart(60, 40);
  const StockMesh m = Build(f, {}, "part");
  for (StlFormat format : {StlFormat::Binary, StlFormat::Ascii}) {
    TempDir dir;
    const std::string target = dir.file("stock.stl");
    kerfo_test::WriteFile(target, "old stock\n");
    const kerfo_test::ForkedWrite r =
        kerfo_test::RunWithFileSizeLimit(50000, [&] { return SaveStockMeshStl(target, m, format); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_NE(r.log.find("Failed to write stock mesh file"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("File too large"), std::string::npos) << r.log;
    EXPECT_EQ(ReadFile(target), "old stock\n");
    EXPECT_EQ(kerfo_test::StrayFiles(dir.path(), {"stock.stl"}), std::vector<std::string>{});
  }
  TempDir dir;
  LogCapture log;
  std::string error;
  EXPECT_FALSE(SaveStockMeshStl(dir.file("no/such/folder.stl"), m, StlFormat::Binary, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_EQ(log.count("Failed to write stock mesh file"), 1) << log.all();
}

} // namespace
