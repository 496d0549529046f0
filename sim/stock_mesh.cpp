// The machined stock as a closed triangle mesh (the method is described in
// stock_mesh.h).
#include "sim/stock_mesh.h"

#include "kernel/cnum.h"
#include "kernel/log.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>

namespace kerfo {

HeightFieldView HeightFieldViewOf(const TriangleZBuffer &grid, const double boxMin[3],
                                  const double boxMax[3]) {
  HeightFieldView v;
  v.width = grid.width();
  v.height = grid.height();
  v.originX = boxMin[0];
  v.originY = boxMin[1];
  v.stepX = v.width > 1 ? (boxMax[0] - boxMin[0]) / (v.width - 1) : 0;
  v.stepY = v.height > 1 ? (boxMax[1] - boxMin[1]) / (v.height - 1) : 0;
  v.bottomZ = boxMin[2];
  const TriangleZBuffer *g = &grid;
  v.row = [g](int r) { return g->row(r); };
  return v;
}

namespace {

constexpr float kHeightLimit = static_cast<float>(ZBUFFER_HEIGHT_LIMIT); // 2^127, exact
constexpr uint32_t kNoVertex = 0xffffffffu;

// The sides of a range, counter-clockwise from the one on its first row.
enum SideIndex { kBottom = 0, kRight = 1, kTop = 2, kLeft = 3 };

// A vertex on a node line: its position along the line (column or row), id and z.
struct ChainVertex {
  int pos;
  uint32_t id;
  float z;
};

// Node -> vertex, open addressing with linear probing; grows with the vertices.
class NodeVertexMap {
public:
  uint32_t find(uint64_t key) const {
    if (keys_.empty()) return kNoVertex;
    for (size_t i = slot(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key + 1) return values_[i];
      if (keys_[i] == 0) return kNoVertex;
    }
  }
  // The slot of `key`, made when missing (its value then kNoVertex).
  uint32_t &operator[](uint64_t key) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    size_t i = slot(key);
    while (keys_[i] != 0 && keys_[i] != key + 1) i = (i + 1) & mask_;
    if (keys_[i] == 0) {
      keys_[i] = key + 1;
      values_[i] = kNoVertex;
      ++count_;
    }
    return values_[i];
  }

private:
  size_t slot(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }
  void grow() {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<uint32_t> values = std::move(values_);
    const size_t size = keys.empty() ? 1024 : keys.size() * 2;
    keys_.assign(size, 0);
    values_.assign(size, kNoVertex);
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i]) {
        size_t j = slot(keys[i] - 1);
        while (keys_[j] != 0) j = (j + 1) & mask_;
        keys_[j] = keys[i];
        values_[j] = values[i];
      }
  }
  std::vector<uint64_t> keys_; // key + 1; 0 marks a free slot
  std::vector<uint32_t> values_;
  size_t count_ = 0, mask_ = 0;
  int shift_ = 64;
};

// Sum with the lost low-order parts carried (Neumaier).
struct PreciseSum {
  double sum = 0, carry = 0;
  void add(double v) {
    const double t = sum + v;
    carry += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
    sum = t;
  }
  double value() const { return sum + carry; }
};

class Builder {
public:
  Builder(const HeightFieldView &field, const StockMeshOptions &options, const CellRect &range,
          StockMesh &mesh)
      : field_(field), options_(options), mesh_(mesh), c0_(range.c0), r0_(range.r0), c1_(range.c1),
        r1_(range.r1), bottom_(static_cast<float>(field.bottomZ)), tolerance_(options.tolerance) {}

  // False when a row of the field cannot be read (`error` says which).
  bool run(std::string *error) {
    rowBase_ = std::max(0, r0_ - 1);
    const int rowEnd = std::min(field_.height - 1, r1_ + 1);
    rows_.resize(static_cast<size_t>(rowEnd - rowBase_ + 1));
    for (int r = rowBase_; r <= rowEnd; ++r)
      if (!(rows_[r - rowBase_] = field_.row(r))) {
        *error = CFormat("row %d of the height field cannot be read", r);
        return false;
      }
    mesh_.originX = field_.originX;
    mesh_.originY = field_.originY;
    mesh_.stepX = field_.stepX;
    mesh_.stepY = field_.stepY;
    mesh_.bottomZ = bottom_;
    mesh_.detail = options_.detail;
    mesh_.tolerance = options_.detail == StockMeshDetail::Exact ? 0 : tolerance_;
    mesh_.skin = options_.skin;
    if (options_.detail == StockMeshDetail::Exact)
      exactTop();
    else
      decimatedTop();
    mesh_.topTriangles = mesh_.triangles.size();
    skin();
    mesh_.bottomTriangles = mesh_.triangles.size() - mesh_.topTriangles - mesh_.wallTriangles;
    mesh_.volume = volume_.value() * field_.stepX * field_.stepY / 6;
    return true;
  }

private:
  // ---- The field

  float height(int c, int r) const {
    const float v = rows_[r - rowBase_][c];
    return v > bottom_ ? (v < kHeightLimit ? v : kHeightLimit) : bottom_; // NaN: the bottom
  }
  uint64_t key(int c, int r) const { return static_cast<uint64_t>(r) * field_.width + c; }
  bool exact() const { return options_.detail == StockMeshDetail::Exact; }

