#include "sim/triangle_zbuffer.h"

#include "kernel/log.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unistd.h>

namespace {

constexpr int RECT_EMPTY_MIN = 2147483647;
constexpr int RECT_EMPTY_MAX = -2147483647;
constexpr float FLOAT_INF = std::numeric_limits<float>::infinity();

// A depth held to the grid's range (NaN is not expected: callers drop it first).
inline double HeldDepth(double z, double limit = ZBUFFER_HEIGHT_LIMIT) {
  return std::clamp(z, -limit, limit);
}

// Tool images' ids (0 stands for a stamp of doubles); images may be built on any thread.
std::atomic<uint64_t> g_next_image_id{1};

// The rasteriser's warnings: shown in the message log (standard error without a GUI).
void RenderWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void RenderWarning(const char *format, ...) {
  char text[LOG_MESSAGE_MAX];
  va_list args;
  va_start(args, format);
  FormatBounded(text, sizeof text, format, args);
  va_end(args);
  LogMessage(LOG_WARNING, "rndr_lib: %s", text);
}

// Half of the machine's memory: a larger grid is refused rather than left to fail
// (or to swap the machine to a halt) while it is filled.
size_t GridMemoryLimit() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(pages) / 2 * static_cast<size_t>(page_size);
}

// Tiles: tile t of `count` over `cells` cells starts at ((cells - 1) * t) div count
// and ends where tile t + 1 starts, so neighbours share their boundary cell and with
// count <= cells - 1 every tile is at least two cells across.
int TileStart(int t, int count, int cells) {
  return static_cast<int>(static_cast<long long>(cells - 1) * t / count);
}

// The last tile whose first cell is not beyond `cell`: a shared boundary cell belongs
// to the higher tile.
int TileOf(long long cell, long long count, long long cells) {
  if (cells <= 1) return 0;
  return static_cast<int>(std::min(count - 1, ((cell + 1) * count - 1) / (cells - 1)));
}

// ---------------------------------------------------------------------------------
// Triangle edges. x and rows are 64-bit so that any int-range vertex steps safely.

struct Edge {
  long long x = 0;  // current column
  long long dx = 0; // lower x - upper x
  long long dy = 0; // lower row - upper row (>= 0)
  long long err = 0;
  long long startRow = 0, startX = 0;
  long long rows = 0; // rows stepped since the start
  double z = 0, dz = 0;
  int upper = 0; // index of the upper vertex

  // One row down: the x of the k-th row below the start is
  // startX + sign(dx) * ceil(k * |dx| / dy).
  void step() {
    z += dz;
    ++rows;
    long long adx = dx < 0 ? -dx : dx;
    if (adx < dy) {
      err += adx;
    } else if (dy > 0) {
      x += dx / dy;
      err += adx % dy;
    }
    if (err > dy) {
      x += dx > 0 ? 1 : -1;
      err -= dy;
    }
  }
  // k rows down at once, to the same x and error term as k calls of step().
  void jump(long long k) {
    if (k <= 0) return;
    rows += k;
    z += static_cast<double>(k) * dz;
    if (dy <= 0 || dx == 0) return;
    using i128 = __int128;
    long long adx = dx < 0 ? -dx : dx;
    i128 num = static_cast<i128>(rows) * adx;
    i128 moved = (num + dy - 1) / dy;
    x = startX + (dx > 0 ? 1 : -1) * static_cast<long long>(moved);
    err = static_cast<long long>(dy + num - moved * dy);
  }
  bool ended(long long y) const { return y > startRow + dy - 1; }
};

long long NearestInt(double v) {
  return v > 0 ? static_cast<long long>(v + 0.5) : static_cast<long long>(v - 0.5);
}

// The depth test: the new value against the stored float widened to double. Called
// with a constant test inside the span loops, where the switch folds away.
inline bool Passes(DepthTest test, double value, float stored) {
  double s = stored;
  switch (test) {
  case DepthTest::Never:
    return false;
  case DepthTest::Less:
    return value < s;
  case DepthTest::LessEqual:
    return value <= s;
  case DepthTest::Greater:
    return value > s;
  case DepthTest::GreaterEqual:
    return value >= s;
  case DepthTest::NotEqual:
    return value != s;
  case DepthTest::Always:
    return true;
  }
  return false;
}

