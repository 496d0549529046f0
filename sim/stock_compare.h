// Comparing the machined stock with the final part: the part's top surface on the
// stock's grid, the deviation of every cell from it, the summaries of gouges and
// excess, and the colours and legend that show them. GUI-free: the viewer, the main
// window and kerfo-cli only ask.
//
// Units: heights, deviations, tolerances and ranges in model units (the program's mm
// or inches); volumes in cubic model units; world x, y as the stock's box has them.
//
// The part's surface. Every triangle of the part chain (polygons fanned, freeform and
// trimmed surfaces approximated within the page's GeomApprox, Lists entered) is
// rasterised with the grid's own rasteriser into a field of the stock grid's size and
// cell placement (column 0 at xmin, column width - 1 at xmax; rows likewise), keeping
// the highest surface over each cell. A cell no triangle covers has no part.
//
// Deviation of a cell = stock height - part height. Both fields place a feature only
// to the nearest cell (the tool tip is stamped at the nearest cell, the part's
// vertices go to the nearest cell), so a wall or a slope taken one cell sideways reads
// as a large height difference that nobody machined. The comparison allows for that:
// a cell's part height is the band from the lowest to the highest part height over the
// cell and its `cellSlack` neighbours on every side (1 by default; neighbours without
// part are left out). A stock height inside the band deviates by 0, above it by stock -
// band top, below it by stock - band bottom. With a slack of 0 the deviation is the
// plain stock - part height of the cell. A part below the box bottom counts as lying
// at the bottom (it asks for no material in the box there).
//
// What each cell is (CompareKind):
//   within      |deviation| <= tolerance
//   gouge       deviation < -tolerance: the program cut into the part
//   excess      deviation > tolerance: material left on the part
//   no part     no part triangle covers the cell: not compared (a part smaller than
//               the stock box leaves the rest of the stock alone)
//   part above  the band's bottom lies above the box top + tolerance: the stock never
//               held the part there; not compared and not a gouge (the stock is short,
//               not the program at fault); the deviation is still given
//   border      the nodes on the stock box's sides (the grid's outermost ring), where
//               the part's edges meet the box's: not compared
//
// Cost: nothing happens in the stepping. update() builds the surface only when the
// part, the grid size, the box's x/y extent, GeomApprox or the slack changed (two
// floats per cell are kept; the part's triangles are read in place); every other
// query reads the stock's cells as they stand, so the deviations always follow the
// cutting. The comparison keeps no hold on the part: once the part is released it is
// no longer ready.
//
// Use (the page holds the part and one comparison bound to its stock):
//   if (const StockComparison *cmp = page.compareWithPart()) { // cheap when unchanged
//     CompareSummary sum = cmp->summarize();                   // end of a run
//     CompareCell here = cmp->at(x, y);                         // status bar
//     cmp->drawTileStrips(tx, ty, CompareRampOf(page.settings), fn, user); // viewer
//     if (cmp->version() != drawnVersion) ...                   // recolour every tile
//   }
#pragma once

#include "sim/tool_record.h"
#include "sim/triangle_zbuffer.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kerfo {
class StockEngine;
}
struct PageSettings;
struct PageSettings;

// The default "CompareTol", model units.
constexpr double COMPARE_DEFAULT_TOLERANCE = 0.01;
// The default neighbourhood (cells on each side) a feature may be placed off by.
constexpr int COMPARE_DEFAULT_CELL_SLACK = 1;
constexpr int COMPARE_MAX_CELL_SLACK = 3;

enum CompareKind {
  COMPARE_NONE = 0,       // no comparison (not ready, or outside the grid)
  COMPARE_WITHIN = 1,     // |deviation| <= tolerance
  COMPARE_GOUGE = 2,      // deviation < -tolerance
  COMPARE_EXCESS = 3,     // deviation > tolerance
  COMPARE_NO_PART = 4,    // no part over the cell
  COMPARE_PART_ABOVE = 5, // the part lies above the stock box's top
  COMPARE_BORDER = 6,     // the stock's border ring
};

