// The exact sweep (sim/sweep.h) against an independent reference.
//
// The reference cut of a node is computed here from the tool's geometry written out
// afresh (not ToolProfile) and the move's exact path (nc/move_geometry.h's
// PointAtLength): F(s) = z(s) + h(d(s)) is sampled at 2000 equal steps of s, then every
// sampled local minimum within 0.01 of the best is refined by golden-section search on
// its two neighbouring steps, and every step where the node enters or leaves the tool's
// reach (or crosses a step of the profile, where F jumps) is bisected to 1e-18 of the
// step, keeping the inner side. Error bound: every value the reference takes
// is F at a point of the path, so it is never below the exact minimum; it exceeds it by
// at most the change of F over one step before refinement, and after refinement by the
// golden-section tolerance (1e-12 of a step, F's slope times that) provided the true
// minimiser lies in a refined bracket, which holds whenever the minimiser's basin is
// wider than one step (2000 steps over moves of a few units: 0.005 units, far finer than
// any feature of these tools and paths). The sweep must agree within 1e-4 at every node
// at least one tool radius inside the grid, except nodes within 1e-5 of the footprint's
// edge (their least distance to the path is computed the same way).
#include "sim/sweep.h"

#include "nc/move_geometry.h"
#include "sim/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kerfo::GridPlacement;
using kerfo::Move;
using kerfo::MoveKind;
using kerfo::Plane;
using kerfo::ProfilePoint;
using kerfo::SweepMove;
using kerfo::SweepMoves;
using kerfo::SweepResult;
using kerfo::ToolProfile;
using kerfo::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------
// Tools: the profile under test beside its height written out from the geometry.

struct RefTool {
  std::string name;
  ToolProfile profile;
  double radius;
  std::function<double(double)> h; // d in [0, radius]
  double step = -1;                // radius of a step of the profile (none: -1)
};

std::vector<RefTool> Tools() {
  std::vector<RefTool> t;
  t.push_back({"flat 4", ToolProfile::flat(4), 2, [](double) { return 0.0; }});
  t.push_back(
      {"ball 4", ToolProfile::ball(4), 2, [](double d) { return 2 - std::sqrt(std::max(0.0, 4 - d * d)); }});
  t.push_back({"bull-nose 4 r0.8", ToolProfile::bullNose(4, 0.8), 2, [](double d) {
                 const double a = 1.2;
                 return d <= a ? 0.0 : 0.8 - std::sqrt(std::max(0.0, 0.64 - (d - a) * (d - a)));
               }});
  t.push_back({"V-bit 4 90deg", ToolProfile::vBit(4, 90), 2, [](double d) { return d; }});
  t.push_back({"V-bit 4 60deg tip 1", ToolProfile::vBit(4, 60, 1), 2,
               [](double d) { return d <= 0.5 ? 0.0 : (d - 0.5) / std::tan(kPi / 6); }});
  // A corner-rounding cutter: flat to 0.8, then a concave quarter circle about (2, 0)
  // rising to (2, 1.2)... with radius 1.2: h = sqrt(1.44 - (2 - d)^2).
  t.push_back({"general concave",
               ToolProfile::general({{0, 0, 0}, {0.8, 0, -std::tan(kPi / 8)}, {2, 1.2, 0}}), 2,
               [](double d) { return d <= 0.8 ? 0.0 : std::sqrt(std::max(0.0, 1.44 - (2 - d) * (2 - d))); }});
  // Falls from the axis, then rises: not monotone (the lowest ring at 0.6).
  t.push_back({"general hollow", ToolProfile::general({{0, 0.3, 0}, {0.6, 0, 0}, {2, 1.4, 0}}), 2,
               [](double d) { return d <= 0.6 ? 0.3 - 0.5 * d : (d - 0.6); }});
  // A convex chain of segments and an off-axis arc.
  t.push_back({"general convex",
               ToolProfile::general({{0, 0, 0}, {0.5, 0.1, 0}, {1.2, 0.45, std::tan(kPi / 16)}, {2, 1.5, 0}}),
               2, nullptr});
  // A step at radius 1: flat inside, a cone from 0.4 higher outside.
  t.push_back({"general step", ToolProfile::general({{0, 0, 0}, {1, 0, 0}, {1, 0.4, 0}, {2, 1.4, 0}}), 2,
               [](double d) { return d <= 1 ? 0.0 : 0.4 + (d - 1); }, 1});
  // The convex chain's height: segments, then the arc of bulge tan(pi/16) from (1.2,
  // 0.45) to (2, 1.5): written out from its centre.
  {
    const double r0 = 1.2, h0 = 0.45, r1 = 2, h1 = 1.5, b = std::tan(kPi / 16);
    const double cr = r1 - r0, ch = h1 - h0, len = std::hypot(cr, ch);
    const double rho = len * (1 + b * b) / (4 * b), sag = b * len / 2;
    const double nr = ch / len, nh = -cr / len, off = sag - rho;
    const double ccr = (r0 + r1) / 2 + off * nr, cch = (h0 + h1) / 2 + off * nh;
    t[7].h = [=](double d) {
      if (d <= 0.5) return 0.2 * d;
      if (d <= 1.2) return 0.1 + 0.5 * (d - 0.5);
      return cch - std::sqrt(std::max(0.0, rho * rho - (d - ccr) * (d - ccr)));
    };
  }
  for (const RefTool &tool : t)
    EXPECT_TRUE(tool.profile.valid()) << tool.name << ": " << tool.profile.error();
  return t;
}