// One row's cells c0..c1 (inside the grid) starting at depth z, stepping by dz.
// Returns whether any cell was written and the written columns' range.
template <DepthTest T>
bool DrawSpan(float *row, long long c0, long long c1, double z, double dz, double *removed, long long *first,
              long long *last) {
  bool any = false;
  double sum = 0;
  for (long long c = c0; c <= c1; ++c, z += dz) {
    float old = row[c];
    if (!Passes(T, z, old)) continue;
    row[c] = static_cast<float>(z);
    if (!any) *first = c;
    *last = c;
    any = true;
    if (z < old) sum += old - z;
  }
  *removed += sum;
  return any;
}

using SpanFn = bool (*)(float *, long long, long long, double, double, double *, long long *, long long *);

SpanFn SpanFor(DepthTest test) {
  switch (test) {
  case DepthTest::Never:
    return DrawSpan<DepthTest::Never>;
  case DepthTest::Less:
    return DrawSpan<DepthTest::Less>;
  case DepthTest::LessEqual:
    return DrawSpan<DepthTest::LessEqual>;
  case DepthTest::Greater:
    return DrawSpan<DepthTest::Greater>;
  case DepthTest::GreaterEqual:
    return DrawSpan<DepthTest::GreaterEqual>;
  case DepthTest::NotEqual:
    return DrawSpan<DepthTest::NotEqual>;
  case DepthTest::Always:
    return DrawSpan<DepthTest::Always>;
  }
  return DrawSpan<DepthTest::Never>;
}

// ---------------------------------------------------------------------------------
// Stamping. The fast path works on groups of 8 columns aligned to the footprint's
// first column, so that group k covers the same footprint columns in every row. The
// same code is built with 4-float vectors for the baseline instruction set and with
// 8-float vectors for AVX2.

// The helpers below pass 8-float vectors by value; they are always inlined into the
// AVX2 code, so the calling convention without AVX never applies to them.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef float f4 __attribute__((vector_size(16)));
typedef int i4 __attribute__((vector_size(16)));
typedef float f8 __attribute__((vector_size(32)));
typedef int i8 __attribute__((vector_size(32)));
typedef double d4 __attribute__((vector_size(32)));

template <class F> struct IntVector;
template <> struct IntVector<f4> { using type = i4; };
template <> struct IntVector<f8> { using type = i8; };

struct StampResult {
  double sum;
  int firstRow, lastRow; // footprint rows with a change, -1 when none
};

struct StampArgs {
  float *cells;        // the grid at the footprint's first cell
  size_t gridWidth;    // floats per grid row
  const float *values; // the stamp, `stride` floats per row
  size_t stride;
  const int *groups; // per row: first and last group of 8 columns to visit
  int rows;
  float z;
  float *colSums; // per footprint column (stride of them): the lowering, zero on entry
  int *rowBits;   // per footprint row 8 ints: the lowerings' bits ORed, zero on entry
};

#define STAMP_INLINE inline __attribute__((always_inline))

// Lowers the cells g[0..N-1] to s + z where they lie above it and returns the
// lowering: g - t where a cell drops (above 0 even when tiny) and exactly +0 where it
// does not, so a row or a column changed exactly where its lowerings' bits or sum are
// not 0.
template <class F> STAMP_INLINE F LowerCells(float *g, const float *s, F zv) {
  F gv, sv;
  std::memcpy(&gv, g, sizeof gv);
  std::memcpy(&sv, s, sizeof sv);
  F tv = sv + zv;
  F nv = tv < gv ? tv : gv;
  std::memcpy(g, &nv, sizeof nv);
  return gv - nv;
}

template <class F> STAMP_INLINE F Splat(float z) {
  F v;
  for (size_t i = 0; i < sizeof v / sizeof(float); ++i) v[i] = z;
  return v;
}

