// The adaptive surface method: Bezier patches split until their control meshes are flat
// within the tolerance, then polygons through a shared table of patch corners.
//
// Every patch knows its rectangle on a 0..16384 integer grid over the domain; a split
// halves the rectangle. An integer position always names the same parameter (a
// direction's splits depend only on the parameter range being split), so the corners
// that patches register in one table are shared: each patch's polygons run through every
// registered corner on its edges, and neighbours of different sizes meet without cracks.
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/tessellate.h"
#include "kernel/tessellate_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tess {

namespace {

constexpr int kGridMax = 16384;
// A rational patch whose weights change sign is split until its larger integer extent
// is at most this, before its control mesh says anything about flatness.
constexpr int kMixedWeightExtent = 1024;
// No more consecutive splits in one direction than this.
constexpr int kMaxRun = 3;

enum { DIR_U = 0, DIR_V = 1 };

struct Patch {
  int ou = 0, ov = 0;
  std::vector<double> P; // homogeneous points, (i, j) at 4 * (i + j * ou)
  double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double *at(int i, int j) { return &P[4 * (static_cast<size_t>(j) * ou + i)]; }
  const double *at(int i, int j) const { return &P[4 * (static_cast<size_t>(j) * ou + i)]; }
};

struct FlatPatch {
  int x0, x1, y0, y1;
  double u0, u1, v0, v1;
};

struct Corner {
  int64_t key; // Key(x, y)
  double u, v;
};

// An integer position as one number ordered by x, then y (15 bits each).
int64_t Key(int x, int y) { return static_cast<int64_t>(x) << 15 | y; }
int XOf(int64_t key) { return static_cast<int>(key >> 15); }
int YOf(int64_t key) { return static_cast<int>(key & 0x7fff); }

// One piece of a direction after the knot splits: a parameter range, its integer range
// and the Bezier spans it covers (more than one only when the integer range could not
// be halved any more).
struct Piece {
  double a, b;
  int x0, x1;
  int firstSpan, lastSpan;
};

void SplitAtKnots(const std::vector<double> &interior, size_t lo, size_t hi, double a, double b, int x0,
                  int x1, const std::vector<double> &breaks, std::vector<Piece> *out) {
  if (lo >= hi || x1 - x0 < 2) {
    int first = static_cast<int>(std::lower_bound(breaks.begin(), breaks.end(), a) - breaks.begin());
    int last = static_cast<int>(std::lower_bound(breaks.begin(), breaks.end(), b) - breaks.begin()) - 1;
    out->push_back({a, b, x0, x1, first, std::max(first, last)});
    return;
  }
  // The middle interior knot (with its multiplicity counted): knot (length + order) / 2
  // of the piece's own open-ended knot vector.
  double t = interior[lo + (hi - lo) / 2];
  size_t l = std::lower_bound(interior.begin() + lo, interior.begin() + hi, t) - interior.begin();
  size_t r = std::upper_bound(interior.begin() + lo, interior.begin() + hi, t) - interior.begin();
  int xm = (x0 + x1) / 2;
  SplitAtKnots(interior, lo, l, a, t, x0, xm, breaks, out);
  SplitAtKnots(interior, r, hi, t, b, xm, x1, breaks, out);
}

std::vector<Piece> DirectionPieces(const std::vector<double> &knots, int order, int len,
                                   const std::vector<double> &breaks) {
  double a = knots[order - 1], b = knots[len];
  std::vector<double> interior;
  for (int i = order; i < len; ++i)
    if (knots[i] > a && knots[i] < b) interior.push_back(knots[i]);
  std::vector<Piece> pieces;
  SplitAtKnots(interior, 0, interior.size(), a, b, 0, kGridMax, breaks, &pieces);
  return pieces;
}

// Squared distance of P from the segment A B (from A when the segment is a point).
double Distance2ToSegment(const double *P, const double *A, const double *B) {
  double ab[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, ap[3] = {P[0] - A[0], P[1] - A[1], P[2] - A[2]};
  double L2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  double t = 0;
  if (L2 >= 1e-28) t = std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / L2, 0.0, 1.0);
  double d[3] = {ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

class Adaptive {
public:
  Adaptive(const SurfaceData &s, double tolerance, bool normals)
      : s_(s), tol_(tolerance), normals_(normals) {}
  void Run(TriangleSink &sink);

private:
  double Flatness(const Patch &p);
  static void Split(const Patch &p, int dir, Patch *lo, Patch *hi);
  void Refine(Patch &p, double flatness, int lastDir, int run);
  void Record(const Patch &p);
  void RecordRect(int x0, int x1, int y0, int y1, double u0, double u1, double v0, double v1);
  void Emit(TriangleSink &sink);

  const SurfaceData &s_;
  double tol_;
  bool normals_;
  std::vector<double> e3_; // scratch: Euclidean control points of one patch
  std::vector<FlatPatch> flats_;
  std::vector<Corner> corners_;
  bool budgetHit_ = false;
};

double Adaptive::Flatness(const Patch &p) {
  int ou = p.ou, ov = p.ov;
  // Euclidean control points: the homogeneous ones as they are for integral surfaces.
  const double *base = p.P.data() + 1;
  size_t stride = 4;
  if (s_.rational) {
    e3_.resize(3 * static_cast<size_t>(ou) * ov);
    for (size_t k = 0; k < static_cast<size_t>(ou) * ov; ++k) Homog4ToE3(&p.P[4 * k], &e3_[3 * k]);
    base = e3_.data();
    stride = 3;
  }
  auto E = [&](int i, int j) { return base + stride * (static_cast<size_t>(j) * ou + i); };
  // Largest distance of the inner points of rows / columns from their end points' segment.
  auto rowDev = [&](int j) {
    double d2 = 0;
    for (int i = 1; i + 1 < ou; ++i) d2 = std::max(d2, Distance2ToSegment(E(i, j), E(0, j), E(ou - 1, j)));
    return std::sqrt(d2);
  };
  auto colDev = [&](int i) {
    double d2 = 0;
    for (int j = 1; j + 1 < ov; ++j) d2 = std::max(d2, Distance2ToSegment(E(i, j), E(i, 0), E(i, ov - 1)));
    return std::sqrt(d2);
  };
  double d1 = std::max({rowDev(0), rowDev(ov - 1), colDev(0), colDev(ou - 1)});
  if (!(d1 <= tol_)) return d1;
  // Thickness of the mesh along the normal of its corner quadrilateral.
  const double *c00 = E(0, 0), *c10 = E(ou - 1, 0), *c11 = E(ou - 1, ov - 1), *c01 = E(0, ov - 1);
  double g[3], h[3], n[3], c[3];
  for (int k = 0; k < 3; ++k) {
    g[k] = c11[k] - c00[k];
    h[k] = c01[k] - c10[k];
    c[k] = 0.25 * (c00[k] + c10[k] + c11[k] + c01[k]);
  }
  n[0] = g[1] * h[2] - g[2] * h[1];
  n[1] = g[2] * h[0] - g[0] * h[2];
  n[2] = g[0] * h[1] - g[1] * h[0];
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  double lo = 0, hi = 0;
  size_t count = static_cast<size_t>(ou) * ov;
  if (len > 1e-300) {
    for (double &x : n) x /= len;
    for (size_t k = 0; k < count; ++k) {
      const double *P = base + stride * k;
      double d = n[0] * (P[0] - c[0]) + n[1] * (P[1] - c[1]) + n[2] * (P[2] - c[2]);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  } else { // corners on one line: the mesh's spread around their centre
    for (size_t k = 0; k < count; ++k) {
      const double *P = base + stride * k;
      double d[3] = {P[0] - c[0], P[1] - c[1], P[2] - c[2]};
      hi = std::max(hi, 2 * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
  }
  double d2 = hi - lo;
  if (!(d2 <= tol_)) return std::max(d1, d2);
  double d3 = 0;
  for (int j = 1; j + 1 < ov; ++j) d3 = std::max(d3, rowDev(j));
  for (int i = 1; i + 1 < ou; ++i) d3 = std::max(d3, colDev(i));
  return std::max({d1, d2, d3});
}

void Adaptive::Split(const Patch &p, int dir, Patch *lo, Patch *hi) {
  for (Patch *h : {lo, hi}) {
    h->ou = p.ou;
    h->ov = p.ov;
    h->P.resize(p.P.size());
    h->u0 = p.u0;
    h->u1 = p.u1;
    h->v0 = p.v0;
    h->v1 = p.v1;
    h->x0 = p.x0;
    h->x1 = p.x1;
    h->y0 = p.y0;
    h->y1 = p.y1;
  }
  const double c = SPLIT_FRACTION;
  bool u = dir == DIR_U;
  int n = u ? p.ou : p.ov, lines = u ? p.ov : p.ou;
  std::vector<double> buf(4 * static_cast<size_t>(n));
  for (int l = 0; l < lines; ++l) {
    auto src = [&](int k) { return u ? p.at(k, l) : p.at(l, k); };
    auto dstLo = [&](int k) { return u ? lo->at(k, l) : lo->at(l, k); };
    auto dstHi = [&](int k) { return u ? hi->at(k, l) : hi->at(l, k); };
    for (int k = 0; k < n; ++k) std::copy(src(k), src(k) + 4, &buf[4 * k]);
    SplitBezierPoints(buf.data(), n, c, dstLo, dstHi);
  }
  if (u) {
    double um = p.u0 + c * (p.u1 - p.u0);
    int xm = (p.x0 + p.x1) / 2;
    lo->u1 = hi->u0 = um;
    lo->x1 = hi->x0 = xm;
  } else {
    double vm = p.v0 + c * (p.v1 - p.v0);
    int ym = (p.y0 + p.y1) / 2;
    lo->v1 = hi->v0 = vm;
    lo->y1 = hi->y0 = ym;
  }
}

void Adaptive::Refine(Patch &p, double flatness, int lastDir, int run) {
  if (static_cast<long>(flats_.size()) >= TESS_MAX_PATCHES) {
    budgetHit_ = true;
    Record(p);
    return;
  }
  int ex = p.x1 - p.x0, ey = p.y1 - p.y0;
  bool canU = ex > 1, canV = ey > 1;
  if (!canU && !canV) { // the depth bound: the integer grid cannot be halved further
    Record(p);
    return;
  }
  Patch a, b, c, d;
  if (s_.rational && std::max(ex, ey) > kMixedWeightExtent) {
    bool pos = true, neg = true;
    for (size_t k = 0; k < p.P.size(); k += 4) {
      pos = pos && p.P[k] > 0;
      neg = neg && p.P[k] < 0;
    }
    if (!pos && !neg) { // mixed weights: the control mesh bounds nothing yet
      int dir = ex >= ey ? DIR_U : DIR_V;
      Split(p, dir, &a, &b);
      p.P.clear();
      p.P.shrink_to_fit();
      int nextRun = dir == lastDir ? run + 1 : 1;
      Refine(a, Flatness(a), dir, nextRun);
      Refine(b, Flatness(b), dir, nextRun);
      return;
    }
  }
  // A mesh whose deviation is not a number (or overflows) does not get flatter by
  // splitting: refining it would only run into the patch budget.
  if (flatness <= tol_ || !std::isfinite(flatness)) {
    Record(p);
    return;
  }
  bool allowU = canU && !(lastDir == DIR_U && run >= kMaxRun && canV);
  bool allowV = canV && !(lastDir == DIR_V && run >= kMaxRun && canU);
  int dir;
  double fa, fb;
  if (allowU && allowV) { // keep the split whose worse half is flatter
    Split(p, DIR_U, &a, &b);
    Split(p, DIR_V, &c, &d);
    double fau = Flatness(a), fbu = Flatness(b), fcv = Flatness(c), fdv = Flatness(d);
    if (std::max(fau, fbu) <= std::max(fcv, fdv)) {
      dir = DIR_U;
      fa = fau;
      fb = fbu;
    } else {
      dir = DIR_V;
      std::swap(a, c);
      std::swap(b, d);
      fa = fcv;
      fb = fdv;
    }
  } else {
    dir = allowU ? DIR_U : DIR_V;
    Split(p, dir, &a, &b);
    fa = Flatness(a);
    fb = Flatness(b);
  }
  p.P.clear();
  p.P.shrink_to_fit();
  c.P.clear();
  d.P.clear();
  int nextRun = dir == lastDir ? run + 1 : 1;
  Refine(a, fa, dir, nextRun);
  Refine(b, fb, dir, nextRun);
}

void Adaptive::Record(const Patch &p) { RecordRect(p.x0, p.x1, p.y0, p.y1, p.u0, p.u1, p.v0, p.v1); }

void Adaptive::RecordRect(int x0, int x1, int y0, int y1, double u0, double u1, double v0, double v1) {
  if (x0 < 0 || y0 < 0 || x1 > kGridMax || y1 > kGridMax) CagdReportError(CAGD_ERR_INDEX_NOT_IN_MESH);
  x0 = std::clamp(x0, 0, kGridMax);
  x1 = std::clamp(x1, 0, kGridMax);
  y0 = std::clamp(y0, 0, kGridMax);
  y1 = std::clamp(y1, 0, kGridMax);
  flats_.push_back({x0, x1, y0, y1, u0, u1, v0, v1});
  corners_.push_back({Key(x0, y0), u0, v0});
  corners_.push_back({Key(x1, y0), u1, v0});
  corners_.push_back({Key(x1, y1), u1, v1});
  corners_.push_back({Key(x0, y1), u0, v1});
}

void Adaptive::Emit(TriangleSink &sink) {
  // Across the seam of a closed direction the two boundary columns are one: every corner
  // on one side is also registered on the other.
  for (int dir : {DIR_U, DIR_V}) {
    if (!SurfaceClosedIn(s_, dir == DIR_U)) continue;
    size_t n = corners_.size();
    for (size_t k = 0; k < n; ++k) {
      Corner c = corners_[k];
      int x = XOf(c.key), y = YOf(c.key);
      int along = dir == DIR_U ? x : y;
      if (along != 0 && along != kGridMax) continue;
      int other = kGridMax - along;
      if (dir == DIR_U)
        corners_.push_back({Key(other, y), other ? s_.umax : s_.umin, c.v});
      else
        corners_.push_back({Key(x, other), c.u, other ? s_.vmax : s_.vmin});
    }
  }
  // Corners ordered by (x, y), where a column's corners form one run, and by (y, x) for
  // the rows; equal positions are one corner (the first registered, so a seam copy never
  // replaces the corner it copies).
  size_t n = corners_.size();
  std::vector<uint64_t> byColumn(n), byRow(n);
  for (size_t k = 0; k < n; ++k) {
    int64_t key = corners_[k].key;
    byColumn[k] = static_cast<uint64_t>(key) << 32 | k;
    byRow[k] = static_cast<uint64_t>(Key(YOf(key), XOf(key))) << 32 | k;
  }
  std::sort(byColumn.begin(), byColumn.end());
  std::sort(byRow.begin(), byRow.end());
  std::vector<uint32_t> id(n); // corner -> its position among the unique corners, column order
  std::vector<uint32_t> first; // unique corner -> the corner that defines it
  for (size_t k = 0; k < n; ++k) {
    uint32_t c = static_cast<uint32_t>(byColumn[k]);
    if (k == 0 || byColumn[k] >> 32 != byColumn[k - 1] >> 32) first.push_back(c);
    id[c] = static_cast<uint32_t>(first.size() - 1);
  }
  std::vector<uint32_t> rowList, rowPos(first.size()); // row order of the unique corners
  for (size_t k = 0; k < n; ++k) {
    uint32_t c = static_cast<uint32_t>(byRow[k]);
    if (k == 0 || byRow[k] >> 32 != byRow[k - 1] >> 32) {
      rowPos[id[c]] = static_cast<uint32_t>(rowList.size());
      rowList.push_back(id[c]);
    }
  }

  std::vector<SrfPoint> points(first.size());
  std::vector<char> evaluated(first.size(), 0);
  std::vector<uint32_t> ring; // unique corners round a patch
  // The corners strictly between two corners of one column or one row, in walking order.
  auto column = [&](uint32_t from, uint32_t to) {
    if (from < to)
      for (uint32_t k = from + 1; k < to; ++k) ring.push_back(k);
    else
      for (uint32_t k = from - 1; k > to; --k) ring.push_back(k);
  };
  auto row = [&](uint32_t from, uint32_t to) {
    uint32_t a = rowPos[from], b = rowPos[to];
    if (a < b)
      for (uint32_t k = a + 1; k < b; ++k) ring.push_back(rowList[k]);
    else
      for (uint32_t k = a - 1; k > b; --k) ring.push_back(rowList[k]);
  };
  std::vector<const SrfPoint *> pts;
  for (size_t p = 0; p < flats_.size(); ++p) {
    const FlatPatch &f = flats_[p];
    // Its corners were registered in this order: (x0, y0), (x1, y0), (x1, y1), (x0, y1).
    uint32_t c00 = id[4 * p], c10 = id[4 * p + 1], c11 = id[4 * p + 2], c01 = id[4 * p + 3];
    ring.clear();
    ring.push_back(c00);
    row(c00, c10);
    ring.push_back(c10);
    column(c10, c11);
    ring.push_back(c11);
    row(c11, c01);
    ring.push_back(c01);
    column(c01, c00);
    pts.clear();
    for (uint32_t k : ring) {
      if (!evaluated[k]) {
        const Corner &c = corners_[first[k]];
        EvalSrfPoint(s_, c.u, c.v, normals_, &points[k]);
        evaluated[k] = 1;
      }
      pts.push_back(&points[k]);
    }
    if (pts.size() == 4) {
      EmitCellTriangles(sink, *pts[0], *pts[1], *pts[2], *pts[3]);
      continue;
    }
    // Extra vertices on the edges: a fan around the patch's centre.
    SrfPoint center;
    EvalSrfPoint(s_, 0.5 * (f.u0 + f.u1), 0.5 * (f.v0 + f.v1), normals_, &center);
    for (size_t k = 0; k < pts.size(); ++k) sink.Triangle(center, *pts[k], *pts[(k + 1) % pts.size()]);
  }
}

void Adaptive::Run(TriangleSink &sink) {
  // Bezier patches of every knot span: along u on the rows, then along v one u span at a
  // time.
  std::vector<double> uBreaks, vBreaks, uBez, vBez, column;
  DecomposeLines(s_.pts.data(), s_.vLen, s_.uLen, 4, s_.uKnots.data(), s_.uOrder, &uBreaks, &uBez);
  vBreaks = SpanBreaks(s_.vKnots.data(), s_.vOrder, s_.vLen);
  int ou = s_.uOrder, ov = s_.vOrder;
  std::vector<Piece> uPieces = DirectionPieces(s_.uKnots, ou, s_.uLen, uBreaks);
  std::vector<Piece> vPieces = DirectionPieces(s_.vKnots, ov, s_.vLen, vBreaks);
  size_t patchSize = static_cast<size_t>(ou) * ov * 4;
  bool tooManySpans = false;
  for (const Piece &pu : uPieces) {
    bool bezierInU = pu.firstSpan == pu.lastSpan;
    if (bezierInU) { // lines along v, one per Bezier point in u of this span
      column.resize(static_cast<size_t>(ou) * s_.vLen * 4);
      for (int i = 0; i < ou; ++i)
        for (int j = 0; j < s_.vLen; ++j)
          std::copy_n(&uBez[((static_cast<size_t>(pu.firstSpan) * s_.vLen + j) * ou + i) * 4], 4,
                      &column[(static_cast<size_t>(i) * s_.vLen + j) * 4]);
      DecomposeLines(column.data(), ou, s_.vLen, 4, s_.vKnots.data(), ov, &vBreaks, &vBez);
    }
    for (const Piece &pv : vPieces) {
      if (!bezierInU || pv.firstSpan != pv.lastSpan) {
        tooManySpans = true; // more spans than the integer grid can separate
        RecordRect(pu.x0, pu.x1, pv.x0, pv.x1, pu.a, pu.b, pv.a, pv.b);
        continue;
      }
      Patch p;
      p.ou = ou;
      p.ov = ov;
      p.P.resize(patchSize);
      // Line i (u index), point j (v index) of the span's Bezier points.
      const double *src = &vBez[static_cast<size_t>(pv.firstSpan) * patchSize];
      for (int i = 0; i < ou; ++i)
        for (int j = 0; j < ov; ++j) std::copy_n(src + (static_cast<size_t>(i) * ov + j) * 4, 4, p.at(i, j));
      p.u0 = pu.a;
      p.u1 = pu.b;
      p.v0 = pv.a;
      p.v1 = pv.b;
      p.x0 = pu.x0;
      p.x1 = pu.x1;
      p.y0 = pv.x0;
      p.y1 = pv.x1;
      Refine(p, Flatness(p), -1, 0);
    }
  }
  if (tooManySpans)
    LogMessage(LOG_WARNING,
               "Approximation: a surface with more than %d knot spans in one direction is drawn "
               "coarsely there\n",
               kGridMax);
  if (budgetHit_)
    LogMessage(LOG_WARNING,
               "Approximation stopped refining at %ld patches; raise the tolerance for a finer "
               "result\n",
               TESS_MAX_PATCHES);
  Emit(sink);
}

} // namespace

void AdaptiveSurface(const SurfaceData &s, double tolerance, bool computeNormals, TriangleSink &sink) {
  Adaptive adaptive(s, tolerance, computeNormals);
  adaptive.Run(sink);
}

} // namespace tess