  uint32_t addVertex(int c, int r, float z) {
    mesh_.vertices.push_back({c, r, z});
    return static_cast<uint32_t>(mesh_.vertices.size() - 1);
  }
  // The vertex of node (c, r), made when missing.
  uint32_t nodeVertex(int c, int r) {
    if (exact()) return static_cast<uint32_t>((r - r0_) * (c1_ - c0_ + 1) + (c - c0_));
    uint32_t &v = map_[key(c, r)];
    if (v == kNoVertex) v = addVertex(c, r, height(c, r));
    return v;
  }
  // The vertex of node (c, r), or kNoVertex.
  uint32_t findVertex(int c, int r) const {
    if (exact()) return static_cast<uint32_t>((r - r0_) * (c1_ - c0_ + 1) + (c - c0_));
    return map_.find(key(c, r));
  }

  // ---- Triangles

  int64_t cross(uint32_t a, uint32_t b, uint32_t c) const {
    const StockVertex &A = mesh_.vertices[a], &B = mesh_.vertices[b], &C = mesh_.vertices[c];
    return static_cast<int64_t>(B.column - A.column) * (C.row - A.row) -
           static_cast<int64_t>(B.row - A.row) * (C.column - A.column);
  }
  // A triangle of the top, turned counter-clockwise seen from above; adds its prism.
  void top(uint32_t a, uint32_t b, uint32_t c) {
    int64_t area2 = cross(a, b, c);
    assert(area2 != 0);
    if (area2 < 0) {
      std::swap(b, c);
      area2 = -area2;
    }
    const StockVertex *v = mesh_.vertices.data();
    volume_.add(static_cast<double>(area2) *
                ((static_cast<double>(v[a].z) - bottom_) + (static_cast<double>(v[b].z) - bottom_) +
                 (static_cast<double>(v[c].z) - bottom_)));
    mesh_.triangles.push_back({{a, b, c}});
  }
  // A triangle of the bottom, counter-clockwise seen from below.
  void bottom(uint32_t a, uint32_t b, uint32_t c) {
    const int64_t area2 = cross(a, b, c);
    assert(area2 != 0);
    if (area2 > 0) std::swap(b, c);
    mesh_.triangles.push_back({{a, b, c}});
  }
  // The two triangles of grid square (c, r) with the diagonal (c, r) - (c + 1, r + 1).
  void square(int c, int r) {
    const uint32_t a = nodeVertex(c, r + 1), b = nodeVertex(c, r), cc = nodeVertex(c + 1, r + 1),
                   d = nodeVertex(c + 1, r);
    top(a, b, cc);
    top(cc, b, d);
  }

  // ---- Exact top

  void exactTop() {
    const size_t w = static_cast<size_t>(c1_ - c0_ + 1), h = static_cast<size_t>(r1_ - r0_ + 1);
    mesh_.vertices.reserve(w * h + 4);
    // Walls: at most one triangle per border node; the bottom as many again.
    mesh_.triangles.reserve(2 * (w - 1) * (h - 1) + 4 * (w + h) + 8);
    for (int r = r0_; r <= r1_; ++r)
      for (int c = c0_; c <= c1_; ++c) addVertex(c, r, height(c, r));
    for (int r = r0_; r < r1_; ++r)
      for (int c = c0_; c < c1_; ++c) square(c, r);
  }

  // ---- Decimated top

  // Whether the nodes of [x0, x1] x [y0, y1] (x1 > x0, y1 >= y0) lie within t/2 of one
  // plane: the horizontal one through the middle of their heights, or the plane that
  // fits the four corners best, moved to the middle of the residues.
  bool planar(int x0, int y0, int x1, int y1) const {
    const double h00 = height(x0, y0), h10 = height(x1, y0), h01 = height(x0, y1), h11 = height(x1, y1);
    const double gx = (h10 + h11 - h00 - h01) / (2.0 * (x1 - x0));
    const double gy = y1 > y0 ? (h01 + h11 - h00 - h10) / (2.0 * (y1 - y0)) : 0.0;
    const double mid = (h00 + h10 + h01 + h11) / 4, xm = 0.5 * (x0 + x1), ym = 0.5 * (y0 + y1);
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    double rlo = std::numeric_limits<double>::infinity(), rhi = -rlo;
    const double t = tolerance_;
    for (int r = y0; r <= y1; ++r) {
      const float *row = rows_[r - rowBase_];
      const double base = mid + gy * (r - ym) - gx * xm;
      for (int c = x0; c <= x1; ++c) {
        const float v = row[c] > bottom_ ? (row[c] < kHeightLimit ? row[c] : kHeightLimit) : bottom_;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        const double res = v - (base + gx * c);
        rlo = std::min(rlo, res);
        rhi = std::max(rhi, res);
      }
      if (static_cast<double>(hi) - lo > t && rhi - rlo > t) return false;
    }
    return true;
  }

  // The node on side `side`'s line at `pos`.
  void sideNode(int side, int pos, int *c, int *r) const {
    *c = side == kLeft ? c0_ : side == kRight ? c1_ : pos;
    *r = side == kBottom ? r0_ : side == kTop ? r1_ : pos;
  }