// The first and last changed rows and the sum of the column sums.
STAMP_INLINE StampResult StampTotals(const float *colSums, size_t columns, const int *rowBits, int rows) {
  StampResult res{0, -1, -1};
  auto changed = [&](int r) {
    const int *b = rowBits + 8 * r;
    return (b[0] | b[1] | b[2] | b[3] | b[4] | b[5] | b[6] | b[7]) != 0;
  };
  int first = 0;
  while (first < rows && !changed(first)) ++first;
  if (first == rows) return res;
  int last = rows - 1;
  while (!changed(last)) --last;
  res.firstRow = first;
  res.lastRow = last;
  d4 sum_lo = {0, 0, 0, 0}, sum_hi = {0, 0, 0, 0};
  for (size_t c = 0; c < columns; c += 8) {
    f4 lo, hi;
    std::memcpy(&lo, colSums + c, sizeof lo);
    std::memcpy(&hi, colSums + c + 4, sizeof hi);
    sum_lo += __builtin_convertvector(lo, d4);
    sum_hi += __builtin_convertvector(hi, d4);
  }
  d4 sum = sum_lo + sum_hi;
  res.sum = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  return res;
}

// Footprints up to NG groups wide: every reached row is visited over its whole width
// (the padding is +infinity and changes nothing), so the loops have fixed trip counts
// and unroll completely, and the column sums stay in registers.
template <class F, int NG> STAMP_INLINE StampResult StampFixed(const StampArgs &a) {
  using I = typename IntVector<F>::type;
  constexpr int L = sizeof(F) / sizeof(float);
  constexpr int NV = NG * 8 / L;
  float *const cells = a.cells;
  const size_t grid_width = a.gridWidth, stride = a.stride;
  const float *const values = a.values;
  const int *const groups = a.groups;
  int *const row_bits = a.rowBits;
  const int rows = a.rows;
  const F zv = Splat<F>(a.z);
  F col[NV] = {};
  for (int r = 0; r < rows; ++r) {
    if (groups[2 * r] > groups[2 * r + 1]) continue;
    float *g = cells + r * grid_width;
    const float *s = values + r * stride;
    I any = {};
#pragma GCC unroll 32
    for (int k = 0; k < NV; ++k) {
      F d = LowerCells<F>(g + L * k, s + L * k, zv);
      col[k] += d;
      any |= (I)d;
    }
    std::memcpy(row_bits + 8 * r, &any, sizeof any);
  }
  std::memcpy(a.colSums, col, sizeof col);
  return StampTotals(a.colSums, NG * 8, row_bits, rows);
}

// Wider footprints: each row visits only the groups that hold reached cells.
template <class F> STAMP_INLINE StampResult StampSpans(const StampArgs &a) {
  using I = typename IntVector<F>::type;
  constexpr int L = sizeof(F) / sizeof(float);
  float *const cells = a.cells;
  const size_t grid_width = a.gridWidth, stride = a.stride;
  const float *const values = a.values;
  const int *const groups = a.groups;
  float *const col_sums = a.colSums;
  int *const row_bits = a.rowBits;
  const int rows = a.rows;
  const F zv = Splat<F>(a.z);
  for (int r = 0; r < rows; ++r) {
    int first = groups[2 * r] * 8, end = (groups[2 * r + 1] + 1) * 8;
    if (first >= end) continue;
    float *g = cells + r * grid_width;
    const float *s = values + r * stride;
    I any = {};
    for (int c = first; c < end; c += L) {
      F d = LowerCells<F>(g + c, s + c, zv);
      F cs;
      std::memcpy(&cs, col_sums + c, sizeof cs);
      cs += d;
      std::memcpy(col_sums + c, &cs, sizeof cs);
      any |= (I)d;
    }
    std::memcpy(row_bits + 8 * r, &any, sizeof any);
  }
  return StampTotals(col_sums, stride, row_bits, rows);
}

template <class F> STAMP_INLINE StampResult StampAny(const StampArgs &a) {
  switch (a.stride / 8) {
  case 1:
    return StampFixed<F, 1>(a);
  case 2:
    return StampFixed<F, 2>(a);
  case 3:
    return StampFixed<F, 3>(a);
  case 4:
    return StampFixed<F, 4>(a);
  case 5:
    return StampFixed<F, 5>(a);
  case 6:
    return StampFixed<F, 6>(a);
  case 7:
    return StampFixed<F, 7>(a);
  case 8:
    return StampFixed<F, 8>(a);
  case 9:
    return StampFixed<F, 9>(a);
  case 10:
    return StampFixed<F, 10>(a);
  case 11:
    return StampFixed<F, 11>(a);
  case 12:
    return StampFixed<F, 12>(a);
  default:
    return StampSpans<F>(a);
  }
}