// ---------------------------------------------------------------------------------
// Moves.

Move Line(Vec3 end, MoveKind kind = MoveKind::Feed) {
  Move m;
  m.kind = kind;
  m.end = end;
  return m;
}

Move Arc(Plane plane, Vec3 end, Vec3 centre, int turns) {
  Move m;
  m.kind = MoveKind::Arc;
  m.plane = plane;
  m.end = end;
  m.centre = centre;
  m.turns = turns;
  return m;
}

Move Dwell(Vec3 at) {
  Move m;
  m.kind = MoveKind::Dwell;
  m.end = at;
  m.dwellSeconds = 1;
  return m;
}

Vec3 Polar(double cx, double cy, double r, double degrees, double z) {
  return {cx + r * std::cos(degrees * kPi / 180), cy + r * std::sin(degrees * kPi / 180), z};
}

struct PathCase {
  std::string name;
  Vec3 start;
  Move move;
  double s0 = 0, s1 = kInf; // kInf: the whole move
};

std::vector<PathCase> Paths() {
  std::vector<PathCase> p;
  p.push_back({"line level", {-4, -3, -1}, Line({5, 2, -1})});
  p.push_back({"line level along x, backwards", {5, 0.37, -1.5}, Line({-5, 0.37, -1.5})});
  p.push_back({"plunge", {0.3, -0.2, 1}, Line({0.3, -0.2, -2})});
  p.push_back({"ramp down", {-4.5, 1.5, 0.5}, Line({4, -1, -2})});
  p.push_back({"ramp up", {4, -1, -2}, Line({-4.5, 1.5, 0.5})});
  p.push_back({"steep ramp", {0.2, 0, 2}, Line({0.6, 0.3, -3})});
  p.push_back({"rapid ramp, partial", {-5, -5, 1}, Line({5, 4, -2}, MoveKind::Rapid), 3, 9});
  p.push_back(
      {"arc XY ccw level", Polar(0, 0, 4, 10, -1), Arc(Plane::XY, Polar(0, 0, 4, 150, -1), {0, 0, -1}, 1)});
  p.push_back({"arc XY cw descending", Polar(1, 0, 3, 30, 0),
               Arc(Plane::XY, Polar(1, 0, 3, -200, -1.5), {1, 0, 0}, -1)});
  p.push_back({"helix XY 1.7 turns down", Polar(0, 0, 2.5, 0, 1),
               Arc(Plane::XY, Polar(0, 0, 2.5, 250, -2), {0, 0, 0}, 2)});
  p.push_back({"helix XY up, partial", Polar(0, 0, 1.5, 90, -2),
               Arc(Plane::XY, Polar(0, 0, 1.5, 45, 0.5), {0, 0, 0}, -2), 2, 11});
  p.push_back({"full circle XY level, small", Polar(0.5, 0.5, 0.7, 0, -1),
               Arc(Plane::XY, Polar(0.5, 0.5, 0.7, 0, -1), {0.5, 0.5, 0}, 1)});
  p.push_back(
      {"spiral XY", Polar(0, 0, 3, -30, -0.5), Arc(Plane::XY, Polar(0, 0, 3.4, 120, -1.2), {0, 0, 0}, 1)});
  {
    // A fast-growing spiral cut from 5 to 50 degrees: its greatest x lies near 29 degrees,
    // away from both ends and from any axis direction.
    PathCase c{"spiral XY growing, partial", Polar(0, 0, 1, -60, -1),
               Arc(Plane::XY, Polar(0, 0, 5, 120, -1), {0, 0, 0}, 1)};
    const kerfo::ArcGeometry g = kerfo::ArcOf(c.start, c.move);
    c.s0 = kerfo::ArcLengthTo(g, 65.0 / 180);
    c.s1 = kerfo::ArcLengthTo(g, 110.0 / 180);
    p.push_back(c);
  }
  // XZ: u = z, v = x, w = y. Clockwise about +y from x = -3 to x = 3 passes below the
  // centre; counter-clockwise over the top.
  p.push_back({"arc XZ cw (below)", {-3, 0.4, 2}, Arc(Plane::XZ, {3, 0.4, 2}, {0, 0, 2}, -1)});
  p.push_back({"arc XZ ccw quarter", {3, -0.3, 1}, Arc(Plane::XZ, {0, -0.3, -2}, {0, 0, 1}, -1)});
  p.push_back({"helix XZ", {-2.5, -2, 1}, Arc(Plane::XZ, {2.5, 2, 1}, {0, 0, 1}, -1)});
  // YZ: u = y, v = z, w = x.
  p.push_back({"arc YZ ccw (below)", {0.2, -3, 1.5}, Arc(Plane::YZ, {0.2, 3, 1.5}, {0, 0, 1.5}, 1)});
  p.push_back({"arc YZ partial", {-0.5, 3, 1.5}, Arc(Plane::YZ, {-0.5, -3, 1.5}, {0, 0, 1.5}, -1), 1.5, 6});
  p.push_back({"zero length (s0 = s1)", {-2, 1, 0}, Line({3, 2, -1}), 2.5, 2.5});
  p.push_back({"dwell", {1, 1, -1}, Dwell({1, 1, -1})});
  p.push_back({"move of length 0", {-1, 2, -0.5}, Line({-1, 2, -0.5})});
  return p;
}

