// Trimmed surfaces: the untrimmed surface's triangles clipped, in parameter space, to the
// region inside the trimming loops, and the pieces triangulated.
//
// The loops become closed polylines in (u, v), oriented by nesting (a loop inside an odd
// number of others bounds a hole and runs clockwise, the others counter-clockwise), so
// the region is always on the left. Each triangle is clipped on its own: where a loop
// crosses the triangle its inside arcs are joined along the triangle's edges into rings;
// loops wholly inside become islands or holes. Where a loop crosses an edge shared by two
// triangles both compute the same crossing point bit for bit (the edge's side test is
// taken in one order for both), so the clipped pieces meet without cracks.
#include "kernel/errors.h"
#include "kernel/tessellate.h"
#include "kernel/tessellate_internal.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace tess {

namespace {

struct UV {
  double u, v;
};

bool operator<(const UV &a, const UV &b) { return a.u < b.u || (a.u == b.u && a.v < b.v); }
bool operator==(const UV &a, const UV &b) { return a.u == b.u && a.v == b.v; }

double Orient(const UV &a, const UV &b, const UV &c) {
  return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

double SignedArea(const std::vector<UV> &pts) {
  double a = 0;
  for (size_t i = 0, n = pts.size(); i < n; ++i) {
    const UV &p = pts[i], &q = pts[(i + 1) % n];
    a += p.u * q.v - q.u * p.v;
  }
  return 0.5 * a;
}

// Even-odd test of a point against one closed polyline.
bool InsidePolygon(const std::vector<UV> &pts, const UV &p) {
  bool in = false;
  for (size_t i = 0, n = pts.size(); i < n; ++i) {
    const UV &a = pts[i], &b = pts[(i + 1) % n];
    if ((a.v > p.v) != (b.v > p.v) && p.u < a.u + (p.v - a.v) * (b.u - a.u) / (b.v - a.v)) in = !in;
  }
  return in;
}

// Segments a-b and c-d cross in their interiors.
bool SegmentsCross(const UV &a, const UV &b, const UV &c, const UV &d) {
  double d1 = Orient(a, b, c), d2 = Orient(a, b, d), d3 = Orient(c, d, a), d4 = Orient(c, d, b);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// ---- Polygons with holes to triangles (ear clipping, holes bridged to the outside)

using Tri = std::array<int, 3>;

// Joins a hole (clockwise) to the ring (counter-clockwise) through the nearest ring
// vertex that sees the hole's rightmost vertex.
void BridgeHole(std::vector<int> &ring, const std::vector<int> &hole,
                const std::vector<std::vector<int>> &others, const std::vector<UV> &pts) {
  size_t m = 0;
  for (size_t k = 1; k < hole.size(); ++k)
    if (pts[hole[m]].u < pts[hole[k]].u) m = k;
  const UV &M = pts[hole[m]];
  std::vector<size_t> order(ring.size());
  for (size_t k = 0; k < ring.size(); ++k) order[k] = k;
  auto d2 = [&](size_t k) {
    const UV &P = pts[ring[k]];
    return (P.u - M.u) * (P.u - M.u) + (P.v - M.v) * (P.v - M.v);
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d2(a) < d2(b); });
  auto blocked = [&](const std::vector<int> &poly, const UV &P) {
    for (size_t k = 0, n = poly.size(); k < n; ++k)
      if (SegmentsCross(M, P, pts[poly[k]], pts[poly[(k + 1) % n]])) return true;
    return false;
  };
  size_t best = order.empty() ? 0 : order[0];
  for (size_t k : order) {
    const UV &P = pts[ring[k]];
    bool ok = !blocked(ring, P) && !blocked(hole, P);
    for (const auto &o : others) ok = ok && !blocked(o, P);
    if (ok) {
      best = k;
      break;
    }
  }
  std::vector<int> merged(ring.begin(), ring.begin() + best + 1);
  for (size_t k = 0; k <= hole.size(); ++k) merged.push_back(hole[(m + k) % hole.size()]);
  merged.push_back(ring[best]);
  merged.insert(merged.end(), ring.begin() + best + 1, ring.end());
  ring.swap(merged);
}

bool InTriangle(const UV &a, const UV &b, const UV &c, const UV &p) {
  return Orient(a, b, p) >= 0 && Orient(b, c, p) >= 0 && Orient(c, a, p) >= 0;
}

void EarClip(std::vector<int> ring, const std::vector<UV> &pts, std::vector<Tri> *tris) {
  // Consecutive repeats go first.
  std::vector<int> clean;
  for (int k : ring)
    if (clean.empty() || !(pts[clean.back()] == pts[k])) clean.push_back(k);
  while (clean.size() > 1 && pts[clean.back()] == pts[clean.front()]) clean.pop_back();
  ring.swap(clean);
  size_t guard = 0;
  while (ring.size() > 3 && guard++ < 4 * ring.size() * ring.size() + 16) {
    size_t n = ring.size();
    bool clipped = false;
    for (size_t i = 0; i < n && !clipped; ++i) {
      int a = ring[(i + n - 1) % n], b = ring[i], c = ring[(i + 1) % n];
      const UV &A = pts[a], &B = pts[b], &C = pts[c];
      if (!(Orient(A, B, C) > 0)) continue;
      bool empty = true;
      for (size_t k = 0; k < n && empty; ++k) {
        const UV &P = pts[ring[k]];
        if (P == A || P == B || P == C) continue;
        if (InTriangle(A, B, C, P)) empty = false;
      }
      if (!empty) continue;
      tris->push_back({a, b, c});
      ring.erase(ring.begin() + i);
      clipped = true;
    }
    if (clipped) continue;
    // No ear: drop a straight or folded corner, else cut the first convex one anyway.
    size_t drop = n;
    for (size_t i = 0; i < n && drop == n; ++i)
      if (!(Orient(pts[ring[(i + n - 1) % n]], pts[ring[i]], pts[ring[(i + 1) % n]]) > 0)) drop = i;
    if (drop == n) {
      drop = 0;
      tris->push_back({ring[n - 1], ring[0], ring[1]});
    }
    ring.erase(ring.begin() + drop);
  }
  if (ring.size() == 3 && Orient(pts[ring[0]], pts[ring[1]], pts[ring[2]]) > 0)
    tris->push_back({ring[0], ring[1], ring[2]});
}

// ---- The clipper

struct Segment {
  int loop, index; // from point index to index + 1 (cyclic) of the loop
};

struct Event {
  int index;  // segment of the loop
  double t;   // along the segment
  bool entry; // into the triangle (else out of it)
  double s;   // position on the triangle's boundary: edge k + fraction along it
  int point;  // in the triangle's point list
};

class TrimClipper : public TriangleSink {
public:
  TrimClipper(std::vector<std::vector<UV>> loops, const SurfaceData &s, bool normals, TriangleSink &out);
  void Triangle(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c) override;

private:
  bool InRegion(const UV &p, const std::vector<char> *skipLoops) const;
  // Side of x against triangle edge k: positive inside. Taken in one order of the edge's
  // end points whatever the triangle, so that neighbours get exact opposites.
  double Side(int k, const UV &x) const {
    const UV &a = tri_[k], &b = tri_[(k + 1) % 3];
    return a < b ? Orient(a, b, x) : -Orient(b, a, x);
  }
  int AddPoint(const UV &p, int corner) {
    uv_.push_back(p);
    corner_.push_back(corner);
    return static_cast<int>(uv_.size()) - 1;
  }
  void Emit(const std::vector<Tri> &tris);

  std::vector<std::vector<UV>> loops_;
  std::vector<Segment> segs_;
  const SurfaceData &s_;
  bool normals_;
  TriangleSink &out_;
  // Buckets of segments over the loops' box: cells and horizontal bands.
  double u0_ = 0, v0_ = 0, du_ = 1, dv_ = 1;
  int G_ = 1;
  std::vector<std::vector<int>> cells_, bands_;
  std::vector<int> stamp_;
  int stampNow_ = 0;
  // The triangle being clipped and its points.
  UV tri_[3];
  const SrfPoint *corners_[3];
  std::vector<UV> uv_;
  std::vector<int> corner_; // 0..2 for the triangle's own corners, else -1
};

TrimClipper::TrimClipper(std::vector<std::vector<UV>> loops, const SurfaceData &s, bool normals,
                         TriangleSink &out)
    : loops_(std::move(loops)), s_(s), normals_(normals), out_(out) {
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  for (size_t l = 0; l < loops_.size(); ++l)
    for (size_t i = 0; i < loops_[l].size(); ++i) {
      segs_.push_back({static_cast<int>(l), static_cast<int>(i)});
      lo[0] = std::min(lo[0], loops_[l][i].u);
      hi[0] = std::max(hi[0], loops_[l][i].u);
      lo[1] = std::min(lo[1], loops_[l][i].v);
      hi[1] = std::max(hi[1], loops_[l][i].v);
    }
  if (segs_.empty()) return;
  G_ = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(segs_.size()))), 1, 256);
  u0_ = lo[0];
  v0_ = lo[1];
  du_ = std::max((hi[0] - lo[0]) / G_, 1e-300);
  dv_ = std::max((hi[1] - lo[1]) / G_, 1e-300);
  cells_.resize(static_cast<size_t>(G_) * G_);
  bands_.resize(G_);
  stamp_.assign(segs_.size(), 0);
  auto cell = [](double x, double x0, double d, int G) {
    return std::clamp(static_cast<int>((x - x0) / d), 0, G - 1);
  };
  for (size_t k = 0; k < segs_.size(); ++k) {
    const auto &L = loops_[segs_[k].loop];
    const UV &a = L[segs_[k].index], &b = L[(segs_[k].index + 1) % L.size()];
    int i0 = cell(std::min(a.u, b.u), u0_, du_, G_), i1 = cell(std::max(a.u, b.u), u0_, du_, G_);
    int j0 = cell(std::min(a.v, b.v), v0_, dv_, G_), j1 = cell(std::max(a.v, b.v), v0_, dv_, G_);
    for (int j = j0; j <= j1; ++j) {
      bands_[j].push_back(static_cast<int>(k));
      for (int i = i0; i <= i1; ++i) cells_[static_cast<size_t>(j) * G_ + i].push_back(static_cast<int>(k));
    }
  }
}