// One cell's comparison.
struct CompareCell {
  int kind = COMPARE_NONE;
  // Stock height - part height (model units, negative below the part); NaN for none,
  // no part and border cells.
  double deviation = std::numeric_limits<double>::quiet_NaN();
};

// The whole stock against the part, at one tolerance.
struct CompareSummary {
  bool valid = false;     // false: nothing was compared (not ready)
  double tolerance = 0;   // the tolerance used
  long comparedCells = 0; // within + gouge + excess cells
  long withinCells = 0;
  // Gouges: cells below the part by more than the tolerance; their removed volume
  // below the part (deviation x cell area, summed); the deepest deviation below the
  // part over every compared cell (0 when the stock is nowhere below it, so it can be
  // non-zero inside the tolerance) and where it is (world x, y; NaN without one).
  long gougeCells = 0;
  double gougeVolume = 0;
  double maxGouge = 0;
  double maxGougeAt[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  // Excess: the same above the part.
  long excessCells = 0;
  double excessVolume = 0;
  double maxExcess = 0;
  double maxExcessAt[2] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN()};
  // Where the part lies outside the stock box (all counted in cells inside the border
  // ring): no part triangle over the cell; the part's band above the box top + the
  // tolerance; the part's band wholly below the box bottom - the tolerance (compared as
  // lying at the bottom, so these are also among the compared cells).
  long partMissingCells = 0;
  long partAboveCells = 0;
  long partBelowCells = 0;
  // Triangles of the part reach beyond the box's x/y rectangle (by more than half a
  // cell): that much of the part is not on the grid at all.
  bool partBeyondBox = false;
  long partTriangles = 0; // triangles rasterised
  int cellSlack = COMPARE_DEFAULT_CELL_SLACK;
  double cellArea = 0; // model units squared per cell
};

// Colours of the comparison (0..255 each).
struct CompareRamp {
  double tolerance = COMPARE_DEFAULT_TOLERANCE;
  double gougeRange = 1.0;  // a gouge this deep (or deeper) gets gougeFar
  double excessRange = 1.0; // excess this thick (or thicker) gets excessFar
  int stock[3] = {200, 175, 120};
  int gougeNear[3] = {255, 60, 40}; // just beyond the tolerance
  int gougeFar[3] = {90, 0, 0};
  int excessNear[3] = {150, 200, 255};
  int excessFar[3] = {0, 30, 150};
  int partAbove[3] = {200, 0, 200};
};

// The ramp of a page: its stock colour and CompareTol, both ranges 100 x the tolerance.
CompareRamp CompareRampOf(const PageSettings &s);

// The colour of a cell: within the tolerance, no part, border and none in the stock
// colour; a gouge from gougeNear at the tolerance to gougeFar at gougeRange (darker
// with depth); excess from excessNear to excessFar at excessRange; part above in
// partAbove. Ramps are linear in the deviation (in 1024 steps) and stop at their far
// colour.
void CompareColor(const CompareRamp &ramp, const CompareCell &cell, unsigned char rgb[3]);

// The legend, top to bottom: thickest excess, middle, thinnest excess, within the
// tolerance, shallowest gouge, middle, deepest gouge, and (withPartAbove) the part
// above the stock. Texts such as ">= +1.000", "+0.505", "within 0.010", "-0.010",
// "<= -1.000", "part above stock" with enough decimals for the tolerance.
struct CompareLegendEntry {
  unsigned char rgb[3];
  double value; // the deviation the colour stands for; NaN for within / part above
  std::string text;
};
std::vector<CompareLegendEntry> CompareLegend(const CompareRamp &ramp, bool withPartAbove = true);

// One line for the message log when a run ends, for example
// "Comparison with the part (tolerance 0.01 MM): 120 gouge cells, deepest 0.5 MM at
// (12.3, 4.5); excess 3.2 MM^3 over 640 cells, thickest 0.5 MM.\n", or "no gouge" /
// "no excess"; the part above the stock and beyond the box are added when they occur
// (`unit` is the length label).
std::string CompareSummaryText(const CompareSummary &s, const char *unit);