  // The vertex positions on a banded side: its ends and the halving points of every
  // piece whose strip is not planar. The strip of a seam is its line and the lines on
  // both sides (so both tiles find the same positions); on the field's border, the
  // border line and the one inside it.
  void seamPositions(int side) {
    std::vector<int> &out = seamPos_[side];
    const bool alongX = side == kBottom || side == kTop;
    const int first = alongX ? c0_ : r0_, last = alongX ? c1_ : r1_;
    const int line = side == kBottom ? r0_ : side == kTop ? r1_ : side == kLeft ? c0_ : c1_;
    const int inward = side == kBottom || side == kLeft ? 1 : -1;
    const int lo = seam_[side] ? line - 1 : std::min(line, line + inward);
    const int hi = seam_[side] ? line + 1 : std::max(line, line + inward);
    out.clear();
    out.push_back(first);
    auto split = [&](auto &&self, int a, int b) -> void {
      if (b - a <= 1) return;
      if (alongX ? planar(a, lo, b, hi) : planar(lo, a, hi, b)) return;
      const int m = a + (b - a) / 2;
      self(self, a, m);
      out.push_back(m);
      self(self, m, b);
    };
    split(split, first, last);
    out.push_back(last);
  }

  void quad(int x0, int y0, int x1, int y1) {
    if (x1 - x0 == 1 && y1 - y0 == 1) {
      square(x0, y0);
      return;
    }
    if (planar(x0, y0, x1, y1)) {
      leaves_.push_back({x0, y0, x1, y1});
      nodeVertex(x0, y0);
      nodeVertex(x1, y0);
      nodeVertex(x0, y1);
      nodeVertex(x1, y1);
      return;
    }
    const int mx = x1 - x0 >= 2 ? x0 + (x1 - x0) / 2 : x1, my = y1 - y0 >= 2 ? y0 + (y1 - y0) / 2 : y1;
    quad(x0, y0, mx, my);
    if (mx < x1) quad(mx, y0, x1, my);
    if (my < y1) {
      quad(x0, my, mx, y1);
      if (mx < x1) quad(mx, my, x1, y1);
    }
  }

  // The vertices on the node line from (cA, rA) to (cB, rB) (one of them constant,
  // positions increasing), into `out`.
  void lineVertices(int cA, int rA, int cB, int rB, std::vector<ChainVertex> &out) const {
    out.clear();
    const bool alongX = rA == rB;
    const int from = alongX ? cA : rA, to = alongX ? cB : rB;
    for (int p = from; p <= to; ++p) {
      const int c = alongX ? p : cA, r = alongX ? rA : p;
      const uint32_t v = findVertex(c, r);
      if (v != kNoVertex) out.push_back({p, v, mesh_.vertices[v].z});
    }
  }

  // ---- Zippers
  //
  // A zipper joins two chains of vertices A and B into triangles: a path through the
  // states (i, j), each the segment A[i] - B[j], one index up per step, every step one
  // triangle (A[i], A[i + 1], B[j]) or (A[i], B[j + 1], B[j]). Where the chains lie on
  // two sides of a convex polygon that meet at most at the path's ends, every segment
  // lies inside it and no two cross, so any path is a triangulation.

  static uint64_t EdgeKey(uint32_t a, uint32_t b) {
    return a < b ? static_cast<uint64_t>(a) << 32 | b : static_cast<uint64_t>(b) << 32 | a;
  }
  bool forbidden(const ChainVertex &a, const ChainVertex &b) const {
    return !forbidden_.empty() && forbidden_.count(EdgeKey(a.id, b.id));
  }

  // The path from (i0, j0) to (n, m) into zipSteps_ (true: A steps), each step to the
  // nearer next vertex by the parameters pa, pb (ties to A when `tieA`), never through
  // a forbidden segment: first greedily, stepping aside where the preferred state is
  // forbidden (both next states never are: their segments cross, and the forbidden
  // segments are edges of one triangulation); when that runs into one, along the
  // states from which the end is reachable. False when no path avoids them.
  bool planZip(const std::vector<ChainVertex> &A, const std::vector<ChainVertex> &B,
               const std::vector<int> &pa, const std::vector<int> &pb, size_t i0, size_t j0, size_t n,
               size_t m, bool tieA) {
    std::vector<char> &steps = zipSteps_;
    auto prefer = [&](size_t i, size_t j) {
      return j == m || (i < n && (pa[i + 1] < pb[j + 1] || (pa[i + 1] == pb[j + 1] && tieA)));
    };
    if (forbidden(A[i0], B[j0]) || forbidden(A[n], B[m])) return false;
    steps.clear();
    size_t i = i0, j = j0;
    for (; i < n || j < m; (steps.back() ? i : j)++) {
      bool stepA = prefer(i, j);
      if (i < n && j < m && (stepA ? forbidden(A[i + 1], B[j]) : forbidden(A[i], B[j + 1]))) stepA = !stepA;
      if (stepA ? forbidden(A[i + 1], B[j]) : forbidden(A[i], B[j + 1])) break;
      steps.push_back(stepA);
    }
    if (i == n && j == m) return true;
    // Reachability of the end from every state.
    const size_t w = m - j0 + 1;
    std::vector<char> &reach = zipReach_;
    reach.assign((n - i0 + 1) * w, 0);
    auto at = [&](size_t a, size_t b) -> char & { return reach[(a - i0) * w + (b - j0)]; };
    for (size_t a = n + 1; a-- > i0;)
      for (size_t b = m + 1; b-- > j0;)
        at(a, b) = !forbidden(A[a], B[b]) &&
                   ((a == n && b == m) || (a < n && at(a + 1, b)) || (b < m && at(a, b + 1)));
    if (!at(i0, j0)) return false;
    steps.clear();
    for (i = i0, j = j0; i < n || j < m; (steps.back() ? i : j)++) {
      bool stepA = prefer(i, j);
      if (!(stepA ? at(i + 1, j) : at(i, j + 1))) stepA = !stepA;
      steps.push_back(stepA);
    }
    return true;
  }