// Built for the baseline instruction set and for AVX2, chosen by what the processor
// supports (SetStampVectors can force the baseline).
StampResult StampBaseline(const StampArgs &a) { return StampAny<f4>(a); }
__attribute__((target("avx2"))) StampResult StampAvx2(const StampArgs &a) { return StampAny<f8>(a); }

bool CpuHasAvx2() {
  __builtin_cpu_init(); // may run before the library's own start-up code
  return __builtin_cpu_supports("avx2");
}
bool g_stamp_avx2 = CpuHasAvx2();

StampResult StampVectors(const StampArgs &a) { return g_stamp_avx2 ? StampAvx2(a) : StampBaseline(a); }

// The straightforward footprint loop for stamps that are clipped by the grid's edge
// (and for stamps of doubles): value(r, c) gives the stamp height as a float, +infinity
// where unreached; span(r, &first, &last) limits each row's columns.
template <class ValueFn, class SpanFn2>
double StampScalar(float *cells, int gridWidth, int gridHeight, long long firstColumn, long long firstRow,
                   int rows, float z, ValueFn value, SpanFn2 span, CellRect *changed) {
  double sum = 0;
  long long r_begin = std::max<long long>(0, -firstRow);
  long long r_end = std::min<long long>(rows - 1, gridHeight - 1 - firstRow);
  for (long long r = r_begin; r <= r_end; ++r) {
    long long first, last;
    span(static_cast<int>(r), &first, &last);
    first = std::max(first, -firstColumn);
    last = std::min(last, gridWidth - 1 - firstColumn);
    if (first > last) continue;
    long long gr = firstRow + r;
    float *g = cells + static_cast<size_t>(gr) * gridWidth + firstColumn;
    long long changed_first = -1, changed_last = -1;
    for (long long c = first; c <= last; ++c) {
      float t = value(static_cast<int>(r), static_cast<int>(c)) + z;
      if (g[c] > t) {
        sum += static_cast<double>(g[c]) - static_cast<double>(t);
        g[c] = t;
        if (changed_first < 0) changed_first = c;
        changed_last = c;
      }
    }
    if (changed_first < 0) continue;
    changed->c0 = std::min<int>(changed->c0, static_cast<int>(firstColumn + changed_first));
    changed->c1 = std::max<int>(changed->c1, static_cast<int>(firstColumn + changed_last));
    changed->r0 = std::min<int>(changed->r0, static_cast<int>(gr));
    changed->r1 = std::max<int>(changed->r1, static_cast<int>(gr));
  }
  return sum;
}

// A stamp entry as a float: +infinity (unreached) for the kernel's infinity and for
// anything not finite; deep entries held at half the grid's range.
float StampFloat(double s) {
  if (!(s < ZBUFFER_INFINITY) || !std::isfinite(s)) return FLOAT_INF;
  return static_cast<float>(HeldDepth(s, ZBUFFER_HEIGHT_LIMIT / 2));
}