// The path's point at arc length s (the whole move's geometry, independent of the sweep).
struct RefPath {
  Vec3 start;
  Move move;
  double s0 = 0, s1 = 0;
  std::vector<Vec3> points;
  double step = 0;

  RefPath(const PathCase &c, int samples) : start(c.start), move(c.move) {
    const double len = kerfo::MoveLength(start, move);
    s0 = std::clamp(c.s0, 0.0, len);
    s1 = std::clamp(c.s1, 0.0, len);
    if (s0 > s1) std::swap(s0, s1);
    const int n = s1 > s0 ? samples : 0;
    step = n ? (s1 - s0) / n : 0;
    for (int k = 0; k <= n; ++k) points.push_back(at(k == n ? s1 : s0 + k * step));
  }
  Vec3 at(double s) const { return kerfo::PointAtLength(start, move, s); }
  double sAt(int k) const { return k == static_cast<int>(points.size()) - 1 ? s1 : s0 + k * step; }
};

// The least of f over [a, b] found by golden-section search (every value taken counts).
double Golden(double a, double b, const std::function<double(double)> &f) {
  const double g = (std::sqrt(5.0) - 1) / 2;
  double best = std::min(f(a), f(b));
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = f(c), fd = f(d);
  for (int i = 0; i < 90 && b - a > 1e-13 * (1 + std::fabs(a)); ++i) {
    best = std::min({best, fc, fd});
    if (fc <= fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = f(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = f(d);
    }
  }
  return std::min({best, fc, fd});
}

// The least over the path of value(point), by sampling, refinement of the sampled local
// minima, and bisection of the steps where distance(point) crosses one of `edges` (the
// tool's radius, where the value turns infinite, and a step of the profile, where it
// jumps), keeping the inner side.
template <class Value, class Distance>
double RefMinimum(const RefPath &p, const Value &value, const Distance &distance,
                  std::initializer_list<double> edges) {
  const int n = static_cast<int>(p.points.size());
  std::vector<double> f(n), d(n);
  double best = kInf;
  for (int k = 0; k < n; ++k) {
    best = std::min(best, f[k] = value(p.points[k]));
    d[k] = distance(p.points[k]);
  }
  if (n == 1) return best;
  const std::function<double(double)> along = [&](double s) { return value(p.at(s)); };
  const double best0 = best;
  int refined = 0;
  for (int k = 0; k < n && refined < 40; ++k) {
    if (!std::isfinite(f[k]) || f[k] > best0 + 0.01) continue;
    if ((k > 0 && f[k - 1] < f[k]) || (k + 1 < n && f[k + 1] < f[k])) continue;
    best = std::min(best, Golden(p.sAt(std::max(0, k - 1)), p.sAt(std::min(n - 1, k + 1)), along));
    ++refined;
  }
  for (double edge : edges) {
    if (!(edge > 0)) continue;
    for (int k = 0; k + 1 < n; ++k) {
      if ((d[k] <= edge) == (d[k + 1] <= edge)) continue;
      double in = p.sAt(k), out = p.sAt(k + 1);
      if (d[k] > edge) std::swap(in, out);
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (in + out);
        const Vec3 q = p.at(mid);
        if (distance(q) <= edge) {
          best = std::min(best, value(q));
          in = mid;
        } else {
          out = mid;
        }
      }
    }
  }
  return best;
}

