// What the scene drawing needs from a simulation page: its geometry, its tool, its stock
// with the height-field tiles, and its stored view. The desktop program's page
// implements it; tests and benchmarks use a plain page over a bare height field.
//
// Every pointer handed out stays owned by the page and valid until the page changes it
// (between frames). Lengths are in the page's model units. All calls come from the GUI
// thread, inside the canvas's paint handler or its operations.
#pragma once

#include "kernel/matrix.h"

#include <cstdint>
#include <string>
#include <vector>

struct GeomObject;

// Receives one column of a tile row from drawTileStrips: the point of the upper row
// (r + 1) first, then the point of the lower row (r); `last` is set on the tile's last
// column. Points are world x, y and the cell's height.
using SceneStripFn = void (*)(const double upper[3], const double lower[3], bool last, void *user);

// The same with the colours of the two cells (0..255 each): the stock coloured per vertex.
using SceneColorStripFn = void (*)(const double upper[3], const double lower[3],
                                   const unsigned char upperRgb[3], const unsigned char lowerRgb[3],
                                   bool last, void *user);

// One row of the legend of a coloured stock: a colour and what it stands for.
struct SceneLegendEntry {
  unsigned char rgb[3];
  std::string text;
};

// An inclusive range of tiles, columns x0..x1 and rows y0..y1; empty when x0 > x1 or
// y0 > y1 (the empty range is x0 = y0 = 2147483647, x1 = y1 = -2147483647).
struct SceneTileRange {
  int x0 = 2147483647, x1 = -2147483647, y0 = 2147483647, y1 = -2147483647;
  bool empty() const { return x0 > x1 || y0 > y1; }
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

class ScenePage {
public:
  virtual ~ScenePage() = default;

  // ---- Geometry chains (null when the page has none). Each chain is drawn through one
  // display list; a chain the page replaces must be a new object chain.
  virtual GeomObject *otherGeometry() = 0;   // imported "other" geometry
  virtual GeomObject *toolPathDisplay() = 0; // the tool-path List
  virtual GeomObject *bboxFrame() = 0;       // wire frame of the stock box
  virtual GeomObject *partGeometry() = 0;    // imported final part

  // ---- Tool
  virtual GeomObject *toolObject() = 0;               // the current tool's geometry, or null
  virtual void toolPosition(double tip[3]) const = 0; // the tool tip
  virtual int runState() const = 0;                   // 1 running, 2 stopped, 3 paused
  virtual int currentMotionCode() const = 0;          // 2 rapid (G0), 3..5 cutting; 0 none
  virtual void toolColors(int idle[3], int fast[3], int cut[3]) const = 0; // 0..255 each

  // ---- Stock
  virtual void stockColor(int rgb[3]) const = 0; // 0..255 each
  virtual double stockTransparency() const = 0;  // 0 opaque .. 1
  virtual void stockBox(double min[3], double max[3]) const = 0;
  // The height field is on (the page's NCZBuffer flag) and a grid exists.
  virtual bool stockSimulated() const = 0;
  // The grid's tile counts (at most 10 each); false without a grid.
  virtual bool stockTiles(int *columns, int *rows) const = 0;
  // Hands tile (tileX, tileY) to `fn` as strips of neighbouring rows: for each pair of
  // rows (r, r + 1) from the tile's first row to its last but one, each column in order;
  // the tile's first and last columns and rows lie on its world edges. False without a
  // grid or for a tile out of range.
  virtual bool drawTileStrips(int tileX, int tileY, SceneStripFn fn, void *user) const = 0;
  // The stock's sides within tile (tileX, tileY), drawn in the stock's colour: one strip
  // of (top, bottom) pairs per side of the box the tile touches, facing outward. False
  // (the default) when there is nothing to draw.
  virtual bool drawTileWalls(int tileX, int tileY, SceneStripFn fn, void *user) const { return false; }
  // The tiles changed by cutting since the last drawn frame; the scene resets them after
  // drawing the stock.
  virtual SceneTileRange changedTiles() const = 0;
  virtual void resetChangedTiles() = 0;

  // ---- The stock coloured per vertex (its comparison with the final part). A page that
  // offers no colouring keeps these defaults: the stock is drawn in its one colour.
  // True while the stock is to be drawn coloured, with the colouring's version: it
  // changes whenever the colours of every tile may have changed (the tiles that cutting
  // changes are recoloured with them anyway).
  virtual bool stockColoring(uint64_t *version) { return false; }
  // drawTileStrips with every point's colour; false when not coloured.
  virtual bool drawColoredTileStrips(int tileX, int tileY, SceneColorStripFn fn, void *user) const {
    return false;
  }
  // The legend of the colours, top to bottom, and its title; false when not coloured.
  virtual bool stockLegend(std::string *title, std::vector<SceneLegendEntry> *entries) { return false; }

  // ---- View: the page's copy of the view it was last shown with (the unit matrix on a
  // new page, which makes the canvas refit the view when the page becomes current).
  virtual void storedView(GeomMatrix m) const = 0;
  virtual void setStoredView(const GeomMatrix m) = 0;
};