// A stamp's z as a float held to half the grid's range; false when z has no float
// value (not a number, infinite or beyond the float range): such a stamp cuts nothing.
bool StampDepth(double z, float *zf) {
  if (!(std::fabs(z) <= std::numeric_limits<float>::max())) return false;
  *zf = static_cast<float>(HeldDepth(z, ZBUFFER_HEIGHT_LIMIT / 2));
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------

bool TriangleZBuffer::repeatsLastStamp(uint64_t stamp, int column, int row, double z) {
  const LastStamp &c = lastStamp_;
  if (c.valid && c.stamp == stamp && c.column == column && c.row == row && std::fabs(z - c.z) < 1e-5)
    return true;
  lastStamp_ = LastStamp{stamp, column, row, z, true};
  return false;
}

bool SetStampVectors(bool wide) {
  bool before = g_stamp_avx2;
  g_stamp_avx2 = wide && CpuHasAvx2();
  return before;
}

ToolImage ToolImage::fromStamp(const double *stamp, int width, int height) {
  ToolImage img;
  img.id_ = g_next_image_id++;
  if (!stamp || width < 1 || height < 1 || width > INT_MAX - 8) return img;
  size_t stride = (static_cast<size_t>(width) + 7) / 8 * 8;
  if (stride * height > GridMemoryLimit() / sizeof(float)) return img; // cannot be held
  try {
    img.values_.assign(stride * height, FLOAT_INF);
    img.spans_.assign(2 * static_cast<size_t>(height), -1);
    img.groups_.assign(2 * static_cast<size_t>(height), -1);
  } catch (const std::bad_alloc &) {
    ToolImage none;
    none.id_ = img.id_;
    return none;
  }
  img.width_ = width;
  img.height_ = height;
  img.stride_ = static_cast<int>(stride);
  for (int r = 0; r < height; ++r) {
    int first = width, last = -1;
    for (int c = 0; c < width; ++c) {
      float v = StampFloat(stamp[static_cast<size_t>(r) * width + c]);
      img.values_[static_cast<size_t>(r) * img.stride_ + c] = v;
      if (v == FLOAT_INF) continue;
      first = std::min(first, c);
      last = c;
    }
    img.spans_[2 * r] = first;
    img.spans_[2 * r + 1] = last;
    if (first <= last) {
      img.groups_[2 * r] = first / 8;
      img.groups_[2 * r + 1] = last / 8;
      ++img.reachedRows_;
    } else {
      img.groups_[2 * r] = 0;
    }
  }
  return img;
}

std::unique_ptr<TriangleZBuffer> TriangleZBuffer::create(int width, int height, int tileColumns, int tileRows,
                                                         const double boxMin[3], const double boxMax[3]) {
  if (width < 1 || height < 1) return nullptr;
  size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (cells > GridMemoryLimit() / sizeof(float)) return nullptr;
  auto *store = static_cast<float *>(std::malloc(cells * sizeof(float)));
  if (!store) return nullptr;
  std::unique_ptr<TriangleZBuffer> grid(new TriangleZBuffer());
  grid->cells_ = store;
  grid->width_ = width;
  grid->height_ = height;
  grid->tileColumns_ = std::clamp(tileColumns, 1, std::max(1, width - 1));
  grid->tileRows_ = std::clamp(tileRows, 1, std::max(1, height - 1));
  (void)boxMin;
  grid->clearDepth(boxMax[2]);
  return grid;
}

TriangleZBuffer::~TriangleZBuffer() { release(); }

void TriangleZBuffer::release() {
  std::free(cells_);
  cells_ = nullptr;
  width_ = height_ = 0;
  tileColumns_ = tileRows_ = 1;
  removed_ = 0;
  changed_ = CellRect{RECT_EMPTY_MIN, RECT_EMPTY_MIN, RECT_EMPTY_MAX, RECT_EMPTY_MAX};
  std::vector<float>().swap(columnSums_);
  std::vector<int>().swap(rowBits_);
}

void TriangleZBuffer::clearDepth(double value) {
  if (std::isnan(value)) return;
  clearDepth_ = std::isinf(value) ? value : HeldDepth(value);
  forgetLastStamp();
  std::fill(cells_, cells_ + static_cast<size_t>(width_) * height_, static_cast<float>(clearDepth_));
}

void TriangleZBuffer::extendChanged(int c0, int r0, int c1, int r1) {
  changed_.c0 = std::min(changed_.c0, c0);
  changed_.r0 = std::min(changed_.r0, r0);
  changed_.c1 = std::max(changed_.c1, c1);
  changed_.r1 = std::max(changed_.r1, r1);
}

void TriangleZBuffer::recordCut(const CellRect &rect, double removed) {
  if (!cells_) return;
  if (std::isfinite(removed)) removed_ += removed;
  if (rect.c0 <= rect.c1 && rect.r0 <= rect.r1) extendChanged(rect.c0, rect.r0, rect.c1, rect.r1);
}

void TriangleZBuffer::putCell(int column, int row, double depth) {
  if (column < 0 || row < 0 || column >= width_ || row >= height_) return;
  if (std::isnan(depth)) return;
  depth = HeldDepth(depth);
  float &cell = cells_[static_cast<size_t>(row) * width_ + column];
  if (Passes(depthTest_, depth, cell)) cell = static_cast<float>(depth);
  extendChanged(column, row, column, row);
}

void TriangleZBuffer::beginObjectScan(bool transformed, bool polylines) {
  (void)transformed;
  scanState_ = polylines ? 2 : 1;
}

void TriangleZBuffer::putTriangle(const double v[3][3], const double normal[3]) {
  if (scanState_ != 1) RenderWarning("SkanPutTriangle() not during object scan.\n");
  if (!cells_) return;

  // Cell positions. Coordinates that are not finite or beyond the int range are
  // dropped: no sensible triangle has them, and they would overflow the stepping.
  long long ix[3], iy[3];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(v[i][k])) return;
    if (!(std::fabs(v[i][0]) < 2147483647.0 && std::fabs(v[i][1]) < 2147483647.0)) return;
    ix[i] = NearestInt(v[i][0]);
    iy[i] = NearestInt(v[i][1]);
  }
  for (int i = 0; i < 3; ++i) {
    const double *a = v[i], *b = v[(i + 1) % 3];
    double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < 1e-5) return;
  }
  if (std::fabs(normal[0]) < 1e-5 && std::fabs(normal[1]) < 1e-5 && std::fabs(normal[2]) < 1e-5) return;

  int top = 0;
  for (int i = 1; i < 3; ++i)
    if (iy[i] < iy[top] || (iy[i] == iy[top] && ix[i] < ix[top])) top = i;
  long long top_row = iy[top];
  long long bottom_row = std::max({iy[0], iy[1], iy[2]});
  long long min_x = std::min({ix[0], ix[1], ix[2]});
  long long max_x = std::max({ix[0], ix[1], ix[2]});
  if (bottom_row < 0 || top_row >= height_ || max_x < 0 || min_x >= width_) return;

  // Edges in vertex order, each from its upper end (smaller row) to its lower end.
  Edge edges[3];
  for (int i = 0; i < 3; ++i) {
    int a = i, b = (i + 1) % 3;
    if (iy[b] < iy[a]) std::swap(a, b);
    Edge &e = edges[i];
    e.upper = a;
    e.x = e.startX = ix[a];
    e.dx = ix[b] - ix[a];
    e.dy = iy[b] - iy[a];
    e.err = e.dy;
    e.startRow = iy[a];
    double d = static_cast<double>(e.dy);
    if (std::fabs(d) < 1e-5) d = 1e-5;
    // Depths held to the grid's range: their differences and the interpolation stay
    // finite, so every written cell does.
    e.z = HeldDepth(v[a][2]);
    e.dz = (HeldDepth(v[b][2]) - e.z) / d;
  }
  // dx1/dy1 < dx2/dy2 with dy > 0, exactly.
  auto smaller_slope = [](const Edge &p, const Edge &q) {
    return static_cast<__int128>(p.dx) * q.dy < static_cast<__int128>(q.dx) * p.dy;
  };
  Edge *left = nullptr, *right = nullptr, *third = nullptr;
  for (Edge &e : edges) {
    if (e.dy == 0) continue;
    if (e.startRow != top_row) {
      third = &e;
    } else if (e.upper != top) {
      right = &e; // a flat top: the edge from the other top-row vertex
    } else if (!left || smaller_slope(e, *left)) {
      if (left && !right) right = left;
      left = &e;
    } else {
      right = &e;
    }
  }
  if (!left) {
    // All three vertices on one row: the span runs from the least to the greatest x.
    int lo = 0, hi = 0;
    for (int i = 1; i < 3; ++i) {
      if (ix[i] < ix[lo]) lo = i;
      if (ix[i] > ix[hi]) hi = i;
    }
    for (Edge &e : edges) {
      if (e.upper == lo && !left) left = &e;
      if (e.upper == hi && !right) right = &e;
    }
  }
  if (!left || !right) {
    RenderWarning("No right edge in triangle.\n");
    return;
  }

  auto replace_ended = [&](long long y) {
    if (!third) return;
    if (left->ended(y) && third->startX == left->x) {
      left = third;
      third = nullptr;
    } else if (right->ended(y) && third->startX == right->x) {
      right = third;
      third = nullptr;
    }
  };

  long long y = top_row;
  long long y_end = std::min<long long>(bottom_row, height_ - 1);
  if (y < 0) {
    // Rows above the grid are not walked: the edges jump there (through the middle
    // vertex when it lies above the grid too).
    if (third && third->startRow < 0) {
      long long k = third->startRow - y;
      left->jump(k);
      right->jump(k);
      y = third->startRow;
      replace_ended(y);
      left->step();
      right->step();
      ++y;
    }
    left->jump(-y);
    right->jump(-y);
    y = 0;
  }

  SpanFn span = SpanFor(depthTest_);
  long long changed_first_col = LLONG_MAX, changed_last_col = LLONG_MIN;
  long long changed_first_row = -1, changed_last_row = -1;
  double removed = 0;
  for (; y <= y_end; ++y) {
    replace_ended(y);
    long long lx = left->x, rx = right->x;
    if (rx < lx) {
      RenderWarning("dx < 0, dx = %lld\n", rx - lx);
    } else {
      // The span is clipped to the grid before it is walked; the depth at the first
      // cell inside is the one the walk from the left end would reach.
      long long w = rx - lx;
      double dz = (right->z - left->z) / (w == 0 ? 1e-5 : static_cast<double>(w));
      long long c0 = std::max<long long>(lx, 0), c1 = std::min<long long>(rx, width_ - 1);
      if (c0 <= c1) {
        double z = left->z + (c0 > lx ? static_cast<double>(c0 - lx) * dz : 0.0);
        long long first = 0, last = 0;
        if (span(cells_ + static_cast<size_t>(y) * width_, c0, c1, z, dz, &removed, &first, &last)) {
          changed_first_col = std::min(changed_first_col, first);
          changed_last_col = std::max(changed_last_col, last);
          if (changed_first_row < 0) changed_first_row = y;
          changed_last_row = y;
        }
      }
    }
    left->step();
    right->step();
  }
  removed_ += removed;
  if (changed_first_row >= 0)
    extendChanged(static_cast<int>(changed_first_col), static_cast<int>(changed_first_row),
                  static_cast<int>(changed_last_col), static_cast<int>(changed_last_row));
}

