// The stock's height field: a grid of depths with a triangle rasteriser and a tool stamp.
//
// Units: x and y are cell units (column, row; the cell (c, r) covers the point (c, r)),
// depths are world length units (the stock's z). A lower depth is deeper in the stock.
// One float per cell, each row's cells contiguous in memory (row r starts at
// row(r)); the grid is the only large allocation and uses exactly 4 bytes per cell.
//
// Call order: create -> (putCell | object scans of putTriangle | putToolImage)* with
// takeChanges between steps -> release (or destruction). Everything runs on the
// calling thread; no call allocates per cell. Cells outside the grid are skipped
// silently everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct GeomObject;
struct GeomPolygon;

// The kernel's "infinity": marks stamp entries the tool does not reach.
constexpr double ZBUFFER_INFINITY = 2.3197171528332553e+25;

// Depths the grid holds stay within +-ZBUFFER_HEIGHT_LIMIT (half the float range):
// triangles, cells and clears beyond it are held at it, and a stamp's z and heights at
// half of it, so every cell stays finite and a lowering (old - new) cannot overflow.
constexpr double ZBUFFER_HEIGHT_LIMIT = 1.7014117331926443e+38;

// Comparison of a written depth (new, double) with the stored float widened to double.
enum class DepthTest : int {
  Never = 0,        // never writes
  Less = 1,         // new < stored: material removal
  LessEqual = 2,    // new <= stored
  Greater = 3,      // new > stored
  GreaterEqual = 4, // new >= stored
  NotEqual = 5,     // new != stored
  Always = 6,       // always writes
};

// An inclusive rectangle of cells (or of tiles): columns c0..c1, rows r0..r1.
struct CellRect {
  int c0, r0, c1, r1;
};

// What changed since the previous takeChanges.
struct ZBufferChanges {
  bool anyChanged;      // the tile range is not empty
  double removedVolume; // sum of (old - new) over lowering writes, depth units x cells
  // Tile range t0c..t1c, t0r..t1r; empty (2147483647 / -2147483647) when nothing changed.
  int t0c, t0r, t1c, t1r;
};

// A tool stamp prepared for stamping. Built once from the stamp of doubles (row order,
// the height of the tool's lower surface above its tip per footprint cell, or
// ZBUFFER_INFINITY where the tool does not reach); holds the heights as floats, each
// row padded to whole groups of 8 columns with +infinity (which lowers nothing), and
// per row the reached columns, so that rows without any cost nothing and wide
// footprints visit only the reached part of a row. Immutable once built; every build
// gets a new id, which the stamp cache uses to tell stamps apart.
class ToolImage {
public:
  ToolImage() = default;
  // Entries that are not below ZBUFFER_INFINITY (or not finite) count as unreached.
  // A size below 1, a null stamp or one too large for memory gives an empty image,
  // which stamps nothing.
  static ToolImage fromStamp(const double *stamp, int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return reachedRows_ == 0; }
  uint64_t id() const { return id_; }

private:
  friend class TriangleZBuffer;
  int width_ = 0, height_ = 0;
  int stride_ = 0; // floats per row: width rounded up to a multiple of 8
  int reachedRows_ = 0;
  std::vector<float> values_; // stride_ x height_, +infinity where unreached
  std::vector<int> spans_;    // per row: reached columns first, last (first > last: none)
  std::vector<int> groups_;   // per row: the groups of 8 columns g0, g1 that cover them
  uint64_t id_ = 0;
};

// Stamping uses AVX2 where the processor has it. For tests and benchmarks: false
// forces the baseline x86-64 code, true returns to AVX2 where supported. Returns
// whether AVX2 was in use before.
bool SetStampVectors(bool wide);