bool TrimClipper::InRegion(const UV &p, const std::vector<char> *skipLoops) const {
  if (segs_.empty() || p.v < v0_ || p.v > v0_ + dv_ * G_) return false;
  int j = std::clamp(static_cast<int>((p.v - v0_) / dv_), 0, G_ - 1);
  bool in = false;
  for (int k : bands_[j]) {
    const Segment &sg = segs_[k];
    if (skipLoops && (*skipLoops)[sg.loop]) continue;
    const auto &L = loops_[sg.loop];
    const UV &a = L[sg.index], &b = L[(sg.index + 1) % L.size()];
    if ((a.v > p.v) != (b.v > p.v) && p.u < a.u + (p.v - a.v) * (b.u - a.u) / (b.v - a.v)) in = !in;
  }
  return in;
}

void TrimClipper::Emit(const std::vector<Tri> &tris) {
  std::vector<SrfPoint> evaluated(uv_.size());
  std::vector<char> done(uv_.size(), 0);
  auto point = [&](int k) -> const SrfPoint & {
    if (corner_[k] >= 0) return *corners_[corner_[k]];
    if (!done[k]) {
      EvalSrfPoint(s_, uv_[k].u, uv_[k].v, normals_, &evaluated[k]);
      done[k] = 1;
    }
    return evaluated[k];
  };
  for (const Tri &t : tris)
    if (Orient(uv_[t[0]], uv_[t[1]], uv_[t[2]]) > 0) out_.Triangle(point(t[0]), point(t[1]), point(t[2]));
}

