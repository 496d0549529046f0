// The stock of one simulation page and what cuts it: the height field over the stock
// box (a TriangleZBuffer), its shaping, the tools table with the tools' geometry and
// stamps, the cut with its removal-rate checks, and the export of the machined stock.
//
// KerfoZBufferClass is the base of the page (SimulationPageCore, and the GUI's page
// above it). Everything is GUI-free; what the GUI must learn goes through the virtual
// hooks below and the process-wide SimDisplay() link (sim_display.h).
//
// Units: lengths in the program's units (mm or inch), times in minutes (feeds are
// length per minute), removal rates in volume per minute.
//
// Cell placement (cutting, drawing and export alike): column c lies at x = xmin + c /
// scaleX with scaleX = (width - 1) / (xmax - xmin), so column 0 is at xmin and column
// width - 1 at xmax; rows likewise along y. A world point maps to the cell nearest to
// u = (x + offsetX) x scaleX, v = (y + offsetY) x scaleY, offsetX = -xmin, offsetY = -ymin.
//
// Call order: construct, set `settings` (or read them), build the tools
// (buildToolGeometry), resetStock when a run starts with the Z buffer on, then cutAt and
// mergeChangedTiles per step; the viewer reads tiles with drawTileStrips.
#pragma once

#include "sim/page_settings.h"
#include "sim/tool_record.h"
#include "sim/triangle_zbuffer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct GeomObject;
namespace kerfo {
struct Move;
struct NCProgram;
} // namespace kerfo

enum SimState { SIM_RUNNING = 1, SIM_STOPPED = 2, SIM_PAUSED = 3 };

// Facing filter of renderObject: which triangles by the z of their stored plane normal.
enum RenderFacing { FACING_UP = 1, FACING_DOWN = 2, FACING_ALL = 3 };

// An inclusive range of tiles; empty is x0 = y0 = 2147483647, x1 = y1 = -2147483647.
struct TileRange {
  int x0 = 2147483647, x1 = -2147483647, y0 = 2147483647, y1 = -2147483647;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// A rate message that was logged (one per offending move).
struct MRREvent {
  size_t move;          // index of the move
  int line;             // its line in the program's file, 1-based (the calling line for a subroutine body)
  double rate;          // the measured rate, volume per minute
  double effectiveFeed; // the move's effective feed after the check (lowered or not)
};
// A "Cutting material in G0" message that was logged.
struct G0CutEvent {
  size_t move;
  int line; // 1-based, as MRREvent
};

// The feed that brings a motion measured at `rate` (volume per minute) while running at
// `effectiveFeed` down to `maxRate`: maxRate x effectiveFeed / rate, kept only when
// smaller than the effective feed, truncated toward zero to one decimal, never below
// 0.1 (nor above the effective feed).
double LoweredFeed(double maxRate, double effectiveFeed, double rate);

// The two export formats of the height field.
enum HeightFieldFormat { HEIGHT_FIELD_TEXT = 0, HEIGHT_FIELD_STL = 1 };
// The format a file name asks for: the text data format when the name is longer than 4
// characters and ends in ".otd" in any letter case, else ASCII STL.
HeightFieldFormat HeightFieldFormatOfName(const std::string &path);

// Visits the triangles of every polygon object and every freeform or trimmed surface
// of the chain from `first` (Lists entered, polylines and other kinds skipped):
// polygons as fans from their first vertex, surfaces approximated within `tolerance`
// (model units) first. `normal` is the polygon's plane normal (computed when the
// polygon carries no plane; 0, 0, 0 for a degenerate one). Meshes are read in place,
// not copied.
using ChainTriangleFn = void (*)(const double a[3], const double b[3], const double c[3],
                                 const double normal[3], void *user);
void ForEachChainTriangle(const GeomObject *first, double tolerance, ChainTriangleFn fn, void *user);
// The same triangles as a new chain owned by the caller (FreePolygonChain), each
// carrying its plane where it has one (a collinear one has none); null when there is
// no triangle.
struct GeomPolygon;
GeomPolygon *ChainTriangles(const GeomObject *first, double tolerance);

// Receives one column of a tile row from drawTileStrips: the point of the upper row
// (r + 1) first, then the point of the lower row (r); `last` on the tile's last column.
using StripPairFn = void (*)(const double upper[3], const double lower[3], bool last, void *user);

class KerfoZBufferClass {
public:
  // A page's stock with the defaults of `startup`: no grid, width = height =
  // resolution, the start-up stock box (all zero: derived from the tool path later),
  // the default tools (not built yet).
  explicit KerfoZBufferClass(const PageStartup &startup = {});
  virtual ~KerfoZBufferClass();
  KerfoZBufferClass(const KerfoZBufferClass &) = delete;
  KerfoZBufferClass &operator=(const KerfoZBufferClass &) = delete;