// The least distance from (x, y) to the path.
double RefLeastDistance(const RefPath &p, double x, double y) {
  auto dist = [&](const Vec3 &q) { return std::hypot(q.x - x, q.y - y); };
  return RefMinimum(p, dist, dist, {});
}

// ---------------------------------------------------------------------------------
// The grid: nodes every 0.25 over [-10, 10] x [-10, 10] (81 x 81), all at `top`.

constexpr double kCell = 0.25;
constexpr int kNodes = 81;
const GridPlacement kPlace{-10, -10, 1 / kCell, 1 / kCell};

std::unique_ptr<TriangleZBuffer> MakeGrid(double top, int nodes = kNodes) {
  const double lo[3] = {0, 0, -50}, hi[3] = {0, 0, top};
  auto g = TriangleZBuffer::create(nodes, nodes, 1, 1, lo, hi);
  g->clearDepth(top);
  g->takeChanges();
  return g;
}

std::vector<float> Cells(const TriangleZBuffer &g) {
  std::vector<float> out;
  for (int r = 0; r < g.height(); ++r) out.insert(out.end(), g.row(r), g.row(r) + g.width());
  return out;
}

double NodeX(int c) { return kPlace.xMin + c / kPlace.scaleX; }
double NodeY(int r) { return kPlace.yMin + r / kPlace.scaleY; }

// Checks what every sweep must give: nothing rises, the changed rectangle (the result's
// and the grid's) covers every change, the removed volume is the grid's volume change.
void CheckBookkeeping(const std::string &what, const std::vector<float> &before, const TriangleZBuffer &g,
                      const SweepResult &res, const GridPlacement &place) {
  const std::vector<float> after = Cells(g);
  const CellRect grid = g.changedRect();
  double change = 0;
  int rose = 0, outside = 0;
  for (int r = 0; r < g.height(); ++r)
    for (int c = 0; c < g.width(); ++c) {
      const size_t i = static_cast<size_t>(r) * g.width() + c;
      if (after[i] > before[i]) ++rose;
      if (after[i] == before[i]) continue;
      change += static_cast<double>(before[i]) - static_cast<double>(after[i]);
      const CellRect &rc = res.changed;
      if (c < rc.c0 || c > rc.c1 || r < rc.r0 || r > rc.r1 || c < grid.c0 || c > grid.c1 || r < grid.r0 ||
          r > grid.r1)
        ++outside;
    }
  EXPECT_EQ(rose, 0) << what << ": nodes rose";
  EXPECT_EQ(outside, 0) << what << ": changes outside the changed rectangle";
  const double volume = change / (place.scaleX * place.scaleY);
  EXPECT_NEAR(res.removedVolume, volume, 1e-9 * (1 + volume)) << what;
  EXPECT_EQ(res.anyChanged(), change > 0) << what;
}

struct Comparison {
  int checked = 0, bad = 0, exempt = 0;
  double worst = 0;
  std::string firstBad;
};