class TriangleZBuffer {
public:
  // A new grid of width x height cells (both >= 1) with the given tile partition:
  // every cell at boxMax[2] (the nodes on the box's sides too: the stock reaches its
  // sides), depth test Less, no changes recorded. Tile counts are clamped so that no tile is thinner than two
  // cells (one tile on a one-cell-wide grid). Also clears the stamp cache. Only boxMax[2] is used. Returns
  // null for a size below 1 or a grid that would not fit in memory; the caller reports that (error 70, "NC
  // Maximal Z buffer exceeded").
  static std::unique_ptr<TriangleZBuffer> create(int width, int height, int tileColumns, int tileRows,
                                                 const double boxMin[3], const double boxMax[3]);
  ~TriangleZBuffer();
  TriangleZBuffer(const TriangleZBuffer &) = delete;
  TriangleZBuffer &operator=(const TriangleZBuffer &) = delete;

  // Frees the cells; the grid is then 0 x 0 and every operation a no-op.
  void release();

  int width() const { return width_; }
  int height() const { return height_; }
  int tileColumns() const { return tileColumns_; }
  int tileRows() const { return tileRows_; }

  // Every cell's depth = (float)value, a finite value held to the grid's range; an
  // infinity stays, as a mark that no triangle writes (the caller replaces the marked
  // cells before anything is stamped), and NaN is ignored. Not a change.
  void clearDepth(double value);
  double clearDepthValue() const { return clearDepth_; }
  void setDepthTest(DepthTest test) { depthTest_ = test; }
  DepthTest depthTest() const { return depthTest_; }

  // Applies the depth test to one cell and writes (float)depth when it passes. An
  // in-grid cell extends the changed rectangle whether or not it was written; nothing
  // is added to the removed volume.
  void putCell(int column, int row, double depth);
  float cell(int column, int row) const { return cells_[static_cast<size_t>(row) * width_ + column]; }
  const float *row(int r) const { return cells_ + static_cast<size_t>(r) * width_; }
  // Row r writable, for cutters that compute the cells themselves (sim/sweep.h). The
  // caller keeps to columns 0..width - 1 of rows 0..height - 1, only lowers cells, and
  // reports what it lowered with recordCut.
  float *mutableRow(int r) { return cells_ + static_cast<size_t>(r) * width_; }
  // Records a cut made through mutableRow as putToolImage records its own: `removed`
  // (depth units x cells: the sum of old - new over the lowered cells; ignored when not
  // finite) is added to the removed volume and the rectangle of the lowered cells
  // (ignored when empty) to the changed rectangle. Nothing without cells.
  void recordCut(const CellRect &changed, double removed);

  // Object scans: beginObjectScan, any number of putTriangle, endObjectScan.
  // `transformed` is the object's "_TRANSFORMED" mark (coordinates are final cell
  // coordinates); this grid has no view transform of its own, so coordinates are
  // always taken as given. `polylines` is true for an object of polylines.
  void beginObjectScan(bool transformed, bool polylines = false);
  void endObjectScan() { scanState_ = 0; }
  int scanState() const { return scanState_; }

  // Rasterises one triangle: v[i] = x, y (cell units) and z (depth) of vertex i;
  // `normal` is the plane normal the polygon carries. Vertices go to the nearest
  // integer cell (halves away from zero); the rows from the top vertex down are
  // filled between a left and a right edge stepped in whole cells, and each cell of
  // a row's span gets the depth interpolated along the row under the depth test.
  // Dropped: two vertices closer than 1e-5, a normal with every component below 1e-5,
  // a triangle wholly outside the grid, or one whose coordinates are not finite or
  // beyond the int range. Warnings ("rndr_lib: ...") go to the message log: outside an
  // object scan (the triangle is still drawn), a row whose right end lies left of its
  // left end (that row is not drawn), no right edge (the triangle is dropped).
  void putTriangle(const double v[3][3], const double normal[3]);

  // The same for kernel objects. beginObjectScan reads the object's "_TRANSFORMED"
  // mark and whether it is a Poly object of polylines. putTriangle takes a polygon
  // whose vertex chain has exactly three vertices (others are ignored without a
  // message) with the polygon's plane as its normal (a polygon whose plane is not
  // valid counts as having the normal 0, 0, 0 and is dropped). Coordinates are taken
  // as cell units for x and y and depth for z.
  void beginObjectScan(const GeomObject *object);
  void putTriangle(const GeomPolygon *polygon);