  // ---- Data (public: the dialogs bind to these; see page_settings.h for each field)

  // The page's per-file settings: stock box (bboxMin, bboxMax), resolution, shape,
  // geomApprox, colours, tools table, ToolIdx, rates, options, mode and step.
  PageSettings settings;
  GeomObjectRef stockGeometry; // the loaded general stock shape (shapeType 6)
  GeomObjectRef bboxFrame;     // wire frame of the stock box, for display
  TileRange changedTiles;      // tiles changed since the viewer last drew them

  std::unique_ptr<TriangleZBuffer> grid; // the cells; null until the first resetStock
  int width = 0, height = 0;             // grid size in cells
  double scaleX = 1, scaleY = 1;         // cells per unit length
  double offsetX = 0, offsetY = 0;       // -xmin, -ymin

  // Removal-rate accumulators: removed depth x cells, time (minutes), cuts counted.
  double removedSum = 0, timeSum = 0;
  int cutCount = 0;
  double currentMRR = 0; // the last measured rate, volume per minute

  // The page's cutting context (set by the page's step before cutAt).
  std::string fileName;                        // the NC file, for messages
  const kerfo::NCProgram *ncProgram = nullptr; // the page's program (messages name its lines)
  long currentMove = -1;                       // index of the move the tool is in; -1 none
  std::vector<double> effectiveFeeds;          // per move: the feed it runs at (the rate check lowers it)
  double speedFactor = 1.0;                    // animation speed and direction
  double cutStepTime = 0;                      // simulated time of the step that led to this cut
  long lastReportedMove = -1;                  // the last move a message was logged for
  SimState runState = SIM_STOPPED;     // the page's run state
  double removedVolumeTotal = 0;       // volume removed since the last reset
  std::vector<MRREvent> mrrEvents;     // every rate message since the page was created
  std::vector<G0CutEvent> g0CutEvents; // every G0 message

  // ---- Box and grid

  // True when the six box values are all 0 (no box yet).
  bool boxIsZero() const;
  // The grid size for the box and `resolution`: the longer side gets resolution cells,
  // the other (int)(ratio x resolution + 0.5), at least 2 each. False (sizes
  // unchanged) when the box has no extent along X or Y.
  bool computeGridSize();
  // Scale and offset from the box and the current size; nothing without a box.
  void updateTransform();
  // A new box frame (false without a box). Also updates the transform.
  bool rebuildBBoxFrame();
  // Rebuilds the grid (size, tiles, every defined tool's stamp), shapes the stock and
  // forgets the changes. False, with a message and the old grid released, when the box
  // has no extent along X or Y or the grid would not fit in memory (error 70).
  bool resetStock();
  // Shapes the fresh grid by settings.shapeType (see the .cpp for the questions).
  void initStockShape();
  // Draws the triangles of a Poly object (and of every Poly object in a List, or after
  // it in a chain when `chain` is set) into the grid under its depth test; `offset`
  // (may be null) is added to every vertex first; `facing` selects triangles by the z
  // of their stored plane normal (RenderFacing).
  void renderObject(const GeomObject *object, const double offset[3], int facing, bool chain = false);
  // reset: changedTiles := empty. Else collects the changes since the last call
  // (collectChangedTiles, which also runs the G0 check) and widens changedTiles.
  void mergeChangedTiles(bool reset);
  // Takes the grid's changes, adds the removed volume to removedVolumeTotal, runs the
  // rapid-move check and gives the changed tile range. False with an empty range when
  // nothing changed or there is no grid.
  bool collectChangedTiles(TileRange *range);
  // Hands tile (tileX, tileY) to the viewer as strips of row pairs (see StripPairFn).
  // False when there is no grid or no such tile.
  bool drawTileStrips(int tileX, int tileY, StripPairFn fn, void *user) const;
  // World position of a cell (the one placement of cells).
  double cellX(int column) const { return settings.bboxMin[0] + column / scaleX; }
  double cellY(int row) const { return settings.bboxMin[1] + row / scaleY; }
  // The tile counts for a grid of this size (one tile without display lists).
  static void TileCounts(int width, int height, bool displayLists, int *columns, int *rows);