bool TriangleZBuffer::readRow(int row, int firstColumn, int lastColumn, double *out) const {
  if (row < 0 || row >= height_ || firstColumn < 0 || lastColumn >= width_ || firstColumn > lastColumn)
    return false;
  const float *p = this->row(row);
  for (int c = firstColumn; c <= lastColumn; ++c) *out++ = p[c];
  return true;
}

bool TriangleZBuffer::tileRect(int tileColumn, int tileRow, CellRect *rect) const {
  if (!cells_ || tileColumn < 0 || tileRow < 0 || tileColumn >= tileColumns_ || tileRow >= tileRows_)
    return false;
  rect->c0 = TileStart(tileColumn, tileColumns_, width_);
  rect->c1 = TileStart(tileColumn + 1, tileColumns_, width_);
  rect->r0 = TileStart(tileRow, tileRows_, height_);
  rect->r1 = TileStart(tileRow + 1, tileRows_, height_);
  return true;
}

bool TriangleZBuffer::readTile(int tileColumn, int tileRow, double *out, CellRect *rect) const {
  CellRect t;
  if (!tileRect(tileColumn, tileRow, &t)) return false;
  for (int r = t.r0; r <= t.r1; ++r) {
    readRow(r, t.c0, t.c1, out);
    out += t.c1 - t.c0 + 1;
  }
  *rect = t;
  return true;
}