// Every node's least distance to the path (+infinity beyond `reach` of the path's box).
std::vector<double> LeastDistances(const TriangleZBuffer &g, const RefPath &path, double reach) {
  double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
  for (const Vec3 &p : path.points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  std::vector<double> out(static_cast<size_t>(g.width()) * g.height(), kInf);
  for (int r = 0; r < g.height(); ++r)
    for (int c = 0; c < g.width(); ++c) {
      const double x = NodeX(c), y = NodeY(r);
      if (x < x0 - reach || x > x1 + reach || y < y0 - reach || y > y1 + reach) continue;
      out[static_cast<size_t>(r) * g.width() + c] = RefLeastDistance(path, x, y);
    }
  return out;
}

// Compares every node of g at least one radius inside the grid with min(before, the
// reference cut). Nodes within 1e-5 of the footprint's edge, or of a step of the
// profile (where the cut jumps), are left out.
Comparison CompareWithReference(const TriangleZBuffer &g, const std::vector<float> &before,
                                const RefPath &path, const RefTool &tool, const std::vector<double> &least) {
  Comparison out;
  const double R = tool.radius;
  const int margin = static_cast<int>(std::ceil(R / kCell));
  for (int r = margin; r < g.height() - margin; ++r)
    for (int c = margin; c < g.width() - margin; ++c) {
      const size_t i = static_cast<size_t>(r) * g.width() + c;
      const double x = NodeX(c), y = NodeY(r);
      const double dmin = least[i];
      if (dmin > R + 1e-5) continue; // out of reach: the bookkeeping checks nothing changed
      if (std::fabs(dmin - R) <= 1e-5 || std::fabs(dmin - tool.step) <= 1e-5) {
        ++out.exempt;
        continue;
      }
      auto dist = [&](const Vec3 &p) { return std::hypot(p.x - x, p.y - y); };
      const double ref = RefMinimum(path,
                                    [&](const Vec3 &p) {
                                      const double d = dist(p);
                                      return d <= R ? p.z + tool.h(d) : kInf;
                                    },
                                    dist, {R, tool.step});
      const double expected = std::min(static_cast<double>(before[i]), ref);
      const double got = g.cell(c, r);
      const double err = std::fabs(got - expected);
      ++out.checked;
      out.worst = std::max(out.worst, err);
      if (err > 1e-4) {
        if (out.bad++ == 0)
          out.firstBad = "node (" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                         std::to_string(got) + ", expected " + std::to_string(expected);
      }
    }
  return out;
}

// Nodes out of the tool's reach must be unchanged.
int UnreachedChanged(const TriangleZBuffer &g, const std::vector<float> &before,
                     const std::vector<double> &least, double R) {
  int bad = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const int c = static_cast<int>(i % g.width()), r = static_cast<int>(i / g.width());
    if (g.cell(c, r) != before[i] && least[i] > R + 1e-5) ++bad;
  }
  return bad;
}

// ---------------------------------------------------------------------------------

TEST(Sweep, EveryToolAlongEveryPathMatchesTheReference) {
  const std::vector<RefTool> tools = Tools();
  for (const PathCase &pc : Paths()) {
    const RefPath path(pc, 2000);
    auto g0 = MakeGrid(10);
    const std::vector<double> least = LeastDistances(*g0, path, 2.5);
    for (const RefTool &tool : tools) {
      const std::string what = tool.name + " / " + pc.name;
      auto g = MakeGrid(10);
      const std::vector<float> before = Cells(*g);
      const SweepResult res = SweepMove(*g, kPlace, tool.profile, pc.start, pc.move, pc.s0, pc.s1);
      CheckBookkeeping(what, before, *g, res, kPlace);
      const Comparison cmp = CompareWithReference(*g, before, path, tool, least);
      EXPECT_EQ(cmp.bad, 0) << what << ": " << cmp.bad << " of " << cmp.checked << " nodes off, first "
                            << cmp.firstBad << "; worst " << cmp.worst;
      EXPECT_GT(cmp.checked, 0) << what;
      EXPECT_EQ(UnreachedChanged(*g, before, least, tool.radius), 0) << what;
    }
  }
}

// The same over a surface that is already cut in places, so that many nodes lie below
// the tool's reach (the cheap exits must not lose any cut).
TEST(Sweep, CutsIntoAnUnevenSurfaceExactly) {
  const std::vector<RefTool> tools = Tools();
  const std::vector<PathCase> paths = Paths();
  for (size_t pi : {0u, 3u, 8u, 9u, 12u, 13u}) {
    const PathCase &pc = paths[pi];
    const RefPath path(pc, 2000);
    auto g0 = MakeGrid(10);
    const std::vector<double> least = LeastDistances(*g0, path, 2.5);
    for (const RefTool &tool : tools) {
      const std::string what = tool.name + " / " + pc.name + " (uneven)";
      auto g = MakeGrid(10);
      for (int r = 0; r < g->height(); ++r) {
        float *row = g->mutableRow(r);
        for (int c = 0; c < g->width(); ++c)
          row[c] = static_cast<float>(-0.5 + 1.2 * std::sin(0.9 * NodeX(c)) * std::cos(0.7 * NodeY(r)));
      }
      const std::vector<float> before = Cells(*g);
      const SweepResult res = SweepMove(*g, kPlace, tool.profile, pc.start, pc.move, pc.s0, pc.s1);
      CheckBookkeeping(what, before, *g, res, kPlace);
      const Comparison cmp = CompareWithReference(*g, before, path, tool, least);
      EXPECT_EQ(cmp.bad, 0) << what << ": " << cmp.bad << " of " << cmp.checked << " nodes off, first "
                            << cmp.firstBad << "; worst " << cmp.worst;
    }
  }
}