  void emitZip(const std::vector<ChainVertex> &A, const std::vector<ChainVertex> &B, size_t i, size_t j,
               bool up) {
    for (const char stepA : zipSteps_) {
      const ChainVertex &a = A[i], &b = stepA ? A[i + 1] : B[j + 1], &c = B[j];
      if (up) {
        if (!inExactCorner(a, b, c)) top(a.id, b.id, c.id);
      } else {
        bottom(a.id, b.id, c.id);
      }
      (stepA ? i : j)++;
    }
  }

  // Joins two chains on parallel node lines (positions increasing the same way), from
  // the segment between their first vertices to the one between their last. Every
  // triangle has corners on both lines, so none lacks area. On a tie the first chain
  // steps first when `firstOnTie`. False when the diagonals to avoid leave no way.
  bool zipParallel(const std::vector<ChainVertex> &first, const std::vector<ChainVertex> &second,
                   bool firstOnTie, bool up) {
    std::vector<int> &pa = zipPa_, &pb = zipPb_;
    pa.clear(), pb.clear();
    for (const ChainVertex &v : first) pa.push_back(v.pos);
    for (const ChainVertex &v : second) pb.push_back(v.pos);
    if (!planZip(first, second, pa, pb, 0, 0, first.size() - 1, second.size() - 1, firstOnTie)) return false;
    emitZip(first, second, 0, 0, up);
    return true;
  }

  // Triangulates the rectangle [x0, x1] x [y0, y1] whose sides hold the given vertices
  // (bottom and top by increasing column, right and left by increasing row, corners
  // included) without new vertices and without triangles that lack area: a zipper
  // between the border's two halves from one corner to the opposite one, each step to
  // the nearer vertex by the length walked. From the bottom-right corner (A: the right
  // side, then the top; B: the bottom, then the left side), a rectangle with no vertex
  // besides its corners gets the exact diagonal (bottom-left to top-right); from the
  // bottom-left corner, the other one. A first triangle (corner, A[1], B[1]) and a last
  // one (A[n - 1], far corner, B[m - 1]) bound the path. False when the diagonals to
  // avoid leave no way.
  bool zipRectangle(int x0, int y0, int x1, int y1, const std::vector<ChainVertex> &bottomSide,
                    const std::vector<ChainVertex> &rightSide, const std::vector<ChainVertex> &topSide,
                    const std::vector<ChainVertex> &leftSide, bool fromBottomRight, bool up) {
    std::vector<ChainVertex> &A = zipA_, &B = zipB_;
    std::vector<int> &pa = zipPa_, &pb = zipPb_;
    A.clear(), B.clear(), pa.clear(), pb.clear();
    const int w = x1 - x0, h = y1 - y0;
    if (fromBottomRight) {
      for (size_t k = 0; k + 1 < rightSide.size(); ++k)
        A.push_back(rightSide[k]), pa.push_back(rightSide[k].pos - y0);
      for (size_t k = topSide.size(); k-- > 0;)
        A.push_back(topSide[k]), pa.push_back(h + x1 - topSide[k].pos);
      for (size_t k = bottomSide.size(); k-- > 1;)
        B.push_back(bottomSide[k]), pb.push_back(x1 - bottomSide[k].pos);
      for (const ChainVertex &v : leftSide) B.push_back(v), pb.push_back(w + v.pos - y0);
    } else {
      for (size_t k = 0; k + 1 < bottomSide.size(); ++k)
        A.push_back(bottomSide[k]), pa.push_back(bottomSide[k].pos - x0);
      for (const ChainVertex &v : rightSide) A.push_back(v), pa.push_back(w + v.pos - y0);
      for (size_t k = 0; k + 1 < leftSide.size(); ++k)
        B.push_back(leftSide[k]), pb.push_back(leftSide[k].pos - y0);
      for (const ChainVertex &v : topSide) B.push_back(v), pb.push_back(h + v.pos - x0);
    }
    const size_t n = A.size() - 1, m = B.size() - 1; // A[n] and B[m]: the far corner
    if (!planZip(A, B, pa, pb, 1, 1, n - 1, m - 1, true)) return false;
    auto emit = [&](const ChainVertex &a, const ChainVertex &b, const ChainVertex &c) {
      if (up)
        top(a.id, b.id, c.id);
      else
        bottom(a.id, b.id, c.id);
    };
    emit(A[0], A[1], B[1]);
    emitZip(A, B, 1, 1, up);
    emit(A[n - 1], A[n], B[m - 1]);
    return true;
  }