void TrimClipper::Triangle(const SrfPoint &a, const SrfPoint &b, const SrfPoint &c) {
  corners_[0] = &a;
  corners_[1] = &b;
  corners_[2] = &c;
  for (int k = 0; k < 3; ++k) tri_[k] = {corners_[k]->uv[0], corners_[k]->uv[1]};
  if (!(Orient(tri_[0], tri_[1], tri_[2]) > 0)) return; // covers no parameter area
  uv_.clear();
  corner_.clear();
  for (int k = 0; k < 3; ++k) AddPoint(tri_[k], k);

  // Segments near the triangle, by loop and order along it.
  std::vector<int> near;
  if (!segs_.empty()) {
    double ulo = std::min({tri_[0].u, tri_[1].u, tri_[2].u}),
           uhi = std::max({tri_[0].u, tri_[1].u, tri_[2].u});
    double vlo = std::min({tri_[0].v, tri_[1].v, tri_[2].v}),
           vhi = std::max({tri_[0].v, tri_[1].v, tri_[2].v});
    if (!(uhi < u0_ || ulo > u0_ + du_ * G_ || vhi < v0_ || vlo > v0_ + dv_ * G_)) {
      ++stampNow_;
      auto cell = [](double x, double x0, double d, int G) {
        return std::clamp(static_cast<int>((x - x0) / d), 0, G - 1);
      };
      for (int j = cell(vlo, v0_, dv_, G_); j <= cell(vhi, v0_, dv_, G_); ++j)
        for (int i = cell(ulo, u0_, du_, G_); i <= cell(uhi, u0_, du_, G_); ++i)
          for (int k : cells_[static_cast<size_t>(j) * G_ + i])
            if (stamp_[k] != stampNow_) {
              stamp_[k] = stampNow_;
              near.push_back(k);
            }
      std::sort(near.begin(), near.end());
    }
  }
  UV centroid = {(tri_[0].u + tri_[1].u + tri_[2].u) / 3, (tri_[0].v + tri_[1].v + tri_[2].v) / 3};
  if (near.empty()) {
    if (InRegion(centroid, nullptr)) out_.Triangle(a, b, c);
    return;
  }

  // Crossings of the loops with the triangle's boundary.
  auto inside = [&](const UV &p) { return Side(0, p) > 0 && Side(1, p) > 0 && Side(2, p) > 0; };
  auto perimeter = [&](int k, const UV &p) {
    const UV &e0 = tri_[k], &e1 = tri_[(k + 1) % 3];
    double du = e1.u - e0.u, dv = e1.v - e0.v, l2 = du * du + dv * dv;
    return k + (l2 > 0 ? std::clamp(((p.u - e0.u) * du + (p.v - e0.v) * dv) / l2, 0.0, 1.0) : 0.0);
  };
  std::vector<std::vector<Event>> events(loops_.size());
  std::vector<char> touched(loops_.size(), 0);
  for (int k : near) {
    const Segment &sg = segs_[k];
    const auto &L = loops_[sg.loop];
    const UV &p = L[sg.index], &q = L[(sg.index + 1) % L.size()];
    touched[sg.loop] = 1;
    double dp[3], dq[3];
    for (int e = 0; e < 3; ++e) {
      dp[e] = Side(e, p);
      dq[e] = Side(e, q);
    }
    double tin = 0, tout = 1;
    int kin = -1, kout = -1;
    bool empty = false;
    for (int e = 0; e < 3 && !empty; ++e) {
      if (dp[e] > 0 && dq[e] > 0) continue;
      if (dp[e] <= 0 && dq[e] <= 0) {
        empty = true;
        break;
      }
      double t = dp[e] / (dp[e] - dq[e]);
      if (dp[e] <= 0) {
        if (kin < 0 || t > tin) tin = t, kin = e;
      } else if (kout < 0 || t < tout) {
        tout = t, kout = e;
      }
    }
    bool pIn = dp[0] > 0 && dp[1] > 0 && dp[2] > 0, qIn = dq[0] > 0 && dq[1] > 0 && dq[2] > 0;
    // A segment that only touches the triangle (at a corner, where the two edges' tests
    // may disagree in the last bit) does not enter it.
    if (empty || tin > tout || (!pIn && !qIn && !(tout - tin > 1e-12))) continue;
    auto at = [&](double t) { return UV{p.u + t * (q.u - p.u), p.v + t * (q.v - p.v)}; };
    if (!pIn) {
      UV x = at(tin);
      events[sg.loop].push_back({sg.index, tin, true, perimeter(kin, x), AddPoint(x, -1)});
    }
    if (!qIn) {
      UV x = at(tout);
      events[sg.loop].push_back({sg.index, tout, false, perimeter(kout, x), AddPoint(x, -1)});
    }
  }

  // Inside arcs of every loop, and the loops wholly inside the triangle.
  struct Arc {
    std::vector<int> pts;
    double sIn, sOut;
  };
  std::vector<Arc> arcs;
  std::vector<char> innerLoop(loops_.size(), 0);
  bool consistent = true;
  for (size_t l = 0; l < loops_.size(); ++l) {
    if (!touched[l]) continue;
    auto &ev = events[l];
    const auto &L = loops_[l];
    if (ev.empty()) {
      innerLoop[l] = inside(L[0]);
      continue;
    }
    std::sort(ev.begin(), ev.end(), [](const Event &x, const Event &y) {
      return x.index < y.index || (x.index == y.index && x.t < y.t);
    });
    size_t n = ev.size(), first = 0;
    while (first < n && !ev[first].entry) ++first;
    if (first == n || n % 2) {
      consistent = false;
      break;
    }
    for (size_t j = 0; j < n && consistent; j += 2) {
      const Event &in = ev[(first + j) % n], &out = ev[(first + j + 1) % n];
      if (!in.entry || out.entry) {
        consistent = false;
        break;
      }
      Arc arc{{in.point}, in.s, out.s};
      for (int k = in.index; k != out.index;) {
        k = (k + 1) % static_cast<int>(L.size());
        arc.pts.push_back(AddPoint(L[k], -1));
      }
      arc.pts.push_back(out.point);
      arcs.push_back(std::move(arc));
    }
  }
  if (!consistent) { // crossing or broken loops: keep or drop the triangle whole
    if (InRegion(centroid, nullptr)) out_.Triangle(a, b, c);
    return;
  }

  // Rings: arcs joined along the boundary, counter-clockwise to the next entry.
  std::vector<std::vector<int>> rings;
  if (arcs.empty()) {
    // The boundary lies wholly in or out of the region; test a point just inside an
    // edge, ignoring the loops inside the triangle.
    UV mid = {0.5 * (tri_[0].u + tri_[1].u), 0.5 * (tri_[0].v + tri_[1].v)};
    UV probe = {mid.u + 1e-6 * (centroid.u - mid.u), mid.v + 1e-6 * (centroid.v - mid.v)};
    if (InRegion(probe, &innerLoop)) rings.push_back({0, 1, 2});
  } else {
    std::vector<char> used(arcs.size(), 0);
    auto gap = [](double from, double to) { return to >= from ? to - from : to + 3 - from; };
    for (size_t start = 0; start < arcs.size(); ++start) {
      if (used[start]) continue;
      std::vector<int> ring;
      size_t cur = start;
      for (size_t steps = 0; steps <= arcs.size(); ++steps) {
        used[cur] = 1;
        ring.insert(ring.end(), arcs[cur].pts.begin(), arcs[cur].pts.end());
        double from = arcs[cur].sOut;
        size_t next = arcs.size();
        double best = HUGE_VAL;
        for (size_t k = 0; k < arcs.size(); ++k) {
          double g = gap(from, arcs[k].sIn);
          if (g < best) best = g, next = k;
        }
        // The triangle's corners passed on the way.
        for (int k = 1; k <= 3; ++k) {
          double corner = std::fmod(std::floor(from) + k, 3.0);
          double g = gap(from, corner);
          if (g > 0 && g < best) ring.push_back(static_cast<int>(corner));
        }
        if (next == arcs.size() || next == start || used[next]) break;
        cur = next;
      }
      rings.push_back(std::move(ring));
    }
  }
  // Loops inside: counter-clockwise ones are islands, the others holes of the smallest
  // ring around them.
  std::vector<std::vector<int>> holes;
  for (size_t l = 0; l < loops_.size(); ++l) {
    if (!innerLoop[l]) continue;
    std::vector<int> ring;
    for (const UV &p : loops_[l]) ring.push_back(AddPoint(p, -1));
    if (SignedArea(loops_[l]) > 0)
      rings.push_back(std::move(ring));
    else
      holes.push_back(std::move(ring));
  }
  auto ringUV = [&](const std::vector<int> &r) {
    std::vector<UV> p;
    for (int k : r) p.push_back(uv_[k]);
    return p;
  };
  std::vector<std::vector<std::vector<int>>> ringHoles(rings.size());
  for (auto &h : holes) {
    size_t best = rings.size();
    double bestArea = HUGE_VAL;
    for (size_t r = 0; r < rings.size(); ++r) {
      std::vector<UV> poly = ringUV(rings[r]);
      double area = std::fabs(SignedArea(poly));
      if (area < bestArea && InsidePolygon(poly, uv_[h[0]])) best = r, bestArea = area;
    }
    if (best < rings.size()) ringHoles[best].push_back(std::move(h));
  }
  std::vector<Tri> tris;
  for (size_t r = 0; r < rings.size(); ++r) {
    std::vector<int> ring = rings[r];
    auto &hs = ringHoles[r];
    std::sort(hs.begin(), hs.end(), [&](const std::vector<int> &x, const std::vector<int> &y) {
      auto maxU = [&](const std::vector<int> &h) {
        double m = -HUGE_VAL;
        for (int k : h) m = std::max(m, uv_[k].u);
        return m;
      };
      return maxU(x) > maxU(y);
    });
    for (size_t h = 0; h < hs.size(); ++h) {
      std::vector<std::vector<int>> later(hs.begin() + h + 1, hs.end());
      BridgeHole(ring, hs[h], later, uv_);
    }
    EarClip(std::move(ring), uv_, &tris);
  }
  Emit(tris);
}