  // Copies cells firstColumn..lastColumn of `row` into out (as doubles). False, and
  // nothing copied, for a range that is not inside the grid.
  bool readRow(int row, int firstColumn, int lastColumn, double *out) const;
  // The cell range of one tile; false for a tile index out of range. Tile column t
  // spans columns ((width - 1) * t) div T to ((width - 1) * (t + 1)) div T, so
  // neighbouring tiles share their boundary column; rows likewise.
  bool tileRect(int tileColumn, int tileRow, CellRect *rect) const;
  // Fills out row by row with the tile's depths (rect's size) and returns its range.
  bool readTile(int tileColumn, int tileRow, double *out, CellRect *rect) const;
  // The last tile column (row) whose first column (row) is not beyond the cell: a
  // shared boundary maps to the higher tile. False for a cell outside the grid.
  bool cellToTile(int column, int row, int *tileColumn, int *tileRow) const;

  // Returns the removed volume and the tiles that hold the changed rectangle grown by
  // one cell on each side (clamped to the grid), then forgets both.
  ZBufferChanges takeChanges();
  // The changed rectangle as it stands (empty: c0 = r0 = 2147483647, c1 = r1 = -2147483647).
  CellRect changedRect() const { return changed_; }
  double removedVolume() const { return removed_; }

  // Lowers the cells under a tool whose tip is at (centreColumn, centreRow, z): the
  // footprint's first column is centreColumn - width div 2 (rows likewise); every
  // reached footprint cell inside the grid whose depth is above t = stamp + z takes t
  // (stamps only lower cells; the depth test is not consulted). The heights are
  // handled in single precision like the grid, t = (float)stamp + (float)z, so a cell
  // counts as changed exactly when its stored depth drops. Returns the sum of
  // (old - new) over the lowered cells, adds it to the removed volume and extends the
  // changed rectangle with them. A call that repeats the previous call's stamp, centre
  // cell and z (within 1e-5) on this grid returns 0 at once (the grid's one-entry
  // cache, forgotten by clearDepth and forgetLastStamp); a non-finite z cuts nothing.
  double putToolImage(const ToolImage &image, int centreColumn, int centreRow, double z);
  // The same from a stamp of doubles (row order, ZBUFFER_INFINITY where unreached),
  // without preparation. Its cache entry does not know the stamp: callers call
  // forgetLastStamp when the stamp changes.
  double putToolImage(const double *stamp, int stampWidth, int stampHeight, int centreColumn, int centreRow,
                      double z);
  // Forgets the last stamp position, so the next putToolImage always cuts (a stamp
  // built with ToolImage::fromStamp misses the cache by its own id).
  void forgetLastStamp() { lastStamp_ = LastStamp{}; }

private:
  TriangleZBuffer() = default;
  void extendChanged(int c0, int r0, int c1, int r1);
  // True when the call repeats the last one; otherwise remembers the call.
  bool repeatsLastStamp(uint64_t stamp, int column, int row, double z);
  // Footprint stamping without the cache: the fast whole-vector path and the clipped one.
  double stampInside(const ToolImage &image, int firstColumn, int firstRow, float z);
  double stampClipped(const ToolImage &image, long long firstColumn, long long firstRow, float z);

  float *cells_ = nullptr;
  int width_ = 0, height_ = 0;
  int tileColumns_ = 1, tileRows_ = 1;
  DepthTest depthTest_ = DepthTest::Less;
  double clearDepth_ = 0;
  int scanState_ = 0;
  double removed_ = 0;
  CellRect changed_{2147483647, 2147483647, -2147483647, -2147483647};
  struct LastStamp {
    uint64_t stamp = 0;
    int column = -1;
    int row = -1;
    double z = 0;
    bool valid = false;
  } lastStamp_;
  // Stamping scratch: per footprint column the lowering, per row its bits ORed.
  std::vector<float> columnSums_;
  std::vector<int> rowBits_;
};