  // The top's edges that join two vertices on the bottom plane lying on the range's
  // border but not on one side: the bottom must not take them as diagonals, or they
  // would be used four times. Only corners cut off (never a diagonal of the zipper from
  // the bottom-left corner) and ranges one or two grid squares across have any.
  void findForbidden() {
    auto sides = [&](const StockVertex &v) {
      if (v.z != bottom_) return 0;
      return (v.row == r0_ ? 1 : 0) | (v.column == c1_ ? 2 : 0) | (v.row == r1_ ? 4 : 0) |
             (v.column == c0_ ? 8 : 0);
    };
    auto look = [&](size_t t) {
      const StockTriangle &tri = mesh_.triangles[t];
      int mask[3];
      for (int k = 0; k < 3; ++k) mask[k] = sides(mesh_.vertices[tri.v[k]]);
      for (int k = 0; k < 3; ++k) {
        const int a = mask[k], b = mask[(k + 1) % 3];
        if (a && b && !(a & b)) forbidden_.insert(EdgeKey(tri.v[k], tri.v[(k + 1) % 3]));
      }
    };
    if (!exact()) {
      for (size_t t = 0; t < mesh_.topTriangles; ++t) look(t);
      return;
    }
    // Exact: the squares along the border only (two triangles per square, row by row).
    const size_t squares = static_cast<size_t>(c1_ - c0_);
    auto square = [&](int c, int r) {
      const size_t t = 2 * (static_cast<size_t>(r - r0_) * squares + (c - c0_));
      look(t);
      look(t + 1);
    };
    for (int r = r0_; r < r1_; ++r) square(c0_, r), square(c1_ - 1, r);
    for (int c = c0_; c < c1_; ++c) square(c, r0_), square(c, r1_ - 1);
  }

  // The bottom: a rectangle whose sides hold the wall's corners and the top's border
  // vertices on the bottom plane. Two opposite sides without such vertices between the
  // corners: a zipper between the other two (no diagonal fixed); else a zipper from
  // corner to corner, from the bottom-left (whose fixed diagonals never lie on the
  // top's cut corners in an exact mesh) or else from the bottom-right.
  // False when every way meets the top (then nothing is added).
  bool bottomFace(const std::vector<ChainVertex> &bottomSide, const std::vector<ChainVertex> &rightSide,
                  const std::vector<ChainVertex> &topSide, const std::vector<ChainVertex> &leftSide) {
    findForbidden();
    return (bottomSide.size() == 2 && topSide.size() == 2 &&
            zipParallel(leftSide, rightSide, false, false)) ||
           (leftSide.size() == 2 && rightSide.size() == 2 &&
            zipParallel(bottomSide, topSide, false, false)) ||
           zipRectangle(c0_, r0_, c1_, r1_, bottomSide, rightSide, topSide, leftSide, false, false) ||
           zipRectangle(c0_, r0_, c1_, r1_, bottomSide, rightSide, topSide, leftSide, true, false);
  }