bool TriangleZBuffer::cellToTile(int column, int row, int *tileColumn, int *tileRow) const {
  if (!cells_ || column < 0 || row < 0 || column >= width_ || row >= height_) return false;
  *tileColumn = TileOf(column, tileColumns_, width_);
  *tileRow = TileOf(row, tileRows_, height_);
  return true;
}

ZBufferChanges TriangleZBuffer::takeChanges() {
  ZBufferChanges out{false, removed_, RECT_EMPTY_MIN, RECT_EMPTY_MIN, RECT_EMPTY_MAX, RECT_EMPTY_MAX};
  const CellRect &ch = changed_;
  if (cells_ && ch.c0 <= ch.c1 && ch.r0 <= ch.r1) {
    int c0 = std::max(ch.c0 - 1, 0), r0 = std::max(ch.r0 - 1, 0);
    int c1 = std::min(ch.c1 + 1, width_ - 1), r1 = std::min(ch.r1 + 1, height_ - 1);
    cellToTile(c0, r0, &out.t0c, &out.t0r);
    cellToTile(c1, r1, &out.t1c, &out.t1r);
    out.anyChanged = out.t0c <= out.t1c && out.t0r <= out.t1r;
  }
  removed_ = 0;
  changed_ = CellRect{RECT_EMPTY_MIN, RECT_EMPTY_MIN, RECT_EMPTY_MAX, RECT_EMPTY_MAX};
  return out;
}