  // Sets the stock box from the moves of `program` (the box is derived only when it is
  // all zero; returns false otherwise or when the program cuts nothing): x, y and the
  // bottom from the box of the cutting moves grown by 0.1 x its extent plus the current
  // tool's radius; the top at the highest end point of a feed or arc move, so rapid
  // moves at clearance height stay above the stock. The box is logged.
  bool deriveStockBox(const kerfo::NCProgram &program);
  // The move the tool is in, or null.
  const kerfo::Move *currentMoveRecord() const;

  // ---- Tools

  // The entry of settings.ToolIdx, or null when the number lies outside 0..99.
  ToolRecord *currentTool();
  ToolRecord *tool(int index); // null outside 0..99
  // Builds entry `index` (-1: the current tool): None releases the object and the
  // stamp; General keeps its object (returns false: nothing built); ball, torus and
  // flat build the "Tool" surface with its "ToolBottom" triangles and the stamp.
  // Sets the viewer's surface tolerance to geomApprox first (SimDisplay). Returns false
  // also when the build failed (logged; the entry then has no object and no stamp, so
  // nothing stale cuts) or the index is outside 0..99.
  bool buildToolGeometry(int index);
  // Gives a general tool's loaded objects to entry `index` (type General); they should
  // carry a "ToolBottom" Poly attribute of triangles in the tool's frame (tip at the
  // origin, axis +Z). False for an index outside 0..99.
  bool setGeneralTool(int index, GeomObjectRef objects);
  // Recomputes the tool's stamp for the current cell size (the box's extent and the
  // grid size): the tool's "ToolBottom" rasterised on a grid of the tool's footprint,
  // over the tool's own height. An empty stamp (a tool smaller than a cell) is reported
  // once per build. False when there is no box or the tool has no usable bottom (then
  // the stamp is cleared).
  bool buildToolStamp(ToolRecord &tool);

  // ---- Cutting

  // Cuts with `tool` whose tip is at `position`: its stamp when one was built (an
  // empty one cuts nothing), else the triangles of its "ToolBottom". Measures the
  // removal rate on the stamp path (blocks of five cuts). False when there is no grid
  // or the tool has neither a stamp nor a usable bottom.
  bool cutAt(ToolRecord &tool, const double position[3]);

  // ---- Export

  // Writes the whole height field as triangles (two per grid square, counter-clockwise
  // seen from +Z) in `format` to `file`, without header or footer. Returns the number
  // of triangles, 0 without a grid. Numbers as "%f" writes them.
  long exportHeightField(FILE *file, HeightFieldFormat format) const;
  // Saves the height field to `path` with header and footer, through a temporary file
  // that replaces the target only when complete. Refused (message, false, nothing
  // written) when the page never simulated with the Z buffer on; a write failure is
  // reported and returns false.
  bool saveHeightField(const std::string &path, HeightFieldFormat format);
  bool saveHeightField(const std::string &path) {
    return saveHeightField(path, HeightFieldFormatOfName(path));
  }

  // The stock's volume above the box bottom as the grid holds it (volume units); 0
  // without a grid.
  double gridVolume() const;

protected:
  // Shaping corrected the stock box: the parameters dialog should show the new box.
  virtual void stockBoxCorrected() {}
  // An excessive rate or a cutting G0 with PauseOnError: the page pauses.
  virtual void pauseOnError() { runState = SIM_PAUSED; }
  // The tool's stamp changed (the grid's stamp cache forgets the last position).
  void stampChanged();

private:
  void updateRemovalRate(double removed);
  bool usableBottom(const ToolRecord &tool, GeomObjectRef *bottom) const;
  void shapeStock(GeomObject *shape, int facing, DepthTest test);
};