  // The skin when no merged bottom avoids the top (a range one or two grid squares
  // across whose top lies on the bottom plane from side to side): the top's triangles
  // on the bottom plane are left out (they hold no material), the bottom is the rest of
  // the top mirrored onto the bottom plane, and every border edge of the top gets its
  // own wall quadrilateral down to the mirrored one. An edge where the top touches the
  // bottom between two kept triangles is then used by four triangles (two each way).
  void mirroredSkin(size_t vertexCount) {
    mesh_.triangles.resize(mesh_.topTriangles);
    mesh_.vertices.resize(vertexCount);
    std::vector<StockTriangle> &tris = mesh_.triangles;
    const StockVertex *v = mesh_.vertices.data();
    tris.erase(std::remove_if(tris.begin(), tris.end(),
                              [&](const StockTriangle &t) {
                                return v[t.v[0]].z == bottom_ && v[t.v[1]].z == bottom_ &&
                                       v[t.v[2]].z == bottom_;
                              }),
               tris.end());
    mesh_.topTriangles = tris.size();
    std::vector<uint32_t> under(vertexCount, kNoVertex); // the vertex under each, on the bottom plane
    auto below = [&](uint32_t a) {
      if (mesh_.vertices[a].z == bottom_) return a;
      if (under[a] == kNoVertex)
        under[a] = addVertex(mesh_.vertices[a].column, mesh_.vertices[a].row, bottom_);
      return under[a];
    };
    auto onBorder = [&](const StockVertex &a, const StockVertex &b) {
      return (a.row == b.row && (a.row == r0_ || a.row == r1_)) ||
             (a.column == b.column && (a.column == c0_ || a.column == c1_));
    };
    const size_t top = mesh_.topTriangles;
    for (size_t t = 0; t < top; ++t)
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = tris[t].v[k], b = tris[t].v[(k + 1) % 3];
        if (!onBorder(mesh_.vertices[a], mesh_.vertices[b])) continue;
        // The top runs a -> b here; the wall b -> a, down, along the bottom, up.
        const uint32_t a1 = below(a), b1 = below(b);
        if (a1 != a) tris.push_back({{b, a, a1}});
        if (b1 != b) tris.push_back({{b, a1, b1}});
      }
    mesh_.wallTriangles = tris.size() - top;
    for (size_t t = 0; t < top; ++t) {
      const StockTriangle tri = tris[t];
      tris.push_back({{below(tri.v[0]), below(tri.v[2]), below(tri.v[1])}});
    }
  }

  void leaf(int x0, int y0, int x1, int y1) {
    lineVertices(x0, y0, x1, y0, sideA_);
    lineVertices(x1, y0, x1, y1, sideB_);
    lineVertices(x0, y1, x1, y1, sideC_);
    lineVertices(x0, y0, x0, y1, sideD_);
    zipRectangle(x0, y0, x1, y1, sideA_, sideB_, sideC_, sideD_, true, true);
  }

  // Whether the triangle's corners all lie in a corner square that is kept exact.
  bool inExactCorner(const ChainVertex &a, const ChainVertex &b, const ChainVertex &c) const {
    for (int k = 0; k < 4; ++k) {
      if (!exactCorner_[k]) continue;
      const int cx = k == 1 || k == 2 ? c1_ - 1 : c0_, cy = k >= 2 ? r1_ - 1 : r0_;
      auto in = [&](const ChainVertex &v) {
        const StockVertex &s = mesh_.vertices[v.id];
        return s.column >= cx && s.column <= cx + 1 && s.row >= cy && s.row <= cy + 1;
      };
      if (in(a) && in(b) && in(c)) return true;
    }
    return false;
  }

  void decimatedTop() {
    seam_[kBottom] = r0_ > 0;
    seam_[kTop] = r1_ < field_.height - 1;
    seam_[kLeft] = c0_ > 0;
    seam_[kRight] = c1_ < field_.width - 1;
    // Seams always get a band; a side on the field's border gets one too when the
    // quadtree's region keeps at least one grid square across (so that a border unlike
    // the row inside it, as the page grid's ring at the bottom, is a few long triangles).
    for (int s = 0; s < 4; ++s) band_[s] = seam_[s];
    for (int s = 0; s < 4; ++s) {
      const int across = s == kBottom || s == kTop ? r1_ - r0_ - band_[kBottom] - band_[kTop]
                                                   : c1_ - c0_ - band_[kLeft] - band_[kRight];
      if (!band_[s] && across >= 2) band_[s] = true;
    }
    for (int s = 0; s < 4; ++s) {
      if (!band_[s]) continue;
      seamPositions(s);
      for (int p : seamPos_[s]) {
        int c, r;
        sideNode(s, p, &c, &r);
        nodeVertex(c, r);
      }
    }
    // The quadtree's region: the range less the grid squares along its bands.
    const int x0 = c0_ + band_[kLeft], x1 = c1_ - band_[kRight];
    const int y0 = r0_ + band_[kBottom], y1 = r1_ - band_[kTop];
    if (x0 > x1 || y0 > y1) {
      // One grid square across, between two seams: their vertices joined directly.
      if (x0 > x1) {
        lineVertices(c0_, r0_, c0_, r1_, sideA_);
        lineVertices(c1_, r0_, c1_, r1_, sideB_);
      } else {
        lineVertices(c0_, r0_, c1_, r0_, sideA_);
        lineVertices(c0_, r1_, c1_, r1_, sideB_);
      }
      zipParallel(sideA_, sideB_, false, true);
      return;
    }
    // Under every band vertex, the region's border node is a vertex too, so that the
    // squares along a band are joined piece by piece.
    for (int s = 0; s < 4; ++s) {
      if (!band_[s]) continue;
      for (int p : seamPos_[s]) {
        if (s == kBottom || s == kTop) {
          if (p >= x0 && p <= x1) nodeVertex(p, s == kBottom ? y0 : y1);
        } else if (p >= y0 && p <= y1) {
          nodeVertex(s == kLeft ? x0 : x1, p);
        }
      }
    }
    if (x1 > x0 && y1 > y0) {
      quad(x0, y0, x1, y1);
      for (const Leaf &q : leaves_) leaf(q.x0, q.y0, q.x1, q.y1);
    } else {
      nodeVertex(x0, y0); // a line or a single node
      nodeVertex(x1, y1);
    }
    // A corner square between two bands whose pieces there are single grid squares
    // keeps the exact diagonal (the zippers would cut it the other way at two corners).
    const std::vector<int> &sb = seamPos_[kBottom], &sr = seamPos_[kRight], &st = seamPos_[kTop],
                           &sl = seamPos_[kLeft];
    exactCorner_[0] = band_[kBottom] && band_[kLeft] && sb[1] == c0_ + 1 && sl[1] == r0_ + 1;
    exactCorner_[1] = band_[kBottom] && band_[kRight] && sb[sb.size() - 2] == c1_ - 1 && sr[1] == r0_ + 1;
    exactCorner_[2] =
        band_[kTop] && band_[kRight] && st[st.size() - 2] == c1_ - 1 && sr[sr.size() - 2] == r1_ - 1;
    exactCorner_[3] = band_[kTop] && band_[kLeft] && st[1] == c0_ + 1 && sl[sl.size() - 2] == r1_ - 1;
    // The squares along each band: its vertices joined to the region's border. The tie
    // rule gives single grid squares the exact diagonal.
    if (band_[kBottom]) {
      lineVertices(c0_, r0_, c1_, r0_, sideA_);
      lineVertices(x0, y0, x1, y0, sideB_);
      zipParallel(sideA_, sideB_, false, true);
    }
    if (band_[kTop]) {
      lineVertices(c0_, r1_, c1_, r1_, sideA_);
      lineVertices(x0, y1, x1, y1, sideB_);
      zipParallel(sideA_, sideB_, true, true);
    }
    if (band_[kLeft]) {
      lineVertices(c0_, r0_, c0_, r1_, sideA_);
      lineVertices(x0, y0, x0, y1, sideB_);
      zipParallel(sideA_, sideB_, false, true);
    }
    if (band_[kRight]) {
      lineVertices(c1_, r0_, c1_, r1_, sideA_);
      lineVertices(x1, y0, x1, y1, sideB_);
      zipParallel(sideA_, sideB_, true, true);
    }
    for (int k = 0; k < 4; ++k)
      if (exactCorner_[k]) square(k == 1 || k == 2 ? c1_ - 1 : c0_, k >= 2 ? r1_ - 1 : r0_);
  }

  // ---- Walls and bottom

  // The bottom vertex under corner k (0: c0 r0, 1: c1 r0, 2: c1 r1, 3: c0 r1): the node's
  // own vertex when the node lies on the bottom.
  ChainVertex cornerBottom(int k, int pos) {
    const int c = k == 1 || k == 2 ? c1_ : c0_, r = k >= 2 ? r1_ : r0_;
    if (corner_[k] == kNoVertex)
      corner_[k] = height(c, r) == bottom_ ? nodeVertex(c, r) : addVertex(c, r, bottom_);
    return {pos, corner_[k], bottom_};
  }

  // Orientation of the triangle p, q, r in the (position, z) plane of a wall.
  static double orient(const ChainVertex &p, const ChainVertex &q, const ChainVertex &r) {
    return static_cast<double>(q.pos - p.pos) * (static_cast<double>(r.z) - p.z) -
           (static_cast<double>(q.z) - p.z) * static_cast<double>(r.pos - p.pos);
  }
  // A wall triangle, turned to face out of the solid.
  void wall(int side, const ChainVertex &p, ChainVertex q, ChainVertex r) {
    const double o = orient(p, q, r);
    assert(o != 0);
    if ((o > 0) != (side == kBottom || side == kRight)) std::swap(q, r);
    mesh_.triangles.push_back({{p.id, q.id, r.id}});
  }

  // The wall polygon under chain[a..b] (every node between above the bottom; an end
  // above the bottom is a corner of the range, with the bottom vertex l0 or l1 under
  // it), triangulated as a polygon monotone along the side: the stack holds the
  // border's reflex vertices, and every vertex either cuts the convex ones off or is
  // pushed; the bottom's far end closes the fan over what stays.
  void wallPiece(int side, const std::vector<ChainVertex> &chain, size_t a, size_t b, const ChainVertex &l0,
                 const ChainVertex &l1) {
    std::vector<ChainVertex> &stack = zipA_;
    stack.clear();
    if (chain[a].z != bottom_) stack.push_back(l0);
    stack.push_back(chain[a]);
    // A convex vertex is cut off only when it turns by more than about 1e-6 (in model
    // units): three border vertices on one line up to float rounding would make a
    // triangle too slender to survive in a file (STL readers drop them), so such a
    // vertex stays for the fan from the bottom corner.
    const double step = side == kBottom || side == kTop ? field_.stepX : field_.stepY;
    auto convex = [&](const ChainVertex &p, const ChainVertex &q, const ChainVertex &r) {
      const double o = orient(p, q, r) * step;
      if (o >= 0) return false;
      const double ax = (q.pos - p.pos) * step, az = static_cast<double>(q.z) - p.z;
      const double bx = (r.pos - p.pos) * step, bz = static_cast<double>(r.z) - p.z;
      return o * o > 1e-12 * (ax * ax + az * az) * (bx * bx + bz * bz);
    };
    auto push = [&](const ChainVertex &u) {
      while (stack.size() >= 2 && convex(stack[stack.size() - 2], stack.back(), u)) {
        wall(side, stack[stack.size() - 2], stack.back(), u);
        stack.pop_back();
      }
      stack.push_back(u);
    };
    for (size_t k = a + 1; k < b; ++k) push(chain[k]);
    ChainVertex last = chain[b];
    if (last.z != bottom_) {
      push(last);
      last = l1;
    }
    for (size_t k = 0; k + 1 < stack.size(); ++k) wall(side, stack[k], stack[k + 1], last);
  }

  // The wall of one side: the top's border vertices along it (`chain`, corners included)
  // down to the bottom, in pieces between the vertices that lie on the bottom.
  void wallSide(int side, const std::vector<ChainVertex> &chain, const ChainVertex &q0,
                const ChainVertex &q1) {
    const size_t last = chain.size() - 1;
    for (size_t a = 0; a < last;) {
      size_t b = a + 1;
      while (b < last && chain[b].z != bottom_) ++b;
      if (!(b == a + 1 && chain[a].z == bottom_ && chain[b].z == bottom_))
        wallPiece(side, chain, a, b, q0, q1);
      a = b;
    }
  }

  void skin() {
    if (options_.skin == StockMeshSkin::Top) return;
    const size_t vertexCount = mesh_.vertices.size();
    std::vector<ChainVertex> bottomIds[4];
    const size_t before = mesh_.triangles.size();
    for (int s = 0; s < 4; ++s) {
      // Corners at the side's start and end (by increasing position).
      const int k0 = s == kBottom ? 0 : s == kRight ? 1 : s == kTop ? 3 : 0;
      const int k1 = s == kBottom ? 1 : s == kRight ? 2 : s == kTop ? 2 : 3;
      const bool alongX = s == kBottom || s == kTop;
      const ChainVertex q0 = cornerBottom(k0, alongX ? c0_ : r0_), q1 = cornerBottom(k1, alongX ? c1_ : r1_);
      std::vector<ChainVertex> &ids = bottomIds[s];
      ids.push_back(q0);
      {
        std::vector<ChainVertex> &chain = sideA_;
        if (s == kBottom) lineVertices(c0_, r0_, c1_, r0_, chain);
        if (s == kRight) lineVertices(c1_, r0_, c1_, r1_, chain);
        if (s == kTop) lineVertices(c0_, r1_, c1_, r1_, chain);
        if (s == kLeft) lineVertices(c0_, r0_, c0_, r1_, chain);
        wallSide(s, chain, q0, q1);
        for (size_t k = 1; k + 1 < chain.size(); ++k)
          if (chain[k].z == bottom_) ids.push_back(chain[k]);
      }
      ids.push_back(q1);
    }
    mesh_.wallTriangles = mesh_.triangles.size() - before;
    if (!bottomFace(bottomIds[kBottom], bottomIds[kRight], bottomIds[kTop], bottomIds[kLeft]))
      mirroredSkin(vertexCount);
  }

  struct Leaf {
    int x0, y0, x1, y1;
  };

  const HeightFieldView &field_;
  const StockMeshOptions &options_;
  StockMesh &mesh_;
  const int c0_, r0_, c1_, r1_;
  const float bottom_;
  const double tolerance_;
  std::vector<const float *> rows_; // rows rowBase_.. (the range's and one more each way)
  int rowBase_ = 0;
  NodeVertexMap map_;
  bool seam_[4] = {false, false, false, false}; // the side lies inside the field
  bool band_[4] = {false, false, false, false}; // the side's grid squares are a band
  std::vector<int> seamPos_[4];
  bool exactCorner_[4] = {false, false, false, false};
  uint32_t corner_[4] = {kNoVertex, kNoVertex, kNoVertex, kNoVertex};
  std::vector<Leaf> leaves_;
  std::vector<ChainVertex> sideA_, sideB_, sideC_, sideD_, zipA_, zipB_; // scratch
  std::vector<int> zipPa_, zipPb_;
  std::unordered_set<uint64_t> forbidden_; // see findForbidden
  std::vector<char> zipSteps_, zipReach_;  // a zipper's path, and the states it can go on from
  PreciseSum volume_; // sum of twice the projected area (grid units) x the sum of the heights
};