// Moves that leave the grid: the nodes inside are cut as for a larger grid, nothing is
// written outside (a grid of 41 x 41 nodes over [-10, 0] x [-10, 0]).
TEST(Sweep, MovesCrossingTheGridsEdge) {
  const std::vector<RefTool> tools = Tools();
  const std::vector<PathCase> cases = {
      {"line out of the grid", {-5, -5, -1}, Line({3, -2, -1.5})},
      {"arc around the corner", Polar(0, 0, 3, 150, -1),
       Arc(Plane::XY, Polar(0, 0, 3, 300, -1), {0, 0, -1}, 1)},
      {"wholly outside", {3, 3, -1}, Line({8, 5, -1})},
  };
  for (const PathCase &pc : cases) {
    const RefPath path(pc, 2000);
    for (const RefTool &tool : tools) {
      const std::string what = tool.name + " / " + pc.name;
      auto small = MakeGrid(10, 41);
      auto large = MakeGrid(10);
      const std::vector<float> before = Cells(*small);
      const SweepResult res = SweepMove(*small, kPlace, tool.profile, pc.start, pc.move, pc.s0, pc.s1);
      SweepMove(*large, kPlace, tool.profile, pc.start, pc.move, pc.s0, pc.s1);
      CheckBookkeeping(what, before, *small, res, kPlace);
      int differ = 0;
      for (int r = 0; r < small->height(); ++r)
        for (int c = 0; c < small->width(); ++c) differ += small->cell(c, r) != large->cell(c, r);
      EXPECT_EQ(differ, 0) << what;
    }
  }
}

// A chain of moves cut at once equals every move cut on its own (within float rounding),
// whole or from part-way along its first move to part-way along its last.
TEST(Sweep, ChainsEqualTheirMovesCutOneByOne) {
  const std::vector<RefTool> tools = Tools();
  struct Chain {
    std::string name;
    Vec3 start;
    std::vector<Move> moves;
    double from = 0, to = kInf;
  };
  std::vector<Chain> chains;
  {
    // A raster of short segments over a wavy surface, with row changes.
    Chain c{"raster", {-7, -6, 0}, {}};
    for (int row = 0; row < 5; ++row) {
      const double y = -6 + 2.7 * row;
      for (int k = 1; k <= 28; ++k) {
        const double x = row % 2 == 0 ? -7 + 0.5 * k : 7 - 0.5 * k;
        c.moves.push_back(Line({x, y, -1 + 0.8 * std::sin(0.7 * x + row)}));
      }
      if (row < 4) c.moves.push_back(Line({c.moves.back().end.x, y + 2.7, -1}));
    }
    chains.push_back(c);
    c.name = "raster, partial";
    c.from = 0.3;
    c.to = 0.2;
    chains.push_back(c);
  }
  {
    // Sharp corners, ramps, a plunge, an arc, a dwell and a rapid.
    Chain c{"corners", {-6, -6, 1}, {}};
    c.moves = {Line({-6, -6, -1}),
               Line({-1, -5, -1.5}),
               Line({-3, 0, -1}),
               Line({2, 1, -2}),
               Line({2.1, 1.1, -2.5}),
               Dwell({2.1, 1.1, -2.5}),
               Line({6, -3, 0}),
               Arc(Plane::XY, {6, 3, 0}, {6, 0, 0}, 1),
               Line({0, 5, -0.5}, MoveKind::Rapid),
               Line({-5, 5, -0.5}),
               Line({-5, 5, -0.5}),
               Line({-6, 0, -1.2})};
    chains.push_back(c);
    c.name = "corners, partial";
    c.moves.erase(c.moves.begin());
    c.start = {-6, -6, -1};
    c.from = 2.5;
    c.to = 3;
    chains.push_back(c);
  }
  for (const Chain &chain : chains)
    for (const RefTool &tool : tools) {
      const std::string what = tool.name + " / " + chain.name;
      auto one = MakeGrid(10), all = MakeGrid(10);
      const std::vector<float> before = Cells(*all);
      Vec3 at = chain.start;
      for (size_t i = 0; i < chain.moves.size(); ++i) {
        const Move &m = chain.moves[i];
        SweepMove(*one, kPlace, tool.profile, at, m, i == 0 ? chain.from : 0,
                  i + 1 == chain.moves.size() ? chain.to : kInf);
        at = m.end;
      }
      const SweepResult res =
          SweepMoves(*all, kPlace, tool.profile, chain.start, chain.moves, {}, chain.from, chain.to);
      CheckBookkeeping(what, before, *all, res, kPlace);
      // Nodes that differ must lie on the footprint's edge (rounding decides there).
      int bad = 0;
      double worst = 0;
      for (int r = 0; r < all->height(); ++r)
        for (int c = 0; c < all->width(); ++c) {
          const double diff = std::fabs(static_cast<double>(all->cell(c, r)) - one->cell(c, r));
          if (diff <= 2e-6) continue;
          double least = kInf;
          Vec3 from = chain.start;
          for (size_t i = 0; i < chain.moves.size(); ++i) {
            const Move &m = chain.moves[i];
            const RefPath path(
                {"", from, m, i == 0 ? chain.from : 0, i + 1 == chain.moves.size() ? chain.to : kInf}, 200);
            least = std::min(least, RefLeastDistance(path, NodeX(c), NodeY(r)));
            from = m.end;
          }
          if (std::fabs(least - tool.radius) <= 1e-5) continue;
          ++bad;
          worst = std::max(worst, diff);
        }
      EXPECT_EQ(bad, 0) << what << ": worst difference " << worst;
    }
}