// The deviation of one cell for a status line: "Dev -0.123 (gouge)", "Dev +0.045
// (excess)", "Dev +0.002 (within)", "Dev -3.000 (part above stock)" with the decimals the
// legend uses for `tolerance`; "Dev - (no part)" where no part lies over the cell; "" for
// the border ring and outside the grid.
std::string CompareCellText(const CompareCell &cell, double tolerance);

// Receives one column of a tile row with the cells' colours (see drawTileStrips of
// the page: the upper row's point first).
using ColorStripPairFn = void (*)(const double upper[3], const double lower[3],
                                  const unsigned char upperRgb[3], const unsigned char lowerRgb[3], bool last,
                                  void *user);

class StockComparison {
public:
  // A comparison of `stock`'s nodes with the part, at the page's settings (GeomApprox,
  // CompareTol, the box), both of which must outlive it; nothing is built yet.
  StockComparison(const kerfo::StockEngine &stock, const PageSettings &settings);
  StockComparison(const StockComparison &) = delete;
  StockComparison &operator=(const StockComparison &) = delete;

  // How many cells sideways a feature may be placed off (0..3; default 1). A change
  // rebuilds the surface at the next update.
  void setCellSlack(int cells);
  int cellSlack() const { return slack_; }

  // Brings the part's surface up to date with `part` and the stock's grid: builds it
  // when the part (another chain, or the same one released and replaced), the grid
  // size, the box's x/y, GeomApprox or the slack changed since the last build, else
  // does nothing. True when the comparison is ready. False without a grid or a part,
  // or when the part has no triangle, or the grid does not fit in memory (both
  // reported once per change, not at every call).
  bool update(const GeomObjectRef &part);
  // Releases the surface (a part edited in place is then rebuilt at the next update).
  void forget();
  // The surface matches the stock's grid as it is now.
  bool ready() const;
  // Grows by one at every build, so that a viewer knows to recolour every tile.
  uint64_t version() const { return version_; }
  long builds() const { return builds_; }

  // The comparison of one cell (kind COMPARE_NONE when not ready or outside the grid),
  // and of the cell nearest to a world point.
  CompareCell cell(int column, int row) const;
  CompareCell at(double x, double y) const;
  // The band of the part's heights that a cell is compared with (see above); false
  // without part over the cell or when not ready.
  bool partBand(int column, int row, double *low, double *high) const;
  // The whole grid at the page's CompareTol.
  CompareSummary summarize() const;

  // Colours of the cells of tile (tileX, tileY), row by row and each row column by
  // column (3 bytes per cell), and the tile's cell range: CompareColor of each cell
  // (kinds by the page's CompareTol, shades by the ramp). False when not ready or for a
  // tile out of range.
  bool tileColors(int tileX, int tileY, const CompareRamp &ramp, std::vector<unsigned char> *rgb,
                  CellRect *rect) const;
  // The stock's drawTileStrips with every point's colour.
  bool drawTileStrips(int tileX, int tileY, const CompareRamp &ramp, ColorStripPairFn fn, void *user) const;

private:
  struct Key {
    std::weak_ptr<GeomObject> part;
    const GeomObject *partAddress = nullptr;
    int width = 0, height = 0;
    double box[4] = {0, 0, 0, 0}; // xmin, ymin, xmax, ymax
    double approx = 0;
    int slack = -1;
  };
  Key currentKey(const GeomObjectRef &part) const;
  static bool sameGrid(const Key &a, const Key &b); // all but the part
  static bool sameKey(const Key &a, const Key &b);
  bool build(const GeomObjectRef &part);
  double tolerance() const;
  CompareCell classify(int column, int row, double tol) const;

  const kerfo::StockEngine &stock_;
  const PageSettings &settings_;
  int slack_ = COMPARE_DEFAULT_CELL_SLACK;
  Key key_;
  bool built_ = false;            // a surface (or a failed attempt) for key_
  bool ok_ = false;               // the attempt gave a surface
  std::vector<float> low_, high_; // the band per cell; NaN where the cell has no part
  long triangles_ = 0;
  bool beyondBox_ = false;
  uint64_t version_ = 0;
  long builds_ = 0;
};