double TriangleZBuffer::putToolImage(const ToolImage &image, int centreColumn, int centreRow, double z) {
  float zf;
  if (!cells_ || !StampDepth(z, &zf)) return 0;
  if (repeatsLastStamp(image.id_, centreColumn, centreRow, z)) return 0;
  if (image.empty()) return 0;
  long long first_col = static_cast<long long>(centreColumn) - image.width_ / 2;
  long long first_row = static_cast<long long>(centreRow) - image.height_ / 2;
  double sum;
  if (first_col >= 0 && first_row >= 0 && first_col + image.stride_ <= width_ &&
      first_row + image.height_ <= height_)
    sum = stampInside(image, static_cast<int>(first_col), static_cast<int>(first_row), zf);
  else
    sum = stampClipped(image, first_col, first_row, zf);
  removed_ += sum;
  return sum;
}

double TriangleZBuffer::stampInside(const ToolImage &image, int firstColumn, int firstRow, float z) {
  size_t columns = static_cast<size_t>(image.stride_);
  size_t row_bits = 8 * static_cast<size_t>(image.height_);
  if (columnSums_.size() < columns) columnSums_.resize(columns);
  if (rowBits_.size() < row_bits) rowBits_.resize(row_bits);
  std::fill(columnSums_.begin(), columnSums_.begin() + columns, 0.0f);
  std::fill(rowBits_.begin(), rowBits_.begin() + row_bits, 0);
  float *origin = cells_ + static_cast<size_t>(firstRow) * width_ + firstColumn;
  StampResult res = StampVectors(StampArgs{origin, static_cast<size_t>(width_), image.values_.data(),
                                           static_cast<size_t>(image.stride_), image.groups_.data(),
                                           image.height_, z, columnSums_.data(), rowBits_.data()});
  if (res.firstRow < 0) return res.sum;
  int c_first = 0, c_last = static_cast<int>(columns) - 1;
  while (!(columnSums_[c_first] > 0)) ++c_first;
  while (!(columnSums_[c_last] > 0)) --c_last;
  extendChanged(firstColumn + c_first, firstRow + res.firstRow, firstColumn + c_last, firstRow + res.lastRow);
  return res.sum;
}

double TriangleZBuffer::stampClipped(const ToolImage &image, long long firstColumn, long long firstRow,
                                     float z) {
  const float *values = image.values_.data();
  size_t stride = static_cast<size_t>(image.stride_);
  return StampScalar(
      cells_, width_, height_, firstColumn, firstRow, image.height_, z,
      [&](int r, int c) { return values[r * stride + c]; },
      [&](int r, long long *first, long long *last) {
        *first = image.spans_[2 * r];
        *last = image.spans_[2 * r + 1];
      },
      &changed_);
}

double TriangleZBuffer::putToolImage(const double *stamp, int stampWidth, int stampHeight, int centreColumn,
                                     int centreRow, double z) {
  float zf;
  if (!cells_ || !StampDepth(z, &zf)) return 0;
  if (repeatsLastStamp(0, centreColumn, centreRow, z)) return 0;
  if (!stamp || stampWidth < 1 || stampHeight < 1) return 0;
  long long first_col = static_cast<long long>(centreColumn) - stampWidth / 2;
  long long first_row = static_cast<long long>(centreRow) - stampHeight / 2;
  double sum = StampScalar(
      cells_, width_, height_, first_col, first_row, stampHeight, zf,
      [&](int r, int c) { return StampFloat(stamp[static_cast<size_t>(r) * stampWidth + c]); },
      [&](int, long long *first, long long *last) {
        *first = 0;
        *last = stampWidth - 1;
      },
      &changed_);
  removed_ += sum;
  return sum;
}