// Splitting the rows over threads changes nothing: not a node, not the volume.
TEST(Sweep, ThreadsGiveIdenticalGrids) {
  const std::vector<RefTool> tools = Tools();
  kerfo::WorkerPool pool(3);
  kerfo::SweepOptions threads;
  threads.pool = &pool;
  threads.parallelNodes = 0;
  const std::vector<PathCase> paths = Paths();
  for (const RefTool &tool : tools) {
    for (const PathCase &pc : paths) {
      auto a = MakeGrid(10), b = MakeGrid(10);
      const SweepResult ra = SweepMove(*a, kPlace, tool.profile, pc.start, pc.move, pc.s0, pc.s1);
      const SweepResult rb = SweepMove(*b, kPlace, tool.profile, pc.start, pc.move, pc.s0, pc.s1, threads);
      EXPECT_EQ(Cells(*a), Cells(*b)) << tool.name << " / " << pc.name;
      EXPECT_EQ(ra.removedVolume, rb.removedVolume) << tool.name << " / " << pc.name;
    }
    // A whole chain of the paths' moves, each from the end of the one before.
    std::vector<Move> moves;
    for (const PathCase &pc : paths) moves.push_back(pc.move);
    auto a = MakeGrid(10), b = MakeGrid(10);
    const SweepResult ra = SweepMoves(*a, kPlace, tool.profile, paths[0].start, moves);
    const SweepResult rb = SweepMoves(*b, kPlace, tool.profile, paths[0].start, moves, threads);
    EXPECT_EQ(Cells(*a), Cells(*b)) << tool.name << " / chain";
    EXPECT_EQ(ra.removedVolume, rb.removedVolume) << tool.name << " / chain";
  }
}

// Random lines, arcs, helices and spirals in every plane, whole or in part (a fixed
// seed): every tool against the reference.
TEST(Sweep, RandomMovesMatchTheReference) {
  const std::vector<RefTool> tools = Tools();
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int k = 0; k < 12; ++k) {
    PathCase pc;
    pc.start = {4 * u(rng), 4 * u(rng), 2 * u(rng)};
    const int kind = k % 6; // 0 level line, 1 ramp, 2 XY arc, 3 XZ arc, 4 YZ arc, 5 XY spiral
    if (kind <= 1) {
      pc.move =
          Line({pc.start.x + 5 * u(rng), pc.start.y + 5 * u(rng), pc.start.z + (kind ? 3 * u(rng) : 0)});
    } else {
      const Plane plane = kind == 2 || kind == 5 ? Plane::XY : kind == 3 ? Plane::XZ : Plane::YZ;
      const kerfo::PlaneAxes ax = kerfo::AxesOf(plane);
      Vec3 centre = pc.start;
      centre[ax.u] += 3 * u(rng);
      centre[ax.v] += 3 * u(rng);
      const double r0 = std::hypot(pc.start[ax.u] - centre[ax.u], pc.start[ax.v] - centre[ax.v]);
      const double r1 = kind == 5 ? r0 * (1 + 0.3 * u(rng)) : r0, a1 = kPi * u(rng);
      Vec3 end;
      end[ax.u] = centre[ax.u] + r1 * std::cos(a1);
      end[ax.v] = centre[ax.v] + r1 * std::sin(a1);
      end[ax.w] = pc.start[ax.w] + (u(rng) > 0 ? 2 * u(rng) : 0);
      const int turns = (u(rng) > 0 ? 1 : -1) * (u(rng) > 0.5 ? 2 : 1);
      pc.move = Arc(plane, end, centre, turns);
    }
    if (u(rng) > 0) {
      const double len = kerfo::MoveLength(pc.start, pc.move);
      pc.s0 = len * (u(rng) + 1) / 2;
      pc.s1 = len * (u(rng) + 1) / 2;
    }
    pc.name = "random move " + std::to_string(k);
    const RefPath path(pc, 2000);
    auto g0 = MakeGrid(10);
    const std::vector<double> least = LeastDistances(*g0, path, 2.5);
    for (const RefTool &tool : tools) {
      const std::string what = tool.name + " / " + pc.name;
      auto g = MakeGrid(10);
      const std::vector<float> before = Cells(*g);
      const SweepResult res = SweepMove(*g, kPlace, tool.profile, pc.start, pc.move, pc.s0, pc.s1);
      CheckBookkeeping(what, before, *g, res, kPlace);
      const Comparison cmp = CompareWithReference(*g, before, path, tool, least);
      EXPECT_EQ(cmp.bad, 0) << what << ": " << cmp.bad << " of " << cmp.checked << " nodes off, first "
                            << cmp.firstBad << "; worst " << cmp.worst;
      EXPECT_EQ(UnreachedChanged(*g, before, least, tool.radius), 0) << what;
    }
  }
}