const char *SkinName(StockMeshSkin skin) {
  return skin == StockMeshSkin::Solid ? "closed solid" : "top surface";
}

} // namespace

StockMeshResult BuildStockMesh(const HeightFieldView &field, const StockMeshOptions &options) {
  StockMeshResult result;
  auto refuse = [&result](std::string text) {
    result.error = std::move(text);
    return std::move(result);
  };
  if (field.width < 2 || field.height < 2)
    return refuse(CFormat("the height field has %d x %d nodes: a solid needs at least 2 x 2", field.width,
                          field.height));
  if (!field.row) return refuse("the height field has no rows to read");
  if (!(field.stepX > 0) || !(field.stepY > 0) || !std::isfinite(field.stepX) || !std::isfinite(field.stepY))
    return refuse(CFormat("the node spacing %g x %g is not positive and finite", field.stepX, field.stepY));
  if (!std::isfinite(field.originX) || !std::isfinite(field.originY) ||
      !std::isfinite(static_cast<float>(field.bottomZ)))
    return refuse("the height field's placement or bottom is not a finite number");
  CellRect range = options.range;
  if (range.c1 < 0) range = {0, 0, field.width - 1, field.height - 1};
  if (range.c0 < 0 || range.r0 < 0 || range.c1 >= field.width || range.r1 >= field.height ||
      range.c0 >= range.c1 || range.r0 >= range.r1)
    return refuse(
        CFormat("the nodes %d..%d x %d..%d do not make a range with an area inside the field of %d x "
                "%d nodes",
                range.c0, range.c1, range.r0, range.r1, field.width, field.height));
  if (options.detail == StockMeshDetail::Decimated &&
      (!(options.tolerance >= 0) || !std::isfinite(options.tolerance)))
    return refuse(CFormat("the tolerance %g is not a finite length of 0 or more", options.tolerance));
  const uint64_t nodes = static_cast<uint64_t>(range.c1 - range.c0 + 1) * (range.r1 - range.r0 + 1);
  if (2 * nodes + 8 > kNoVertex) // a vertex per node, and as many under them at most
    return refuse(CFormat("the range has %llu nodes, more than a mesh of 32-bit vertex numbers can hold",
                          static_cast<unsigned long long>(nodes)));
  try {
    Builder builder(field, options, range, result.mesh);
    std::string error;
    if (!builder.run(&error)) {
      result.mesh = StockMesh();
      return refuse(error);
    }
  } catch (const std::bad_alloc &) {
    result.mesh = StockMesh();
    return refuse(
        CFormat("not enough memory for the mesh of %llu nodes", static_cast<unsigned long long>(nodes)));
  }
  result.ok = true;
  return result;
}

bool SaveStockMeshStl(const std::string &path, const StockMesh &mesh, StlFormat format, std::string *error) {
  std::string description = CFormat("Kerfo machined stock, %s, ", SkinName(mesh.skin));
  description += mesh.detail == StockMeshDetail::Exact ? std::string("exact")
                                                       : CFormat("decimated within %g", mesh.tolerance);
  description += CFormat(", %zu triangles", mesh.triangles.size());
  std::string reason;
  if (!WriteStlFile(path, StockMeshTriangles(mesh), format, description, &reason)) {
    LogMessage(LOG_ERROR, "Failed to write stock mesh file \"%s\": %s\n", path.c_str(), reason.c_str());
    if (error) *error = reason;
    return false;
  }
  return true;
}

} // namespace kerfo