// Closed polylines in parameter space of every trimming loop, oriented by nesting.
std::vector<std::vector<UV>> LoopPolylines(const TrimSurface *tsrf, const SurfaceData &s, bool optimal,
                                           double value) {
  double uvSize = std::hypot(s.umax - s.umin, s.vmax - s.vmin);
  // The tolerance carried into parameter space by the surface's size over its domain.
  double param = optimal && s.size > 0 ? value * uvSize / s.size : value;
  if (optimal) param = GuardTolerance(param, std::max(1e-7 * uvSize, DBL_MIN));
  std::vector<std::vector<UV>> loops;
  for (const TrimCurve *loop = tsrf->loops; loop; loop = loop->next) {
    std::vector<UV> pts;
    for (const TrimCurveSegment *seg = loop->segments; seg; seg = seg->next) {
      FfPolyline *pls = CurveToFfPolylines(seg->uvCurve, optimal, param);
      for (const FfPolyline *pl = pls; pl; pl = pl->next)
        for (int i = 0; i < pl->length; ++i) {
          UV p = {pl->points[i][0], pl->points[i][1]};
          if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
        }
      FreeFfPolylineChain(pls);
    }
    while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    if (pts.size() >= 3) loops.push_back(std::move(pts));
  }
  for (size_t l = 0; l < loops.size(); ++l) {
    int depth = 0;
    for (size_t o = 0; o < loops.size(); ++o)
      if (o != l && InsidePolygon(loops[o], loops[l][0])) ++depth;
    double area = SignedArea(loops[l]);
    if ((depth % 2 == 0) != (area > 0)) std::reverse(loops[l].begin(), loops[l].end());
  }
  return loops;
}

} // namespace

} // namespace tess

GeomPolygon *TrimmedSurfaceToPolygons(const TrimSurface *tsrf, double value, bool computeUV,
                                      bool computeNormals, bool optimal) {
  using namespace tess;
  if (!tsrf || !tsrf->srf) return nullptr;
  if (!tsrf->loops) return SurfaceToPolygons(tsrf->srf, false, value, computeUV, computeNormals, optimal);
  SurfaceData data;
  if (!MakeSurfaceData(tsrf->srf, &data)) return nullptr;
  // Guarded once here, so that loops and surface agree and warn once.
  value = optimal ? GuardTolerance(value, std::max(TESS_MIN_RELATIVE_TOLERANCE * data.size, DBL_MIN))
                  : GuardFineness(value);
  PolygonEmitter emitter(computeUV, computeNormals);
  TrimClipper clipper(LoopPolylines(tsrf, data, optimal, value), data, computeNormals, emitter);
  if (!ApproximateSurface(tsrf->srf, data, false, value, computeNormals, optimal, clipper)) return nullptr;
  return emitter.Finish();
}