// The grid's own change record sees the sweep as it sees a stamp.
TEST(Sweep, GridRecordsTheCut) {
  auto g = MakeGrid(0);
  const ToolProfile ball = ToolProfile::ball(4);
  const SweepResult res = SweepMove(*g, kPlace, ball, {-3, 0, -1}, Line({3, 0, -1}), 0, kInf);
  ASSERT_TRUE(res.anyChanged());
  const CellRect rect = g->changedRect();
  EXPECT_EQ(rect.c0, res.changed.c0);
  EXPECT_EQ(rect.r1, res.changed.r1);
  const ZBufferChanges ch = g->takeChanges();
  EXPECT_TRUE(ch.anyChanged);
  EXPECT_NEAR(ch.removedVolume / (kPlace.scaleX * kPlace.scaleY), res.removedVolume, 1e-9);
  // A second pass along the same line removes nothing.
  const SweepResult again = SweepMove(*g, kPlace, ball, {-3, 0, -1}, Line({3, 0, -1}), 0, kInf);
  EXPECT_FALSE(again.anyChanged());
  EXPECT_EQ(again.removedVolume, 0);
}

// Nonsense cuts nothing and does not crash.
TEST(Sweep, BadInputCutsNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ToolProfile ball = ToolProfile::ball(4);
  struct Bad {
    std::string name;
    ToolProfile profile;
    GridPlacement place;
    Vec3 start;
    Move move;
    double s0, s1;
  };
  const std::vector<Bad> cases = {
      {"invalid profile", ToolProfile::ball(-1), kPlace, {0, 0, -1}, Line({1, 1, -1}), 0, kInf},
      {"zero scale", ball, {-10, -10, 0, 4}, {0, 0, -1}, Line({1, 1, -1}), 0, kInf},
      {"NaN placement", ball, {nan, -10, 4, 4}, {0, 0, -1}, Line({1, 1, -1}), 0, kInf},
      {"NaN start", ball, kPlace, {nan, 0, -1}, Line({1, 1, -1}), 0, kInf},
      {"infinite end", ball, kPlace, {0, 0, -1}, Line({kInf, 1, -1}), 0, kInf},
      {"NaN arc centre", ball, kPlace, {0, 0, -1}, Arc(Plane::XY, {1, 1, -1}, {nan, 0, 0}, 1), 0, kInf},
      {"far away", ball, kPlace, {1e300, 1e300, -1}, Line({-1e300, 1e300, -1}), 0, kInf},
  };
  for (const Bad &b : cases) {
    auto g = MakeGrid(10);
    const std::vector<float> before = Cells(*g);
    const SweepResult res = SweepMove(*g, b.place, b.profile, b.start, b.move, b.s0, b.s1);
    EXPECT_FALSE(res.anyChanged()) << b.name;
    EXPECT_EQ(res.removedVolume, 0) << b.name;
    EXPECT_EQ(Cells(*g), before) << b.name;
  }
  // NaN positions along a good move count as 0.
  auto g = MakeGrid(10);
  const SweepResult res = SweepMove(*g, kPlace, ball, {0, 0, -1}, Line({1, 1, -1}), nan, nan);
  EXPECT_TRUE(res.anyChanged());
}

} // namespace
